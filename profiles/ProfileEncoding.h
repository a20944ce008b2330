#pragma once

#include "colour/XyYColor.h"

#include <cstdint>

// The number and colour encodings that profile files share. Every word is an unsigned 32-bit
// little-endian value.

inline std::uint32_t LoadWord(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void StoreWord(std::uint8_t* bytes, std::uint32_t word) {
    bytes[0] = static_cast<std::uint8_t>(word);
    bytes[1] = static_cast<std::uint8_t>(word >> 8);
    bytes[2] = static_cast<std::uint8_t>(word >> 16);
    bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

// Fixed-point words: 4.28 (0 to just below 16), 8.24 (below 256), 16.16 (below 65,536).
inline double From428(std::uint32_t word) {
    return word / 268435456.0;
}
inline double From824(std::uint32_t word) {
    return word / 16777216.0;
}
inline double From1616(std::uint32_t word) {
    return word / 65536.0;
}

// value × 2^24 truncated toward zero through a 64-bit integer, of which the low 32 bits are
// stored. Not a number, and values outside the 64-bit range, store 0.
std::uint32_t To824(double value);

// Four decimals, halves up, for the non-negative values the decoders give: the integer part of
// v × 10000 + 0.5, times 0.0001. Values beyond 32-bit integers (and NaN) give 0.
double Round4(double value);

// An XYZ triple (three 4.28 words at bytes 0, 4, 8) as x, y, Y. A triple whose X + Y + Z is 0
// gives x = y = Y = 0.
XyYColor DecodeXyzColor(const std::uint8_t* triple);
// An xyY triple (three 8.24 words).
XyYColor DecodeXyYColor(const std::uint8_t* triple);
