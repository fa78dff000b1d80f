/*
 * Turns phone captions into UTF-8 names for PC files, and PC names back into Windows-1252 bytes.
 * On the way to the PC, a caption is checked first as raw phone bytes, then gets its suffix where
 * one applies, and is converted last.
 */
#include "pc_names.h"

#include "codepage.h"
#include "paths.h"

namespace tovren {

bool IsSafeFileName(std::string_view caption) {
    if (caption.empty() || caption == "." || caption == "..") return false;
    return caption.find('/') == std::string_view::npos &&
           caption.find('\0') == std::string_view::npos;
}

std::string TempFileName(std::string_view caption) {
    const std::string extension = LowerAscii(ExtensionOf(caption));
    std::string name(caption);
    if (extension == ".emp") {
        name += ".gif";
    } else if (extension == ".bas") {
        name += ".mid";
    }
    return name;
}

std::optional<std::string> DownloadName(std::string_view caption) {
    if (!IsSafeFileName(caption)) return std::nullopt;
    return Windows1252ToUtf8(caption);
}

std::optional<std::string> TempCopyName(std::string_view caption) {
    if (!IsSafeFileName(caption)) return std::nullopt;
    return Windows1252ToUtf8(TempFileName(caption));
}

std::optional<std::string> UploadName(std::string_view pcFileName) {
    std::optional<std::string> name = Utf8ToWindows1252(pcFileName);
    // A failed conversion skips this test and leaves through the last return, still without a
    // value.
    if (name && (name->empty() || name->find_first_of("\\:") != std::string::npos))
        return std::nullopt;
    return name;
}

}  // namespace tovren
