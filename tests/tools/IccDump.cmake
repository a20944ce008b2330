# Exports profiles of every kind as ICC v2 with kpf and reads each with ArgyllCMS's iccdump, an
# ICC reader independent of the Little CMS that wrote them: every tag must read without an
# error or a warning. (Debian's argyll reads no v4 profile at all.)
#   cmake -DKPF=kpf -DICCDUMP=iccdump -DWORK=dir -DPROFILES=a.kpf;b.kpf -P IccDump.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT ICCDUMP OR ICCDUMP MATCHES "NOTFOUND$")
    message(FATAL_ERROR "no iccdump: install argyll (scripts/install-build-deps.sh)")
endif()
file(MAKE_DIRECTORY ${WORK})
foreach(profile IN LISTS PROFILES)
    get_filename_component(name ${profile} NAME_WE)
    set(icc ${WORK}/${name}-v2.icc)
    execute_process(COMMAND ${KPF} icc export ${profile} --icc-version 2 -o ${icc}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "kpf icc export ${profile} failed (${result}): ${err}")
    endif()
    # -v 3 reads and prints every tag's contents, not only the directory.
    execute_process(COMMAND ${ICCDUMP} -v 3 ${icc}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0 OR "${out}${err}" MATCHES "[Ww]arning|[Ee]rror|Unable|Unknown")
        string(REGEX MATCH "[^\n]*([Ww]arning|[Ee]rror|Unable|Unknown)[^\n]*" line "${out}${err}")
        message(FATAL_ERROR "iccdump on ${icc} (exit ${result}): ${line}")
    endif()
    message(STATUS "${icc}: iccdump reads it")
endforeach()
