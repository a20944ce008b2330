# kpf make from a description, kpf info --json of the new file, and the check that the report
# shows every described tag with the described values.
#   cmake -DKPF=... -DCHECK=... -DKIND=... -DDESCRIPTION=... -DWORK=... -P RoundTrip.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(name ${DESCRIPTION} NAME_WE)
set(profile ${WORK}/${name}.kpf)
set(report ${WORK}/${name}.info.json)
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${KPF} make ${KIND} ${DESCRIPTION} -o ${profile}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "kpf make failed:\n${out}${err}")
endif()
execute_process(COMMAND ${KPF} info --json ${profile} OUTPUT_FILE ${report}
    RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "kpf info failed:\n${err}")
endif()
execute_process(COMMAND ${CHECK} ${KIND} ${DESCRIPTION} ${report}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the report differs from the description:\n${err}")
endif()
message(STATUS "${out}")
