# Fails if the library holds a fused multiply-add, or holds no wide-register code where an AVX2
# path is built: a fused multiply-add rounds once where the formulas round twice, so no path may
# use one. Run as: cmake -DLIBRARY=<file> -DOBJDUMP=<objdump> [-DEXPECT_AVX2=ON] -P ...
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
if(EXPECT_AVX2 AND NOT listing MATCHES "%ymm")
    message(FATAL_ERROR "no AVX2 code in ${LIBRARY}: the dispatched path is missing")
endif()
message(STATUS "no fused multiply-add in ${LIBRARY}")
