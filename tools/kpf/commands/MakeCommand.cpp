// kpf make: a profile from a JSON description, checked by loading it back through the library.
#include "base/CommandLine.h"
#include "base/Diagnostics.h"
#include "base/FileBytes.h"
#include "base/HostText.h"
#include "base/StatusNames.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "commands/PrinterPicture.h"
#include "dezirir.h"
#include "format/ProfileDescription.h"
#include "printer/Measurements.h"
#include "printer/PrinterOutput.h"
#include "session/LibrarySession.h"
#include "session/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

namespace kpf {

// Turns a JSON description, or a press's measurements, into a profile file and lets the library
// judge the result. On the description path RunMake parses the text under DescriptionCheck, has
// DescribeProfile produce both the bytes and the expected values, refuses models that mean
// nothing, and writes a temporary neighbour of the target. ReadBack then loads that neighbour and
// one of the Verify functions compares the library's answers with the expected values before the
// target is replaced. The Verify functions ask about whatever profile is loaded, so they depend on
// an open LibrarySession and on the load coming just before them. Refusals travel as ToolError,
// gaining the file name on the way out.
const std::string_view kMakeUsage =
    R"(usage: kpf make display|printer|link DESCRIPTION.json -o FILE [--no-verify]
       kpf make printer --measurements FILE.ti3 -o FILE [--kernel K] [--black-generation B]
                [--ink-limit PERCENT] [--black-point-compensation] [--json]
                [--report OUT.svg]

Writes a profile of the kind from a JSON description (comments allowed, each key once). Only
the tags the description gives are written, in the container the library's readers take.
Anything a reader would refuse, clamp or lose is refused, with the key that holds it, and so is
a display whose white or primaries give no meaningful model. The new file is written beside
FILE and loaded through the library, and what it reads back is compared with the description;
only then does it replace FILE. A refused description leaves FILE as it was. --no-verify skips
the comparison, not the loading.

Display: date, userValue, text1, text2, white, primaries, gammas.
Printer: white, inks, cyan, magenta, yellow, ucrBlack, output, corners, cube.
Link:    date, userValue, text1, text2, corners.
See kpf(1) for every key.

With --measurements, a printer profile fitted to a press's measurements: a CGATS file with
CMYK_C, CMYK_M, CMYK_Y, CMYK_K and XYZ_X, XYZ_Y, XYZ_Z or LAB_L, LAB_A, LAB_B (D50), the paper
patch among them. The forward table is fitted to every patch, the separation cube inverts it;
the report gives their ΔE2000 as the library converts through the new file.

  -o, --output FILE   the profile to write
      --no-verify     do not compare what the library reads back with the description
      --measurements FILE
                      fit a printer profile to the measurements in FILE
      --json          with --measurements: the report as JSON
      --report OUT.svg
                      with --measurements: also a picture of the fit, each patch's ΔE2000
                      as a histogram and where the worst patches lie
)";

namespace {

using Json = nlohmann::ordered_json;

// Absolute, and used for luminance Y and the gammas as well as for x and y. A described x of
// 0.3127 that reads back as 0.31275 passes; 0.3129 is off by 0.0002 and is reported.
constexpr double kChromaticityTolerance = 1e-4;

// Two paths that name one file: the same words, or one file that exists under both names.
bool SameFile(const std::string& a, const std::string& b) {
    // The overload with an error code returns false instead of throwing when the files cannot be
    // compared. An output that does not exist yet therefore counts as a different file unless both
    // names are spelled alike.
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

// What the library reads back differently from the description, one line each.
using Mismatches = std::vector<std::string>;

// Records a mismatch and carries on, so one run can report several wrong values. The tolerance is
// inclusive, and 0 demands an exact match.
void Check(Mismatches& m, const std::string& what, double read, double expected, double tolerance) {
    // The test is negated rather than written with > so that a NaN read back, for which every
    // comparison is false, is reported as a mismatch.
    if (!(std::abs(read - expected) <= tolerance))
        m.push_back(what + ": reads back " + Fixed(read, 6) + ", described " + Fixed(expected, 6));
}

// Compares exactly and reports only that the bytes differ, not where. Both pointers must have size
// readable bytes, so each caller passes the fixed size of the field or table.
void CheckBytes(Mismatches& m, const std::string& what, const void* read, const void* expected,
                std::size_t size) {
    if (std::memcmp(read, expected, size) != 0) m.push_back(what + ": reads back different");
}

void CheckXyY(Mismatches& m, const std::string& what, const CmsXyY& read, const XyY& expected) {
    Check(m, what + " x", read.x, expected.x, kChromaticityTolerance);
    Check(m, what + " y", read.y, expected.y, kChromaticityTolerance);
    Check(m, what + " Y", read.Y, expected.Y, kChromaticityTolerance);
}

// Compares only what the description gave: each expectation is optional, and an unset one is
// skipped because the library then reports a value the description says nothing about. The
// settings come from the display loaded last, which ReadBack has just made the new file.
void VerifyDisplay(const ProfileExpectations& e, Mismatches& m) {
    DisplaySettings s{};
    if (CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &s) != 1)
        throw ToolError("the library does not report its display settings");
    if (e.white) CheckXyY(m, "white", s.white, *e.white);
    if (e.primaries) {
        CheckXyY(m, "primaries.red", s.red, (*e.primaries)[0]);
        CheckXyY(m, "primaries.green", s.green, (*e.primaries)[1]);
        CheckXyY(m, "primaries.blue", s.blue, (*e.primaries)[2]);
    }
    if (e.gammas) {
        Check(m, "gammas[0]", s.gammaRed, (*e.gammas)[0], kChromaticityTolerance);
        Check(m, "gammas[1]", s.gammaGreen, (*e.gammas)[1], kChromaticityTolerance);
        Check(m, "gammas[2]", s.gammaBlue, (*e.gammas)[2], kChromaticityTolerance);
    }
    // A tolerance of 0, since this value has to come back exactly and not merely close.
    if (e.userValue) Check(m, "userValue", s.userValue, *e.userValue, 0);
    if (e.date) CheckBytes(m, "date", s.timestamp, e.date->data(), 8);
    // The whole fixed-size field is compared, including the bytes after the text, so the padding
    // has to match too.
    if (e.text1) CheckBytes(m, "text1", s.text1, e.text1->data(), kTextSize);
    if (e.text2) CheckBytes(m, "text2", s.text2, e.text2->data(), kTextSize);
}

// Curves and corner table are fetched from the transform as raw data and compared byte for byte.
// The cube is checked by converting two colours instead, which shows that its end nodes are
// reached and unpacked as described.
void VerifyPrinter(const ProfileExpectations& e, Mismatches& m) {
    const Transform transform(ProfileKind::Printer);
    const std::int32_t handle = transform.handle();
    // The order is that of the tables in the query's buffer and of e.curves. The one key ucrBlack
    // fills two places, so its halves are named apart in the messages.
    static const char* const kCurveNames[] = {"cyan", "magenta", "yellow", "ucrBlack (ucr)",
                                              "ucrBlack (black)"};
    // One query fills all five curves back to back, kCurveSize bytes each, so curve i starts at i
    // * kCurveSize; the yellow one, i = 2, starts at 2 * kCurveSize.
    std::vector<std::uint8_t> tables(5 * kCurveSize, 0);
    CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &handle, tables.data());
    for (std::size_t i = 0; i < 5; ++i)
        if (e.curves[i])
            CheckBytes(m, kCurveNames[i], tables.data() + i * kCurveSize, e.curves[i]->data(),
                       kCurveSize);
    if (!e.corners.empty()) {
        // The first word is both request and answer: it goes in as 1 or 2 and is overwritten by
        // the reply. That is why it is set again before the second query.
        std::vector<std::uint32_t> words(e.corners.size() + 1, 0);
        words[0] = 1; // first the size in bytes, then the entries
        if (CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, words.data()) != 1 ||
            words[0] != 4 * e.corners.size()) {
            // The size is checked before the entries are fetched, so the second query runs only
            // when the table has the length the buffer was made for. With 16 corners the reply
            // must be 64 bytes.
            m.push_back("corners: the library reports no corner table");
        } else {
            // The entries overwrite the request from word 0 on, so the comparison starts at the
            // beginning of the buffer.
            words[0] = 2;
            CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, words.data());
            CheckBytes(m, "corners", words.data(), e.corners.data(), 4 * e.corners.size());
        }
    }
    if (!e.cube.empty()) {
        // Black and the D65 white reach the cube as its first and last nodes.
        const ColorRecord in[2] = {{0, 0, 0, 0}, {0.3127 / 0.3290, 1.0, 0.3583 / 0.3290, 0}};
        // The inputs above are XYZ with Y scaled to 1: x/y = 0.3127/0.3290 gives X of about
        // 0.9505, and z/y = 0.3583/0.3290 gives Z of about 1.0891, where z is 1 - x - y.
        ColorRecord out[2] = {};
        CmsConvertColors(handle, CMS_DIRECTION_TO_DEVICE, 2, in, out);
        const std::uint32_t nodes[2] = {e.cube.front(), e.cube.back()};
        for (std::size_t n = 0; n < 2; ++n) {
            const double read[4] = {out[n].c0, out[n].c1, out[n].c2, out[n].c3};
            // Each node packs four inks, ink 0 in the lowest byte. A node of 0x000080FF expects
            // ink 0 at 255/255 = 1, ink 1 at 128/255 = 0.50196 and the other two at 0. The
            // tolerance of 1e-5 is far below one byte step, 1/255 or about 0.0039, so a node off
            // by one is caught.
            for (std::size_t c = 0; c < 4; ++c)
                Check(m,
                      std::string("cube node ") + (n == 0 ? "0" : "4095") + " ink " +
                          std::to_string(c),
                      read[c], ((nodes[n] >> (8 * c)) & 0xFF) / 255.0, 1e-5);
        }
    }
}

// Sends the eight corners of the unit RGB cube through the link and compares each result with its
// described entry. e.corners must hold eight entries when it is not empty; without corners no
// transform is made.
void VerifyLink(const ProfileExpectations& e, Mismatches& m) {
    if (e.corners.empty()) return;
    const Transform transform(ProfileKind::Link);
    ColorRecord in[8];
    ColorRecord out[8] = {};
    // The bits of i pick the channels, bit 0 being the first: i = 1 is (1, 0, 0) and i = 5 is (1,
    // 0, 1). The described corners have to be in this same order.
    for (std::size_t i = 0; i < 8; ++i)
        in[i] = {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1), 0};
    // A failed conversion gives one message and stops, as comparing the zeroed output would only
    // add misleading lines for each channel.
    if (CmsConvertColors(transform.handle(), CMS_DIRECTION_TO_XYZ, 8, in, out) != 1) {
        m.push_back("corners: the link transform converts nothing");
        return;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const double read[3] = {out[i].c0, out[i].c1, out[i].c2};
        // Channel c is byte c of the entry, lowest first: 0x00FF8000 expects 0, 128/255 and 1. The
        // tolerance of 1e-9 leaves room for rounding in the division and nothing more.
        for (std::size_t c = 0; c < 3; ++c)
            Check(m, "corners[" + std::to_string(i) + "] channel " + std::to_string(c), read[c],
                  ((e.corners[i] >> (8 * c)) & 0xFF) / 255.0, 1e-9);
    }
}

// The largest description, a lookup cube of 4096 entries one number a line, is about 250 KB; a
// bound keeps the parser's tree (many times the text) small.
constexpr std::uintmax_t kDescriptionLimit = 1u << 20;

// No key takes more values than the lookup cube's 4096 entries, or nests deeper than its
// entries in their array: bounds on what the parser builds, so that a description of any shape
// stays a small tree.
constexpr std::size_t kMaxArray = 4096;
// Counted in open containers. The parser passes the number already open, 0 for the outermost, so
// eight levels are accepted and the ninth is refused.
constexpr std::size_t kMaxDepth = 8;

// Refuses a key given twice in one object, where the parser would let the later one win
// silently, and arrays and nesting beyond what any key takes. Keeps the path being read, for
// the messages.
class DescriptionCheck {
public:
    // The parser calls this for each event, and it keeps a stack of frames that mirrors the
    // containers open at that moment. It returns true throughout, so nothing is dropped from the
    // tree; a refusal leaves by exception, which ends the parse at once.
    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (static_cast<std::size_t>(depth) >= kMaxDepth)
                throw ToolError(Path() + ": nested deeper than any key takes");
            // Pushed only after the depth check, so that a refusal there names the element that
            // would have held the container. Each container gets its own set of keys: the same key
            // in two different objects is no duplicate.
            frames_.push_back({event == Json::parse_event_t::array_start, 0, {}, {}});
            break;
        case Json::parse_event_t::key: {
            Frame& frame = frames_.back();
            // The key is stored before the duplicate test because Path() reads it from the frame.
            // The frame exists, since a key can only follow the start of its object.
            frame.key = parsed.get<std::string>();
            if (!frame.keys.insert(frame.key).second) throw ToolError(Path() + ": given twice");
            break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            // The frame goes first, so that NextElement sees the parent: a closed container counts
            // as one element of the array around it.
            frames_.pop_back();
            NextElement();
            break;
        case Json::parse_event_t::value:
            NextElement();
            break;
        }
        return true;
    }

private:
    // One open container. Arrays use index and objects use key and keys; the other fields stay at
    // their initial values.
    struct Frame {
        bool array;
        std::size_t index; // of the element being read, in an array
        std::string key;   // being read, in an object
        std::set<std::string> keys;
    };
    void NextElement() {
        // There is nothing to count once the outermost container has closed, or in an object,
        // where the next key event moves the path on.
        if (frames_.empty() || !frames_.back().array) return;
        if (++frames_.back().index == kMaxArray)
            throw ToolError(Path(false) + ": more than " + std::to_string(kMaxArray) +
                            " values, more than any key takes");
    }
    // The key or element being read, or with `element` false the container being read.
    std::string Path(bool element = true) const {
        // Joins the frames from the outermost inwards. Reading element 12 of an array under the
        // key cube gives "cube[12]"; with element false the last frame is left out and the result
        // is "cube". The dot goes only between parts, so a top-level key has none in front.
        std::string path;
        for (std::size_t i = 0; i + (element ? 0 : 1) < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            if (f.array) {
                path += "[" + std::to_string(f.index) + "]";
            } else {
                if (!path.empty()) path += '.';
                path += f.key;
            }
        }
        return path;
    }
    std::vector<Frame> frames_;
};

// Checks the size before parsing, so an oversized file never reaches the parser. All failures here
// name the file, since neither DescriptionCheck nor the parser knows it.
Json ReadDescription(const std::string& path) {
    const FileContents text = ReadFileBytes(path, kDescriptionLimit);
    if (text.tooLarge)
        throw ToolError(path + ": " + std::to_string(text.size) +
                        " bytes; a description has at most " + std::to_string(kDescriptionLimit));
    try {
        // The two flags ask for exceptions on errors and for comments to be skipped. The check is
        // passed as a fresh object because its stack must start empty for each parse.
        return Json::parse(text.bytes.begin(), text.bytes.end(), DescriptionCheck(), true, true);
    } catch (const ToolError& e) {
        throw ToolError(path + ": " + e.what());
    } catch (const Json::exception& e) {
        // Parse errors and numbers beyond a double (1e400) alike.
        throw ToolError(path + ": not JSON: " + e.what());
    }
}

void RefuseChromaticity(const std::string& key, const XyY& c) {
    if (!IsChromaticity(c))
        throw ToolError(key + ": x " + Fixed(c.x, 4) + ", y " + Fixed(c.y, 4) +
                        " is no chromaticity (it needs x > 0, y > 0 and x + y at most 1)");
}

// The display model the file gives must have a matrix that means something: a real white and
// three distinct primaries that span a triangle. What the file leaves out keeps the built-in
// value, so that is what is checked. Needs the library's engine.
XyY XyYOf(const CmsXyY& c) {
    return {c.x, c.y, c.Y};
}

// The library's built-in display, for what a description leaves out.
DisplaySettings BuiltInDisplay() {
    // A null path stands for the built-in profile. Loading it replaces the display loaded before,
    // so this has to run before ReadBack loads the new file and not between that load and
    // VerifyDisplay.
    DisplaySettings d{};
    if (CmsLoadProfile(CMS_KIND_DISPLAY, nullptr) != CMS_OK ||
        CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &d) != 1)
        throw ToolError("the library does not report its built-in display");
    return d;
}

// Checks the display as it would work in use, with the gaps filled from the built-in one. A
// description with only primaries can thus be refused over "white", when the built-in white lies
// outside the new triangle.
void RefuseMeaninglessDisplay(const ProfileExpectations& e) {
    const DisplaySettings builtIn = BuiltInDisplay();
    const XyY white = e.white.value_or(XyYOf(builtIn.white));
    const std::array<XyY, 3> primaries = e.primaries.value_or(
        std::array<XyY, 3>{XyYOf(builtIn.red), XyYOf(builtIn.green), XyYOf(builtIn.blue)});
    RefuseChromaticity("white", white);
    if (!(white.Y > 0)) throw ToolError("white: Y must be above 0: a white of no luminance");
    static const char* const kNames[] = {"primaries.red", "primaries.green", "primaries.blue"};
    for (std::size_t i = 0; i < 3; ++i)
        RefuseChromaticity(kNames[i], primaries[i]);
    // This helper and the next return an empty string when all is well and the finished message
    // otherwise. Whether the white lies inside the triangle is asked last, as that question needs
    // primaries that span one.
    const std::string degenerate =
        DegeneratePrimaries(primaries, {kNames[0], kNames[1], kNames[2]}, "primaries");
    if (!degenerate.empty()) throw ToolError(degenerate);
    const std::string outside = WhiteOutsidePrimaries(white, primaries, "white");
    if (!outside.empty()) throw ToolError(outside);
}

// Only a display has a model to judge here; printers and links are held to the tag count alone.
// The display check queries the library, so a session must be open.
void RefuseMeaninglessModel(ProfileKind kind, const DescribedProfile& profile) {
    // The readers refuse a directory without entries.
    if (LoadWord(profile.bytes.data() + kHeaderTagCountAt) == 0)
        throw ToolError("the description gives no tag, and a profile without one is refused; "
                        "give at least one key");
    if (kind == ProfileKind::Display) RefuseMeaninglessDisplay(profile.expected);
}

// Loads the new file through the library and, when asked, compares what it reads with the
// description; throws when the library refuses it or reads it differently.
void ReadBack(ProfileKind kind, const std::string& path, const DescribedProfile& profile,
              bool compare, const std::string& prefix, const std::string& untouched) {
    // The load comes first and is never skipped: it settles whether the library accepts the file,
    // and it makes that file the one the Verify functions ask about.
    const std::int32_t status = CmsLoadProfile(LibraryKindOf(kind), ToHost(path).c_str());
    if (status != CMS_OK)
        throw ToolError(prefix + "the library refuses the profile it describes: status " +
                        StatusLabel(status) + " (" + std::string(StatusMeaning(status)) + "); " +
                        untouched);
    // With --no-verify the check ends here, after a refused load has already been thrown.
    if (!compare) return;
    Mismatches mismatches;
    switch (kind) {
    case ProfileKind::Display:
        VerifyDisplay(profile.expected, mismatches);
        break;
    case ProfileKind::Printer:
        VerifyPrinter(profile.expected, mismatches);
        break;
    case ProfileKind::Link:
        VerifyLink(profile.expected, mismatches);
        break;
    }
    // The differences are gathered first and thrown together, so that the user can see all of them
    // after one run.
    if (mismatches.empty()) return;
    std::string message = prefix +
                          "the library reads the profile back differently from the description (" +
                          untouched + "):";
    for (const std::string& m : mismatches)
        message += "\n  " + m;
    throw ToolError(message);
}

// kpf make printer --measurements FILE: the printer fitted to a press's measurements.
int MakeFromMeasurements(const CommandLine& line) {
    // Here the description operand gives way to the option, so exactly one operand is left. The
    // command-line checks come before the measurements are read and end with the usage exit code.
    if (line.Operands().size() != 1 || line.Operands()[0] != "printer")
        throw ToolError("--measurements makes a printer: kpf make printer --measurements FILE "
                        "-o OUT.kpf",
                        kExitUsage);
    const std::optional<std::string> output = line.Value("output");
    if (!output) throw ToolError("no output file (-o FILE)", kExitUsage);
    const printer::PrinterSettings settings = printer::ParsePrinterSettings(
        line.Value("kernel"), line.Value("black-generation"), line.Value("ink-limit"),
        line.Has("black-point-compensation"));
    // The option has a value here because RunMake takes this path only when it was given.
    const std::string measurements = *line.Value("measurements");
    const std::optional<std::string> report = line.Value("report");
    // Compared before anything is written, because the picture is written last and would replace
    // the new profile or the measurements it came from.
    if (report && (SameFile(*report, *output) || SameFile(*report, measurements)))
        throw ToolError("--report " + *report + " is the profile or the measurements", kExitUsage);
    // Read before the session opens, so unreadable measurements are reported without starting the
    // library.
    const printer::MeasurementSet set = printer::ReadMeasurements(measurements);
    const LibrarySession session;
    // The fit is passed as a callback that refers to set and settings, so both must outlive this
    // call. The report goes to standard output, as JSON when asked.
    printer::WritePrinterProfile([&] { return printer::FitPrinterProfile(set, settings); }, *output,
                                 line.Has("json"), std::cout);
    if (report) {
        // The new profile is the loaded printer: the picture shows what the library makes of it.
        const std::string svg =
            FitReportSvg(printer::RelativeSamples(set), measurements + " fitted to " + *output);
        WriteFileBytes(*report,
                       std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
    }
    return 0;
}

} // namespace

// Parses the command line, then runs one of the two paths. Returns 0 on success; failures leave as
// ToolError, with kExitUsage where the command line itself is wrong.
int RunMake(std::span<const std::string> args) {
    // Each entry gives the long name, the short letter or 0 for none, and whether the option takes
    // a value.
    static constexpr CommandLine::Option kOptions[] = {{"output", 'o', true},
                                                       {"no-verify", 0, false},
                                                       {"measurements", 0, true},
                                                       {"kernel", 0, true},
                                                       {"black-generation", 0, true},
                                                       {"ink-limit", 0, true},
                                                       {"json", 0, false},
                                                       {"report", 0, true},
                                                       {"black-point-compensation", 0, false},
                                                       {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    // Comes before the operand checks, so that help can be asked for without naming a kind or a
    // file.
    if (line.Has("help")) {
        std::cout << kMakeUsage << printer::kPrinterOptionsUsage;
        return 0;
    }
    const std::vector<std::string>& operands = line.Operands();
    // Has to precede the count below, since this form has one operand where the description form
    // needs two.
    if (line.Has("measurements")) return MakeFromMeasurements(line);
    if (operands.size() != 2)
        throw ToolError("expected KIND and DESCRIPTION (see kpf make --help)", kExitUsage);
    const std::optional<ProfileKind> kind = KindFromName(operands[0]);
    if (!kind) throw ToolError("KIND is display, printer or link", kExitUsage);
    const std::optional<std::string> output = line.Value("output");
    if (!output) throw ToolError("no output file (-o FILE)", kExitUsage);
    const std::string& descriptionPath = operands[1];

    const Json description = ReadDescription(descriptionPath);
    // Opened once the JSON has parsed, and kept for the rest of the function: both the display
    // check and ReadBack call the library.
    const LibrarySession session;
    DescribedProfile profile;
    try {
        // Fills in the bytes to write and the values expected back from them, so both come from
        // one reading of the description. Errors name only the key, and the handlers below put the
        // file in front.
        profile = DescribeProfile(*kind, description);
        RefuseMeaninglessModel(*kind, profile);
    } catch (const ToolError& e) {
        throw ToolError(descriptionPath + ": " + e.what());
    } catch (const Json::exception& e) {
        // The text has already parsed, so a JSON exception at this point concerns how a value is
        // used, such as a string where a number is wanted.
        throw ToolError(descriptionPath + ": " + e.what());
    }
    // Warnings do not stop the run; they are shown before anything is written.
    for (const std::string& w : profile.warnings)
        Warn(descriptionPath, w);

    // Written beside the target, read back from there, and only then put in its place.
    ReplacementFile file = ReplacementFile::Create(*output);
    file.Write(profile.bytes);
    // The path is that of the neighbour, not of the target. The last argument ends up in the
    // failure messages, to tell the user that the old file is still there.
    ReadBack(*kind, file.path(), profile, !line.Has("no-verify"), descriptionPath + ": ",
             *output + " is left as it was");
    // Reached only when ReadBack has returned, as a refusal or a mismatch throws past it and the
    // target keeps its old content.
    file.Commit();
    // Printed after the commit, so the line appears only for a file that is in place. It claims a
    // matching read-back only when the comparison was made.
    std::cout << *output << ": " << KindName(*kind) << " profile, " << profile.bytes.size()
              << " bytes, " << LoadWord(profile.bytes.data() + kHeaderTagCountAt)
              << " tags; the library "
              << (line.Has("no-verify") ? "loads it\n" : "reads it back as described\n");
    return 0;
}

} // namespace kpf
