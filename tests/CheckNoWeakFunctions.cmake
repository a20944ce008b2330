# Fails when one of the given objects defines a weak function (nm's type W), or holds no code
# at all (the objects were not found or not built). The linker keeps one copy of each weak
# function for the whole library, whichever object it came from, so an instruction set's object
# that defines one can hand its code to callers compiled for another. Run as:
#   cmake "-DOBJECTS=<object>;<object>..." -DNM=<nm> -P CheckNoWeakFunctions.cmake
if(NOT OBJECTS)
    message(FATAL_ERROR "OBJECTS: the kernel objects to check")
endif()
set(failures 0)
foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND ${NM} --defined-only -C ${object}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}")
    endif()
    if(NOT symbols MATCHES "[0-9a-f]+ [TtW] ")
        message(FATAL_ERROR "${object} defines no function: not the object meant")
    endif()
    string(REGEX MATCHALL "[0-9a-f]+ W [^\n]+" weak "${symbols}")
    foreach(symbol IN LISTS weak)
        string(REGEX REPLACE "^[0-9a-f]+ W " "" name "${symbol}")
        message(STATUS "${object} defines weak function ${name}")
        math(EXPR failures "${failures} + 1")
    endforeach()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} weak function(s) in the kernel objects")
endif()
message(STATUS "no weak function in the kernel objects")
