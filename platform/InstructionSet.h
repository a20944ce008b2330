#pragma once

#include <span>

// The instruction sets the array loops are compiled for, narrowest first.
enum class InstructionSet { kScalar, kSse2, kAvx2, kAvx512 };

const char* InstructionSetName(InstructionSet set);
// Whether this CPU, and the operating system (which must save the wide registers), run code of
// the set.
bool InstructionSetRuns(InstructionSet set);
// The set to use among those a build has (`built`, with kScalar among them): the one the
// environment variable DEZIRIR_ISA names (scalar, sse2, avx2, avx512) when it is built and
// runs, else the widest that runs. The library and the picture engine each choose once, on
// first use, by this rule.
InstructionSet ChooseInstructionSet(std::span<const InstructionSet> built);
