#pragma once

// The profile container as the tool reads and writes it: constants, tag numbers, the fixed-point
// and colour encodings, and little-endian words. Everything here is plain data and arithmetic;
// it never touches the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kpf {

inline constexpr std::string_view kMagic = "HOBCMS00";
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kEntrySize = 12;
inline constexpr std::size_t kMinFileSize = 12;
inline constexpr std::size_t kMaxFileSize = 65536;
inline constexpr std::size_t kMaxTagSize = 4096; // the readers' work buffer
inline constexpr std::size_t kTextSize = 32;
inline constexpr std::size_t kCurveSize = 256;
inline constexpr std::size_t kCubeEntries = 4096;

// The header's version word names the kind of profile.
enum class ProfileKind { Display, Printer, Link };
inline constexpr std::uint32_t kDisplayVersion = 256;
inline constexpr std::uint32_t kPrinterVersion = 257;
inline constexpr std::uint32_t kLinkVersion = 259;

std::optional<ProfileKind> KindOfVersion(std::uint32_t version);
std::uint32_t VersionOf(ProfileKind kind);
// CMS_KIND_DISPLAY, CMS_KIND_PRINTER or CMS_KIND_LINK.
std::int32_t LibraryKindOf(ProfileKind kind);
std::string_view KindName(ProfileKind kind);
std::optional<ProfileKind> KindFromName(std::string_view name);

namespace tag {
inline constexpr std::uint32_t kDate = 0x1000;
inline constexpr std::uint32_t kUserValue = 0x1001;
inline constexpr std::uint32_t kText1 = 0x1002;
inline constexpr std::uint32_t kText2 = 0x1003;
inline constexpr std::uint32_t kWhite = 0x1004;
inline constexpr std::uint32_t kInks = 0x1005;
inline constexpr std::uint32_t kCyanCurve = 0x1006;
inline constexpr std::uint32_t kMagentaCurve = 0x1007;
inline constexpr std::uint32_t kYellowCurve = 0x1008;
inline constexpr std::uint32_t kUcrBlack = 0x1009;
inline constexpr std::uint32_t kOutputCurve = 0x100A;
inline constexpr std::uint32_t kGammas = 0x100B;
inline constexpr std::uint32_t kPrimaries = 0x100C;
inline constexpr std::uint32_t kCorners = 0x100F;
inline constexpr std::uint32_t kCube = 0x1010;
} // namespace tag

// What a tag holds in a profile of the given kind; empty when that kind's reader skips it.
std::string_view TagName(ProfileKind kind, std::uint32_t tag);

// Encoding words of colour values and colour sets, and of curves.
inline constexpr std::uint32_t kEncodingXyz = 1;
inline constexpr std::uint32_t kEncodingXyY = 2;
inline constexpr std::uint32_t kEncodingTemperature = 3;
inline constexpr std::uint32_t kCurveTable = 1;
inline constexpr std::uint32_t kCurveExponent = 2;

// Unsigned fixed point: 4.28 (XYZ), 8.24 (xyY, gammas, corner exponent), 16.16 (temperatures,
// curve exponents). Encoding truncates toward zero, as the library's writer does.
inline constexpr int kBits428 = 28;
inline constexpr int kBits824 = 24;
inline constexpr int kBits1616 = 16;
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
