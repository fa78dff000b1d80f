# tovren_embed_version_block(<target>
#     [PRODUCT <text>] [COMPANY <text>] [COMMENTS <text>] [BUILD <number>])
#
# Generates a source file holding the program's version block (see
# version_block.h) and adds it to <target>, which then carries the block in
# its executable; ReadVersionInfo(<path of that executable>) finds it. The
# file version is the project's major.minor.patch followed by the build
# number (default: the project's tweak version, else 0), so VersionText is
# "major.minor.patch" and BuildText the build number.
function(tovren_embed_version_block target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PRODUCT;COMPANY;COMMENTS;BUILD" "")
    if(NOT DEFINED ARG_PRODUCT)
        set(ARG_PRODUCT "Tovren")
    endif()
    if(NOT DEFINED ARG_COMPANY)
        set(ARG_COMPANY "Marquel Software")
    endif()
    if(NOT DEFINED ARG_COMMENTS)
        set(ARG_COMMENTS "${PROJECT_DESCRIPTION}")
    endif()
    if(NOT DEFINED ARG_BUILD)
        if(PROJECT_VERSION_TWEAK STREQUAL "")
            set(ARG_BUILD 0)
        else()
            set(ARG_BUILD ${PROJECT_VERSION_TWEAK})
        endif()
    endif()
    foreach(part PROJECT_VERSION_MAJOR PROJECT_VERSION_MINOR PROJECT_VERSION_PATCH)
        if("${${part}}" STREQUAL "")
            set(${part} 0)
        endif()
    endforeach()
    set(VERSION_PRODUCT "${ARG_PRODUCT}")
    set(VERSION_COMPANY "${ARG_COMPANY}")
    set(VERSION_COMMENTS "${ARG_COMMENTS}")
    set(VERSION_PRODUCT_VERSION
        "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
    set(VERSION_FILE_VERSION "${VERSION_PRODUCT_VERSION}.${ARG_BUILD}")
    foreach(text VERSION_PRODUCT VERSION_COMPANY VERSION_COMMENTS)
        string(REPLACE "\\" "\\\\" ${text} "${${text}}")
        string(REPLACE "\"" "\\\"" ${text} "${${text}}")
    endforeach()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version_block.cpp.in ${generated} @ONLY)
    target_sources(${target} PRIVATE ${generated})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
endfunction()
