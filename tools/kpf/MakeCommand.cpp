// kpf make: a profile from a JSON description, checked by loading it back through the library.
#include "CommandLine.h"
#include "Commands.h"
#include "FileBytes.h"
#include "LibrarySession.h"
#include "ProfileDescription.h"
#include "StatusNames.h"
#include "TextFormat.h"
#include "ToolError.h"
#include "Transform.h"
#include "dezirir.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace kpf {

const std::string_view kMakeUsage =
    R"(usage: kpf make display|printer|link DESCRIPTION.json -o FILE [--no-verify]

Writes a profile of the kind from a JSON description (comments allowed). Only the tags the
description gives are written, in the container the library's readers take. Anything a reader
would refuse, clamp or lose is refused, with the key that holds it. The new file is then loaded
through the library and what it reads back is compared with the description; --no-verify skips
that.

Display: date, userValue, text1, text2, white, primaries, gammas.
Printer: white, inks, cyan, magenta, yellow, ucrBlack, output, corners, cube.
Link:    date, userValue, text1, text2, corners.
See kpf(1) for every key.

  -o, --output FILE   the profile to write
      --no-verify     do not load the new file back
)";

namespace {

using Json = nlohmann::ordered_json;

// Also used for the gammas, since values stored in the file may come back slightly rounded.
constexpr double kChromaticityTolerance = 1e-4;

// What the library reads back differently from the description, one line each.
using Mismatches = std::vector<std::string>;

void Check(Mismatches& m, const std::string& what, double read, double expected, double tolerance) {
    // Written as a negated comparison so that a NaN read back counts as a mismatch.
    if (!(std::abs(read - expected) <= tolerance))
        m.push_back(what + ": reads back " + Fixed(read, 6) + ", described " + Fixed(expected, 6));
}

// Both pointers must have size readable bytes. The report gives only the name, as a table has no
// single value to show.
void CheckBytes(Mismatches& m, const std::string& what, const void* read, const void* expected,
                std::size_t size) {
    if (std::memcmp(read, expected, size) != 0) m.push_back(what + ": reads back different");
}

void CheckXyY(Mismatches& m, const std::string& what, const CmsXyY& read, const XyY& expected) {
    Check(m, what + " x", read.x, expected.x, kChromaticityTolerance);
    Check(m, what + " y", read.y, expected.y, kChromaticityTolerance);
    Check(m, what + " Y", read.Y, expected.Y, kChromaticityTolerance);
}

// Compares the settings of the profile just loaded. Keys the description left out are skipped,
// since there is nothing to hold them against.
void VerifyDisplay(const ProfileExpectations& e, Mismatches& m) {
    DisplaySettings s{};
    if (CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &s) != 1)
        throw ToolError("make: the library does not report its display settings");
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
    // Tolerance 0 demands an exact match, which is possible because a double holds every 32-bit
    // integer.
    if (e.userValue) Check(m, "userValue", s.userValue, *e.userValue, 0);
    if (e.date) CheckBytes(m, "date", s.timestamp, e.date->data(), 8);
    if (e.text1) CheckBytes(m, "text1", s.text1, e.text1->data(), kTextSize);
    if (e.text2) CheckBytes(m, "text2", s.text2, e.text2->data(), kTextSize);
}

// Checks curves and corners as raw tables and the cube by converting two colours, all through one
// transform of the loaded model.
void VerifyPrinter(const ProfileExpectations& e, Mismatches& m) {
    const Transform transform(ProfileKind::Printer);
    const std::int32_t handle = transform.handle();
    static const char* const kCurveNames[] = {"cyan", "magenta", "yellow", "ucrBlack (ucr)",
                                              "ucrBlack (black)"};
    // One buffer for five curves laid end to end: curve i starts at i * kCurveSize, in the order
    // of kCurveNames.
    std::vector<std::uint8_t> tables(5 * kCurveSize, 0);
    CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &handle, tables.data());
    for (std::size_t i = 0; i < 5; ++i)
        if (e.curves[i])
            CheckBytes(m, kCurveNames[i], tables.data() + i * kCurveSize, e.curves[i]->data(),
                       kCurveSize);
    if (!e.corners.empty()) {
        // The first word carries the request in and is overwritten by the answer. One word more
        // than the table leaves room to spare.
        std::vector<std::uint32_t> words(e.corners.size() + 1, 0);
        words[0] = 1; // first the size in bytes, then the entries
        // The size has to match before the entries are requested, or they could run past the
        // buffer. Sixteen corners, for example, must be reported as 64 bytes.
        if (CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, words.data()) != 1 ||
            words[0] != 4 * e.corners.size()) {
            m.push_back("corners: the library reports no corner table");
        } else {
            words[0] = 2;
            CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, words.data());
            CheckBytes(m, "corners", words.data(), e.corners.data(), 4 * e.corners.size());
        }
    }
    if (!e.cube.empty()) {
        // Black and the D65 white reach the cube as its first and last nodes.
        const ColorRecord in[2] = {{0, 0, 0, 0}, {0.3127 / 0.3290, 1.0, 0.3583 / 0.3290, 0}};
        ColorRecord out[2] = {};
        CmsConvertColors(handle, CMS_DIRECTION_TO_DEVICE, 2, in, out);
        const std::uint32_t nodes[2] = {e.cube.front(), e.cube.back()};
        for (std::size_t n = 0; n < 2; ++n) {
            const double read[4] = {out[n].c0, out[n].c1, out[n].c2, out[n].c3};
            // Each node packs four inks, the lowest byte being ink 0. A node of 0x80FF0000 should
            // read back as 0, 0, 1 and 128 / 255 = 0.50196.
            for (std::size_t c = 0; c < 4; ++c)
                Check(m,
                      std::string("cube node ") + (n == 0 ? "0" : "4095") + " ink " +
                          std::to_string(c),
                      read[c], ((nodes[n] >> (8 * c)) & 0xFF) / 255.0, 1e-5);
        }
    }
}

// Sends the eight corners of the RGB cube through the link, where each result should equal the
// table entry itself. With no corners described there is nothing to test.
void VerifyLink(const ProfileExpectations& e, Mismatches& m) {
    if (e.corners.empty()) return;
    const Transform transform(ProfileKind::Link);
    ColorRecord in[8];
    ColorRecord out[8] = {};
    // Bit 0 of the index is red, bit 1 green and bit 2 blue, so i = 5 gives (1, 0, 1). The order
    // must follow the table's, as the loop below compares by index.
    for (std::size_t i = 0; i < 8; ++i)
        in[i] = {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1), 0};
    // For a link, the to-XYZ direction means RGB to RGB.
    if (CmsConvertColors(transform.handle(), CMS_DIRECTION_TO_XYZ, 8, in, out) != 1) {
        m.push_back("corners: the link transform converts nothing");
        return;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const double read[3] = {out[i].c0, out[i].c1, out[i].c2};
        // Channel 0 is the entry's lowest byte: 0x00FF8000 expects 0, 128 / 255 and 1.
        for (std::size_t c = 0; c < 3; ++c)
            Check(m, "corners[" + std::to_string(i) + "] channel " + std::to_string(c), read[c],
                  ((e.corners[i] >> (8 * c)) & 0xFF) / 255.0, 1e-9);
    }
}

} // namespace

// Parses, describes, writes and then verifies. The library loads from a path, so the file must
// exist before it can be checked, and it stays on disk when verification fails.
int RunMake(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {
        {"output", 'o', true}, {"no-verify", 0, false}, {"help", 'h', false}};
    const CommandLine line("make", args, kOptions);
    if (line.Has("help")) {
        std::cout << kMakeUsage;
        return 0;
    }
    const std::vector<std::string>& operands = line.Operands();
    if (operands.size() != 2)
        throw ToolError("make: expected KIND and DESCRIPTION (see kpf make --help)", kExitUsage);
    const std::optional<ProfileKind> kind = KindFromName(operands[0]);
    if (!kind) throw ToolError("make: KIND is display, printer or link", kExitUsage);
    const std::optional<std::string> output = line.Value("output");
    if (!output) throw ToolError("make: no output file (-o FILE)", kExitUsage);
    const std::string& descriptionPath = operands[1];

    // The limit is 64 * 1048576 = 67108864 bytes.
    const std::optional<FileContents> text = ReadFileBytes(descriptionPath, 64u << 20);
    if (!text || text->tooLarge) throw ToolError("make: " + descriptionPath + ": cannot be read");
    Json description;
    try {
        // The last two arguments make the parser throw on errors and accept comments.
        description = Json::parse(text->bytes.begin(), text->bytes.end(), nullptr, true, true);
    } catch (const Json::parse_error& e) {
        throw ToolError("make: " + descriptionPath + ": not JSON: " + e.what());
    }
    DescribedProfile profile;
    try {
        profile = DescribeProfile(*kind, description);
    } catch (const ToolError& e) {
        throw ToolError("make: " + descriptionPath + ": " + e.what());
    }
    for (const std::string& w : profile.warnings)
        std::cerr << "kpf: make: " << descriptionPath << ": warning: " << w << '\n';
    if (!WriteFileBytes(*output, profile.bytes))
        throw ToolError("make: " + *output + ": cannot be written");
    // The 32-bit word at byte 16 of the finished profile supplies the tag count.
    const std::string summary = *output + ": " + std::string(KindName(*kind)) + " profile, " +
                                std::to_string(profile.bytes.size()) + " bytes, " +
                                std::to_string(LoadWord(profile.bytes.data() + 16)) + " tags";
    if (line.Has("no-verify")) {
        std::cout << summary << '\n';
        return 0;
    }

    LibrarySession session;
    // Uses Load instead of LoadOrThrow so that the message can say it is the new file that was
    // refused.
    const std::int32_t status = session.Load(*kind, *output);
    if (status != CMS_OK)
        throw ToolError("make: " + *output + ": the library refuses the new file: status " +
                        StatusLabel(status) + " (" + std::string(StatusMeaning(status)) + ")");
    Mismatches mismatches;
    // Each check reads the model that the load above put into the session, so it has to run while
    // the session is alive.
    switch (*kind) {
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
    // Differences are collected first and thrown as one message, so a single run shows them all.
    if (!mismatches.empty()) {
        std::string message = "make: " + *output +
                              ": the library reads the new file back "
                              "differently from the description:";
        for (const std::string& m : mismatches)
            message += "\n  " + m;
        throw ToolError(message);
    }
    std::cout << summary << "; the library reads it back as described\n";
    return 0;
}

} // namespace kpf
