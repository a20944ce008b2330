# The pow tables in the tree are what scripts/pow-tables.cpp writes.
#   cmake -DTOOL=pow_tables -DOUT=folder -DSOURCE=stages -P CheckPowTables.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed: ${result}")
endif()
foreach(name DeterministicPowTables.h DeterministicPowTables.cpp)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${SOURCE}/${name}
        RESULT_VARIABLE different)
    if(different)
        message(SEND_ERROR "stages/${name} is not what scripts/pow-tables.cpp writes "
            "(${OUT}/${name}); regenerate it")
    endif()
endforeach()
