// kpf icc: ICC profiles to and from .kpf profiles, through Little CMS.
#include "base/CommandLine.h"
#include "base/FileBytes.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "commands/ProfileSource.h"
#include "dezirir.h"
#include "icc/IccExport.h"
#include "icc/IccImportCost.h"
#include "printer/PrinterOutput.h"
#include "session/LibrarySession.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

namespace kpf {

// Implements both directions of kpf icc, each as one function that parses options, answers --help
// first and reports failure by throwing a ToolError. Export loads the .kpf into the library before
// it calls ExportIcc, which is handed only a kind, a version, a name and, for a printer, the
// file's bytes; the conversions come from what the session has loaded. Import splits on what the
// ICC holds: a CMYK printer profile goes to the fit in WritePrinterProfile and returns there,
// while an RGB one is saved through the library and read back before it may replace the target. In
// both, the session is created before the ProfileSource that uses it, so it is destroyed after it.
const std::string_view kIccUsage =
    R"(usage: kpf icc export FILE.kpf -o FILE.icc [--icc-version 2|4] [--kind KIND]
       kpf icc import FILE.icc -o FILE.kpf [--json] [--kernel K] [--black-generation B]
                [--ink-limit PERCENT] [--black-point-compensation]

export writes what the library makes of a profile as an ICC profile, through Little CMS:
  display  an RGB display profile of a matrix and tone curves: the colorants and white from
           the library's conversions, adapted from the display's white to ICC's D50 with
           Bradford, and gamma 2.2 tone curves, the gamma the conversions apply; the .kpf's own
           gammas, user value and date travel in the metadata
  printer  a CMYK output profile from the library's conversions, relative colorimetric to the
           paper, the library's D65 adapted to D50 with Bradford, every intent with the same
           XYZ tables (v4's perceptual and saturation ones scaled to the perceptual reference
           medium's black, as ICC software expects them): to CMYK the matrix, clipping and
           gamma to the library's intermediate RGB and the separation on a 33^3 grid of it;
           from CMYK a 17^4 grid of what the corner model interpolates, its exponent and
           gamma, and matrix (v4) or of XYZ itself (v2)
  link     an RGB to RGB device link: the 8 corners on a 2x2x2 grid
import reads an ICC RGB display profile made of a matrix and tone curves (v2 or v4) and writes
it as a display .kpf through the library; each gamma is the power curve closest to the tone
curve, with a warning where the curve is not a power curve. It reports what the import costs:
the ΔE2000 (mean and max over 16^3 RGB values) between the ICC's own conversion and the new
display's, both through Little CMS, absolute colorimetric (the library's conversions apply
gamma 2.2 whatever the curves). A CMYK output profile (v2 or v4, LUT-based) becomes a printer:
Little CMS samples its CMYK-to-PCS tables (relative colorimetric) on a 9^4 grid of ink values,
and the samples are fitted as kpf make printer --measurements fits a press's, with the same
options and report. RGB input (camera, scanner) and colour space (working space) profiles
import as displays too, with a warning, since their matrix and curves take RGB to XYZ as a
display's do. Every other kind of ICC profile is refused, with its class and colour space, and
so is an RGB one that converts nothing: colorants of the same chromaticity or (nearly) on one
line, as kpf make refuses them, or tone curves that do not rise from 0 to 1. Export refuses a
display whose colorants, adapted to D50, ICC's s15.16 numbers cannot hold.

  -o, --output FILE       the file to write; it is replaced only once written in full
      --icc-version 2|4   export ICC version 2 (2.4) or 4 (4.3); default 4
  -k, --kind KIND         export FILE as KIND (default: the kind its header names)
      --json              import: the report as JSON
      --held-out          import of a CMYK profile: fit it five more times, to four fifths of
                          the samples each, for the held-out figure of the report (--json
                          has it always)
)";

namespace {

// Gives nothing for a file longer than kMaxProfileLength as well as for a header that names no
// kind, so RunIccExport answers both with the same advice to give --kind.
std::optional<ProfileKind> HeaderKind(const std::string& path) {
    const FileContents contents = ReadFileBytes(path, kMaxProfileLength);
    if (contents.tooLarge) return std::nullopt;
    return KindOfHeader(contents.bytes);
}

} // namespace

int RunIccExport(std::span<const std::string> args) {
    // Each entry holds the long name, the short letter (0 for none) and whether a value follows.
    static constexpr CommandLine::Option kOptions[] = {
        {"output", 'o', true}, {"icc-version", 0, true}, {"kind", 'k', true}, {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    // Answered before the operands are counted, so that --help works without a FILE.kpf.
    if (line.Has("help")) {
        std::cout << kIccUsage;
        return 0;
    }
    if (line.Operands().size() != 1)
        throw ToolError("expected one FILE.kpf (see kpf icc --help)", kExitUsage);
    const std::string& path = line.Operands()[0];
    const std::optional<std::string> output = line.Value("output");
    if (!output) throw ToolError("no output file (-o FILE.icc)", kExitUsage);
    // Export defaults to version 4, unlike kpf image, which embeds version 2 unless told
    // otherwise.
    int version = 4;
    if (const auto given = line.Value("icc-version")) {
        // Compared as text, so "4.3" and "04" are refused along with other numbers.
        if (*given != "2" && *given != "4")
            throw ToolError("--icc-version takes 2 or 4, not " + *given, kExitUsage);
        version = *given == "2" ? 2 : 4;
    }
    std::optional<ProfileKind> kind;
    // With --kind the header is not consulted here at all, which lets a file whose header names no
    // kind be exported; LoadOrThrow then decides whether it loads as that kind.
    if (const auto given = line.Value("kind")) {
        kind = KindFromName(*given);
        if (!kind) throw ToolError("--kind takes display, printer or link", kExitUsage);
    } else {
        kind = HeaderKind(path);
        if (!kind) throw ToolError(path + ": the header names no kind of profile (give --kind)");
    }

    LibrarySession session;
    // The kind is set by now, since both branches above throw when they find none. ExportIcc reads
    // the loaded profile, so this has to come first.
    session.LoadOrThrow(*kind, path);
    // A printer's export carries its .kpf, for kpf to read back as it is.
    ProfileSource profiles(session);
    // The stem drops only the last extension: "press.v2.kpf" is named "press.v2".
    const IccExport icc = ExportIcc(
        *kind, version, std::filesystem::path(path).stem().string(),
        *kind == ProfileKind::Printer ? profiles.Bytes(path) : std::span<const std::uint8_t>());
    // Written beside the target, which it replaces only once complete.
    WriteFileBytes(*output, icc.bytes);
    // Whatever is neither display nor printer is described as a device link, so a further
    // ProfileKind would need a branch of its own here.
    std::cout << *output << ": ICC " << (version == 2 ? "2.4" : "4.3") << ' '
              << (*kind == ProfileKind::Display   ? "display profile (matrix/TRC)"
                  : *kind == ProfileKind::Printer ? "output profile (CMYK, XYZ tables)"
                                                  : "device link (RGB to RGB)")
              << ", " << icc.bytes.size() << " bytes, from " << path << '\n';
    for (const std::string& note : icc.notes)
        std::cout << "  " << note << '\n';
    return 0;
}

namespace {

// By value: the settings record is packed, and a reference into it would be misaligned.
std::string XyYText(CmsXyY c) {
    // The luminance Y is left out of the text; only the chromaticity is shown.
    return "x " + Fixed(c.x, 4) + "  y " + Fixed(c.y, 4);
}

} // namespace

int RunIccImport(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {{"output", 'o', true},
                                                       {"kernel", 0, true},
                                                       {"black-generation", 0, true},
                                                       {"ink-limit", 0, true},
                                                       {"json", 0, false},
                                                       {"held-out", 0, false},
                                                       {"black-point-compensation", 0, false},
                                                       {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    if (line.Has("help")) {
        // The printer options are printed too, because a CMYK profile imported here takes them.
        std::cout << kIccUsage << printer::kPrinterOptionsUsage;
        return 0;
    }
    if (line.Operands().size() != 1)
        throw ToolError("expected one FILE.icc (see kpf icc --help)", kExitUsage);
    const std::string& path = line.Operands()[0];
    const std::optional<std::string> output = line.Value("output");
    if (!output) throw ToolError("no output file (-o FILE.kpf)", kExitUsage);

    // Before a printer's fit, which takes a while.
    NoteInputFile(path);
    // The input must be noted first: the output is checked against the inputs noted so far.
    RefuseInputAsOutput(*output);
    LibrarySession session;
    // ProfileSource takes the fit's settings when it is built, so they are parsed before it is
    // known whether the file is a printer at all.
    printer::PrinterSettings settings = printer::ParsePrinterSettings(
        line.Value("kernel"), line.Value("black-generation"), line.Value("ink-limit"),
        line.Has("black-point-compensation"));
    // The JSON report has the held-out figure in every case, so --json asks for the extra fits by
    // itself; the text report gets them only with --held-out.
    settings.heldOut = line.Has("json") || line.Has("held-out");
    ProfileSource profiles(session, settings);
    // Both tests are needed: KindOf also recognises a .kpf printer, which must not enter the ICC
    // fit.
    if (profiles.IsIcc(path) && profiles.KindOf(path) == ProfileKind::Printer) {
        // The fit is handed over as a callable, so it runs when WritePrinterProfile asks for it
        // and not before the call.
        printer::WritePrinterProfile([&] { return profiles.IccPrinter(path); }, *output,
                                     line.Has("json"), std::cout);
        return 0;
    }
    // A reference into what the ProfileSource holds, used down to the last line of output, so
    // profiles has to live that long.
    const ImportedDisplay& display = profiles.IccDisplay(path);
    const DisplaySettings& imported = display.settings;

    // The library writes the new file beside the target; it replaces the target only once the
    // library reads it back as meant, but for the writer's fixed date stamp.
    SaveVerifiedDisplayProfile(*output, [&](const std::string& written) {
        // Loads the new file under its temporary name, but the error names the target, the only
        // name the user gave.
        const std::int32_t loaded = session.Load(ProfileKind::Display, written);
        if (loaded != CMS_OK) throw ToolError(LoadRefusal(ProfileKind::Display, *output, loaded));
        // Zeroed first, so a query that filled in nothing would differ from a real display's
        // settings and be refused below.
        DisplaySettings read{};
        CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &read);
        // The date is the one field allowed to differ, so it is copied across before the
        // comparison. The record is packed and has no padding, which is what lets memcmp compare
        // it as a whole; a gamma that differs in its last bit is enough to refuse the file.
        std::memcpy(read.timestamp, imported.timestamp, sizeof read.timestamp);
        if (std::memcmp(&read, &imported, sizeof read) != 0)
            throw ToolError(*output + ": the library reads the new file back differently");
    });

    // What the library's one gamma per channel (2.2 in its conversions) gives up against the
    // ICC's own curves, with the new file loaded.
    const ImportCost& cost = display.cost;
    const DisplaySettings& s = imported;
    if (line.Has("json")) {
        using Json = nlohmann::ordered_json;
        // Four decimals, as the display description keeps them.
        auto FourDecimals = [](double v) { return std::round(v * 1e4) / 1e4; };
        // Takes the record by value for the same reason as XyYText.
        auto xy = [&](CmsXyY c) {
            return Json{{"x", FourDecimals(c.x)}, {"y", FourDecimals(c.y)}};
        };
        // An ordered_json keeps the order of insertion, so the order of these statements is the
        // order of the keys in the output.
        Json json;
        json["output"] = *output;
        json["source"] = path;
        json["kind"] = "display";
        json["white"] = xy(s.white);
        json["red"] = xy(s.red);
        json["green"] = xy(s.green);
        json["blue"] = xy(s.blue);
        // A braced list of plain numbers becomes a JSON array; the cost below, a list of pairs
        // that each begin with a string, becomes an object.
        json["gammas"] = {FourDecimals(s.gammaRed), FourDecimals(s.gammaGreen),
                          FourDecimals(s.gammaBlue)};
        json["cost"] = {{"deltaE2000Mean", FourDecimals(cost.meanDeltaE2000)},
                        {"deltaE2000Max", FourDecimals(cost.maxDeltaE2000)},
                        {"colours", cost.colours},
                        {"against", "the ICC through Little CMS, absolute colorimetric"}};
        std::cout << json.dump(2) << '\n';
        return 0;
    }
    std::cout << *output << ": display profile from " << path << '\n'
              << "  white  " << XyYText(s.white) << '\n'
              << "  red    " << XyYText(s.red) << '\n'
              << "  green  " << XyYText(s.green) << '\n'
              << "  blue   " << XyYText(s.blue) << '\n'
              << "  gammas " << Fixed(s.gammaRed, 4) << ' ' << Fixed(s.gammaGreen, 4) << ' '
              << Fixed(s.gammaBlue, 4) << '\n'
              << "  cost   ΔE2000 mean " << Fixed(cost.meanDeltaE2000, 2) << ", max "
              << Fixed(cost.maxDeltaE2000, 2) << " against the ICC's own conversion (Little CMS, "
              << "absolute colorimetric, " << cost.colours << " RGB values)\n";
    return 0;
}

} // namespace kpf
