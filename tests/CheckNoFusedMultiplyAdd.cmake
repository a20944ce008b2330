# Fails if the library holds a fused multiply-add, or holds no code of the AVX2 and AVX-512
# registers where those paths are built: a fused multiply-add rounds once where the formulas
# round twice, so no path may use one. Run as:
#   cmake -DLIBRARY=<file> -DOBJDUMP=<objdump> [-DEXPECT_WIDE=ON] -P ...
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t]v?f(n?)m(add|sub)[a-z0-9]*[ \t][^\n]*" fused "${listing}")
if(fused)
    list(GET fused 0 first)
    message(FATAL_ERROR "fused multiply-add in ${LIBRARY}: ${first}")
endif()
foreach(register ymm zmm)
    if(EXPECT_WIDE AND NOT listing MATCHES "%${register}")
        message(FATAL_ERROR "no %${register} code in ${LIBRARY}: a dispatched path is missing")
    endif()
endforeach()
message(STATUS "no fused multiply-add in ${LIBRARY}")
