#pragma once

#include "colour/CMatrix3.h"
#include "dezirir.h"
#include "stages/DeterministicPow.h"

#include <cstdint>

// The array loops of the display and link conversions. One source is compiled once per
// instruction set; every set gives the same bits as the others and as one record at a time.
struct ConversionKernels {
    const char* name;
    // Device RGB through the three gammas and the matrix to XYZ (c3 untouched).
    void (*displayToXyz)(const CMatrix3& toXyz, const PowExponent (&gammas)[3], std::int32_t count,
                         const ColorRecord* in, ColorRecord* out);
    // XYZ through the matrix, floored at 1e-10 (NaN to 0), capped at 1, then the inverse gammas.
    void (*displayFromXyz)(const CMatrix3& fromXyz, const PowExponent (&inverseGammas)[3],
                           std::int32_t count, const ColorRecord* in, ColorRecord* out);
    // Each of c0..c2 raised to its exponent (c3 untouched); in may be out. The printer's
    // corner exponent.
    void (*raise3)(const PowExponent (&exponents)[3], std::int32_t count, const ColorRecord* in,
                   ColorRecord* out);
    // The printer's 16-corner kernel without its exponent: four inputs through the terms of
    // its expanded multilinear form (PreparedKernel::terms), to RGB clamped to [0, 1] (c3
    // untouched).
    void (*corners16)(const double (&terms)[19][4], std::int32_t count, const ColorRecord* in,
                      ColorRecord* out);
    // RGB through an eight-corner cube, tetrahedrally (c3 untouched).
    void (*linkCorners8)(const std::uint32_t* cube, std::int32_t count, const ColorRecord* in,
                         ColorRecord* out);
    // The printer's five-level grid of 625 nodes (InterpolateGrid5's formula without its
    // exponent) to RGB clamped to [0, 1], c3 untouched; or null where the stage's loop serves.
    void (*grid5)(const std::uint32_t* grid, std::int32_t count, const ColorRecord* in,
                  ColorRecord* out);
    // The printer's 16x16x16 lookup cube (InterpolateCube16's formula) to four channels, or
    // null where this set has no loop of its own and the stage's loop serves.
    void (*cube16)(const std::uint32_t* cube, std::int32_t count, const ColorRecord* in,
                   ColorRecord* out);
};

enum class KernelIsa { kScalar, kSse2, kAvx2 };

// The kernels of one instruction set, or null where this build or CPU lacks it.
const ConversionKernels* ConversionKernelsFor(KernelIsa isa);
// The kernels conversions use, chosen on first use: the environment variable DEZIRIR_ISA
// (scalar, sse2 or avx2) when this build and CPU have that set, else the widest they have.
const ConversionKernels& ActiveConversionKernels();
