# kpf make of a description it refuses, over an existing profile: the message names the key at
# fault, and the profile is left byte for byte as it was, with no new file beside it (WORK: a
# folder of its own).
#   cmake -DKPF=... -DKIND=... -DDESCRIPTION=... -DMESSAGE=regex -DKEEP=profile -DWORK=...
#         -P MakeRefused.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(name ${DESCRIPTION} NAME_WE)
file(MAKE_DIRECTORY ${WORK})
set(target ${WORK}/${name}.kpf)
file(COPY_FILE ${KEEP} ${target})
execute_process(COMMAND ${KPF} make ${KIND} ${DESCRIPTION} -o ${target}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 1)
    message(SEND_ERROR "exit status ${result}, expected 1")
endif()
if(NOT err MATCHES "^kpf: make: [^\n]*${name}.json: ${MESSAGE}")
    message(SEND_ERROR "no match for \"${MESSAGE}\"")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${KEEP} ${target} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
    message(SEND_ERROR "${target} was changed")
endif()
file(GLOB left ${WORK}/.*)
if(left)
    message(SEND_ERROR "left beside the target: ${left}")
endif()
if(NOT result EQUAL 1 OR NOT same EQUAL 0 OR left OR NOT err MATCHES "${MESSAGE}")
    message(FATAL_ERROR "standard output:\n${out}\nstandard error:\n${err}")
endif()
