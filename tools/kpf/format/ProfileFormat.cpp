/*
 * Translates the small pieces of a profile, its version word, tag numbers, colours, dates and
 * words, to and from the forms the tool works with, and judges whether a display's colours are
 * usable. The functions share no state beyond one distance limit, and several form pairs that must
 * change together: KindOfVersion with VersionOf, DecodeDate with EncodeDate, FormatDate with
 * ParseDate. Parsers report refusal as nullopt, while the checks on gammas, primaries and white
 * return the message itself, empty when there is nothing to say. WhiteOutsidePrimaries relies on
 * primaries that DegeneratePrimaries has already passed.
 */
#include "format/ProfileFormat.h"

#include "base/TextFormat.h"

#include <algorithm>
#include <limits>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kpf {

std::optional<ProfileKind> KindOfVersion(std::uint32_t version) {
    switch (version) {
    case kDisplayProfileVersion:
        return ProfileKind::Display;
    case kPrinterProfileVersion:
        return ProfileKind::Printer;
    case kLinkProfileVersion:
        return ProfileKind::Link;
    default:
        return std::nullopt;
    }
}

std::optional<ProfileKind> KindOfHeader(std::span<const std::uint8_t> file) {
    // The size test must come before LoadWord, which reads from inside the header and has no
    // length of its own to go by.
    if (file.size() < kProfileHeaderSize || file.size() > kMaxProfileLength) return std::nullopt;
    return KindOfVersion(LoadWord(file.data() + kHeaderVersionAt));
}

std::uint32_t VersionOf(ProfileKind kind) {
    switch (kind) {
    case ProfileKind::Display:
        return kDisplayProfileVersion;
    case ProfileKind::Printer:
        return kPrinterProfileVersion;
    case ProfileKind::Link:
        // Link leaves the switch for the final return, so a kind added to the enum without a case
        // here would silently get the link version.
        break;
    }
    return kLinkProfileVersion;
}

std::string_view TagName(ProfileKind kind, std::uint32_t number) {
    // Tags every kind but the printer carries alike.
    if (kind != ProfileKind::Printer) {
        switch (number) {
        case kTagDateStamp:
            return "date stamp";
        case kTagUserValue:
            return "user value";
        case kTagText1:
            return "first text";
        case kTagText2:
            return "second text";
        default:
            break;
        }
    }
    switch (kind) {
    case ProfileKind::Display:
        switch (number) {
        case kTagWhite:
            return "white point";
        case kTagGammas:
            return "gammas";
        case kTagPrimaries:
            return "primaries";
        default:
            return {};
        }
    case ProfileKind::Printer:
        switch (number) {
        case kTagWhite:
            return "white";
        case kTagInks:
            return "inks";
        case kTagCyanCurve:
            return "cyan curve";
        case kTagMagentaCurve:
            return "magenta curve";
        case kTagYellowCurve:
            return "yellow curve";
        case kTagBlackCurves:
            return "under-colour removal and black";
        case kTagOutputCurve:
            return "output curve";
        case kTagCornerTable:
            return "corner table";
        case kTagLookupCube:
            return "lookup cube";
        case kTagText1:
            // The library skips it; kpf keeps a fitted printer's settings there.
            return "first text";
        default:
            return {};
        }
    case ProfileKind::Link:
        return number == kTagCornerTable ? "corner cube" : std::string_view{};
    }
    return {};
}

// Entries are truncated, not rounded: with exponent 2, entry 50 is 2500 / 255 = 9.8 and is stored
// as 9. Exponent 0 gives 255 throughout, entry 0 included, since pow(0, 0) is 1.
std::array<std::uint8_t, kCurveSize> CurveFromExponent(double exponent) {
    std::array<std::uint8_t, kCurveSize> curve{};
    for (std::size_t i = 0; i < kCurveSize; ++i) {
        const double v =
            std::trunc(std::pow(static_cast<double>(i) * 0.00392156862745098, exponent) * 255.0);
        // pow of a fraction in [0, 1] stays in [0, 1] for the exponents a 16.16 word holds.
        curve[i] = static_cast<std::uint8_t>(static_cast<int>(v) & 0xFF);
    }
    return curve;
}

std::string GammasNotApplied(const std::array<double, 3>& gammas) {
    // Exact comparison works only between values rounded alike. A 2.2 held in 16.16 is 144179 /
    // 65536 = 2.199997, which would not match before rounding to four decimals.
    const double applied = Round4(kConversionGamma);
    if (gammas[0] == applied && gammas[1] == applied && gammas[2] == applied) return {};
    return "the library's display conversions use gamma 2.2 whatever the gammas say: "
           "colours convert as on a 2.2 display with these primaries and white";
}

XyY ToXyY(const Xyz& xyz) {
    XyY out;
    out.Y = xyz.Y;
    const double sum = xyz.Z + xyz.Y + xyz.X;
    // A NaN sum is treated like a zero one, but Y has already been copied, so a NaN in Y itself
    // still reaches the caller.
    if (sum != 0.0 && !std::isnan(sum)) {
        out.x = xyz.X / sum;
        out.y = xyz.Y / sum;
    }
    return out;
}

Xyz ToXyz(const XyY& c) {
    // With y at 0 the divisions below are undefined, so only Y survives. Black thus makes the
    // round trip through ToXyY as all zeros.
    if (c.y == 0.0) return {0.0, c.Y, 0.0};
    // For x 0.3127, y 0.3290, Y 1 this gives X = 0.9505 and Z = 0.3583 / 0.3290 = 1.0891.
    return {c.x * c.Y / c.y, c.Y, (1.0 - c.x - c.y) * c.Y / c.y};
}

DateStamp DecodeDate(std::span<const std::uint8_t, 8> b) {
    // The year is stored low byte first: 2024 is 0xE8, 0x07. Nothing is range-checked, so a month
    // of 0 or 200 comes through as it stands, and the eighth byte is ignored.
    return {b[0], b[1], b[2], b[3], b[4], b[5] | (b[6] << 8)};
}

std::array<std::uint8_t, 8> EncodeDate(const DateStamp& d) {
    auto byte = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    return {byte(d.second), byte(d.minute), byte(d.hour),      byte(d.day),
            byte(d.month),  byte(d.year),   byte(d.year >> 8), 0};
}

std::string FormatDate(const DateStamp& d) {
    char text[64];
    // A year above 9999 takes a fifth digit, making 20 characters, which ParseDate refuses by its
    // length test.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                  d.hour, d.minute, d.second);
    return text;
}

std::optional<DateStamp> ParseDate(std::string_view text) {
    // YYYY-MM-DD hh:mm:ss, with a space or a T between date and time.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length, int& out) {
        const char* first = text.data() + at;
        const char* last = first + length;
        auto [end, error] = std::from_chars(first, last, out);
        // from_chars stops without an error at the first character it cannot use, so "5x" would
        // read as 5 if the end were not checked too.
        return error == std::errc() && end == last;
    };
    DateStamp d;
    if (!number(0, 4, d.year) || !number(5, 2, d.month) || !number(8, 2, d.day) ||
        !number(11, 2, d.hour) || !number(14, 2, d.minute) || !number(17, 2, d.second))
        return std::nullopt;
    // The month must be checked before the day, because it indexes kDays below.
    if (d.month < 1 || d.month > 12 || d.hour > 23 || d.minute > 59 || d.second > 59)
        return std::nullopt;
    // 2000 is a leap year and 1900 is not.
    const bool leap = d.year % 4 == 0 && (d.year % 100 != 0 || d.year % 400 == 0);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.day < 1 || d.day > kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0))
        return std::nullopt;
    return d;
}

void AppendWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    out.resize(out.size() + kWordSize);
    // data() is taken after the resize, which may move the buffer.
    StoreWord(out.data() + out.size() - kWordSize, word);
}

bool IsChromaticity(const XyY& c) {
    // A NaN coordinate fails these comparisons and is refused.
    return c.x > 0 && c.y > 0 && c.x + c.y <= 1 + 1e-9;
}

// The reader keeps four decimals, so a primary moves by up to 0.00005 on the way; at 0.01 that
// moves the matrix by under 1 %, where a thinner triangle gives a matrix that amplifies every
// rounding and makes XYZ of nothing in particular.
constexpr double kMinPrimaryDistance = 0.01;

std::string DegeneratePrimaries(const std::array<XyY, 3>& primaries,
                                const std::array<std::string_view, 3>& names,
                                std::string_view all) {
    double longest = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const XyY& a = primaries[i];
        const XyY& b = primaries[(i + 1) % 3];
        const double side = std::hypot(b.x - a.x, b.y - a.y);
        // Besides naming the later primary as the duplicate of the earlier, this return keeps zero
        // out of the division by the longest side.
        if (side == 0)
            return std::string(names[std::max(i, (i + 1) % 3)]) + ": the same chromaticity as " +
                   std::string(names[std::min(i, (i + 1) % 3)]);
        longest = std::max(longest, side);
    }
    const XyY &r = primaries[0], &g = primaries[1], &b = primaries[2];
    const double twiceArea = std::abs((g.x - r.x) * (b.y - r.y) - (b.x - r.x) * (g.y - r.y));
    // The shortest height of the triangle: the nearest any primary comes to the others' line.
    const double nearest = twiceArea / longest;
    // Written as a negation so that a NaN distance is refused as well.
    if (!(nearest >= kMinPrimaryDistance))
        return std::string(all) + ": red, green and blue lie (nearly) on one line: one is " +
               Fixed(nearest, 4) + " from the line through the others, under " +
               Fixed(kMinPrimaryDistance, 2) + "; they give no meaningful matrix";
    return {};
}

std::string WhiteOutsidePrimaries(const XyY& white, const std::array<XyY, 3>& primaries,
                                  std::string_view name) {
    // The white's distance inside each side, positive within the triangle whatever the order
    // of the primaries.
    const XyY &r = primaries[0], &g = primaries[1], &b = primaries[2];
    // The sign tells which way round the primaries run; it flips the cross products below so that
    // inside is positive for either order.
    const double orientation = (g.x - r.x) * (b.y - r.y) - (b.x - r.x) * (g.y - r.y);
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 3; ++i) {
        const XyY& a = primaries[i];
        const XyY& c = primaries[(i + 1) % 3];
        const double side = std::hypot(c.x - a.x, c.y - a.y);
        const double cross = (c.x - a.x) * (white.y - a.y) - (c.y - a.y) * (white.x - a.x);
        // The cross product over the side's length is the white's distance from that side. With
        // the primaries 0.64, 0.33; 0.30, 0.60; 0.15, 0.06 and a white of 0.3127, 0.3290 the
        // distances are 0.204, 0.085 and 0.157, so nearest ends at 0.085 and the white passes. Two
        // equal primaries would make the side 0.
        nearest = std::min(nearest, (orientation > 0 ? cross : -cross) / side);
    }
    if (!(nearest >= kMinPrimaryDistance))
        return std::string(name) + ": x " + Fixed(white.x, 4) + ", y " + Fixed(white.y, 4) +
               (nearest < 0 ? " lies outside the triangle of the primaries"
                            : " lies " + Fixed(nearest, 4) +
                                  " inside a side of the triangle of the primaries, under " +
                                  Fixed(kMinPrimaryDistance, 2)) +
               "; no mix of them gives it, so it gives no meaningful matrix";
    return {};
}

} // namespace kpf
