// Checks that "kpf info --json" of a profile made by "kpf make" shows every tag of the
// description with the described values, and nothing else:
//   kpf_roundtrip_check KIND DESCRIPTION.json INFO.json
// The expectations are worked out here from the description alone, not with kpf's code.
#include "ProfileConstants.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Number of mismatches so far. The checks add to it and carry on, so one run lists several
// differences, and main turns a non-zero total into exit status 1.
int failures = 0;

void Fail(const std::string& what) {
    std::cerr << "mismatch: " << what << '\n';
    ++failures;
}

// Exact comparison, for text, counts, table entries and encoding names. Arrays must agree in
// length as well as in each element, so a table with one entry too many fails here.
void Same(const std::string& what, const Json& shown, const Json& expected) {
    if (shown != expected)
        Fail(what + ": shown " + shown.dump() + ", described " + expected.dump());
}

// The type test comes first because get<double>() throws on a null or a string; such a value is
// reported as a mismatch instead. The comparison is written as "not within tolerance" so that a
// NaN difference, for which <= is false, fails too.
void Near(const std::string& what, const Json& shown, double expected, double tolerance) {
    if (!shown.is_number() || !(std::abs(shown.get<double>() - expected) <= tolerance))
        Fail(what + ": shown " + shown.dump() + ", described " + std::to_string(expected));
}

// The last two arguments keep parse exceptions on and let the JSON contain comments. Nothing here
// catches the exception, so a missing or malformed file ends the program before any check runs.
Json Load(const char* path) {
    std::ifstream in(path);
    return Json::parse(in, nullptr, true, true);
}

// The tag objects of the report, by tag number (shown as "0x1004").
using Tags = std::map<std::uint32_t, Json>;

// Indexes the report for lookup by number. Base 16 accepts the 0x prefix, so "0x1004" becomes key
// 4100. A repeated number or a "problems" member counts as a failure, but the tag is still stored,
// the later one replacing the earlier, so that its values get checked as well.
Tags TagsOf(const Json& report) {
    Tags tags;
    for (const Json& t : report["tags"]) {
        const std::string number = t["tag"].get<std::string>();
        const auto tag = static_cast<std::uint32_t>(std::stoul(number, nullptr, 16));
        if (tags.count(tag) != 0) Fail("tag " + number + " shown twice");
        if (t.contains("problems")) Fail("tag " + number + " has problems");
        tags[tag] = t;
    }
    return tags;
}

// Builds the text form expected in the report. Trailing zero bytes are dropped, while zeros inside
// the text stay visible: 65, 0, 66, 0, 0 is cut to three bytes and gives A\x00B. Quotes and
// backslashes get a backslash, and whatever lies outside 0x20 to 0x7E becomes \x with two
// upper-case digits.
std::string Escaped(const std::vector<int>& bytes) {
    std::size_t used = bytes.size();
    while (used > 0 && bytes[used - 1] == 0)
        --used;
    std::string out;
    for (std::size_t i = 0; i < used; ++i) {
        const int b = bytes[i];
        if (b == '\\' || b == '"') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// A described text is either a string or an array of byte numbers. Characters pass through
// unsigned char so that bytes from 0x80 up stay positive: 0xC3 becomes 195, which Escaped prints
// as \xC3.
std::vector<int> TextBytes(const Json& text) {
    std::vector<int> bytes;
    if (text.is_string())
        for (const char c : text.get<std::string>())
            bytes.push_back(static_cast<unsigned char>(c));
    else
        for (const Json& b : text)
            bytes.push_back(b.get<int>());
    return bytes;
}

// "#RRGGBB" of a described colour: a string, [r, g, b] or a packed word (red in bits 0-7).
std::string Rgb(const Json& c) {
    if (c.is_string()) {
        std::string s = c.get<std::string>();
        // The numeric forms below are printed with upper-case digits, so a string is brought to
        // the same form: "#ff8000" becomes "#FF8000".
        for (char& ch : s)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }
    unsigned r, g, b;
    if (c.is_array()) {
        r = c[0].get<unsigned>();
        g = c[1].get<unsigned>();
        b = c[2].get<unsigned>();
    } else {
        // For example 0x00804020 gives r = 0x20, g = 0x40 and b = 0x80, hence "#204080". The top
        // eight bits are ignored.
        const auto w = c.get<std::uint32_t>();
        r = w & 0xFF;
        g = (w >> 8) & 0xFF;
        b = (w >> 16) & 0xFF;
    }
    // Exactly enough for the hash sign, six digits and the terminating zero, given components of
    // at most 255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

// Fixed-point resolutions of the encodings, and a little slack for the decimal round trip.
constexpr double k824 = 1.0 / (1 << kFractionBits824) + 1e-12;
// Each tolerance is one whole step of its encoding, so a value passes whether the encoder rounded
// or truncated it.
constexpr double k428 = 1.0 / (1 << kFractionBits428) + 1e-12;
constexpr double k1616 = 1.0 / (1 << kFractionBits1616) + 1e-12;

// The description lists the three numbers by position while the report names them, so position i
// is matched with keys[set][i]. With "xyY", [0.3, 0.6, 1.0] is compared with x, y and Y to within
// k824; "XYZ" selects the other names and k428. An encoding other than "XYZ" is treated as xyY.
void CheckTriple(const std::string& what, const Json& shown, const Json& described,
                 const std::string& encoding) {
    const char* keys[2][3] = {{"x", "y", "Y"}, {"X", "Y", "Z"}};
    const int set = encoding == "XYZ" ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        Near(what + "." + keys[set][i], shown[keys[set][i]], described[i].get<double>(),
             set == 1 ? k428 : k824);
}

// A colour is described by a temperature or by a triple under the key "XYZ" or "xyY". Temperature
// takes precedence, and then no triple is looked at.
void CheckColourValue(const std::string& what, const Json& tag, const Json& described) {
    if (described.contains("temperature")) {
        Same(what + " encoding", tag["encoding"], "temperature");
        Near(what + " temperature", tag["temperature"], described["temperature"].get<double>(),
             k1616);
        return;
    }
    const std::string encoding = described.contains("XYZ") ? "XYZ" : "xyY";
    Same(what + " encoding", tag["encoding"], encoding);
    CheckTriple(what, tag["value"], described[encoding], encoding);
}

// Table entries are compared exactly; an exponent only to within its fixed-point step.
void CheckCurve(const std::string& what, const Json& tag, const Json& described) {
    if (described.contains("table")) {
        Same(what + " encoding", tag["encoding"], "table");
        Same(what + " entries", tag["entries"], described["table"]);
    } else {
        Same(what + " encoding", tag["encoding"], "exponent");
        Near(what + " exponent", tag["exponent"], described["exponent"].get<double>(), k1616);
    }
}

// Shared by the display and link checks. The map is not const because looking up an absent tag
// inserts a null, which then fails the comparison. Such insertions don't disturb the tag total in
// main, which is taken from the report itself.
void CheckDescriptive(const Json& d, Tags& tags) {
    if (d.contains("date")) Same("date", tags[kTagDateStamp]["date"], d["date"]);
    if (d.contains("userValue")) {
        const Json& u = d["userValue"];
        // The value may stand alone or sit in an object with an optional "stored" member; without
        // that member "entry" is expected.
        const Json value = u.is_object() ? u["value"] : u;
        const std::string stored =
            u.is_object() && u.contains("stored") ? u["stored"].get<std::string>() : "entry";
        // A 32-bit word, shown signed, described either way.
        const Json& shown = tags[kTagUserValue]["value"];
        // Both sides are reduced to 32 bits before comparing, so a described 4294967295 matches a
        // shown -1. The integer test comes first, since get would throw on a null.
        if (!shown.is_number_integer() || static_cast<std::uint32_t>(shown.get<std::int64_t>()) !=
                                              static_cast<std::uint32_t>(value.get<std::int64_t>()))
            Fail("userValue: shown " + shown.dump() + ", described " + value.dump());
        Same("userValue stored", tags[kTagUserValue]["stored"], stored);
    }
    if (d.contains("text1")) Same("text1", tags[kTagText1]["text"], Escaped(TextBytes(d["text1"])));
    if (d.contains("text2")) Same("text2", tags[kTagText2]["text"], Escaped(TextBytes(d["text2"])));
}

std::size_t CheckDisplay(const Json& d, Tags& tags) {
    CheckDescriptive(d, tags);
    if (d.contains("white")) CheckColourValue("white", tags[kTagWhite], d["white"]);
    if (d.contains("primaries")) {
        const Json& p = d["primaries"];
        const std::string encoding = p.value("encoding", "xyY");
        Same("primaries encoding", tags[kTagPrimaries]["encoding"], encoding);
        for (const char* name : {"red", "green", "blue"})
            CheckTriple(std::string("primaries.") + name, tags[kTagPrimaries][name], p[name],
                        encoding);
    }
    if (d.contains("gammas")) {
        // A single number stands for all three channels; an array gives one each.
        const Json& g = d["gammas"];
        const char* names[] = {"red", "green", "blue"};
        for (int i = 0; i < 3; ++i)
            Near(std::string("gammas.") + names[i], tags[kTagGammas]["gammas"][names[i]],
                 (g.is_array() ? g[i] : g).get<double>(), k824);
    }
    // Counts the described tags, including those handled by CheckDescriptive, for the total in
    // main. A new kind of tag needs its key in this list, or main reports it as an extra one.
    std::size_t count = 0;
    for (const char* key : {"date", "userValue", "text1", "text2", "white", "primaries", "gammas"})
        count += d.contains(key) ? 1 : 0;
    return count;
}

// Unlike the other two kinds, a printer description is not passed to CheckDescriptive, so date,
// user value and texts are neither checked nor counted here.
std::size_t CheckPrinter(const Json& d, Tags& tags) {
    std::size_t count = 0;
    if (d.contains("white")) {
        CheckColourValue("white", tags[kTagWhite], d["white"]);
        ++count;
    }
    if (d.contains("inks")) {
        const std::string encoding = d["inks"].value("encoding", "xyY");
        Same("inks encoding", tags[kTagInks]["encoding"], encoding);
        for (std::size_t i = 0; i < kInkCount; ++i)
            CheckTriple("inks[" + std::to_string(i) + "]", tags[kTagInks]["inks"][i],
                        d["inks"]["values"][i], encoding);
        ++count;
    }
    const std::pair<const char*, std::uint32_t> curves[] = {{"cyan", kTagCyanCurve},
                                                            {"magenta", kTagMagentaCurve},
                                                            {"yellow", kTagYellowCurve},
                                                            {"output", kTagOutputCurve}};
    for (const auto& [key, tag] : curves)
        if (d.contains(key)) {
            CheckCurve(key, tags[tag], d[key]);
            ++count;
        }
    // Both curves share one tag, so the pair adds one to the count.
    if (d.contains("ucrBlack")) {
        const Json& pair = d["ucrBlack"];
        Json& tag = tags[kTagBlackCurves];
        if (pair.contains("tables")) {
            Same("ucrBlack encoding", tag["encoding"], "table");
            Same("ucrBlack ucr", tag["ucr"], pair["tables"][0]);
            Same("ucrBlack black", tag["black"], pair["tables"][1]);
        } else {
            Same("ucrBlack encoding", tag["encoding"], "exponent");
            Same("ucrBlack exponents", tag["exponents"],
                 Json{pair["exponents"][0].get<double>(), pair["exponents"][1].get<double>()});
        }
        ++count;
    }
    if (d.contains("corners")) {
        const Json& c = d["corners"];
        Json& tag = tags[kTagCornerTable];
        // The exponent is checked even when the description omits it; 1.0 is then expected.
        Near("corners exponent", tag["exponent"], c.value("exponent", 1.0), k824);
        if (c.contains("entries")) {
            // The loop below visits only the described entries, so this count is what catches
            // surplus ones in the report.
            Same("corners count", tag["count"], c["entries"].size());
            for (std::size_t i = 0; i < c["entries"].size(); ++i)
                Same("corners[" + std::to_string(i) + "]", tag["entries"][i], Rgb(c["entries"][i]));
        } else {
            // Ideal inks: paper white first, all inks black last.
            Same("corners count", tag["count"], c.value("count", 16));
            Same("corners first", tag["entries"].front(), "#FFFFFF");
            Same("corners last", tag["entries"].back(), "#000000");
        }
        ++count;
    }
    if (d.contains("cube")) {
        const Json& c = d["cube"];
        Json& tag = tags[kTagLookupCube];
        Same("cube count", tag["count"], kCubeEntries);
        if (c.contains("entries")) {
            Same("cube entries", tag["entries"], c["entries"]);
        } else {
            // Black needs all three inks (complement) or black ink alone (gcr); white none.
            Same("cube node 0", tag["entries"][0], c["rule"] == "gcr" ? 0xFF000000u : 0x00FFFFFFu);
            // Both rules expect 0 here, so node 0 alone tells them apart. The nodes between are
            // not compared for a rule-made cube.
            Same("cube node 4095", tag["entries"][kCubeEntries - 1], 0);
        }
        ++count;
    }
    return count;
}

std::size_t CheckLink(const Json& d, Tags& tags) {
    CheckDescriptive(d, tags);
    std::size_t count = 0;
    for (const char* key : {"date", "userValue", "text1", "text2"})
        count += d.contains(key) ? 1 : 0;
    if (d.contains("corners")) {
        const Json& c = d["corners"];
        // The order is the index order of the table: bit 0 is red, bit 1 green, bit 2 blue. Index
        // 3 is red plus green, yellow; index 6 is green plus blue, cyan. A description may use
        // these names or an array in the same order.
        static const char* const names[] = {"black", "red",     "green", "yellow",
                                            "blue",  "magenta", "cyan",  "white"};
        Same("corners count", tags[kTagCornerTable]["count"], kLinkCornerCount);
        for (std::size_t i = 0; i < kLinkCornerCount; ++i)
            Same(std::string("corners.") + names[i], tags[kTagCornerTable]["entries"][i],
                 Rgb(c.is_object() ? c[names[i]] : c[i]));
        ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kpf_roundtrip_check KIND DESCRIPTION.json INFO.json\n";
        return 2;
    }
    const std::string kind = argv[1];
    const Json description = Load(argv[2]);
    const Json info = Load(argv[3]);
    // The checks below read info[0] only, so a report on several files is rejected instead of
    // being checked in part.
    if (!info.is_array() || info.size() != 1) {
        std::cerr << "the info report is not an array of one file\n";
        return 1;
    }
    const Json& report = info[0];
    Same("library status", report["library"]["status"], 0);
    // KIND is not validated on its own: anything but "display" or "printer" is checked as a link
    // below, and this comparison catches a kind that differs from the report's.
    Same("header kind", report["header"]["kind"], kind);
    if (!report["problems"].empty()) Fail("the file has problems: " + report["problems"].dump());
    Tags tags = TagsOf(report);
    // Number of tags the description accounts for. It is compared with the length of the report's
    // own list, where a duplicate also counts, not with the size of the map.
    std::size_t described = 0;
    if (kind == "display")
        described = CheckDisplay(description, tags);
    else if (kind == "printer")
        described = CheckPrinter(description, tags);
    else
        described = CheckLink(description, tags);
    // Missing tags show up above as nulls; this catches extra ones.
    if (report["tags"].size() != described)
        Fail("info shows " + std::to_string(report["tags"].size()) + " tags, the description has " +
             std::to_string(described));
    if (failures != 0) return 1;
    std::cout << kind << " profile: " << described << " tags shown as described\n";
    return 0;
}
