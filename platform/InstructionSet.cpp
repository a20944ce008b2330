/*
 * Gives each set its name and its CPU test, and combines both to choose the set the array loops
 * run with.
 */
#include "platform/InstructionSet.h"

#include <cstdlib>
#include <cstring>

const char* InstructionSetName(InstructionSet set) {
    switch (set) {
    case InstructionSet::kScalar:
        return "scalar";
    case InstructionSet::kSse2:
        return "sse2";
    case InstructionSet::kAvx2:
        return "avx2";
    case InstructionSet::kAvx512:
        return "avx512";
    }
    return "";
}

bool InstructionSetRuns(InstructionSet set) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (set) {
    case InstructionSet::kScalar:
    case InstructionSet::kSse2:
        return true;
    case InstructionSet::kAvx2:
        return __builtin_cpu_supports("avx2") != 0;
    case InstructionSet::kAvx512:
        // All three features must be present: a CPU with AVX-512F but without DQ or VL is refused
        // here.
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
               __builtin_cpu_supports("avx512vl") != 0;
    }
    return false;
#else
    return set == InstructionSet::kScalar;
#endif
}

InstructionSet ChooseInstructionSet(std::span<const InstructionSet> built) {
    // The match is exact, so "AVX2" in capitals is ignored, like a set that cannot run, and the
    // search below decides.
    if (const char* wanted = std::getenv("DEZIRIR_ISA"))
        for (const InstructionSet set : built)
            if (std::strcmp(wanted, InstructionSetName(set)) == 0 && InstructionSetRuns(set))
                return set;
    InstructionSet widest = InstructionSet::kScalar;
    // Compares enumerator values, so the enum must stay ordered narrowest first, while the order
    // of built does not matter.
    for (const InstructionSet set : built)
        if (InstructionSetRuns(set) && set > widest) widest = set;
    return widest;
}
