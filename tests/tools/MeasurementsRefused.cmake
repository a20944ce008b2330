# kpf make printer --measurements of a file it refuses, over an existing profile: exit 1, the
# message says what is wrong, and the profile is left byte for byte as it was, with nothing
# beside it.
#   cmake -DKPF=... -DMEASUREMENTS=... -DMESSAGE=regex -DKEEP=profile -DWORK=...
#         -P MeasurementsRefused.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(name ${MEASUREMENTS} NAME_WE)
file(MAKE_DIRECTORY ${WORK})
set(target ${WORK}/${name}.kpf)
file(COPY_FILE ${KEEP} ${target})
execute_process(COMMAND ${KPF} make printer --measurements ${MEASUREMENTS} -o ${target}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${KEEP} ${target} RESULT_VARIABLE same)
file(GLOB left ${WORK}/.${name}.kpf.*)
if(NOT result EQUAL 1 OR NOT same EQUAL 0 OR left OR NOT err MATCHES "^kpf: make: ${MESSAGE}")
    message(FATAL_ERROR "exit status ${result} (expected 1), target changed: ${same}, left "
        "beside it: ${left}\nexpected: kpf: make: ${MESSAGE}\nstandard output:\n${out}\n"
        "standard error:\n${err}")
endif()
