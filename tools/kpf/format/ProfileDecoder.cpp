/*
 * Turns the bytes of a .kpf profile into a report with readable text and JSON side by side.
 * DecodeProfile checks the header, copies the directory entries that lie within the file, then
 * passes them in order to DecodeTag, which locates the data and picks the decoder for its layout.
 * Faults in the bytes become problems in the report and do not stop the rest where it can still be
 * read; notes hold remarks that are not faults. For printers, PrinterPass carries the stages made
 * so far from one tag to the next, so the order of entries affects the result.
 */
#include "format/ProfileDecoder.h"

#include "base/FileBytes.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace kpf {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::span<const std::uint8_t>;

// Applies to the text only; the JSON keeps the unrounded values.
constexpr int kDecimals = 6;

// 65536 as "65,536".
std::string Grouped(std::uintmax_t n) {
    // Commas go in from the right, and stopping at three digits avoids a leading one. For 1000000,
    // the first goes in at 4 and the second at 1, giving 1,000,000.
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// The index counts 32-bit words, so index 2 reads bytes 8 to 11. Nothing is checked here: callers
// establish the length first, mostly through Need.
std::uint32_t Word(Bytes data, std::size_t index) {
    return LoadWord(data.data() + 4 * index);
}

// A null json marks a field that has only text; empty text marks one that has only JSON, as for
// long tables.
void Add(TagReport& r, std::string key, std::string text, Json json = nullptr,
         std::string label = {}) {
    r.fields.push_back({std::move(key), std::move(text), std::move(json), std::move(label)});
}

// The tag's layout needs `needed` bytes of data.
bool Need(TagReport& r, Bytes data, std::size_t needed) {
    // Data longer than the layout passes without remark. On failure the fields already added stay
    // in the report, so callers just return.
    if (data.size() >= needed) return true;
    r.problems.push_back(std::to_string(data.size()) + " bytes of data; the layout needs " +
                         std::to_string(needed));
    return false;
}

// ---- colours ----

std::string EncodingText(std::uint32_t encoding) {
    switch (encoding) {
    case kEncodingXyz:
        return "1 (XYZ, 4.28)";
    case kEncodingXyY:
        return "2 (xyY, 8.24)";
    case kEncodingTemperature:
        return "3 (temperature, 16.16)";
    default:
        return std::to_string(encoding);
    }
}

// A known encoding becomes a string, and an unknown one stays a number so that its value is not
// lost.
Json EncodingJson(std::uint32_t encoding) {
    switch (encoding) {
    case kEncodingXyz:
        return "XYZ";
    case kEncodingXyY:
        return "xyY";
    case kEncodingTemperature:
        return "temperature";
    default:
        return encoding;
    }
}

std::string XyYText(const XyY& c) {
    return "x " + Fixed(c.x, kDecimals) + "  y " + Fixed(c.y, kDecimals) + "  Y " +
           Fixed(c.Y, kDecimals);
}

// One triple of a colour set or colour value, `words` its three words.
void AddTriple(TagReport& r, const std::string& key, const std::string& label, Bytes words,
               std::uint32_t encoding, Json* collect = nullptr) {
    Json json;
    std::string text;
    // The encoding sets the position of the binary point: 1.0 is 0x10000000 in 4.28 and 0x01000000
    // in 8.24. Callers have already ruled out other encodings, so the else branch can take xyY for
    // granted.
    if (encoding == kEncodingXyz) {
        const Xyz xyz{FromFixed(Word(words, 0), kFractionBits428),
                      FromFixed(Word(words, 1), kFractionBits428),
                      FromFixed(Word(words, 2), kFractionBits428)};
        const XyY c = ToXyY(xyz);
        text = "X " + Fixed(xyz.X, kDecimals) + "  Y " + Fixed(xyz.Y, kDecimals) + "  Z " +
               Fixed(xyz.Z, kDecimals) + "  (x " + Fixed(c.x, kDecimals) + "  y " +
               Fixed(c.y, kDecimals) + ")";
        json = {{"X", xyz.X}, {"Y", xyz.Y}, {"Z", xyz.Z}, {"x", c.x}, {"y", c.y}};
    } else {
        const XyY c{FromFixed(Word(words, 0), kFractionBits824),
                    FromFixed(Word(words, 1), kFractionBits824),
                    FromFixed(Word(words, 2), kFractionBits824)};
        text = XyYText(c);
        json = {{"x", c.x}, {"y", c.y}, {"Y", c.Y}};
    }
    // When collecting, the JSON goes into the caller's array and the field keeps only text, so a
    // colour is not given twice in the JSON.
    if (collect != nullptr) {
        collect->push_back(json);
        Add(r, key, text, nullptr, label);
    } else {
        Add(r, key, text, json, label);
    }
}

// Encoding word, then a triple (1, 2) or a 16.16 temperature (3).
void DecodeColourValue(TagReport& r, Bytes data) {
    if (!Need(r, data, 4)) return;
    const std::uint32_t encoding = Word(data, 0);
    Add(r, "encoding", EncodingText(encoding), EncodingJson(encoding));
    if (encoding == kEncodingXyz || encoding == kEncodingXyY) {
        // The encoding word takes 4 bytes and the triple 12, hence 16. The length is asked for in
        // steps, so a short tag still reports its encoding.
        if (Need(r, data, 16)) AddTriple(r, "value", "value", data.subspan(4, 12), encoding);
    } else if (encoding == kEncodingTemperature) {
        if (!Need(r, data, 8)) return;
        const double kelvin = FromFixed(Word(data, 1), kFractionBits1616);
        Add(r, "temperature", Fixed(kelvin, 2) + " K", kelvin);
        r.notes.push_back("the readers take every temperature as the D65 white "
                          "(x 0.3127, y 0.3290, Y 1)");
    } else {
        r.problems.push_back("encoding " + std::to_string(encoding) +
                             " is not 1 (XYZ), 2 (xyY) or 3 (temperature)");
    }
}

// Encoding word, then one triple per name.
void DecodeColourSet(TagReport& r, Bytes data, std::span<const std::string> names,
                     const char* arrayKey) {
    if (!Need(r, data, 4)) return;
    const std::uint32_t encoding = Word(data, 0);
    Add(r, "encoding", EncodingText(encoding), EncodingJson(encoding));
    // A temperature, though valid for a single colour value, cannot describe a set and is refused
    // here.
    if (encoding != kEncodingXyz && encoding != kEncodingXyY) {
        r.problems.push_back("encoding " + std::to_string(encoding) + " is not 1 (XYZ) or 2 (xyY)");
        return;
    }
    // Nine inks need 4 + 12 * 9 = 112 bytes and three primaries 40. Triple i starts at 4 + 12 * i,
    // so ink 7 is at byte 88.
    if (!Need(r, data, 4 + 12 * names.size())) return;
    Json collected = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i)
        AddTriple(r, names[i], names[i], data.subspan(4 + 12 * i, 12), encoding,
                  arrayKey != nullptr ? &collected : nullptr);
    // With an array key the triples form one JSON array in the order of the names, which
    // PrinterPaper relies on when it indexes the inks by number. Without one, each triple has its
    // own JSON.
    if (arrayKey != nullptr) Add(r, arrayKey, {}, collected);
}

// ---- curves ----

using Curve = std::array<std::uint8_t, kCurveSize>;

// Equal neighbours count as sorted in both directions, so a constant curve is both rising and
// falling and has to be tested first. The lowest and highest values are added only for a curve
// that is not monotonic; otherwise the two ends already state them.
std::string CurveShape(const Curve& c) {
    const bool rising = std::is_sorted(c.begin(), c.end());
    const bool falling = std::is_sorted(c.rbegin(), c.rend());
    const auto [low, high] = std::minmax_element(c.begin(), c.end());
    std::string text =
        "256 entries, " + std::to_string(c.front()) + " to " + std::to_string(c.back()) + ", ";
    if (rising && falling)
        text += "constant";
    else if (rising)
        text += "non-decreasing";
    else if (falling)
        text += "non-increasing";
    else
        text += "not monotonic, " + std::to_string(*low) + " to " + std::to_string(*high);
    return text;
}

std::string CurveSamples(const Curve& c) {
    std::string text;
    // Steps of 32 from 0 would end at 256, one past the table, so the last sample is taken at 255.
    for (std::size_t i : {0, 32, 64, 96, 128, 160, 192, 224, 255}) {
        if (!text.empty()) text += ' ';
        text += std::to_string(i) + ':' + std::to_string(c[i]);
    }
    return text;
}

// The full table goes into the JSON, while the text gets a one-line summary and a second field of
// samples.
void AddCurve(TagReport& r, const std::string& key, const Curve& c) {
    Add(r, key, CurveShape(c), Json(std::vector<int>(c.begin(), c.end())));
    Add(r, key + " samples", CurveSamples(c), nullptr, " ");
}

// Copies kCurveSize bytes whatever the span's length, so callers must have made sure of that many.
Curve CurveFromBytes(Bytes bytes) {
    Curve c{};
    std::copy_n(bytes.begin(), kCurveSize, c.begin());
    return c;
}

std::string CurveEncodingText(std::uint32_t encoding) {
    if (encoding == kCurveStored) return "1 (table)";
    if (encoding == kCurveExponent) return "2 (exponent, 16.16)";
    return std::to_string(encoding);
}

Json CurveEncodingJson(std::uint32_t encoding) {
    if (encoding == kCurveStored) return "table";
    if (encoding == kCurveExponent) return "exponent";
    return encoding;
}

// The encoding decides how the remaining bytes are laid out, so the decoders stop when this
// returns false.
bool KnownCurveEncoding(TagReport& r, std::uint32_t encoding) {
    if (encoding == kCurveStored || encoding == kCurveExponent) return true;
    r.problems.push_back("encoding " + std::to_string(encoding) +
                         " is not 1 (table) or 2 (exponent)");
    return false;
}

// Both encodings end in a full table under "entries": a stored one is copied, which takes 4 + 256
// bytes, and an exponent is expanded by CurveFromExponent. In 16.16 an exponent of 2.2 is the word
// 144179.
void DecodeCurve(TagReport& r, Bytes data) {
    if (!Need(r, data, 4)) return;
    const std::uint32_t encoding = Word(data, 0);
    Add(r, "encoding", CurveEncodingText(encoding), CurveEncodingJson(encoding));
    if (!KnownCurveEncoding(r, encoding)) return;
    if (encoding == kCurveStored) {
        if (Need(r, data, 4 + kCurveSize)) AddCurve(r, "entries", CurveFromBytes(data.subspan(4)));
        return;
    }
    if (!Need(r, data, 8)) return;
    const double exponent = FromFixed(Word(data, 1), kFractionBits1616);
    Add(r, "exponent", Fixed(exponent, kDecimals), exponent);
    AddCurve(r, "entries", CurveFromExponent(exponent));
}

void DecodeCurvePair(TagReport& r, Bytes data) {
    if (!Need(r, data, 4)) return;
    const std::uint32_t encoding = Word(data, 0);
    Add(r, "encoding", CurveEncodingText(encoding), CurveEncodingJson(encoding));
    if (!KnownCurveEncoding(r, encoding)) return;
    if (encoding == kCurveStored) {
        // The two tables lie back to back after the encoding word, at bytes 4 and 260, and need
        // 516 bytes together.
        if (!Need(r, data, 4 + 2 * kCurveSize)) return;
        AddCurve(r, "ucr", CurveFromBytes(data.subspan(4)));
        AddCurve(r, "black", CurveFromBytes(data.subspan(4 + kCurveSize)));
        return;
    }
    if (!Need(r, data, 12)) return;
    const std::uint32_t w1 = Word(data, 1);
    const std::uint32_t w2 = Word(data, 2);
    const double e1 = FromFixed(w1, kFractionBits1616);
    const double e2 = FromFixed(w2, kFractionBits1616);
    Add(r, "exponents", Fixed(e1, kDecimals) + " " + Fixed(e2, kDecimals), Json{e1, e2});
    // Only the whole parts of the pair's exponents count.
    const double whole1 = static_cast<double>(w1 >> 16);
    const double whole2 = static_cast<double>(w2 >> 16);
    // 0x00028000 is 2.5 but counts as 2, which earns the note; 0x00020000 is 2 either way and does
    // not.
    if (whole1 != e1 || whole2 != e2)
        r.notes.push_back("the reader uses only the whole parts of these exponents: " +
                          Fixed(whole1, 0) + " and " + Fixed(whole2, 0));
    // Drawn from the whole parts, so the tables show what the reader uses, while the "exponents"
    // field above states what is stored.
    AddCurve(r, "ucr", CurveFromExponent(whole1));
    AddCurve(r, "black", CurveFromExponent(whole2));
}

// ---- corner tables and cubes ----

// Labels of the corners in table order.
std::string CornerLabel(std::size_t count, std::size_t index) {
    // With four inks, C is the highest bit of the index and K the lowest: index 10, binary 1010,
    // is "C-Y-".
    if (count == 16) { // 8 C + 4 M + 2 Y + K
        std::string label = "----";
        const char inks[] = "CMYK";
        for (std::size_t bit = 0; bit < 4; ++bit)
            if ((index >> (3 - bit)) & 1u) label[bit] = inks[bit];
        return label;
    }
    // With three inks the order is reversed and C is the lowest bit: index 3 is "CM-".
    std::string label = "---"; // C + 2 M + 4 Y
    const char inks[] = "CMY";
    for (std::size_t bit = 0; bit < 3; ++bit)
        if ((index >> bit) & 1u) label[bit] = inks[bit];
    return label;
}

// Entries four to a line, each with its label.
void AddEntryLines(TagReport& r, Bytes entries, std::size_t count,
                   std::string (*label)(std::size_t, std::size_t)) {
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        if (!line.empty()) line += "  ";
        line += label(count, i) + ' ' + PackedRgb(Word(entries, i));
        // A line closes at each fourth entry and at the last one. i / 4 * 4 rounds down to the
        // line's first entry, so at i = 7 the key is "corners 4-7".
        if (i % 4 == 3 || i + 1 == count) {
            Add(r, "corners " + std::to_string(i / 4 * 4) + "-" + std::to_string(i), line, nullptr,
                i < 4 ? "corners" : " ");
            line.clear();
        }
    }
}

Json RgbEntries(Bytes entries, std::size_t count) {
    Json json = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        json.push_back(PackedRgb(Word(entries, i)));
    return json;
}

void DecodePrinterCorners(TagReport& r, Bytes data) {
    if (!Need(r, data, 12)) return;
    const double exponent = FromFixed(Word(data, 0), kFractionBits824);
    const std::uint32_t count = Word(data, 1);
    const std::uint32_t reserved = Word(data, 2);
    Add(r, "exponent", Fixed(exponent, kDecimals), exponent);
    std::string what;
    if (count == 8)
        what = " (corners of C, M, Y)";
    else if (count == 16)
        what = " (corners of C, M, Y, K)";
    else if (count == 625)
        what = " (5 levels of C, M, Y, K)";
    Add(r, "count", std::to_string(count) + what, count);
    // A non-zero reserved word is recorded as a problem, but the entries are still decoded so that
    // the report shows them.
    if (reserved != 0) {
        Add(r, "reserved", Hex(reserved, 8), reserved);
        r.problems.push_back("word 2 is " + Hex(reserved, 8) + "; the reader needs 0");
    }
    if (count != 8 && count != 16 && count != 625) {
        r.problems.push_back("count " + std::to_string(count) + " is not 8, 16 or 625");
        return;
    }
    // Only 8, 16 or 625 get this far, so an arbitrary count never sizes a read. The largest table
    // takes 12 + 4 * 625 = 2,512 bytes.
    if (!Need(r, data, 12 + 4 * std::size_t{count})) return;
    const Bytes entries = data.subspan(12, 4 * std::size_t{count});
    // Five levels of four inks make 5^4 = 625 nodes, too many to list as text. Only the two ends
    // are shown, and the JSON below holds them all.
    if (count == 625) {
        Add(r, "nodes",
            "first " + PackedRgb(Word(entries, 0)) + ", last " + PackedRgb(Word(entries, 624)));
    } else {
        AddEntryLines(r, entries, count, CornerLabel);
    }
    Add(r, "entries", {}, RgbEntries(entries, count));
}

// The index is a sum of 1 for red, 2 for green and 4 for blue, so 3 is yellow and 6 is cyan. The
// count is ignored because the order is fixed, but the signature has to match what AddEntryLines
// calls.
std::string LinkCornerLabel(std::size_t, std::size_t index) {
    static const char* const names[] = {"black", "red",     "green", "yellow",
                                        "blue",  "magenta", "cyan",  "white"};
    return names[index & 7];
}

void DecodeLinkCorners(TagReport& r, Bytes data) {
    if (!Need(r, data, 12)) return;
    const std::uint32_t count = Word(data, 1);
    Add(r, "count", std::to_string(count), count);
    // These two words are shown when either is non-zero, and unlike the printer table's reserved
    // word they are not a problem.
    if (Word(data, 0) != 0 || Word(data, 2) != 0)
        Add(r, "unread", Hex(Word(data, 0), 8) + " " + Hex(Word(data, 2), 8),
            Json{Word(data, 0), Word(data, 2)}, "words 0, 2");
    if (count != 8) {
        r.problems.push_back("count " + std::to_string(count) + " is not 8");
        return;
    }
    // Three header words and eight entries: 12 + 32 bytes.
    if (!Need(r, data, 44)) return;
    const Bytes entries = data.subspan(12, 32);
    AddEntryLines(r, entries, 8, LinkCornerLabel);
    Add(r, "entries", {}, RgbEntries(entries, 8));
}

// C is the lowest byte and K the highest: 0x40302010 reads as C 16, M 32, Y 48, K 64.
std::string CmykText(std::uint32_t word) {
    return "C " + std::to_string(word & 0xFF) + "  M " + std::to_string((word >> 8) & 0xFF) +
           "  Y " + std::to_string((word >> 16) & 0xFF) + "  K " + std::to_string(word >> 24);
}

// The cube is read as 12 bytes and then 16,384, whatever the entry's size says.
void DecodeCube(TagReport& r, Bytes file) {
    const std::size_t offset = r.entry.offset;
    // The offset is compared first, so the subtraction cannot wrap below zero. Once this passes,
    // at least 12 bytes follow the offset, which the later subtraction of 12 depends on.
    if (offset > file.size() || file.size() - offset < 12) {
        r.problems.push_back("the cube's first 12 bytes lie past the end of the file");
        return;
    }
    const Bytes head = file.subspan(offset, 12);
    const std::uint32_t count = Word(head, 1);
    Add(r, "count",
        std::to_string(count) + (count == kCubeEntries ? " (16 levels of R, G, B)" : ""), count);
    // A differing size is only a note, since it does not change what is read; a wrong count or the
    // end of the file is a problem.
    if (r.entry.size != 12 + 4 * kCubeEntries)
        r.notes.push_back("the entry says " + std::to_string(r.entry.size) +
                          " bytes; the reader reads 16,396 whatever it says");
    if (count != kCubeEntries) {
        r.problems.push_back("count " + std::to_string(count) + " is not 4096");
        return;
    }
    if (file.size() - offset - 12 < 4 * kCubeEntries) {
        r.problems.push_back("the cube's 4096 entries run past the end of the file");
        return;
    }
    const Bytes entries = file.subspan(offset + 12, 4 * kCubeEntries);
    Add(r, "black", CmykText(Word(entries, 0)), nullptr, "at 0,0,0");
    // With 16 levels the axes advance by 1, 16 and 256, so 8,8,8 is entry 8 + 128 + 2048 = 2184.
    // Equal levels make it irrelevant here which ink or channel each axis stands for.
    Add(r, "grey", CmykText(Word(entries, 8 + 16 * 8 + 256 * 8)), nullptr, "at 8,8,8");
    Add(r, "white", CmykText(Word(entries, 4095)), nullptr, "at 15,15,15");
    Json words = Json::array();
    for (std::size_t i = 0; i < kCubeEntries; ++i)
        words.push_back(Word(entries, i));
    Add(r, "entries", {}, words);
}

// ---- the descriptive tags ----

void DecodeDateTag(TagReport& r, Bytes data) {
    if (!Need(r, data, 8)) return;
    const std::span<const std::uint8_t, 8> bytes(data.data(), 8);
    const DateStamp date = DecodeDate(bytes);
    const std::string text = FormatDate(date);
    // The formatted text is parsed back as the test of validity, and the eighth byte must be zero
    // as well. An invalid date is still reported, with its raw bytes beside it.
    if (!ParseDate(text) || bytes[7] != 0)
        r.notes.push_back("not a valid date; the library carries the bytes unread");
    Add(r, "date", text, text);
    Add(r, "bytes", HexBytes(bytes), HexBytes(bytes, ""));
}

// With a size of 0 the entry's offset word is itself the value, and DecodeTag then passes empty
// data. The word is read as signed, so 0xFFFFFFFF is -1.
void DecodeUserValue(TagReport& r, Bytes data) {
    std::uint32_t word = r.entry.offset;
    const bool inEntry = r.entry.size == 0;
    if (!inEntry) {
        if (!Need(r, data, 4)) return;
        word = Word(data, 0);
    }
    const auto value = static_cast<std::int32_t>(word);
    Add(r, "value", std::to_string(value) + " (" + Hex(word, 8) + ")", value);
    Add(r, "stored", inEntry ? "in the entry" : "in the data", inEntry ? "entry" : "data");
}

void DecodeText(TagReport& r, Bytes data) {
    if (!Need(r, data, kTextSize)) return;
    const Bytes text = data.first(kTextSize);
    // Trailing zero bytes are padding; anything before them is shown, zeros escaped.
    std::size_t used = kTextSize;
    while (used > 0 && text[used - 1] == 0)
        --used;
    // For "AB", a zero byte, "C" and then only zeros, four bytes are kept and the zero between B
    // and C appears escaped.
    const std::string escaped = EscapeBytes(text.first(used));
    Add(r, "text", '"' + escaped + '"', escaped);
}

void DecodeGammas(TagReport& r, Bytes data) {
    if (!Need(r, data, 12)) return;
    const double red = FromFixed(Word(data, 0), kFractionBits824);
    const double green = FromFixed(Word(data, 1), kFractionBits824);
    const double blue = FromFixed(Word(data, 2), kFractionBits824);
    Add(r, "gammas",
        "red " + Fixed(red, kDecimals) + "  green " + Fixed(green, kDecimals) + "  blue " +
            Fixed(blue, kDecimals),
        Json{{"red", red}, {"green", green}, {"blue", blue}});
    if (const std::string note = GammasNotApplied({Round4(red), Round4(green), Round4(blue)});
        !note.empty())
        r.notes.push_back(note);
    // One note covers the three channels, so the loop ends at the first gamma out of range. The
    // rounded value is tested here, while the field above states the stored one.
    for (const double g : {red, green, blue})
        if (Round4(g) < 1.0 || Round4(g) > 5.0) {
            r.notes.push_back("the display reader clamps gammas to 1 to 5");
            break;
        }
}

// ---- the tag passes ----

// Facts a printer tag pass keeps: which stages it has made.
struct PrinterPass {
    bool separation = false;
    bool cube = false;
};

// Takes in the whole range of tag numbers between the two constants, ends included, so the curve
// tags must stay contiguous.
bool IsSeparationTag(std::uint32_t t) {
    return t >= kTagCyanCurve && t <= kTagOutputCurve;
}

// For a printer, the first stage made shuts out the other: separation curves and a lookup cube
// exclude each other, whichever comes first. These tests come before any data is touched, so a
// skipped tag has a note but no fields.
void DecodeTag(ProfileKind kind, TagReport& r, Bytes file, PrinterPass& pass) {
    const DirectoryEntry& e = r.entry;
    if (kind == ProfileKind::Printer && IsSeparationTag(e.tag) && pass.cube) {
        r.notes.push_back("skipped: a lookup cube came first");
        return;
    }
    if (kind == ProfileKind::Printer && e.tag == kTagLookupCube) {
        if (pass.separation) {
            r.notes.push_back("skipped: separation curves came first");
            return;
        }
        // The cube branches off before the size test below, which its 16,396 bytes would fail, and
        // receives the whole file because it does its own bounds checks. It counts as a stage only
        // when it decodes without a problem.
        DecodeCube(r, file);
        if (r.problems.empty()) pass.cube = true;
        return;
    }
    // The user value in the entry has no data to read.
    Bytes data;
    // In that case the offset word holds the value rather than a position, and the bounds test
    // would reject it for no reason.
    if (!(e.tag == kTagUserValue && e.size == 0)) {
        if (e.size > kMaxTagSize)
            r.problems.push_back("size " + std::to_string(e.size) +
                                 " is above the 4096 bytes a reader takes");
        // Runs even when the size is already too large, so one tag can report both problems.
        // Subtracting after the offset test avoids the overflow that offset + size could have in
        // 32 bits.
        if (e.offset > file.size() || file.size() - e.offset < e.size) {
            r.problems.push_back("its data (offset " + std::to_string(e.offset) + ", " +
                                 std::to_string(e.size) + " bytes) runs past the end of the file");
            return;
        }
        if (!r.problems.empty()) return;
        data = file.subspan(e.offset, e.size);
    }
    // Set once the data is within reach, before the curve is decoded: a curve with a bad encoding
    // still counts as a separation stage and shuts out a later cube.
    if (kind == ProfileKind::Printer && IsSeparationTag(e.tag)) pass.separation = true;

    static const std::string kPrimaryNames[] = {"red", "green", "blue"};
    static const std::string kInkNames[] = {"ink 0", "ink 1", "ink 2", "ink 3", "ink 4",
                                            "ink 5", "ink 6", "ink 7", "ink 8"};
    switch (e.tag) {
    case kTagDateStamp:
        return DecodeDateTag(r, data);
    case kTagUserValue:
        return DecodeUserValue(r, data);
    case kTagText1:
    case kTagText2:
        DecodeText(r, data);
        if (kind == ProfileKind::Printer)
            r.notes.push_back("read by no conversion: kpf writes the settings a printer was "
                              "fitted with here");
        return;
    case kTagWhite:
        DecodeColourValue(r, data);
        if (kind == ProfileKind::Printer)
            r.notes.push_back("stored as ink 8 of the nine inks, which are reported but which no "
                              "conversion uses");
        return;
    case kTagGammas:
        return DecodeGammas(r, data);
    case kTagPrimaries:
        return DecodeColourSet(r, data, kPrimaryNames, nullptr);
    case kTagInks:
        DecodeColourSet(r, data, kInkNames, "inks");
        r.notes.push_back("the nine inks are stored and reported, but no conversion uses them");
        return;
    case kTagCyanCurve:
    case kTagMagentaCurve:
    case kTagYellowCurve:
    case kTagOutputCurve:
        return DecodeCurve(r, data);
    case kTagBlackCurves:
        return DecodeCurvePair(r, data);
    case kTagCornerTable:
        // One tag number has two layouts, and only the kind of profile tells which applies.
        return kind == ProfileKind::Link ? DecodeLinkCorners(r, data)
                                         : DecodePrinterCorners(r, data);
    // A tag that has a name but no case here keeps its directory entry and gets no fields.
    default:
        return;
    }
}

// Later entries of a tag replace what earlier ones set.
void NoteRepeats(std::vector<TagReport>& tags) {
    // The first pass leaves the highest index for each tag and the second marks the entries before
    // it: for a tag at 0, 2 and 5, entries 0 and 2 point to 5. Entries marked sameAs are left
    // without the note.
    std::map<std::uint32_t, std::size_t> last;
    for (const TagReport& t : tags)
        if (!t.name.empty()) last[t.entry.tag] = t.index;
    for (TagReport& t : tags)
        if (!t.name.empty() && !t.sameAs && last[t.entry.tag] != t.index)
            t.notes.push_back("entry " + std::to_string(last[t.entry.tag]) +
                              " has the same tag and replaces what this one sets");
}

} // namespace

// Faults in the file are gathered in the report rather than thrown. It ends early, with what is
// known so far, when the header is incomplete, the file is too long or the version names no kind.
ProfileReport DecodeProfile(Bytes file) {
    ProfileReport report;
    report.fileSize = file.size();
    if (file.size() < kMinProfileLength || file.size() > kMaxProfileLength)
        report.problems.push_back("the file is " + Grouped(file.size()) +
                                  " bytes; a profile has 12 to 65,536");
    // A file of 12 to 19 bytes passes the length test above yet has no complete header, so this
    // separate test guards the reads below.
    if (file.size() < kProfileHeaderSize) {
        report.problems.push_back("the 20-byte header is incomplete");
        return report;
    }
    report.headerComplete = true;
    report.magic = EscapeBytes(file.first(kProfileMagic.size()));
    report.magicValid = std::equal(kProfileMagic.begin(), kProfileMagic.end(), file.begin());
    report.directoryOffset = LoadWord(file.data() + kHeaderDirectoryOffsetAt);
    report.version = LoadWord(file.data() + kHeaderVersionAt);
    report.tagCount = LoadWord(file.data() + kHeaderTagCountAt);
    report.kind = KindOfVersion(report.version);
    if (!report.magicValid)
        report.problems.push_back("the magic is \"" + report.magic + "\", not \"" +
                                  std::string(kProfileMagic) + "\"");
    if (!report.kind)
        report.problems.push_back("version " + std::to_string(report.version) +
                                  " is no kind of profile (256 display, 257 printer, 259 link)");
    if (report.tagCount == 0) report.problems.push_back("the directory has no entries");
    if (file.size() > kMaxProfileLength) {
        report.problems.push_back("its directory and tags are not examined");
        return report;
    }

    const std::size_t offset = report.directoryOffset;
    // An offset past the end gives no room instead of wrapping. A 100-byte file with its directory
    // at 20 has room for 80 / 12 = 6 entries, and taking the smaller number keeps a huge tag count
    // from driving the loop below.
    const std::size_t room = offset <= file.size() ? (file.size() - offset) / kTagEntrySize : 0;
    const std::size_t present = std::min<std::size_t>(report.tagCount, room);
    if (present < report.tagCount)
        report.problems.push_back("the directory (" + std::to_string(report.tagCount) +
                                  " entries at offset " + std::to_string(offset) +
                                  ") runs past the end of the file; " + std::to_string(present) +
                                  " entries lie within it");
    for (std::size_t i = 0; i < present; ++i) {
        const std::uint8_t* at = file.data() + offset + i * kTagEntrySize;
        report.directory.push_back({LoadWord(at), LoadWord(at + 4), LoadWord(at + 8)});
    }
    // Tag names and layouts depend on the kind, so without one the report stops at the raw
    // directory.
    if (!report.kind) return report;

    PrinterPass pass;
    // The first entry of each tag, offset and size, under the stages made so far.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, bool, bool>, std::size_t>
        decoded;
    for (std::size_t i = 0; i < report.directory.size(); ++i) {
        TagReport tagReport;
        tagReport.index = i;
        tagReport.entry = report.directory[i];
        tagReport.name = TagName(*report.kind, tagReport.entry.tag);
        if (!tagReport.name.empty()) {
            const DirectoryEntry& e = tagReport.entry;
            // DecodeTag's outcome depends on the stages as well as on the entry, so both are in
            // the key. try_emplace returns the earlier index when the key exists, and the repeat
            // then only refers to it, which keeps the report small when many entries name the same
            // data.
            const auto [first, isNew] = decoded.try_emplace(
                std::tuple(e.tag, e.offset, e.size, pass.separation, pass.cube), i);
            if (isNew)
                DecodeTag(*report.kind, tagReport, file, pass);
            else
                tagReport.sameAs = first->second;
        }
        // Unnamed tags are added too, so positions in tags match those in the directory.
        report.tags.push_back(std::move(tagReport));
    }
    NoteRepeats(report.tags);
    // Comes after the loop because any entry, even the last, may supply a stage.
    if (*report.kind == ProfileKind::Printer && !pass.separation && !pass.cube)
        report.problems.push_back("no separation curve and no lookup cube: no conversion stage");
    return report;
}

// For callers that only want a look: a file that cannot be read or is too large gives none,
// without an error. A damaged profile within the limit still gives a report, so callers must look
// at its problems.
std::optional<ProfileReport> PeekProfile(const std::string& path) {
    try {
        const FileContents contents = ReadFileBytes(path, kMaxProfileLength);
        if (contents.tooLarge) return std::nullopt;
        return DecodeProfile(contents.bytes);
    } catch (const ToolError&) {
        return std::nullopt;
    }
}

} // namespace kpf
