#pragma once

// The arithmetic of the profile file format, in one place: little-endian words, the fixed-point
// encodings and the readers' rounding. The library's readers and writer use it, and so do kpf,
// the profile builder and the fuzzers' oracle, so that none of them keeps a copy that could
// drift. Header-only and plain, like ProfileConstants.h; no C library call on these paths.

#include "ProfileConstants.h"

#include <cmath>
#include <cstdint>
#include <optional>

// ---- little-endian words ----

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

// ---- fixed point ----
// Unsigned words of fractionBits fraction bits (kFractionBits428, 824 or 1616). Scaling by a power
// of two is exact, so decoding is one division and encoding one multiplication and a truncation.

constexpr double FixedScale(int fractionBits) {
    return static_cast<double>(std::uint64_t{1} << fractionBits);
}

constexpr double FromFixed(std::uint32_t word, int fractionBits) {
    return word / FixedScale(fractionBits);
}
constexpr double From428(std::uint32_t word) {
    return FromFixed(word, kFractionBits428);
}
constexpr double From824(std::uint32_t word) {
    return FromFixed(word, kFractionBits824);
}
constexpr double From1616(std::uint32_t word) {
    return FromFixed(word, kFractionBits1616);
}

// The largest value a word holds: just below 16, 256 or 65,536.
constexpr double FixedLimit(int fractionBits) {
    return FromFixed(0xFFFFFFFFu, fractionBits);
}

// value × 2^fractionBits truncated toward zero, as the format's writer stores it; empty when the
// word cannot hold it (negative, not a number, or too large).
inline std::optional<std::uint32_t> ToFixed(double value, int fractionBits) {
    const double scaled = std::trunc(value * FixedScale(fractionBits));
    if (!(scaled >= 0.0 && scaled < 4294967296.0)) return std::nullopt;
    return static_cast<std::uint32_t>(scaled);
}

// The library's writer of 8.24 words: value × 2^24 truncated toward zero through a 64-bit
// integer, of which the low 32 bits are stored, so that what a host set is stored as older
// releases stored it. Not a number, and values outside the 64-bit range, store 0.
inline std::uint32_t To824(double value) {
    const double scaled = std::trunc(value * FixedScale(kFractionBits824));
    // [-2^63, 2^63) is exactly the range an int64 holds; NaN fails both comparisons.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return 0;
    return static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)));
}

// ---- the readers' rounding ----

// Four decimals, halves up, as the readers round display chromaticities, gammas and the corner
// exponent: the integer part of v × 10000 + 0.5, times 0.0001. Values whose scaled form lies
// outside the 32-bit integers (and NaN) give 0; no valid word decodes to one.
inline double Round4(double value) {
    const double scaled = std::trunc(value * 10000.0 + 0.5);
    if (!(scaled >= -2147483648.0 && scaled < 2147483648.0)) return 0.0;
    return static_cast<std::int32_t>(scaled) * 0.0001;
}
