#pragma once

#include "dezirir.h"

#include <cstdint>

// Kernel kinds.
enum InterpolationKind : std::int32_t {
    kCorners16 = 2,
    kCorners16Alt = 2222,
    kGrid5 = 5,
    kGrid5Alt = 5555,
    kCorners8 = 222,
    kCube16 = 161616,
};

// Three-output kernels over packed RGB tables (byte k of an entry is output channel k). Each
// finished channel is clamped to [0, 1] and raised to the exponent; out.c3 is never touched.
// Any other kind writes nothing. The table must hold the entries the kind reads.
void Interpolate(std::int32_t kind, const std::uint32_t* table, double exponent,
                 const ColorRecord* in, ColorRecord* out);
// Four-output kernel (kind 161616) over a 16x16x16 cube; any other kind writes nothing.
void InterpolateCube(std::int32_t kind, const std::uint32_t* table, const ColorRecord* in,
                     ColorRecord* out);

void InterpolateCorners16(const std::uint32_t* table, double exponent, const ColorRecord* in,
                          ColorRecord* out);
void InterpolateGrid5(const std::uint32_t* table, double exponent, const ColorRecord* in,
                      ColorRecord* out);
void InterpolateCorners8(const std::uint32_t* table, double exponent, const ColorRecord* in,
                         ColorRecord* out);
void InterpolateCube16(const std::uint32_t* table, const ColorRecord* in, ColorRecord* out);

// The five-level grid's interval holding byte q: byte positions of its ends and their nodes.
struct GridInterval {
    std::uint8_t low;
    std::uint8_t high;
    std::uint8_t lowNode;
    std::uint8_t highNode;
};
GridInterval FindGridInterval(std::uint8_t q);
