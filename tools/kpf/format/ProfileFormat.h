#pragma once

// The profile container as the tool reads and writes it: the kinds, the colour encodings and
// dates, over the format's constants and arithmetic (words, fixed point, Round4), which the
// library's readers share. Everything here is plain data and arithmetic; it never touches the
// library.

#include "ProfileArithmetic.h"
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
// The kind a profile file's header names, without looking at its tags; none for a file too
// short or too long to be a profile.
std::optional<ProfileKind> KindOfHeader(std::span<const std::uint8_t> file);
std::uint32_t VersionOf(ProfileKind kind);

// What a tag holds in a profile of the given kind; empty when that kind's reader skips it.
std::string_view TagName(ProfileKind kind, std::uint32_t tag);

// The gamma the library's display conversions apply on every channel, whatever a profile's
// gammas say: what ICC tone curves must hold to convert as the library does.
inline constexpr double kConversionGamma = 2.2;
// What a user is told when a display's gammas (as the reader rounds them) are not that one, so
// that a display made for another curve is not taken at its word; empty when they all are.
std::string GammasNotApplied(const std::array<double, 3>& gammas);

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

// A chromaticity a display's white or primary can have: x > 0, y > 0 and x + y at most 1 (the
// slack absorbs the reader's rounding to four decimals; x + y = 1 is where the spectral locus
// ends in the reds, and a red of 0.68, 0.32 is a real display's).
bool IsChromaticity(const XyY& c);

// Why three primaries give a display no meaningful matrix: two of the same chromaticity, or a
// triangle so thin that some primary lies under 0.01 (in x, y) from the line through the other
// two. Empty when they span a triangle. `names` call each primary, `all` the three together.
std::string DegeneratePrimaries(const std::array<XyY, 3>& primaries,
                                const std::array<std::string_view, 3>& names, std::string_view all);

// Why a white gives a display of these (non-degenerate) primaries no meaningful matrix: it lies
// outside their triangle, or under 0.01 (in x, y) inside a side, where no mix of the primaries
// gives it, or only one with a primary all but left out. Empty when it lies inside. `name`
// calls the white.
std::string WhiteOutsidePrimaries(const XyY& white, const std::array<XyY, 3>& primaries,
                                  std::string_view name);

// Date stamp: second, minute, hour, day, month, 16-bit year, a zero byte.
struct DateStamp {
    int second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
};
DateStamp DecodeDate(std::span<const std::uint8_t, 8> bytes);
std::array<std::uint8_t, 8> EncodeDate(const DateStamp& date);
// "YYYY-MM-DD hh:mm:ss".
std::string FormatDate(const DateStamp& date);
std::optional<DateStamp> ParseDate(std::string_view text);

// A little-endian word at the end of a byte buffer.
void AppendWord(std::vector<std::uint8_t>& out, std::uint32_t word);

} // namespace kpf
