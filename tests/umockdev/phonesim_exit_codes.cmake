# phonesim ends with its program's exit code, 128 + signal for a program
# killed by a signal, 2 for a bad command line and 127 for a program that
# cannot be started.
function(expect code)
    execute_process(COMMAND ${PHONESIM} ${ARGN} RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_VARIABLE errors TIMEOUT 30)
    if(NOT result EQUAL code)
        message(FATAL_ERROR "phonesim ${ARGN}: exit code ${result}, expected ${code}\n${errors}")
    endif()
endfunction()

expect(0 --mode p2k -- sh -c "test -e /sys/bus/usb/devices/1-1/idVendor")
# phonesim restarts itself under the preload library and keeps its name:
# `pgrep -x phonesim` finds it.
expect(0 --mode p2k -- sh -c "test \"$(cat /proc/$PPID/comm)\" = phonesim")
expect(3 --mode p2k -- sh -c "exit 3")
expect(137 --unplugged -- sh -c "kill -KILL $$")
expect(2 --mode usb -- true)
expect(2 --folder)
expect(2 --mode p2k)
expect(2 --folder /nonexistent/folder -- true)
expect(127 -- /nonexistent/program)
