#pragma once

#include "dezirir.h"
#include "platform/InstructionSet.h"
#include "stages/DeterministicPow.h"
#include "stages/Interpolate.h"
#include "stages/StageKernel.h"

#include <cstdint>

// The array loops of the display, link and printer conversions, once per instruction set.
// stages/Kernels_inl.h holds the loops written over a lane type; each set's source
// (stages/Kernels<Set>.cpp) compiles them, with that set's lane type and tuned loops, inside a
// namespace of its own, so that no inline function compiled for one set can stand in for
// another's at link time. Every set gives the same bits as the others and as one record at a
// time.
struct ConversionKernels {
    // A stage kernel's array loop without its exponent, to RGB clamped to [0, 1] (c3
    // untouched) or, for the cube, to four channels; in may be out. Reads the prepared
    // kernel's table or terms, never its run functions.
    using StageLoop = void (*)(const PreparedKernel& kernel, std::int32_t count,
                               const ColorRecord* in, ColorRecord* out);

    const char* name;
    // Device RGB through the three gammas and the matrix (CMatrix3::m) to XYZ (c3 untouched).
    void (*displayToXyz)(const double (&toXyz)[3][3], const PowExponent (&gammas)[3],
                         std::int32_t count, const ColorRecord* in, ColorRecord* out);
    // XYZ through the matrix, floored at 1e-10 (NaN to 0), capped at 1, then the inverse gammas.
    void (*displayFromXyz)(const double (&fromXyz)[3][3], const PowExponent (&inverseGammas)[3],
                           std::int32_t count, const ColorRecord* in, ColorRecord* out);
    // Each of c0..c2 raised to its exponent (c3 untouched); in may be out.
    void (*raise3)(const PowExponent (&exponents)[3], std::int32_t count, const ColorRecord* in,
                   ColorRecord* out);
    // The stage kernels' loops, by kStageLoops below; null where the stage's own loop serves.
    StageLoop corners16;
    StageLoop corners8;
    StageLoop grid5;
    StageLoop cube16;
};

// Which loop of a set runs each prepared kernel kind (PreparedKernel::kind).
struct StageLoopOfKind {
    std::int32_t kind;
    ConversionKernels::StageLoop ConversionKernels::*loop;
};
inline constexpr StageLoopOfKind kStageLoops[] = {
    {.kind = kCorners16, .loop = &ConversionKernels::corners16},
    {.kind = kCorners8, .loop = &ConversionKernels::corners8},
    {.kind = kGrid5, .loop = &ConversionKernels::grid5},
    {.kind = kCube16, .loop = &ConversionKernels::cube16},
};

// The loop of kernels for a prepared kind, or null where the stage's own loop serves.
constexpr ConversionKernels::StageLoop StageLoopFor(const ConversionKernels& kernels,
                                                    std::int32_t kind) {
    for (const StageLoopOfKind& row : kStageLoops)
        if (row.kind == kind) return kernels.*row.loop;
    return nullptr;
}

using KernelIsa = InstructionSet;

// The kernels of one instruction set, or null where this build or CPU lacks it.
const ConversionKernels* ConversionKernelsFor(KernelIsa isa);
// The kernels conversions use, chosen on first use by ChooseInstructionSet.
const ConversionKernels& ActiveConversionKernels();

// DeterministicPow's series for a positive finite base and a kGeneral exponent, from the scalar
// kernels' source, so that one record and every array loop share one body.
double ScalarPowPositive(double base, const PowExponent& power);
