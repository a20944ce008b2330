# Fails unless the shared library defines exactly the interface's symbols, and is named for
# its SONAME. Run as: cmake -DLIBRARY=<file> -P CheckExports.cmake; another library gives its
# own -DEXPECTED=<symbols separated by ;> and -DSONAME=<name>.
if(NOT DEFINED EXPECTED)
    set(EXPECTED
        CmsConvertColor CmsConvertColors CmsCreateTransform CmsDeleteTransform CmsEnumProfiles
        CmsGetLastError CmsGetVersion CmsLoadProfile CmsQuery CmsReserved CmsSetDisplaySettings
        CmsSetLastError CmsSetPureBlack CmsSetTransformMode CmsShutdown CmsStartup)
endif()
if(NOT DEFINED SONAME)
    set(SONAME libdezirir.so.1)
endif()
set(expected ${EXPECTED})
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found)
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
        list(APPEND found ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ.\n found: ${found}\n expected: ${expected}")
endif()
execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE headers)
string(REPLACE "." "\\." soname_pattern "${SONAME}")
if(NOT headers MATCHES "SONAME +${soname_pattern}\n")
    message(FATAL_ERROR "SONAME is not ${SONAME}")
endif()
message(STATUS "exports: ${found}")
