/*
 * Turns a JSON description into the bytes of a profile, together with the values a reader is
 * expected to get back from them. DescribeProfile checks the kind and hands over to Display,
 * Printer or Link. Each of these refuses unknown keys, builds its tags in a fixed order whatever
 * the order in the JSON, and passes them to one shared ProfileBuilder. Where expectations are
 * kept, those for fixed-point values come from the encoded words rather than from the JSON
 * numbers, so they include the encoding's rounding. Input that breaks a rule throws a ToolError
 * naming the JSON path, while input that is merely read differently than written adds a warning.
 */
#include "format/ProfileDescription.h"

#include "ProfileBuilder.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace kpf {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
using profile_format::ProfileBuilder;

// An empty path means the description as a whole, so the message then goes without a prefix.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw ToolError(path.empty() ? what : path + ": " + what);
}

// Ten significant digits without trailing zeros, so a limit or value appears in a message as
// 0.3127 or 5. The longest result, with sign, point and exponent, fits well within the buffer.
std::string Decimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// At the top level the path is empty and the key stands alone; below it the result looks like
// "corners.red".
std::string Join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Indexes count from zero, as in JSON, so the second gamma is "gammas[1]".
std::string At(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// Returns its argument so that a check can wrap the value it guards. Most keys are optional, so a
// misspelt one would otherwise just look absent and its tag would silently be left out; here it
// stops the run, and the message lists the keys that are accepted.
const Json& Object(const Json& j, const std::string& path,
                   std::initializer_list<std::string_view> allowed) {
    if (!j.is_object()) Fail(path, "expected an object");
    for (const auto& [key, value] : j.items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            std::string known;
            for (const std::string_view k : allowed)
                known += (known.empty() ? "" : ", ") + std::string(k);
            Fail(Join(path, key), "unknown key (known here: " + known + ")");
        }
    return j;
}

// Exactly one of the keys; its name.
std::string_view OneOf(const Json& j, const std::string& path,
                       std::initializer_list<std::string_view> keys) {
    // Callers run Object first, so j is known to be an object here. The view returned refers to
    // the characters of the caller's string literal and stays valid after the list is gone.
    std::string_view found;
    for (const std::string_view k : keys)
        if (j.contains(k)) {
            if (!found.empty())
                Fail(path, "give " + std::string(found) + " or " + std::string(k) + ", not both");
            found = k;
        }
    if (found.empty()) {
        std::string names;
        for (const std::string_view k : keys)
            names += (names.empty() ? "" : " or ") + std::string(k);
        Fail(path, "expected " + names);
    }
    return found;
}

// Takes whole and fractional JSON numbers alike, both limits included.
double Number(const Json& j, const std::string& path, double low, double high) {
    if (!j.is_number()) Fail(path, "expected a number");
    const double v = j.get<double>();
    // Written as a negated "inside" test so that a NaN, which fails both comparisons, is refused
    // too.
    if (!(v >= low && v <= high))
        Fail(path, Decimal(v) + " is outside " + Decimal(low) + " to " + Decimal(high));
    return v;
}

// A number written with a fraction, such as 2.0, is refused even when its value is whole, because
// the parser holds it as floating point.
std::int64_t Integer(const Json& j, const std::string& path, std::int64_t low, std::int64_t high) {
    if (!j.is_number_integer()) Fail(path, "expected a whole number");
    // An unsigned value above the signed range would turn negative in the cast and might slip past
    // the lower limit. Capping it at 2^62 first keeps it positive and far above the largest limit
    // used here, 4294967295, so the range test refuses it.
    const std::int64_t v = j.is_number_unsigned()
                               ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                     j.get<std::uint64_t>(), std::uint64_t{1} << 62))
                               : j.get<std::int64_t>();
    if (v < low || v > high)
        Fail(path, std::to_string(v) + " is outside " + std::to_string(low) + " to " +
                       std::to_string(high));
    return v;
}

// The size must match exactly, so callers can index up to it without further checks. Returns its
// argument, like Object.
const Json& Array(const Json& j, const std::string& path, std::size_t size) {
    if (!j.is_array() || j.size() != size)
        Fail(path, "expected an array of " + std::to_string(size));
    return j;
}

// Callers test the range first, with a message that shows the limits; this catches what ToFixed
// still cannot represent.
std::uint32_t Encode(double v, int bits, const std::string& path) {
    const std::optional<std::uint32_t> word = ToFixed(v, bits);
    if (!word) Fail(path, "cannot be encoded");
    return *word;
}

// ---- descriptive tags ----

std::array<std::uint8_t, kTextSize> Text(const Json& j, const std::string& path) {
    // Starts out all zero, so a shorter text is padded with zeros. A text of the full length has
    // no terminator.
    std::array<std::uint8_t, kTextSize> bytes{};
    if (j.is_string()) {
        const std::string text = j.get<std::string>();
        // The size counts UTF-8 bytes, not characters: an accented letter usually takes two. Too
        // long a text is refused rather than cut, which could split a character.
        if (text.size() > kTextSize)
            Fail(path, "is " + std::to_string(text.size()) + " bytes; a text holds 32");
        std::copy(text.begin(), text.end(), bytes.begin());
    } else if (j.is_array()) {
        // The array form gives access to byte values that a JSON string cannot carry.
        if (j.size() > kTextSize) Fail(path, "more than 32 bytes");
        for (std::size_t i = 0; i < j.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(Integer(j[i], At(path, i), 0, 255));
    } else {
        Fail(path, "expected a string or an array of byte values");
    }
    return bytes;
}

// Shared by Display and Link. Each key is optional, and an absent one adds no tag and leaves its
// expectation untouched.
void DescriptiveTags(const Json& d, ProfileBuilder& b, ProfileExpectations& e) {
    if (d.contains("date")) {
        if (!d["date"].is_string()) Fail("date", "expected \"YYYY-MM-DD hh:mm:ss\"");
        const std::optional<DateStamp> date = ParseDate(d["date"].get<std::string>());
        if (!date) Fail("date", "expected a valid \"YYYY-MM-DD hh:mm:ss\"");
        // The expectation is set first and the tag is made from it, so the two hold the same
        // bytes. The texts below work the same way.
        e.date = EncodeDate(*date);
        b.Tag(kTagDateStamp, Bytes(e.date->begin(), e.date->end()));
    }
    if (d.contains("userValue")) {
        const Json& u = d["userValue"];
        // The value may be given bare or inside an object that also chooses where it is stored.
        // Both forms end with value and path pointing at the number itself, so errors name the
        // right place.
        std::string stored = "entry";
        const Json* value = &u;
        std::string path = "userValue";
        if (u.is_object()) {
            Object(u, path, {"value", "stored"});
            if (u.contains("stored")) {
                if (!u["stored"].is_string() || (u["stored"] != "entry" && u["stored"] != "data"))
                    Fail("userValue.stored", "expected \"entry\" or \"data\"");
                stored = u["stored"].get<std::string>();
            }
            if (!u.contains("value")) Fail(path, "expected value");
            value = &u["value"];
            path = "userValue.value";
        }
        // The range covers both the signed and the unsigned reading of a 32-bit word. -1 and
        // 4294967295 both become 0xFFFFFFFF, and the expectation is -1 in either case.
        const auto word = static_cast<std::uint32_t>(
            Integer(*value, path, -2147483648LL, 4294967295LL) & 0xFFFFFFFFLL);
        e.userValue = static_cast<std::int32_t>(word);
        // The choice changes only where the word goes: into the directory entry, or into data of
        // its own. The expected value is the same.
        if (stored == "entry") {
            b.UserValueInEntry(word);
        } else {
            Bytes data;
            AppendWord(data, word);
            b.Tag(kTagUserValue, data);
        }
    }
    if (d.contains("text1")) {
        e.text1 = Text(d["text1"], "text1");
        b.Tag(kTagText1, Bytes(e.text1->begin(), e.text1->end()));
    }
    if (d.contains("text2")) {
        e.text2 = Text(d["text2"], "text2");
        b.Tag(kTagText2, Bytes(e.text2->begin(), e.text2->end()));
    }
}

// ---- colours ----

struct Colour {
    // The components as they are written to the file, in the order given.
    std::uint32_t words[3];
    XyY read; // what a display reader makes of it, before rounding
};

// Encodes three components and decodes them again, so that read reflects the stored precision. The
// encoding selects the number of fraction bits, and with it the upper limit that applies to each
// component.
Colour Triple(const Json& j, const std::string& path, std::uint32_t encoding) {
    Array(j, path, 3);
    const bool xyz = encoding == kEncodingXyz;
    const int bits = xyz ? kFractionBits428 : kFractionBits824;
    Colour c{};
    double decoded[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = Number(j[i], At(path, i), 0.0, FixedLimit(bits));
        c.words[i] = Encode(v, bits, At(path, i));
        decoded[i] = FromFixed(c.words[i], bits);
    }
    // XYZ is converted to xyY because expectations are compared in that form; xyY components pass
    // through as decoded.
    c.read =
        xyz ? ToXyY({decoded[0], decoded[1], decoded[2]}) : XyY{decoded[0], decoded[1], decoded[2]};
    return c;
}

// Writes only the three components. The encoding word must already be in out, once per colour or
// once for a whole set.
void AppendColour(Bytes& out, const Colour& c) {
    for (const std::uint32_t w : c.words)
        AppendWord(out, w);
}

XyY Rounded(const XyY& c) {
    return {Round4(c.x), Round4(c.y), Round4(c.Y)};
}

// The display reader rounds chromaticities to four decimals.
void WarnRounding(const Json& j, const std::string& path, std::vector<std::string>& warnings) {
    // Call this only for xyY values that Triple has accepted: it uses their fraction bits and
    // dereferences ToFixed's result without a test. The tolerance ignores floating-point noise, so
    // 0.3127 passes quietly while 0.31271 warns that it is read as 0.3127.
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = j[i].get<double>();
        const double read = Round4(FromFixed(*ToFixed(v, kFractionBits824), kFractionBits824));
        if (std::abs(read - v) > 1e-9)
            warnings.push_back(At(path, i) + ": the display reader rounds it to four decimals, " +
                               Fixed(read, 4));
    }
}

// One encoding applies to the whole set, and xyY is the default. A value that is not a string
// equals neither name and ends in the error.
std::uint32_t SetEncoding(const Json& set, const std::string& path) {
    if (!set.contains("encoding")) return kEncodingXyY;
    if (set["encoding"] == "xyY") return kEncodingXyY;
    if (set["encoding"] == "XYZ") return kEncodingXyz;
    Fail(Join(path, "encoding"), "expected \"xyY\" or \"XYZ\"");
}

// A colour value: {"xyY": [...]}, {"XYZ": [...]} or {"temperature": K}.
Bytes ColourValue(const Json& j, const std::string& path, std::optional<XyY>* read,
                  std::vector<std::string>& warnings, bool display) {
    // The data is an encoding word followed by three components, or by a single word for a
    // temperature. Display passes a place for the expected colour; Printer passes null and gets
    // the bytes alone.
    Object(j, path, {"xyY", "XYZ", "temperature"});
    const std::string_view key = OneOf(j, path, {"xyY", "XYZ", "temperature"});
    Bytes data;
    if (key == "temperature") {
        const double kelvin = Number(j[key], Join(path, key), 0.0, FixedLimit(kFractionBits1616));
        AppendWord(data, kEncodingTemperature);
        AppendWord(data, Encode(kelvin, kFractionBits1616, Join(path, key)));
        // The given temperature is still range-checked and stored, but the expectation below is
        // the fixed white, whatever the number was.
        warnings.push_back(Join(path, key) +
                           ": the readers take every temperature as the D65 white "
                           "(x 0.3127, y 0.3290, Y 1)");
        if (read != nullptr) *read = XyY{0.3127, 0.3290, 1.0};
        return data;
    }
    const std::uint32_t encoding = key == "XYZ" ? kEncodingXyz : kEncodingXyY;
    const Colour c = Triple(j[key], Join(path, key), encoding);
    // The warning concerns the display reader and compares the components as written, so it is
    // left out for printers and for XYZ, whose xyY form the description never stated.
    if (display && encoding == kEncodingXyY) WarnRounding(j[key], Join(path, key), warnings);
    AppendWord(data, encoding);
    AppendColour(data, c);
    if (read != nullptr) *read = Rounded(c.read);
    return data;
}

// ---- printer curves and tables ----

Curve CurveTable(const Json& j, const std::string& path) {
    // Exactly one byte value per input level; a shorter table is refused, not extended.
    Array(j, path, kCurveSize);
    Curve c{};
    for (std::size_t i = 0; i < kCurveSize; ++i)
        c[i] = static_cast<std::uint8_t>(Integer(j[i], At(path, i), 0, 255));
    return c;
}

// {"table": [256 bytes]} or {"exponent": g}.
Bytes CurveTag(const Json& j, const std::string& path, std::optional<Curve>* expected) {
    // The data starts with a word that tells the two forms apart, followed by the table's bytes or
    // by one fixed-point exponent. expected may be null when no expectation is kept.
    Object(j, path, {"table", "exponent"});
    const std::string_view key = OneOf(j, path, {"table", "exponent"});
    Bytes data;
    if (key == "table") {
        const Curve c = CurveTable(j[key], Join(path, key));
        AppendWord(data, kCurveStored);
        data.insert(data.end(), c.begin(), c.end());
        if (expected != nullptr) *expected = c;
    } else {
        const double g = Number(j[key], Join(path, key), 0.0, FixedLimit(kFractionBits1616));
        const std::uint32_t word = Encode(g, kFractionBits1616, Join(path, key));
        AppendWord(data, kCurveExponent);
        AppendWord(data, word);
        // Built from the stored word instead of g, since the word is what a reader has. A curve
        // computed from the unrounded exponent could differ in some entries.
        if (expected != nullptr) *expected = CurveFromExponent(FromFixed(word, kFractionBits1616));
    }
    return data;
}

// {"tables": [ucr, black]} or {"exponents": [e1, e2]}, the exponents whole numbers: the reader
// ignores their fractions.
Bytes CurvePairTag(const Json& j, const std::string& path, ProfileExpectations& e) {
    Object(j, path, {"tables", "exponents"});
    const std::string_view key = OneOf(j, path, {"tables", "exponents"});
    const std::string keyPath = Join(path, key);
    // Both curves share one form word, so a table cannot be paired with an exponent.
    Array(j[key], keyPath, 2);
    Bytes data;
    if (key == "tables") {
        const Curve ucr = CurveTable(j[key][0], At(keyPath, 0));
        const Curve black = CurveTable(j[key][1], At(keyPath, 1));
        AppendWord(data, kCurveStored);
        data.insert(data.end(), ucr.begin(), ucr.end());
        data.insert(data.end(), black.begin(), black.end());
        // Slots 3 and 4 follow cyan, magenta and yellow, which Printer places in 0 to 2.
        e.curves[3] = ucr;
        e.curves[4] = black;
    } else {
        AppendWord(data, kCurveExponent);
        for (std::size_t i = 0; i < 2; ++i) {
            // The whole number goes into the upper 16 bits and the fraction stays zero: 2 is
            // stored as 0x00020000. The limit of 65535 keeps the shift within the word.
            const auto whole = Integer(j[key][i], At(keyPath, i), 0, 65535);
            AppendWord(data, static_cast<std::uint32_t>(whole) << 16);
            e.curves[3 + i] = CurveFromExponent(static_cast<double>(whole));
        }
    }
    return data;
}

// An RGB entry: "#RRGGBB", [r, g, b] or the packed word.
std::uint32_t RgbEntry(const Json& j, const std::string& path) {
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        unsigned rgb = 0;
        // The digits are checked before conversion because std::stoul would also accept leading
        // spaces, a sign or a "0x" prefix.
        if (s.size() != 7 || s[0] != '#' ||
            s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            Fail(path, "expected \"#RRGGBB\"");
        rgb = static_cast<unsigned>(std::stoul(s.substr(1), nullptr, 16));
        // The text has red in the highest byte, the packed word has it in the lowest, so red and
        // blue change places: "#FF8000" becomes 0x000080FF. The array [255, 128, 0] gives the same
        // word.
        return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    }
    if (j.is_array()) {
        Array(j, path, 3);
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 3; ++i)
            word |= static_cast<std::uint32_t>(Integer(j[i], At(path, i), 0, 255)) << (8 * i);
        return word;
    }
    // A number is taken as already packed, with red in the lowest byte; nothing is swapped.
    return static_cast<std::uint32_t>(Integer(j, path, 0, 0xFFFFFFFFLL));
}

// A CMYK entry of the cube: [c, m, y, k] or the packed word.
std::uint32_t CmykEntry(const Json& j, const std::string& path) {
    // Cyan goes into the lowest byte and black into the highest, so [0, 0, 0, 255] is 0xFF000000.
    if (j.is_array()) {
        Array(j, path, 4);
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 4; ++i)
            word |= static_cast<std::uint32_t>(Integer(j[i], At(path, i), 0, 255)) << (8 * i);
        return word;
    }
    return static_cast<std::uint32_t>(Integer(j, path, 0, 0xFFFFFFFFLL));
}

// Components must lie within 0 to 1, or a byte would spill into its neighbour. Rounding to nearest
// matters: a level such as 63.0 / 255 may come back just under 63, and truncation would then lose
// a step.
std::uint32_t PackRgb(double r, double g, double b) {
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255.0)); };
    return byte(r) | byte(g) << 8 | byte(b) << 16;
}

// The corners of an ideal printer: each ink absorbs its complement, black absorbs everything.
std::vector<std::uint32_t> IdealCorners(std::size_t count) {
    std::vector<std::uint32_t> entries;
    if (count == 625) {
        // Five levels for each of four inks, cyan changing fastest and black slowest. Entry 7 is
        // cyan 127 and magenta 63 without yellow or black, which leaves red 128, green 192 and
        // blue 255, packed as 0x00FFC080.
        static constexpr double kLevels[] = {0.0, 63.0 / 255, 127.0 / 255, 191.0 / 255, 1.0};
        for (std::size_t i = 0; i < 625; ++i) {
            const double c = kLevels[i % 5], m = kLevels[i / 5 % 5], y = kLevels[i / 25 % 5],
                         k = kLevels[i / 125];
            entries.push_back(PackRgb((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)));
        }
    } else if (count == 16) {
        // Here the order is reversed: cyan is the highest bit and black the lowest. Entry 8 is
        // cyan alone, 0x00FFFF00, and entry 1 is black alone, 0.
        for (std::size_t i = 0; i < 16; ++i) {
            const double c = (i >> 3) & 1, m = (i >> 2) & 1, y = (i >> 1) & 1, k = i & 1;
            entries.push_back(PackRgb((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)));
        }
    } else {
        // Without black, cyan is the lowest bit, so the list runs from white at 0 to black at 7.
        // This is the opposite direction to the corners of a link profile.
        for (std::size_t i = 0; i < 8; ++i)
            entries.push_back(PackRgb(1.0 - (i & 1), 1.0 - ((i >> 1) & 1), 1.0 - ((i >> 2) & 1)));
    }
    return entries;
}

// Takes either listed colours or a rule that generates them; both fill e.corners, from which the
// tag is then written, so the expectation and the data cannot differ.
Bytes PrinterCornersTag(const Json& j, const std::string& path, ProfileExpectations& e) {
    Object(j, path, {"exponent", "entries", "count", "rule"});
    double exponent = 1.0;
    if (j.contains("exponent"))
        exponent = Number(j["exponent"], Join(path, "exponent"), 0.0, FixedLimit(kFractionBits824));
    const std::string_view key = OneOf(j, path, {"entries", "rule"});
    if (key == "entries") {
        // A count beside the entries could contradict the length of the list, so it is accepted
        // only with a rule.
        if (j.contains("count")) Fail(Join(path, "count"), "comes from the entries");
        const Json& list = j["entries"];
        if (!list.is_array() || (list.size() != 8 && list.size() != 16 && list.size() != 625))
            Fail(Join(path, "entries"), "expected an array of 8, 16 or 625 colours");
        for (std::size_t i = 0; i < list.size(); ++i)
            e.corners.push_back(RgbEntry(list[i], At(Join(path, "entries"), i)));
    } else {
        if (j["rule"] != "ideal") Fail(Join(path, "rule"), "expected \"ideal\"");
        // The first check gives the outer limits, the second leaves just the three sizes
        // IdealCorners can lay out. Without a count, 16 is used.
        const std::int64_t count =
            j.contains("count") ? Integer(j["count"], Join(path, "count"), 8, 625) : 16;
        if (count != 8 && count != 16 && count != 625)
            Fail(Join(path, "count"), "expected 8, 16 or 625");
        e.corners = IdealCorners(static_cast<std::size_t>(count));
    }
    // Three words come before the colours: the exponent, 1 unless given, then the number of
    // entries and a zero.
    Bytes data;
    AppendWord(data, Encode(exponent, kFractionBits824, Join(path, "exponent")));
    AppendWord(data, static_cast<std::uint32_t>(e.corners.size()));
    AppendWord(data, 0);
    for (const std::uint32_t w : e.corners)
        AppendWord(data, w);
    return data;
}

// Node (r, g, b) of the 16-level cube, r fastest.
std::vector<std::uint32_t> CubeByRule(std::string_view rule) {
    std::vector<std::uint32_t> entries;
    for (std::uint32_t i = 0; i < kCubeEntries; ++i) {
        // Steps of 17 take 16 levels exactly from 0 to 255, and each ink is the complement of its
        // colour. The blue index needs no modulo because i stays below 16 * 16 * 16.
        std::uint32_t c = 255 - 17 * (i % 16), m = 255 - 17 * (i / 16 % 16),
                      y = 255 - 17 * (i / 256);
        std::uint32_t k = 0;
        // Moves the part common to all three inks into black. Node (8, 4, 0), entry 72, has c 119,
        // m 187 and y 255; k becomes 119 and leaves 0, 68 and 136, packed as 0x77884400. With the
        // other rule black stays 0.
        if (rule == "gcr") {
            k = std::min({c, m, y});
            c -= k;
            m -= k;
            y -= k;
        }
        entries.push_back(c | m << 8 | y << 16 | k << 24);
    }
    return entries;
}

Bytes CubeTag(const Json& j, const std::string& path, ProfileExpectations& e) {
    Object(j, path, {"entries", "rule"});
    const std::string_view key = OneOf(j, path, {"entries", "rule"});
    if (key == "entries") {
        // A listed cube must be complete: one entry per node, in the order CubeByRule uses, with
        // red fastest.
        Array(j[key], Join(path, key), kCubeEntries);
        for (std::size_t i = 0; i < kCubeEntries; ++i)
            e.cube.push_back(CmykEntry(j[key][i], At(Join(path, key), i)));
    } else {
        // Must come before CubeByRule, which treats any name other than "gcr" as the complement.
        // It also refuses values that are not strings before get is called on them.
        if (j[key] != "complement" && j[key] != "gcr")
            Fail(Join(path, key), "expected \"complement\" or \"gcr\"");
        e.cube = CubeByRule(j[key].get<std::string>());
    }
    Bytes data;
    // The same three leading words as a corner table, with zero in the first; the entry count is
    // fixed.
    AppendWord(data, 0);
    AppendWord(data, static_cast<std::uint32_t>(kCubeEntries));
    AppendWord(data, 0);
    for (const std::uint32_t w : e.cube)
        AppendWord(data, w);
    return data;
}

// ---- the three kinds ----

void Display(const Json& d, ProfileBuilder& b, DescribedProfile& out) {
    // "comment" is accepted so that a description can carry notes, but nothing of it reaches the
    // profile.
    Object(
        d, "",
        {"kind", "comment", "date", "userValue", "text1", "text2", "white", "primaries", "gammas"});
    ProfileExpectations& e = out.expected;
    DescriptiveTags(d, b, e);
    if (d.contains("white"))
        b.Tag(kTagWhite, ColourValue(d["white"], "white", &e.white, out.warnings, true));
    if (d.contains("primaries")) {
        const Json& p = Object(d["primaries"], "primaries", {"encoding", "red", "green", "blue"});
        const std::uint32_t encoding = SetEncoding(p, "primaries");
        Bytes data;
        // The encoding is written once for all three colours, unlike the white tag, where it
        // belongs to a single colour.
        AppendWord(data, encoding);
        std::array<XyY, 3> read{};
        const char* names[] = {"red", "green", "blue"};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string path = Join("primaries", names[i]);
            // The set cannot be partial, since the tag has no way to mark a colour as absent; the
            // whole primaries key can be left out instead.
            if (!p.contains(names[i])) Fail(path, "missing");
            const Colour c = Triple(p[names[i]], path, encoding);
            if (encoding == kEncodingXyY) WarnRounding(p[names[i]], path, out.warnings);
            AppendColour(data, c);
            read[i] = Rounded(c.read);
        }
        e.primaries = read;
        b.Tag(kTagPrimaries, data);
    }
    if (d.contains("gammas")) {
        const Json& g = d["gammas"];
        std::array<double, 3> gammas{};
        Bytes data;
        for (std::size_t i = 0; i < 3; ++i) {
            // A single number serves for all three channels and is written three times. The path
            // in messages follows the form used: "gammas" or "gammas[1]".
            const Json& one = g.is_array() ? Array(g, "gammas", 3)[i] : g;
            const std::string path = g.is_array() ? At("gammas", i) : "gammas";
            // The reader clamps gammas to 1..5.
            const double v = Number(one, path, 1.0, 5.0);
            const std::uint32_t word = Encode(v, kFractionBits824, path);
            AppendWord(data, word);
            gammas[i] = Round4(FromFixed(word, kFractionBits824));
        }
        e.gammas = gammas;
        // Asks about the decoded and rounded gammas rather than the numbers in the description, so
        // the warning fits what is read from the file.
        if (const std::string note = GammasNotApplied(gammas); !note.empty())
            out.warnings.push_back(note);
        b.Tag(kTagGammas, data);
    }
}

// Printer descriptions have no date, user value or texts: those keys are refused as unknown, and
// DescriptiveTags is not called. White, inks and the output curve are written without an
// expectation being kept.
void Printer(const Json& d, ProfileBuilder& b, DescribedProfile& out) {
    Object(d, "",
           {"kind", "comment", "white", "inks", "cyan", "magenta", "yellow", "ucrBlack", "output",
            "corners", "cube"});
    ProfileExpectations& e = out.expected;
    if (d.contains("white"))
        b.Tag(kTagWhite, ColourValue(d["white"], "white", nullptr, out.warnings, false));
    if (d.contains("inks")) {
        const Json& inks = Object(d["inks"], "inks", {"encoding", "values"});
        const std::uint32_t encoding = SetEncoding(inks, "inks");
        if (!inks.contains("values")) Fail("inks", "expected values");
        // Nine colours of three components each, all under the one encoding word written before
        // them.
        Array(inks["values"], "inks.values", 9);
        Bytes data;
        AppendWord(data, encoding);
        for (std::size_t i = 0; i < 9; ++i)
            AppendColour(data, Triple(inks["values"][i], At("inks.values", i), encoding));
        b.Tag(kTagInks, data);
    }
    // The curve keys and the cube exclude each other, and one of the two sides must be present. A
    // single curve key is enough to choose separation, so the remaining curves may be absent. The
    // corners play no part in this choice.
    const bool separation = d.contains("cyan") || d.contains("magenta") || d.contains("yellow") ||
                            d.contains("ucrBlack") || d.contains("output");
    if (separation && d.contains("cube"))
        Fail("cube", "a printer profile has separation curves or a lookup cube, not both");
    if (!separation && !d.contains("cube"))
        Fail("", "a printer profile needs separation curves (cyan, magenta, yellow, ucrBlack, "
                 "output) or a lookup cube (cube)");
    // The order here sets the slot in e.curves, so it must stay cyan, magenta, yellow.
    const std::pair<const char*, std::uint32_t> curves[] = {
        {"cyan", kTagCyanCurve}, {"magenta", kTagMagentaCurve}, {"yellow", kTagYellowCurve}};
    for (std::size_t i = 0; i < 3; ++i)
        if (d.contains(curves[i].first))
            b.Tag(curves[i].second, CurveTag(d[curves[i].first], curves[i].first, &e.curves[i]));
    if (d.contains("ucrBlack")) b.Tag(kTagBlackCurves, CurvePairTag(d["ucrBlack"], "ucrBlack", e));
    if (d.contains("output")) b.Tag(kTagOutputCurve, CurveTag(d["output"], "output", nullptr));
    if (d.contains("corners"))
        b.Tag(kTagCornerTable, PrinterCornersTag(d["corners"], "corners", e));
    if (d.contains("cube")) b.Tag(kTagLookupCube, CubeTag(d["cube"], "cube", e));
}

void Link(const Json& d, ProfileBuilder& b, DescribedProfile& out) {
    Object(d, "", {"kind", "comment", "date", "userValue", "text1", "text2", "corners"});
    ProfileExpectations& e = out.expected;
    DescriptiveTags(d, b, e);
    // Not an error: the descriptive tags are already in the builder and the profile is still
    // built, only with a warning and without a corner table.
    if (!d.contains("corners")) {
        out.warnings.push_back("no corners: a link transform converts nothing without them");
        return;
    }
    // The position is a bit pattern: red adds 1, green 2 and blue 4. Yellow is therefore 3,
    // magenta 5 and white 7. Reordering the names would assign the colours to the wrong corners.
    static constexpr std::string_view kNames[] = {"black", "red",     "green", "yellow",
                                                  "blue",  "magenta", "cyan",  "white"};
    const Json& c = d["corners"];
    if (c.is_object()) {
        Object(c, "corners",
               {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"});
        // Walks the fixed names, not the object, so the order of the keys in the JSON does not
        // matter. All eight must be there, because a gap would shift the later corners.
        for (const std::string_view name : kNames) {
            if (!c.contains(name)) Fail(Join("corners", name), "missing");
            e.corners.push_back(RgbEntry(c[name], Join("corners", name)));
        }
    } else {
        // Without names the colours must already be in the order of kNames, from black to white.
        Array(c, "corners", 8);
        for (std::size_t i = 0; i < 8; ++i)
            e.corners.push_back(RgbEntry(c[i], At("corners", i)));
    }
    Bytes data;
    // Laid out like a printer's corner table, but with zero where that one has its exponent, and
    // always with 8 entries.
    AppendWord(data, 0);
    AppendWord(data, 8);
    AppendWord(data, 0);
    for (const std::uint32_t w : e.corners)
        AppendWord(data, w);
    b.Tag(kTagCornerTable, data);
}

} // namespace

// The kind argument decides how the description is read. A "kind" key inside it is optional and
// serves as a cross-check, so a description meant for one kind is not built as another.
DescribedProfile DescribeProfile(ProfileKind kind, const Json& description) {
    if (!description.is_object()) Fail("description", "expected a JSON object");
    if (description.contains("kind") && description["kind"] != KindName(kind))
        Fail("kind", "the description is not of a " + std::string(KindName(kind)) + " profile");
    DescribedProfile out;
    ProfileBuilder builder(VersionOf(kind));
    switch (kind) {
    case ProfileKind::Display:
        Display(description, builder, out);
        break;
    case ProfileKind::Printer:
        Printer(description, builder, out);
        break;
    case ProfileKind::Link:
        Link(description, builder, out);
        break;
    }
    // Build comes after all tags have been added. The size is checked on the finished bytes, so
    // the limit covers the whole profile and not just the tag data; a profile that is too large
    // throws and nothing is returned.
    out.bytes = builder.Build();
    if (out.bytes.size() > kMaxProfileLength)
        Fail("description", "the profile would be " + std::to_string(out.bytes.size()) +
                                " bytes; the readers take at most 65,536");
    return out;
}

} // namespace kpf
