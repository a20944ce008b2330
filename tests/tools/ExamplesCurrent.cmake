# The profiles shipped in examples/profiles/ are what kpf makes from their descriptions in
# examples/, byte for byte.
#   cmake -DKPF=... -DEXAMPLES=<examples folder> -DWORK=... -P ExamplesCurrent.cmake
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK})
foreach(entry "display;wide-gamut-display;display/wide-gamut" "printer;coated-printer;printer/coated"
        "link;warm-link;link/warm")
    list(GET entry 0 kind)
    list(GET entry 1 description)
    list(GET entry 2 shipped)
    set(made ${WORK}/${description}.kpf)
    execute_process(COMMAND ${KPF} make ${kind} ${EXAMPLES}/${description}.json -o ${made}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "kpf make ${description} failed:\n${out}${err}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${made}
        ${EXAMPLES}/profiles/${shipped}.kpf RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "examples/profiles/${shipped}.kpf is not what kpf makes from "
                           "examples/${description}.json")
    endif()
endforeach()
