#pragma once

// The profile container as the tool reads and writes it: the kinds, the fixed-point and colour
// encodings, and little-endian words, over the format's constants. Everything here is plain
// data and arithmetic; it never touches the library.

#include "ProfileConstants.h"
#include "session/ProfileKind.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kpf {

// The header's version word names the kind of profile.
std::optional<ProfileKind> KindOfVersion(std::uint32_t version);
std::uint32_t VersionOf(ProfileKind kind);

// What a tag holds in a profile of the given kind; empty when that kind's reader skips it.
std::string_view TagName(ProfileKind kind, std::uint32_t tag);

// Unsigned fixed point of fractionBits (kFractionBits428, 824 or 1616). Encoding truncates
// toward zero, as the library's writer does.
double DecodeFixed(std::uint32_t word, int fractionBits);
// Empty when value is negative, not a number, or too large for the 32-bit word.
std::optional<std::uint32_t> EncodeFixed(double value, int fractionBits);
// The largest value an encoding holds (just below 16, 256 or 65,536).
double FixedLimit(int fractionBits);

// The readers' rounding of display chromaticities, gammas and the corner exponent: four
// decimals, halves up.
double Round4(double value);

// A curve given by an exponent, entry by entry as the printer reader builds it.
std::array<std::uint8_t, kCurveSize> CurveFromExponent(double exponent);

struct Xyz {
    double X = 0, Y = 0, Z = 0;
};
struct XyY {
    double x = 0, y = 0, Y = 0;
};
// x = X / (X + Y + Z), y = Y / (X + Y + Z); a zero sum leaves x and y at 0, as the readers do.
XyY ToXyY(const Xyz& xyz);
Xyz ToXyz(const XyY& xyY);

// Date stamp: second, minute, hour, day, month, 16-bit year, a zero byte.
struct DateStamp {
    int second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
};
DateStamp DecodeDate(std::span<const std::uint8_t, 8> bytes);
std::array<std::uint8_t, 8> EncodeDate(const DateStamp& date);
// "YYYY-MM-DD hh:mm:ss".
std::string FormatDate(const DateStamp& date);
std::optional<DateStamp> ParseDate(std::string_view text);

// Little-endian words in a byte buffer.
std::uint32_t LoadWord(const std::uint8_t* bytes);
void AppendWord(std::vector<std::uint8_t>& out, std::uint32_t word);

} // namespace kpf
