# The printers shipped in examples/profiles/printer/ that were fitted to press measurements are
# what kpf make printer --measurements makes of them today, byte for byte.
#   cmake -DKPF=... -DEXAMPLES=<examples folder> -DWORK=... [-DFOGRA39L=<made already>]
#       -P FittedExamplesCurrent.cmake
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK})
foreach(entry "FOGRA39L;fogra39-coated" "FOGRA29L;fogra29-uncoated")
    list(GET entry 0 measurements)
    list(GET entry 1 shipped)
    set(made ${WORK}/${shipped}.kpf)
    if(DEFINED ${measurements})
        # Made by the test fixture that others share.
        set(made ${${measurements}})
    else()
        execute_process(COMMAND ${KPF} make printer --measurements
                /usr/share/color/icc/${measurements}.ti3 -o ${made}
            RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "kpf make printer --measurements ${measurements} failed:\n${out}${err}")
        endif()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${made}
        ${EXAMPLES}/profiles/printer/${shipped}.kpf RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "examples/profiles/printer/${shipped}.kpf is not what kpf makes from "
                           "${measurements}.ti3")
    endif()
endforeach()
