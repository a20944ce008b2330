// kpf image: whole pictures through display, printer and link transforms.
#include "base/CommandLine.h"
#include "base/Diagnostics.h"
#include "base/FileBytes.h"
#include "base/StandardStreams.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "base/WorkPool.h"
#include "commands/Commands.h"
#include "commands/ProfileFiles.h"
#include "commands/ProfileSource.h"
#include "dezirir.h"
#include "format/ProfileDecoder.h"
#include "icc/IccExport.h"
#include "icc/IccImport.h"
#include "icc/IccMaths.h"
#include "icc/IccPrinterImport.h"
#include "picture/BatchProgress.h"
#include "picture/ExifOrientation.h"
#include "picture/MemoryBudget.h"
#include "picture/Picture.h"
#include "picture/PictureBatch.h"
#include "picture/PictureConversion.h"
#include "picture/PictureFormats.h"
#include "session/LibrarySession.h"
#include "session/Transform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <thread>

namespace kpf {

// Converts pictures by turning the options into an ImageRequest, building routes out of library
// transforms, and passing the rows of each picture through ConvertPicture. RunImage parses the
// request, makes the default route and the profile to embed, plans the outputs, and then runs
// ConvertOne for the tasks side by side on one WorkPool. A transform is made from whatever profile
// the library holds at that moment, so a load comes directly before the Make that depends on it,
// and the order of the loads matters. Pictures with ICC profiles of their own get further routes
// from PictureRoutes, made while no conversion runs: conversions hold its engine lock shared,
// route making holds it alone. A ToolError thrown before the tasks start ends the run; one thrown
// inside a task becomes that picture's report and makes the exit status a failure.
const std::string_view kImageUsage =
    R"(usage: kpf image IN... -o OUT [-s DISPLAY|PRINTER] [--ignore-embedded | --source-icc] [-d PROFILE]
                 [--bits 8|16] [-j N] [--proof PRINTER [--gamut-warning COLOUR
                 [--gamut-threshold DE]]] [--paper-white] [--pure-black] [--format png|tiff|jpeg]
                 [--compression none|lzw|deflate] [--quality Q] [--png-compression L]
                 [--icc-version 2|4 | --embed-profile ICC | --no-profile] [--strict]
                 [--memory-limit MB] [--background COLOUR] [-q] [--report FILE.json]
       kpf image IN... --proof PRINTER --gamut-report [-s ...] [--gamut-threshold DE] [-j N]

Converts pictures through the library's transforms. A picture's source, which takes its RGB to
XYZ, is the ICC profile it embeds (RGB matrix/TRC, or grey with a tone curve); a picture without
one, or whose profile kpf cannot take (a warning names it; --strict stops there), is taken as
-s (default: the built-in display: sRGB primaries, D65 white, pure 2.2 power curve).
--ignore-embedded takes -s for every picture; --source-icc requires the embedded profile.
The destination -d is
  a printer profile: XYZ to CMYK, written as separated CMYK (TIFF or JPEG);
  a display profile: XYZ to that display's RGB;
  a link profile: RGB to RGB through the link alone (no -s then).
Without -d the destination is the built-in display. An ICC display profile (a picture's own, or
one given to -s, -d or --proof's -d) converts with its own tone curves, applied around the
library's conversion, and relative to the white at the other end (the picture's white becomes
the destination's, as ICC software converts pictures); two .kpf displays convert as the library
converts. A CMYK ICC profile is fitted as a printer in memory, as "kpf icc import" fits it
(which takes a few seconds, once a run), with the fit's figures as notes. With --proof the
picture goes through the printer and back (RGB, XYZ, CMYK, XYZ, display RGB), a soft proof of
the print on the display -d (default: the built-in one); --gamut-warning paints the pixels the
printer cannot print: those whose trip through the printer, XYZ to CMYK and back to XYZ, moves
them by more than ΔE2000 2 (--gamut-threshold), CIELAB relative to the D65 white.
--gamut-report counts those pixels of each picture and writes no picture (no -o).

A CMYK picture (separated TIFF of CMYK inks, 8 or 16 bits, with or without alpha; CMYK JPEG,
Adobe-marked inverted or plain) comes from a printer: -s (a printer .kpf or a CMYK ICC profile)
or else the CMYK ICC profile it embeds (the .kpf that kpf's own exports carry, else fitted);
an untagged one needs -s. It goes to a display (its preview, the soft proof of its press) or
to another printer -d, through XYZ; --gamut-warning then paints what that printer cannot print
in the inks of the colour's complement (red as magenta and yellow). --paper-white, with a
CMYK preview or --proof, shows the paper's own colour and the press's black (absolute
colorimetric to the display's white) instead of mapping the paper to the display's white.

Each output carries the ICC profile of what it holds: an ICC profile given to -d as it is
(for a soft proof, the display's), --embed-profile's, or else as "kpf icc export" writes the
destination display's or the printer's; a link's output carries none. Resolution, EXIF, XMP
and IPTC are kept (a TIFF output leaves out EXIF's maker notes and thumbnail).

IN is a PNG (8 or 16 bits, grey or RGB, with or without alpha, palettes expanded, interlaced
read whole), a TIFF (strips or tiles, contiguous or separate planes, 8 or 16 bits, grey, RGB or
CMYK, with or without alpha, premultiplied or not; palette, white-is-zero, YCbCr and
JPEG-compressed through libtiff's own conversion) or an 8-bit JPEG (grey, colour or CMYK).
OUT is a picture ending in .png, .tif/.tiff or .jpg/.jpeg, or with several inputs a folder
(ending in /): each output keeps its input's name, with the extension of --format or, without
it, the input's. "-" reads standard input (held in memory, within --memory-limit) or writes
standard output (one picture; the format from --format or the input). No output may be an
input. Every output is written beside itself and renamed into place when complete. A picture
that fails is reported on one line
and the others go on; the exit status is then 1. Alpha is copied unchanged; a JPEG output,
which holds none, shows the picture flattened onto --background, and holds 16-bit inputs at 8
bits unless --bits 16 is asked (which JPEG refuses). Samples go in as
v / max and come out as round(v x max) of the output depth. IN is read only when it is a regular
file (or "-"). A signal that ends kpf removes the new file; SIGKILL leaves it, hidden, as
.dezirir-XXXXXXXXXXXXXXXX.tmp beside OUT. The orientation IN states (TIFF's Orientation tag,
EXIF's in a JPEG or PNG) is carried into OUT, not applied: the rows stay as stored and OUT says
how to show them. PNG is read and written up to 1000000 by 1000000 pixels.

A conversion holds two bands of rows, the codecs' buffers (a whole progressive or interlaced
picture, a row of TIFF tiles) and each thread's records: memory grows with the picture's
width, not its height, and a picture that would need more than the memory limit is refused
before anything is allocated.

  -o, --output OUT          the picture, or the folder (ending in /), to write
  -s, --source FILE         source of untagged pictures (.kpf, or an ICC RGB or grey profile),
                            or a printer (.kpf or CMYK ICC) whose CMYK pictures these are
      --ignore-embedded     take -s (or the built-in display) for every picture
      --source-icc          the source must be IN's embedded ICC profile (refused without)
  -d, --destination FILE    printer, display or link profile (its kind from its header), or an
                            ICC RGB display or CMYK output profile
      --proof FILE          soft proof of this printer profile (.kpf or CMYK ICC) on the
                            destination display
      --gamut-warning COL   with --proof, or a CMYK picture to -d PRINTER: paint pixels out
                            of gamut COL (#RRGGBB or a name)
      --gamut-report        with --proof: count the pixels out of gamut, one line per
                            picture, and write nothing
      --gamut-threshold DE  with --gamut-warning: the ΔE2000 a pixel's trip through the
                            printer may move it by and still count as printable (default 2)
      --paper-white         with --proof or a CMYK picture's preview: the paper as measured
      --bits N              8 or 16 bits per output sample (default: those of IN)
      --format F            png, tiff or jpeg: the format of outputs in a folder or on
                            standard output
      --compression C       TIFF compression: none (default), lzw or deflate
      --quality Q           JPEG quality, 1 to 100 (default 90)
      --png-compression L   PNG's zlib level, 0 (none, fastest) to 9 (smallest; default 6)
      --icc-version V       embed ICC version 2 (2.4, the default: the widest read) or 4 (4.3)
      --embed-profile ICC   embed this ICC profile's bytes in every output
      --no-profile          embed no ICC profile
      --strict              stop at the first picture that fails
  -q, --quiet               no notes and no line per picture (warnings and errors still)
      --report FILE         a JSON record of every picture (input, source profile, route,
                            output, seconds, share out of gamut, largest total ink), or - for
                            standard output
  -j, --jobs N              conversion threads (default: one per processor), shared by
                            pictures converted side by side when they are small; fewer, with
                            a warning, when the system starts no more
      --memory-limit MB     the most one picture's conversion may hold (default 256)
      --background COL      what alpha is flattened onto for a format without alpha (JPEG):
                            #RRGGBB or a name (default white)
      --pure-black          switch the library's pure-black option on first
      --held-out            with a CMYK ICC profile: fit the printer five more times, to four
                            fifths of its samples each, for the held-out ΔE2000 in its notes
      --black-point-compensation
                            with a CMYK ICC profile: map the display's black onto the press's
                            black in the printer fitted to it
)";

namespace {

// Proof is not a kind that a -d file can name: ParseRequest sets it when --proof is given and the
// destination is a display. A CMYK source is not listed here either; it shows in sourcePrinter or
// in the picture's own layout.
enum class Destination { Display, Printer, Link, Proof };

constexpr long kDefaultMemoryLimit = 256; // MB

// "-" names standard input or output.
constexpr std::string_view kStandardStream = "-";
// Applied only when the write options are built. The request keeps quality and pngLevel empty
// until then, so CheckFormatTakes can tell an option that was given from a default and does not
// refuse a PNG over a JPEG quality nobody asked for.
constexpr int kDefaultQuality = 90;
constexpr int kDefaultPngLevel = 6; // zlib's own default

// Filled once by ParseRequest and const afterwards, so the conversions running side by side can
// read it without a lock.
struct ImageRequest {
    std::vector<std::string> inputs;
    // Empty with --gamut-report, which writes no picture.
    std::string output;
    // Stays File with --gamut-report too, so File alone does not prove that there is an output
    // name.
    enum class Output { File, Folder, Stream } outputKind = Output::File;
    std::optional<std::string> source;
    bool sourcePrinter = false; // -s names a printer: the pictures are its CMYK
    bool sourceIcc = false;
    bool ignoreEmbedded = false;             // -s (or the built-in display) for every picture
    std::optional<std::string> embedProfile; // --embed-profile: the ICC the outputs carry
    std::optional<std::string> destination;
    std::optional<std::string> proof;
    Destination kind = Destination::Display;
    // Red, green and blue, 0 to 255. Its presence is also what switches the gamut check on in the
    // routes, which is why --gamut-report fills it in when no colour was given.
    std::optional<std::array<std::uint8_t, 3>> warning;
    bool gamutReport = false;          // count the pixels out of gamut, write nothing
    bool quiet = false;                // no notes and no result lines
    std::optional<std::string> report; // --report: a record of every picture, as JSON
    double gamutThreshold = 2.0;
    bool paperWhite = false; // the print's paper and black as they are, not as the display's
    std::optional<int> bits;
    const PictureFormat* format = nullptr; // null: each input's own
    PictureCompression compression = PictureCompression::None;
    // Records that --compression was given, even as "none". The format check refuses only a
    // compression other than none, so "none" goes with every format.
    bool compressionGiven = false;
    std::optional<int> quality;
    std::optional<int> pngLevel;
    int iccVersion = 2;
    bool embedsProfile = true;
    bool strict = false;
    // What alpha is flattened onto for a format that holds none.
    std::array<std::uint8_t, 3> background{255, 255, 255};
    unsigned threads = 1;
    long memoryLimit = kDefaultMemoryLimit;
};

// Counts the processors this process may run on, not those of the machine: limited to 2 of 16, it
// starts 2 threads. If the affinity mask cannot be read it falls back to the standard library's
// count, which may be 0 when unknown and is therefore raised to 1.
unsigned ProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char holds for bytes above 127 where char is signed.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Takes a known name in either case, or exactly six hex digits with or without "#". "#FF8000"
// gives 255, 128, 0; a three-digit short form gives nothing, and the callers turn that into a
// usage error.
std::optional<std::array<std::uint8_t, 3>> ParseColour(const std::string& text) {
    static const std::pair<std::string_view, std::array<std::uint8_t, 3>> kNames[] = {
        {"red", {255, 0, 0}},     {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},
        {"cyan", {0, 255, 255}},  {"magenta", {255, 0, 255}}, {"yellow", {255, 255, 0}},
        {"black", {0, 0, 0}},     {"white", {255, 255, 255}}, {"grey", {128, 128, 128}},
        {"gray", {128, 128, 128}}};
    const std::string name = Lower(text);
    for (const auto& [known, rgb] : kNames)
        if (name == known) return rgb;
    // A view into `name`, which therefore has to stay alive and unchanged until the digits are
    // read.
    const std::string_view hex = std::string_view(name).substr(name.starts_with('#') ? 1 : 0);
    // With the length and digits checked here, stoi below cannot throw and each pair fits a byte.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    // Digits are taken in pairs: in "ff8000", i = 1 reads "80", which is 128.
    for (std::size_t i = 0; i < 3; ++i)
        rgb[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return rgb;
}

// A named function because both the check and its error message need the same rule. A null
// `create` marks a format that can be read but not written.
bool WritesCmyk(const PictureFormat& f) {
    return f.create != nullptr && f.holds.cmyk;
}

// The options that a format may refuse: checked once when the format is known in advance, and
// for each picture when it is the input's.
void CheckFormatTakes(const ImageRequest& r, const PictureFormat& format, const std::string& name,
                      int exitCode) {
    // The exit code comes from the caller: a usage error when the format follows from the command
    // line, a plain failure when it is one picture's own format and the other pictures may still
    // go on.
    if (r.kind == Destination::Printer && !format.holds.cmyk)
        throw ToolError(name + ": printer separations are written as " +
                            FormatNames(WritesCmyk, true),
                        exitCode);
    if (r.compressionGiven && r.compression != PictureCompression::None && !format.compresses)
        throw ToolError(name + ": --compression applies to " +
                            FormatNames([](const PictureFormat& f) { return f.compresses; }) +
                            " output",
                        exitCode);
    // Tests whether the option was given, not its value, so even the default level 6 is refused
    // for a format without zlib levels.
    if (r.pngLevel && !format.holds.zlibLevel)
        throw ToolError(name + ": --png-compression applies to " +
                            FormatNames([](const PictureFormat& f) { return f.holds.zlibLevel; }) +
                            " output",
                        exitCode);
    if (r.quality && !format.holds.quality)
        throw ToolError(name + ": --quality applies to " + FormatNames([](const PictureFormat& f) {
                            return f.holds.quality;
                        }) + " output",
                        exitCode);
}

// A trailing slash counts as a folder even if nothing exists there yet, since RunImage creates it
// later. The error_code overload makes a missing path answer false instead of throwing.
bool IsFolder(const std::string& path) {
    std::error_code error;
    return path.ends_with('/') || std::filesystem::is_directory(path, error);
}

// The order of the checks matters. The destination kind is settled before the source, the gamut
// options and --paper-white are judged by it; the warning colour comes before the threshold that
// depends on it; and the format is checked only after compression, quality and level are known.
// The ProfileSource is needed because the kind of -d and -s is read from the files.
ImageRequest ParseRequest(const CommandLine& line, ProfileSource& profiles) {
    ImageRequest r;
    r.inputs = line.Operands();
    if (r.inputs.empty())
        throw ToolError("expected the pictures to convert (see kpf help image)", kExitUsage);
    const auto output = line.Value("output");
    r.gamutReport = line.Has("gamut-report");
    r.quiet = line.Has("quiet");
    r.report = line.Value("report");
    if (r.gamutReport && output)
        throw ToolError("--gamut-report writes no picture: no -o", kExitUsage);
    if (!output && !r.gamutReport) throw ToolError("-o OUT is required", kExitUsage);
    r.output = output.value_or(std::string());
    // An absent --report compares unequal to "-", so only two explicit dashes clash.
    if (r.report == kStandardStream && r.output == kStandardStream)
        throw ToolError("--report - and -o - would both write to standard output", kExitUsage);
    const bool fromStream =
        std::find(r.inputs.begin(), r.inputs.end(), kStandardStream) != r.inputs.end();
    if (fromStream && r.inputs.size() > 1)
        throw ToolError("- (standard input) is one picture: it goes alone", kExitUsage);
    if (const auto format = line.Value("format")) {
        // Null for a name not known; the formats that can be written are then listed in the
        // message.
        r.format = FormatNamed(*format);
        if (r.format == nullptr)
            throw ToolError("--format takes " + Lower(FormatNames([](const PictureFormat& f) {
                                return f.create != nullptr;
                            })) +
                                ", not " + *format,
                            kExitUsage);
    }
    // Leaves r.format as --format set it, possibly null, because ReportGamut returns before an
    // output format is chosen.
    if (r.gamutReport) {
        // Nothing is written: no output to name or check.
    } else if (r.output == kStandardStream) {
        r.outputKind = ImageRequest::Output::Stream;
        if (r.inputs.size() > 1)
            throw ToolError("- (standard output) takes one picture; give -o FOLDER/ for several",
                            kExitUsage);
    } else if (IsFolder(r.output)) {
        // A single input may go to a folder as well; only standard input may not, having no file
        // name to carry over.
        r.outputKind = ImageRequest::Output::Folder;
        if (fromStream)
            throw ToolError("standard input has no name to keep: -o names the output file",
                            kExitUsage);
    } else {
        if (r.inputs.size() > 1)
            throw ToolError(std::to_string(r.inputs.size()) +
                                " pictures go to a folder: -o FOLDER/ (ending in /)",
                            kExitUsage);
        const PictureFormat* named = FormatForOutput(r.output);
        if (named == nullptr)
            throw ToolError(r.output + ": the output must end in " + OutputExtensions() +
                                ", or be a folder (ending in /)",
                            kExitUsage);
        // Formats are compared by address, so both lookups have to return pointers to the same
        // entries. --format may repeat what the file name says but not contradict it.
        if (r.format != nullptr && r.format != named)
            throw ToolError(r.output + ": the name says " + std::string(named->name) +
                                ", --format " + std::string(r.format->name),
                            kExitUsage);
        r.format = named;
    }
    r.source = line.Value("source");
    r.destination = line.Value("destination");
    r.proof = line.Value("proof");
    if (r.destination) {
        // Read from the file's header rather than its extension. Without -d the kind stays
        // Display, which stands for the built-in display.
        const std::optional<ProfileKind> kind = profiles.KindOf(*r.destination);
        if (!kind) throw ToolError(*r.destination + ": not a profile file (no kind in its header)");
        r.kind = *kind == ProfileKind::Printer ? Destination::Printer
                 : *kind == ProfileKind::Link  ? Destination::Link
                                               : Destination::Display;
    }
    // A missing -d passes this test as well, since the kind is then still Display. From here on,
    // destination names the display that shows the proof and proof names the printer.
    if (r.proof) {
        if (r.kind != Destination::Display)
            throw ToolError("--proof shows the print on a display: -d must then be a display "
                            "profile",
                            kExitUsage);
        r.kind = Destination::Proof;
    }
    r.sourceIcc = line.Has("source-icc");
    r.ignoreEmbedded = line.Has("ignore-embedded");
    // These pairs contradict each other and are refused rather than ranked. --ignore-embedded with
    // a link is let through, since a link ignores the picture's profile in any case.
    if (r.sourceIcc && r.source)
        throw ToolError("choose one source: -s or --source-icc", kExitUsage);
    if (r.sourceIcc && r.ignoreEmbedded)
        throw ToolError("choose one: --source-icc or --ignore-embedded", kExitUsage);
    if (r.kind == Destination::Link && (r.source || r.sourceIcc))
        throw ToolError("a link converts RGB to RGB by itself: no source goes with it", kExitUsage);
    if (r.source) {
        // Where KindOf finds no kind the comparison is false, so such a file is treated as a
        // display source and judged when it is loaded.
        r.sourcePrinter = profiles.KindOf(*r.source) == ProfileKind::Printer;
        if (r.sourcePrinter && r.kind == Destination::Proof)
            throw ToolError("-s " + *r.source +
                                " is a printer: its CMYK pictures go to a display (-d DISPLAY, "
                                "or the built-in one) or to another printer (-d PRINTER)",
                            kExitUsage);
    }
    // With -d PRINTER the option is accepted before any picture is opened, although it holds only
    // for CMYK pictures; ConvertOne refuses the RGB ones one by one.
    if (const auto warning = line.Value("gamut-warning")) {
        if (r.kind != Destination::Proof && r.kind != Destination::Printer)
            throw ToolError("--gamut-warning goes with --proof, or with -d PRINTER for CMYK "
                            "pictures",
                            kExitUsage);
        r.warning = ParseColour(*warning);
        if (!r.warning)
            throw ToolError("--gamut-warning takes #RRGGBB or a colour name, not \"" + *warning +
                                "\"",
                            kExitUsage);
    }
    if (r.gamutReport) {
        if (r.kind != Destination::Proof)
            throw ToolError("--gamut-report goes with --proof", kExitUsage);
        // The check needs a colour to paint; nothing painted is written.
        if (!r.warning) r.warning = std::array<std::uint8_t, 3>{0, 255, 0};
    }
    if (const auto background = line.Value("background")) {
        const auto colour = ParseColour(*background);
        if (!colour)
            throw ToolError("--background takes #RRGGBB or a colour name, not \"" + *background +
                                "\"",
                            kExitUsage);
        r.background = *colour;
    }
    // Comes after the gamut report's default colour is set, so that --gamut-threshold is accepted
    // with --gamut-report alone.
    if (const auto threshold = line.Value("gamut-threshold")) {
        if (!r.warning) throw ToolError("--gamut-threshold goes with --gamut-warning", kExitUsage);
        char* end = nullptr;
        r.gamutThreshold = std::strtod(threshold->c_str(), &end);
        // The whole text must be a number: "2.5x" leaves `end` at the x. An empty text leaves it
        // at the terminator and so needs its own test. The range is written as a negated condition
        // so that "nan", which strtod accepts, is refused too.
        if (threshold->empty() || *end != 0 || !(r.gamutThreshold > 0 && r.gamutThreshold <= 100))
            throw ToolError("--gamut-threshold takes a ΔE2000 above 0 and at most 100, not \"" +
                                *threshold + "\"",
                            kExitUsage);
    }
    r.paperWhite = line.Has("paper-white");
    // As with the gamut warning, whether a display destination really gets a CMYK picture is known
    // only in ConvertOne, which refuses the others.
    if (r.paperWhite && r.kind != Destination::Proof && r.kind != Destination::Display)
        throw ToolError("--paper-white shows a print on a display: it goes with --proof, or with "
                        "a CMYK picture's preview",
                        kExitUsage);
    if (const auto bits = line.Value("bits")) {
        // The range check lets 9 to 15 through; the next line refuses them.
        const long b = ParseInteger(*bits, 8, 16, "--bits");
        if (b != 8 && b != 16) throw ToolError("--bits must be 8 or 16", kExitUsage);
        r.bits = static_cast<int>(b);
    }
    if (const auto compression = line.Value("compression")) {
        r.compressionGiven = true;
        if (*compression == "lzw")
            r.compression = PictureCompression::Lzw;
        else if (*compression == "deflate")
            r.compression = PictureCompression::Deflate;
        else if (*compression != "none")
            throw ToolError("--compression takes none, lzw or deflate", kExitUsage);
    }
    if (const auto quality = line.Value("quality"))
        r.quality = static_cast<int>(ParseInteger(*quality, 1, 100, "--quality"));
    if (const auto level = line.Value("png-compression"))
        r.pngLevel = static_cast<int>(ParseInteger(*level, 0, 9, "--png-compression"));
    if (const auto version = line.Value("icc-version")) {
        if (*version != "2" && *version != "4")
            throw ToolError("--icc-version takes 2 or 4, not " + *version, kExitUsage);
        r.iccVersion = *version == "2" ? 2 : 4;
    }
    r.embedsProfile = !line.Has("no-profile");
    r.embedProfile = line.Value("embed-profile");
    if (r.embedProfile && !r.embedsProfile)
        throw ToolError("choose one: --embed-profile or --no-profile", kExitUsage);
    if (!r.embedsProfile && line.Value("icc-version"))
        throw ToolError("--icc-version is the version of the embedded profile: not with "
                        "--no-profile",
                        kExitUsage);
    r.strict = line.Has("strict");
    // Without a format settled here, each picture keeps its own and ConvertOne makes this check
    // for it.
    if (r.format != nullptr) CheckFormatTakes(r, *r.format, r.output, kExitUsage);
    // The upper bound is 1048576 MB, or 1 TiB.
    if (const auto limit = line.Value("memory-limit"))
        r.memoryLimit = ParseInteger(*limit, 1, 1 << 20, "--memory-limit");
    // The processor count is only the default: --jobs may go beyond it, up to 1024.
    r.threads = ProcessorCount();
    if (const auto jobs = line.Value("jobs"))
        r.threads = static_cast<unsigned>(ParseInteger(*jobs, 1, 1024, "--jobs"));
    return r;
}

// Transforms of the plan, in the order they were made; deleted before the session ends.
class TransformSet {
public:
    // Takes whatever profile of this kind the library holds now, so the caller must have loaded it
    // just before. The handle is good only as long as this set lives.
    std::int32_t Make(ProfileKind kind) {
        transforms_.push_back(std::make_unique<Transform>(kind));
        return transforms_.back()->handle();
    }

private:
    // Held by pointer so that a Transform stays where it is, and its handle with it, when the
    // vector grows.
    std::vector<std::unique_ptr<Transform>> transforms_;
};

// A display transform of the profile at `path`, or of the built-in display.
std::int32_t MakeDisplay(ProfileSource& profiles, TransformSet& set,
                         const std::optional<std::string>& path) {
    // The built-in display is loaded explicitly, because an earlier route may have left another
    // display in the library.
    if (path)
        profiles.Load(ProfileKind::Display, *path);
    else if (CmsLoadProfile(CMS_KIND_DISPLAY, nullptr) != CMS_OK)
        throw ToolError("the library cannot restore its built-in display");
    return set.Make(ProfileKind::Display);
}

// One conversion of a probe colour, to learn whether the transform converts at all.
ColorRecord Probe(std::int32_t handle, std::int32_t direction, const ColorRecord& in) {
    // The output starts as NaN, so a conversion that writes nothing can be told from one that
    // writes zeros. Callers test with isnan on c0, or with !(c1 > 0), which a NaN fails as well.
    const double unwritten = std::nan("");
    ColorRecord out{unwritten, unwritten, unwritten, unwritten};
    if (CmsConvertColors(handle, direction, 1, &in, &out) == 0) out.c0 = unwritten;
    return out;
}

// The display of `path` (or the built-in one) as seen with the paper of a print: the XYZ the
// printer gives relative to its paper are scaled, channel by channel in the library's D65
// frame, to the paper's own colour, as absolute colorimetric rendering scales them to the
// measured media white. Scaling XYZ before the display's matrix is the display whose matrix
// is divided by that scale: its primaries and white come from dividing theirs, and the
// library's own display conversion does the rest.
std::int32_t MakePaperWhiteDisplay(ProfileSource& profiles, TransformSet& set,
                                   const std::optional<std::string>& path,
                                   const std::optional<std::array<double, 3>>& paper,
                                   const std::string& printerName) {
    // Written as a negated test so that a NaN is refused along with zero and negative values; the
    // scale made from these numbers is divided by below.
    if (!paper || !((*paper)[0] > 0 && (*paper)[1] > 0 && (*paper)[2] > 0))
        throw ToolError(printerName + ": --paper-white needs the paper's colour, which the "
                                      "printer profile does not state (a .kpf's inks tag, an "
                                      "ICC profile's media white)");
    // An ICC display would need its own tone curves and the adaptation of MakeEnd around this
    // scaling, which works on a display's settings alone.
    if (path && profiles.IsIcc(*path))
        throw ToolError(*path + ": --paper-white shows the print on a .kpf display (or the "
                                "built-in one), not an ICC one");
    // D65 as XYZ from its chromaticity x 0.3127, y 0.3290: X = 0.9505, Y = 1, Z = 0.3583 / 0.3290
    // = 1.0891.
    const cmsCIEXYZ d65{0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};
    const cmsCIEXYZ seen =
        Apply(BradfordMatrix(IccD50(), d65), cmsCIEXYZ{(*paper)[0], (*paper)[1], (*paper)[2]});
    // The paper, given relative to D50, has been moved to D65 before this division. A neutral
    // paper that reflects 80 percent thus gives 0.8 in all three channels, and a perfect white
    // gives 1, which leaves the display as it is.
    const double scale[3] = {seen.X / d65.X, seen.Y / d65.Y, seen.Z / d65.Z};
    // MakeDisplay is called here for its load alone. The transform it also makes is not part of
    // the route, so it goes into a set that ends with this function.
    TransformSet none;
    MakeDisplay(profiles, none, path);
    DisplaySettings d{};
    if (CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &d) != 1)
        throw ToolError("the library does not report its display");
    // Turns xyY into XYZ, divides each channel by the paper's scale and turns it back. The
    // luminance cancels out of x and y and reaches only Y: with a scale of 0.8 throughout, a white
    // of Y 1 keeps its chromaticity and gets Y 1.25. The colour is passed by value because the
    // settings record is packed.
    const auto divided = [&](CmsXyY c, double luminance) {
        const double xyz[3] = {c.x / c.y * luminance / scale[0], luminance / scale[1],
                               (1 - c.x - c.y) / c.y * luminance / scale[2]};
        const double sum = xyz[0] + xyz[1] + xyz[2];
        c.x = xyz[0] / sum;
        c.y = xyz[1] / sum;
        c.Y = xyz[1];
        return c;
    };
    // The primaries take a luminance of 1 because their chromaticity does not depend on it; the
    // white keeps its own.
    d.red = divided(d.red, 1.0);
    d.green = divided(d.green, 1.0);
    d.blue = divided(d.blue, 1.0);
    d.white = divided(d.white, d.white.Y);
    // This leaves the altered display in the library, not the one the path names, which is why
    // RunImage makes OutputProfile load the destination again with --paper-white.
    if (CmsSetDisplaySettings(&d) != CMS_OK)
        throw ToolError("the library refuses the display seen with the paper of " + printerName);
    return set.Make(ProfileKind::Display);
}

// The printer must be loaded already. The probe sends one mid-range XYZ through the separation, so
// a model that cannot separate is refused when the route is made, before rows are converted with
// it.
std::int32_t MakeSeparatingPrinter(TransformSet& set, const std::string& name) {
    const std::int32_t printer = set.Make(ProfileKind::Printer);
    if (std::isnan(Probe(printer, CMS_DIRECTION_TO_DEVICE, ColorRecord{0.5, 0.5, 0.5, 0}).c0))
        throw ToolError(name + ": the printer model separates nothing");
    return printer;
}

// The printer CMYK pictures come from: -s, or a picture's own CMYK ICC profile.
struct PrinterEnd {
    std::optional<std::string> path;   // -s
    // Borrowed from the picture's reader, and needed only while the route is being made.
    std::span<const std::uint8_t> icc; // in place of `path`
    std::string name;                  // what the report calls it
};

struct PictureRoute;

// A CMYK picture's route: its printer to a display, or to another printer whose gamut warning
// paints the inks of the warning colour's complement (red as magenta and yellow).
class EdgeTables;
PictureRoute MakePrinterRoute(const ImageRequest& r, const PrinterEnd& source,
                              ProfileSource& profiles, TransformSet& set, EdgeTables& edges);

// A display end of a route: a .kpf display (or the built-in one) converting as the library
// converts, or an ICC display taken with its own tone curves, relative to the other end's white.
struct DisplayEnd {
    // Empty for an ICC end as well, so test `icc` first: an empty path alone does not mean the
    // built-in display.
    std::optional<std::string> path;      // the .kpf, or none for the built-in display
    // Points into the ProfileSource, which must outlive the end. EdgeTables also uses the address
    // as the identity of the profile.
    const ImportedDisplay* icc = nullptr; // in place of `path`
    std::string name;                     // what the report calls it
};

// A source may be a grey ICC profile (its curve on every channel); a destination is RGB.
DisplayEnd DisplayEndOf(ProfileSource& profiles, const std::optional<std::string>& path,
                        bool source) {
    if (!path) return {{}, nullptr, "the built-in display"};
    if (profiles.IsIcc(*path)) {
        // A grey profile is no destination: the import says so in its words.
        if (!source && IsIccGreyWithCurve(profiles.Bytes(*path))) profiles.IccDisplay(*path);
        // The path stays empty on purpose: MakeEnd installs an ICC end's adapted settings directly
        // and loads no file for it.
        return {{}, &profiles.PictureDisplay(*path), "ICC profile " + *path};
    }
    return {path, nullptr, "display " + *path};
}

// The white a .kpf end converts relative to, as the library holds it.
CmsXyY WhiteOf(ProfileSource& profiles, const DisplayEnd& end) {
    // Loads the end's display to ask for its white, and so replaces the one the library held. Call
    // it only for an end without an ICC profile, whose path says which display to load, and before
    // the transforms of the route are made.
    TransformSet none;
    MakeDisplay(profiles, none, end.path);
    DisplaySettings settings{};
    if (CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &settings) != 1)
        throw ToolError("the library does not report its display");
    return settings.white;
}

// Makes the display transform of an end; an ICC one seen from `white`.
std::int32_t MakeEnd(ProfileSource& profiles, TransformSet& set, const DisplayEnd& end,
                     const CmsXyY& white) {
    // `white` plays no part for a .kpf display or the built-in one, which convert as they are.
    if (end.icc == nullptr) return MakeDisplay(profiles, set, end.path);
    // The adapted settings go straight into the library without a file, and the transform is then
    // made from them as it would be after a load.
    const DisplaySettings adapted = AdaptDisplayWhite(end.icc->settings, white);
    if (CmsSetDisplaySettings(&adapted) != CMS_OK)
        throw ToolError(end.name + ": the library refuses the display of its ICC profile");
    return set.Make(ProfileKind::Display);
}

// The tone curves of the routes of one run, made once for each pair of ends that has any.
class EdgeTables {
public:
    // The result is null when there are no curves to apply. It belongs to this table, so the table
    // has to outlive the routes that point to it. There is no lock here: RunImage calls it before
    // the tasks start, and PictureRoutes while holding its own mutex.
    const ToneEdges* For(const DisplayEnd& source, const DisplayEnd* destination) {
        const ImportedDisplay* to = destination != nullptr ? destination->icc : nullptr;
        if (source.icc == nullptr && to == nullptr) return nullptr;
        // The key is the pair of ends, with null for one that has no ICC profile, so pictures that
        // share both profiles share the tables.
        std::unique_ptr<ToneEdges>& edges = made_[{source.icc, to}];
        // An empty function stands for an end without curves, which leaves that side unmapped.
        if (!edges)
            edges = std::make_unique<ToneEdges>(
                source.icc != nullptr ? source.icc->curves.decode
                                      : std::array<std::function<double(double)>, 3>{},
                to != nullptr ? to->curves.encode : std::array<std::function<double(double)>, 3>{});
        // Curves that turn out to change neither side are reported as null too. The entry stays in
        // the map, so this is not worked out again for the same pair.
        return edges->MapsInput() || edges->MapsOutput() ? edges.get() : nullptr;
    }

private:
    std::map<std::pair<const ImportedDisplay*, const ImportedDisplay*>, std::unique_ptr<ToneEdges>>
        made_;
};

// What every pixel of a picture goes through.
struct PictureRoute {
    // Starts zeroed, so the gamut check and the printer handle stay unset on routes that do not
    // use them.
    DzpRoute route{};
    // Null when the library's conversion needs no curves around it. Owned by EdgeTables.
    const ToneEdges* edges = nullptr;
    std::string source; // what the report calls the ends
    std::string destination;
};

// The D65 white the printers and the built-in display convert relative to.
constexpr CmsXyY kD65{0.3127, 0.3290, 1.0, 0.0};

// The route of every pixel, for the picture engine: the transforms made here, each probed for
// what the route needs of it. Where an end is an ICC display, the picture's white maps to the
// other end's (relative colorimetric, as ICC software converts pictures): an ICC end is seen
// from a .kpf end's white, or from D65, the printers' white; two .kpf ends convert as the
// library converts.
PictureRoute MakeRoute(const ImageRequest& r, const DisplayEnd& source, ProfileSource& profiles,
                       TransformSet& set, EdgeTables& edges) {
    PictureRoute made;
    DzpRoute& route = made.route;
    // A link stands alone: it has no source transform, no tone curves and no destination name, so
    // its route is complete here.
    if (r.kind == Destination::Link) {
        profiles.Load(ProfileKind::Link, *r.destination);
        const std::int32_t link = set.Make(ProfileKind::Link);
        // A link runs in the "to XYZ" direction although what comes out is RGB; a white that
        // yields nothing shows that the cube is missing.
        if (std::isnan(Probe(link, CMS_DIRECTION_TO_XYZ, ColorRecord{1, 1, 1, 0}).c0))
            throw ToolError(*r.destination + ": the link converts nothing (no corner cube)");
        route.kind = DZP_ROUTE_LINK;
        route.destination = link;
        made.source = "link " + *r.destination;
        return made;
    }
    made.source = source.name;
    // Present for a display destination and for a proof, where it is the display that shows the
    // print; a separation ends at the printer and has none.
    const std::optional<DisplayEnd> display =
        r.kind == Destination::Printer
            ? std::nullopt
            : std::optional(DisplayEndOf(profiles, r.destination, false));
    CmsXyY white = kD65;
    // True when exactly one end is an ICC display. The .kpf end then gives the white and the ICC
    // end is adapted to it. With two ICC ends both are adapted to D65, and so agree with each
    // other; with two .kpf ends the white is not used. The query loads a display, so it must come
    // before MakeEnd.
    if (r.kind == Destination::Display && (source.icc == nullptr) != (display->icc == nullptr))
        white = WhiteOf(profiles, source.icc == nullptr ? source : *display);
    made.edges = edges.For(source, display ? &*display : nullptr);
    if (display) made.destination = display->name;
    // Made before the destination is loaded, which would replace the source display in the
    // library.
    route.source = MakeEnd(profiles, set, source, white);
    if (r.kind == Destination::Display) {
        route.kind = DZP_ROUTE_DISPLAY;
        route.destination = MakeEnd(profiles, set, *display, white);
        return made;
    }
    // For a proof the printer is the one --proof names, since -d names the display.
    const std::string& printerPath = r.kind == Destination::Printer ? *r.destination : *r.proof;
    profiles.Load(ProfileKind::Printer, printerPath);
    const std::int32_t printer = MakeSeparatingPrinter(set, printerPath);
    if (r.kind == Destination::Printer) {
        route.kind = DZP_ROUTE_PRINTER;
        route.destination = printer;
        return made;
    }
    // The paper (no ink) converts to black only when the printer has no corner table.
    const ColorRecord paper = Probe(printer, CMS_DIRECTION_TO_XYZ, ColorRecord{0, 0, 0, 0});
    // The negated test also catches the NaN that Probe leaves when nothing is converted.
    if (!(paper.c1 > 0.0))
        throw ToolError(printerPath + ": the printer has no corner table (tag 0x100F): "
                                      "printer values convert to nothing that could be shown");
    route.kind = DZP_ROUTE_PROOF;
    route.printer = printer;
    if (r.warning) {
        // Out of gamut is what the trip through the printer moves too far, as ICC software's
        // gamut check has it: clipped to the intermediate RGB cube or to what the press prints.
        route.gamutCheck = printer;
        route.gamutThreshold = r.gamutThreshold;
        // From bytes to shares of 1: #00FF00 becomes 0, 1, 0.
        for (std::size_t c = 0; c < 3; ++c)
            route.warning[c] = (*r.warning)[c] / 255.0;
    }
    // Loaded last: see OutputProfile.
    route.destination =
        r.paperWhite ? MakePaperWhiteDisplay(profiles, set, r.destination,
                                             PrinterPaper(profiles.Bytes(*r.proof)), *r.proof)
                     : MakeEnd(profiles, set, *display, kD65);
    return made;
}

PictureRoute MakePrinterRoute(const ImageRequest& r, const PrinterEnd& source,
                              ProfileSource& profiles, TransformSet& set, EdgeTables& edges) {
    // ParseRequest refuses the same with -s, but a picture's own CMYK profile is seen only now,
    // after the options were accepted.
    if (r.kind == Destination::Link || r.kind == Destination::Proof)
        throw ToolError(source.name + ": CMYK pictures go to a display or to another printer; " +
                        (r.kind == Destination::Link
                             ? "a link converts RGB"
                             : "their preview on a display is already the proof of their press "
                               "(no --proof)"));
    PictureRoute made;
    made.source = source.name;
    DzpRoute& route = made.route;
    // -s is read from its file; otherwise the printer is built from the picture's embedded bytes,
    // and the name serves the messages.
    if (source.path)
        profiles.Load(ProfileKind::Printer, *source.path);
    else
        profiles.LoadIccPrinter(source.icc, source.name);
    route.source = set.Make(ProfileKind::Printer);
    // The paper (no ink) converts to black only when the printer has no corner table.
    if (!(Probe(route.source, CMS_DIRECTION_TO_XYZ, ColorRecord{0, 0, 0, 0}).c1 > 0.0))
        throw ToolError(source.name + ": the printer has no corner table (tag 0x100F): its CMYK "
                                      "converts to nothing that could be shown");
    // With --paper-white an ICC display has already been refused by MakePaperWhiteDisplay when the
    // curves are looked up, so that branch ends with no edges.
    if (r.kind == Destination::Display) {
        route.kind = DZP_ROUTE_PRINTER_TO_DISPLAY;
        const DisplayEnd display = DisplayEndOf(profiles, r.destination, false);
        made.destination = display.name + (r.paperWhite ? " (preview, paper white)" : " (preview)");
        // The printers convert relative to D65, as an ICC display is then seen.
        route.destination =
            r.paperWhite
                ? MakePaperWhiteDisplay(
                      profiles, set, r.destination,
                      PrinterPaper(source.path ? profiles.Bytes(*source.path) : source.icc),
                      source.name)
                : MakeEnd(profiles, set, display, kD65);
        // An ICC display's own tone curves come after the library's conversion.
        made.edges = edges.For(DisplayEnd{}, &display);
        return made;
    }
    route.kind = DZP_ROUTE_PRINTER_TO_PRINTER;
    // The source transform was made above from its own printer, so loading another one here does
    // not disturb it. It must not be loaded any earlier.
    profiles.Load(ProfileKind::Printer, *r.destination);
    route.destination = MakeSeparatingPrinter(set, *r.destination);
    if (r.warning) {
        route.gamutCheck = route.destination;
        route.gamutThreshold = r.gamutThreshold;
        // The complement in inks: red, 255 0 0, becomes cyan 0, magenta 1, yellow 1. Only these
        // three are set.
        for (std::size_t c = 0; c < 3; ++c)
            route.warning[c] = 1.0 - (*r.warning)[c] / 255.0;
    }
    return made;
}

// The source of pictures that bring none of their own: -s, or the built-in display.
DisplayEnd DefaultSource(const ImageRequest& r, ProfileSource& profiles) {
    // `true` admits a grey ICC profile, which can be a source but not a destination.
    return DisplayEndOf(profiles, r.source, true);
}

// The routes of pictures taken as their own ICC profiles, made once for each profile. The
// library makes transforms only while it converts nothing: conversions hold `engine` shared,
// and a new route is made holding it alone.
class PictureRoutes {
public:
    // `defaultSource`: what the report calls the default route's source, which a picture whose
    // profile cannot be taken is converted from.
    explicit PictureRoutes(std::string defaultSource) : defaultSource_(std::move(defaultSource)) {}

    // Conversions take this shared, after For has returned. For may take it alone in Find, so
    // calling For while holding it shared would block the thread on itself.
    std::shared_mutex engine;

    // The route of a picture: its embedded ICC profile unless told otherwise, or null for the
    // default source (-s or the built-in display), where it has none or kpf cannot take it (a
    // warning naming the picture; --strict or --source-icc stop there).
    const PictureRoute* For(const ImageRequest& r, const PictureReader& reader,
                            const std::string& input, ProfileSource& profiles, EdgeTables& edges,
                            std::mutex& report) {
        // Four colours mean CMYK, whose printer is either -s, already made as the default route,
        // or the embedded profile.
        if (reader.layout().colours == 4) {
            if (r.sourcePrinter) return nullptr;
            return PrinterRouteFor(r, reader, input, profiles, edges, report);
        }
        if (r.kind == Destination::Link || r.ignoreEmbedded) return nullptr;
        // Under --strict alone the messages carry no option name, since the picture did not have
        // to bring a profile.
        const std::string_view option = r.sourceIcc ? "--source-icc: " : "";
        if (!reader.embeddedIccProblem().empty()) {
            if (r.sourceIcc || r.strict)
                throw ToolError(input + ": " + std::string(option) + reader.embeddedIccProblem());
            return Fallback(input, reader.embeddedIccProblem(), report);
        }
        // Having no profile is no failure: even --strict takes the default source without a word,
        // and only --source-icc refuses.
        if (reader.embeddedIcc().empty()) {
            if (r.sourceIcc)
                throw ToolError(input + ": --source-icc: the picture carries no ICC profile");
            return nullptr;
        }
        // Keyed by the profile's bytes, so pictures that embed the same profile share one route,
        // whatever their names.
        const Made& made = Find(
            std::string(reader.embeddedIcc().begin(), reader.embeddedIcc().end()), report,
            [&] { return Make(r, reader, input, profiles, edges); },
            [&](const Made& known) {
                // Each picture is told what its profile's import gives up.
                if (known.route) profiles.PictureDisplay(reader.embeddedIcc(), input);
            });
        // The pointer stays good for the whole run: map nodes do not move and no entry is ever
        // removed.
        if (made.route) return &*made.route;
        // A profile that could not be taken is remembered with its reason and not imported again;
        // each later picture that carries it still gets its own error or warning.
        if (r.sourceIcc || r.strict) throw ToolError(input + ": " + std::string(option) + made.why);
        return Fallback(input, made.why, report);
    }

private:
    struct Made {
        std::optional<PictureRoute> route;
        std::string why; // without a route: why the profile cannot be taken
    };

    // A CMYK picture without -s: its own CMYK ICC profile, or a refusal that says what it lacks.
    const PictureRoute* PrinterRouteFor(const ImageRequest& r, const PictureReader& reader,
                                        const std::string& input, ProfileSource& profiles,
                                        EdgeTables& edges, std::mutex& report) {
        // The three refusals here have no fallback like the one for RGB: the default source is a
        // display, and CMYK values mean nothing to a display.
        if (!reader.embeddedIccProblem().empty())
            throw ToolError(input + ": a CMYK picture whose ICC profile cannot be read (" +
                            reader.embeddedIccProblem() +
                            "): give -s with the printer profile (.kpf or CMYK ICC) it was "
                            "separated for");
        if (reader.embeddedIcc().empty())
            throw ToolError(input + ": a CMYK picture with no ICC profile: a printer profile is "
                                    "needed, -s PRINTER.kpf (or a CMYK ICC profile), to say "
                                    "which press it was separated for");
        if (!IsCmykIcc(reader.embeddedIcc()))
            throw ToolError(input + ": a CMYK picture whose ICC profile is not CMYK: give -s "
                                    "with the printer profile it was separated for");
        // The prefix keeps a printer route apart from a display route stored for the same profile
        // bytes.
        const Made& made = Find(
            "CMYK " + std::string(reader.embeddedIcc().begin(), reader.embeddedIcc().end()), report,
            [&] {
                // The route keeps the name of the first picture that brought this profile, and
                // later pictures that share it are reported under that name.
                const PrinterEnd end{{}, reader.embeddedIcc(), "the ICC profile of " + input};
                return Made{MakePrinterRoute(r, end, profiles, transforms_, edges), {}};
            },
            [](const Made&) {});
        // Has a route whenever Find returns, since the maker above either returns one or throws.
        return &*made.route;
    }

    // The route of `key`, made by `make` the first time holding the engine alone (and the
    // report, for its notes); `known` sees one made before, under the routes' lock.
    template <class MakeRoute, class Known>
    const Made& Find(const std::string& key, std::mutex& report, MakeRoute&& make, Known&& known) {
        // The locks are taken in the order engine, mutex_, report. The mutex is let go before
        // waiting for the engine, because that wait lasts until the running conversions finish,
        // and other pictures can look up their routes meanwhile.
        std::unique_lock lock(mutex_);
        auto found = made_.find(key);
        if (found == made_.end()) {
            lock.unlock();
            const std::unique_lock alone(engine);
            lock.lock();
            // Looked up again, since another picture may have made the same route between the
            // unlock and getting the engine alone.
            found = made_.find(key);
            if (found == made_.end()) {
                const std::lock_guard told(report);
                // make() runs before the entry is inserted. If it throws, the map is left without
                // the key, and the next picture with this profile tries again.
                return made_.emplace(key, make()).first->second;
            }
        }
        const std::lock_guard told(report);
        // Still under mutex_, because the callback uses the ProfileSource, which that mutex
        // guards.
        known(found->second);
        return found->second;
    }

    Made Make(const ImageRequest& r, const PictureReader& reader, const std::string& input,
              ProfileSource& profiles, EdgeTables& edges) {
        // Only a failure to import the profile becomes a stored reason. Errors from MakeRoute
        // below pass through to the picture and are not remembered.
        const ImportedDisplay* icc = nullptr;
        try {
            icc = &profiles.PictureDisplay(reader.embeddedIcc(), input);
        } catch (const ToolError& e) {
            return {std::nullopt,
                    "its ICC profile cannot be its display: " + std::string(e.what())};
        }
        // Named by its description, where it has one.
        const std::string description = DescribeIccProfile(reader.embeddedIcc());
        std::string name = "the ICC profile of " + input;
        // Takes the description from its first quotation mark to the end, so one that ends in
        // "Studio" with its quotes adds ("Studio") to the name. Without a quotation mark nothing
        // is added.
        if (const std::size_t quote = description.find('"'); quote != std::string::npos)
            name.append(" (").append(description, quote).append(")");
        return {MakeRoute(r, DisplayEnd{{}, icc, name}, profiles, transforms_, edges), {}};
    }

    // Takes the report's lock itself, so it must be called without it; For does so after Find has
    // released it.
    const PictureRoute* Fallback(const std::string& input, const std::string& why,
                                 std::mutex& report) const {
        const std::lock_guard told(report);
        Warn(input, why + "; taken as " + defaultSource_ + " instead");
        return nullptr;
    }

    const std::string defaultSource_;
    std::mutex mutex_;                 // the routes, and the profile source they are made from
    std::map<std::string, Made> made_; // by the profile's bytes
    // Grows only inside Find's make(), with the engine held alone and mutex_ locked.
    TransformSet transforms_;
};

// Follows the request's kind. A link is named by its source text alone, and the preview of a CMYK
// picture already says so in the destination name that MakePrinterRoute gave it.
std::string Route(const ImageRequest& r, const PictureRoute& route) {
    switch (r.kind) {
    case Destination::Link:
        return route.source;
    case Destination::Printer:
        return route.source + " to printer " + *r.destination;
    case Destination::Proof:
        return route.source + " through printer " + *r.proof + " to " + route.destination +
               (r.paperWhite ? " (soft proof, paper white)" : " (soft proof)");
    default:
        return route.source + " to " + route.destination;
    }
}

// The ICC profile the outputs carry; empty for none: --embed-profile's, or the destination's
// as given when it is an ICC profile, or as "kpf icc export" writes it. With `routeMade`, the
// engine holds what MakeRoute loaded last: the destination.
std::vector<std::uint8_t> OutputProfile(const ImageRequest& r, ProfileSource& profiles,
                                        bool routeMade) {
    // The cases run from the most specific down, and EmbeddedName goes through them in the same
    // order; a change to one has to be made in the other, or the report names a profile the output
    // does not carry.
    if (!r.embedsProfile || r.kind == Destination::Link) return {};
    if (r.embedProfile) {
        // The bytes are embedded as they are, so a .kpf, which is no ICC profile, cannot stand
        // here.
        if (!profiles.IsIcc(*r.embedProfile))
            throw ToolError(*r.embedProfile + ": --embed-profile takes an ICC profile");
        const std::span<const std::uint8_t> bytes = profiles.Bytes(*r.embedProfile);
        return {bytes.begin(), bytes.end()};
    }
    if (r.destination && profiles.IsIcc(*r.destination)) {
        const std::span<const std::uint8_t> bytes = profiles.Bytes(*r.destination);
        return {bytes.begin(), bytes.end()};
    }
    // A proof counts as Display, since what it writes is the RGB of the display that shows it.
    const ProfileKind kind =
        r.kind == Destination::Printer ? ProfileKind::Printer : ProfileKind::Display;
    // Loads the destination again when the library holds something else, as after --paper-white,
    // where it holds the display altered for the paper.
    if (!routeMade) {
        TransformSet none;
        if (kind == ProfileKind::Printer)
            profiles.Load(kind, *r.destination);
        else
            MakeDisplay(profiles, none, r.destination);
    }
    // ExportIcc describes the loaded profile. The name given is the file's stem, or a fixed one
    // for the built-in display, and a printer's .kpf bytes go along.
    return ExportIcc(kind, r.iccVersion,
                     r.destination ? std::filesystem::path(*r.destination).stem().string()
                                   : "kpf built-in display",
                     kind == ProfileKind::Printer ? profiles.Bytes(*r.destination)
                                                  : std::span<const std::uint8_t>())
        .bytes;
}

// What the outputs carry, for the line that reports each.
std::string EmbeddedName(const ImageRequest& r, ProfileSource& profiles) {
    if (!r.embedsProfile) return "no ICC profile (--no-profile)";
    if (r.kind == Destination::Link)
        return "no ICC profile (a link joins two RGB spaces and names neither)";
    if (r.embedProfile) return "ICC profile " + *r.embedProfile + " embedded (--embed-profile)";
    if (r.destination && profiles.IsIcc(*r.destination))
        return "ICC profile " + *r.destination + " embedded as given";
    return std::string(r.iccVersion == 2 ? "ICC 2.4" : "ICC 4.3") + " profile of " +
           (r.kind == Destination::Printer ? "the printer" : "the display") + " embedded";
}

// One input and where it goes.
struct PictureTask {
    std::string input;
    std::string output;                    // empty: standard output
    const PictureFormat* format = nullptr; // null: the input's
    std::string error;                     // set when refused before it is opened
};

// The outputs of a folder keep their inputs' names; two inputs of one name are refused.
std::vector<PictureTask> PlanTasks(const ImageRequest& r) {
    std::vector<PictureTask> tasks;
    std::map<std::string, std::string> claimed; // output, its input
    for (const std::string& input : r.inputs) {
        // Covers the single file as it stands. With --gamut-report both the output and the kind
        // keep their defaults, so the output name is empty.
        PictureTask task{input, r.output, r.format, {}};
        if (r.outputKind == ImageRequest::Output::Stream) task.output.clear();
        if (r.outputKind == ImageRequest::Output::Folder) {
            // Only the file name is kept, so a/x.png and b/x.png both aim at OUT/x.png; the claim
            // below catches the second.
            const std::filesystem::path name = std::filesystem::path(input).filename();
            const PictureFormat* own = FormatForOutput(name.string());
            if (task.format == nullptr) task.format = own;
            if (task.format == nullptr) {
                // Stored, not thrown: this picture alone fails, when its turn comes, and the
                // others are still converted.
                task.error =
                    input + ": " + name.string() + " names no format kpf writes: give --format " +
                    Lower(FormatNames([](const PictureFormat& f) { return f.create != nullptr; }));
            } else {
                // An input that keeps its format keeps its own spelling too: scan.JPEG stays
                // .JPEG. Converted to another format, it gets that format's first extension.
                const std::string extension = own == task.format
                                                  ? name.extension().string()
                                                  : std::string(task.format->extensions.front());
                task.output = (std::filesystem::path(r.output) / name.stem()).string() + extension;
                // The names are normalised, so out//x.png and out/./x.png count as one. emplace
                // keeps the first claim, and the message names the input that holds it.
                const auto [at, fresh] = claimed.emplace(
                    std::filesystem::path(task.output).lexically_normal().string(), input);
                if (!fresh)
                    task.error =
                        input + ": " + task.output + " is already the output of " + at->second;
            }
        }
        tasks.push_back(std::move(task));
    }
    // Every output is known before any is written, so a batch whose one output is another's
    // input writes nothing.
    for (const std::string& input : r.inputs)
        if (input != kStandardStream) NoteInputFile(input);
    // This throws for the whole run, unlike the errors stored in a task. Tasks that are already
    // refused write nothing and are passed over.
    for (const PictureTask& task : tasks)
        if (task.error.empty() && !task.output.empty()) RefuseInputAsOutput(task.output);
    // The report is an output too, written last: of none of the pictures, nor an input.
    if (r.report && *r.report != kStandardStream) {
        const std::filesystem::path report = std::filesystem::path(*r.report).lexically_normal();
        for (const PictureTask& task : tasks)
            if (!task.output.empty() &&
                std::filesystem::path(task.output).lexically_normal() == report)
                throw ToolError(*r.report, "is already the output of " + task.input +
                                               ", where --report would replace it");
        RefuseInputAsOutput(*r.report);
    }
    return tasks;
}

using Json = nlohmann::ordered_json;

// What --report says of a picture.
struct PictureRecord {
    // Empty strings and optionals are left out of the JSON. ConvertOne fills them in as it goes,
    // most of them after the output is complete, so a picture refused early has just its input,
    // its time and its error.
    std::string input, output, source, route, error;
    double seconds = 0;
    std::optional<double> outOfGamut;      // the share of its pixels, with a gamut check
    std::optional<double> largestTotalInk; // percent, for a separation
};

Json RecordJson(const PictureRecord& p) {
    // Seconds are kept to the millisecond: 1.23456 becomes 1.235. The total ink below keeps one
    // decimal, while the share out of gamut, from 0 to 1, is not rounded.
    Json j = {{"input", p.input}, {"seconds", std::round(p.seconds * 1000) / 1000}};
    if (!p.output.empty()) j["output"] = p.output;
    if (!p.source.empty()) j["source"] = p.source;
    if (!p.route.empty()) j["route"] = p.route;
    if (p.outOfGamut) j["outOfGamut"] = *p.outOfGamut;
    if (p.largestTotalInk) j["largestTotalInk"] = std::round(*p.largestTotalInk * 10) / 10;
    if (!p.error.empty()) j["error"] = p.error;
    return j;
}

// References to locals of RunImage, which must outlive the tasks. One instance serves all pictures
// at once, so whatever changes during the run needs a lock: the report's mutex for the notes, and
// those inside PictureRoutes for the routes.
struct RunState {
    const ImageRequest& request;
    ProfileSource& profiles;
    const std::vector<std::uint8_t>& profile;
    // The route of pictures taken as the default source; the others make their own.
    const PictureRoute& defaultRoute;
    EdgeTables& edges;
    PictureRoutes& routes;
    ThreadShares& shares;
    WorkPool& pool;
    ProgressBar& bar;
    OrderedReport& report;
    bool alone; // one picture at a time
    // The metadata kinds already named as left out, each with its format; under the report's
    // lock.
    std::set<std::string> droppedNoted = {};
};

// Takes every row and keeps none: the conversion's count is all --gamut-report wants.
class DiscardingWriter final : public PictureWriter {
public:
    void WriteRows(std::uint32_t, std::span<const std::uint8_t>) override {}
    void Finish() override {}
};

// For 250 clipped of 1000 pixels this says 25.0%. "destination" is added for a printer-to-printer
// route, where two printers are involved.
std::string GamutLine(const ImageRequest& r, std::uint64_t clipped, std::uint64_t pixels) {
    std::ostringstream line;
    line << clipped << " of " << pixels << " pixels ("
         << Fixed(100.0 * static_cast<double>(clipped) / static_cast<double>(pixels), 1)
         << "%) lie outside the " << (r.kind == Destination::Printer ? "destination " : "")
         << "printer's gamut";
    // The colour is left out for --gamut-report, where nothing painted is kept and the green may
    // be only ParseRequest's filler.
    if (!r.gamutReport)
        line << ", painted "
             << PackedRgb(std::uint32_t{(*r.warning)[0]} | std::uint32_t{(*r.warning)[1]} << 8 |
                          std::uint32_t{(*r.warning)[2]} << 16);
    return line.str();
}

// --gamut-report: the proof converted and thrown away, its count on a line naming the picture.
std::string ReportGamut(RunState& run, PictureReader& reader, const std::string& shownInput,
                        MemoryBudget& budget, PictureRecord& record) {
    const ImageRequest& r = run.request;
    const PictureLayout& input = reader.layout();
    // Decided for each picture, since the request cannot know the layouts of its inputs.
    if (input.colours == 4)
        throw ToolError(shownInput + ": " + DescribeLayout(input) +
                        " is not counted: --gamut-report is for RGB and grey pictures' proofs");
    // The proof ends in display RGB, so a grey picture also comes out with three colours; depth
    // and alpha stay those of the input.
    PictureLayout output = input;
    output.colours = 3;
    const PictureRoute* own =
        run.routes.For(r, reader, shownInput, run.profiles, run.edges, run.report.mutex());
    const PictureRoute& route = own != nullptr ? *own : run.defaultRoute;
    // Widened before multiplying: 100000 by 100000 pixels is 10000000000, more than 32 bits hold.
    const std::uint64_t pixels = std::uint64_t{input.width} * input.height;
    const ThreadShares::Lease lease(run.shares, pixels, run.alone);
    run.bar.Start(pixels);
    DiscardingWriter nowhere;
    std::uint32_t shownRows = 0;
    // Taken after the route is found, because finding it may need this lock alone.
    const std::shared_lock converting(run.routes.engine);
    const ConversionResult result = ConvertPicture(
        reader, nowhere, output, route.route, lease.threads(), run.pool, budget, shownInput,
        [&](std::uint32_t rows) {
            // The callback gets the rows done so far, and the bar wants the increase: at width
            // 1000, calls with 64 and then 128 rows advance it by 64000 each.
            run.bar.Advance(std::uint64_t{rows - shownRows} * input.width,
                            static_cast<double>(rows) / input.height);
            shownRows = rows;
        },
        route.edges);
    run.bar.Finished();
    record.source = route.source;
    record.route = Route(r, route);
    record.outOfGamut = static_cast<double>(result.clippedPixels) / static_cast<double>(pixels);
    return shownInput + ": " + GamutLine(r, result.clippedPixels, pixels) + '\n';
}

// Converts one picture and returns its line for standard output. Throws a ToolError.
std::string ConvertOne(const PictureTask& task, RunState& run, PictureRecord& record) {
    const ImageRequest& r = run.request;
    // A refusal from PlanTasks surfaces here, so that it is timed, recorded and reported in its
    // turn like any other failure.
    if (!task.error.empty()) throw ToolError(task.error);
    const bool fromStream = task.input == kStandardStream;
    const std::string shownInput = fromStream ? "standard input" : task.input;
    // The default 256 MB is 268435456 bytes. Each picture has a budget of its own, so several
    // converted side by side may together hold more than the limit.
    MemoryBudget budget(static_cast<double>(r.memoryLimit) * 1048576.0,
                        " (--memory-limit MB raises it)");
    // Declared before the reader, which opens it by path, so that the copy is destroyed after the
    // reader.
    std::optional<StandardInputFile> inputCopy;
    if (fromStream)
        inputCopy.emplace([&](std::uint64_t bytes) {
            // Standard input has to be held whole, so its bytes are claimed from the same budget
            // as the conversion's buffers.
            budget.Claim(static_cast<double>(bytes), shownInput, "holding it in memory");
        });
    std::unique_ptr<PictureReader> reader;
    try {
        reader = OpenPicture(fromStream ? inputCopy->path() : task.input, budget);
    } catch (const ToolError& e) {
        if (!fromStream) throw;
        // The codecs name the copy; the user knows it as standard input.
        std::string message = e.what();
        // Only a leading path is replaced; a message that does not start with the copy's path
        // passes unchanged.
        if (message.starts_with(inputCopy->path()))
            message.replace(0, inputCopy->path().size(), shownInput);
        throw ToolError(message);
    }
    // Leaves before any output format is chosen, since the report needs none and the format may be
    // null.
    if (r.gamutReport) return ReportGamut(run, *reader, shownInput, budget, record);
    const PictureFormat* format = task.format != nullptr ? task.format : reader->layout().format;
    // A format without alpha takes the picture as it shows on the background.
    const bool flatten =
        reader->layout().alpha && format->create != nullptr && !format->holds.alpha;
    if (flatten)
        reader = FlattenAlpha(std::move(reader), {r.background[0] / 255.0, r.background[1] / 255.0,
                                                  r.background[2] / 255.0});
    // Taken only now, because flattening replaces the reader and a reference to the earlier layout
    // would not describe the rows that follow.
    const PictureLayout& input = reader->layout();
    const bool cmyk = input.colours == 4;
    // These three refusals depend on whether the picture is CMYK, which ParseRequest could not
    // know. They fail this picture alone.
    if (r.sourcePrinter && !cmyk)
        throw ToolError(shownInput + ": " + DescribeLayout(input) + " is not converted: -s " +
                        *r.source + " is a printer, whose CMYK pictures it converts");
    if (!cmyk && r.kind == Destination::Display && r.paperWhite)
        throw ToolError(shownInput + ": --paper-white without --proof is for CMYK pictures: an "
                                     "RGB picture's print is shown with --proof");
    if (!cmyk && r.kind == Destination::Printer && r.warning)
        throw ToolError(shownInput + ": --gamut-warning with -d PRINTER is for CMYK pictures; "
                                     "an RGB picture's is shown with --proof");
    // Reached when the picture keeps its own format and that one can only be read. Without this,
    // flattening and the writer would have no format to work for.
    if (format->create == nullptr)
        throw ToolError(shownInput + ": " + std::string(format->name) +
                        " is read, not written: give --format");
    // A format settled on the command line was checked in ParseRequest; here it is the picture's
    // own, so the failure belongs to the picture and not to the usage.
    if (r.format == nullptr) CheckFormatTakes(r, *format, shownInput, kExitFailure);
    const std::string shownOutput = task.output.empty() ? "standard output" : task.output;

    PictureLayout output = input;
    // Grey pictures come out as RGB, since the routes end in a display's or a link's three
    // channels, or in a printer's four.
    output.colours = r.kind == Destination::Printer ? 4 : 3;
    output.bits = r.bits.value_or(input.bits);
    // 16 bits into a format of 8 unless 16 were asked for.
    const bool narrowed = !r.bits && output.bits == 16 && !format->holds.sixteenBits;
    // Only without --bits. An explicit --bits 16 is left standing, so that FormatHolds refuses it
    // below instead of losing depth unasked.
    if (narrowed) output.bits = 8;
    output.format = format;
    output.premultiplied = input.premultiplied && format->holds.premultiplied;
    // The last check before anything is written, on the layout as finally settled; the hint about
    // 8-bit samples is added only when depth is the obstacle.
    if (!FormatHolds(output))
        throw ToolError(shownOutput + ": " + DescribeLayout(output) + " cannot be written" +
                        (output.bits == 16 && !format->holds.sixteenBits
                             ? ": " + std::string(format->name) +
                                   " holds 8-bit samples (--bits 8, or " +
                                   FormatNames([](const PictureFormat& f) {
                                       return f.create != nullptr && f.holds.sixteenBits;
                                   }) +
                                   " for 16)"
                             : std::string()));

    PictureWriteOptions options{r.compression, r.quality.value_or(kDefaultQuality),
                                r.pngLevel.value_or(kDefaultPngLevel), reader->metadata()};
    // Replaces whatever profile the picture's metadata held: the rows are now in the destination's
    // colours. An empty profile means the output carries none.
    options.metadata.icc = run.profile;
    // The orientation the rows travel with, in the EXIF or in an EXIF of its own.
    options.metadata.exif = ExifWithOrientation(options.metadata.exif, input.orientation);
    {
        // Held for the whole block, so that one picture's notes stay together and droppedNoted is
        // changed by one thread at a time.
        const std::lock_guard lock(run.report.mutex());
        if (!reader->embeddedIcc().empty() && !cmyk &&
            (r.ignoreEmbedded || r.kind == Destination::Link)) {
            std::string what = DescribeIccProfile(reader->embeddedIcc());
            if (!what.starts_with("an ")) what = "an " + what;
            Note(shownInput + " carries " + what + " (" +
                 std::to_string(reader->embeddedIcc().size()) +
                 " bytes); it is not used: the source is " +
                 (r.kind == Destination::Link ? "the link's RGB"
                                              : run.defaultRoute.source + " (--ignore-embedded)"));
        }
        if (narrowed || flatten)
            Note(shownInput + ": " + std::string(format->name) + " holds " +
                 (narrowed && flatten ? "8-bit samples and no alpha"
                  : narrowed          ? "8-bit samples"
                                      : "no alpha") +
                 ": written " +
                 (narrowed && flatten ? "at 8 bits, flattened onto "
                  : narrowed          ? "at 8 bits"
                                      : "flattened onto ") +
                 (flatten ? PackedRgb(std::uint32_t{r.background[0]} |
                                      std::uint32_t{r.background[1]} << 8 |
                                      std::uint32_t{r.background[2]} << 16) +
                                " (--background)"
                          : std::string()));
        // Named once a run: the next picture of the kind would say the same.
        for (const std::string& kind : MetadataDropped(options.metadata, *format))
            if (run.droppedNoted.insert(kind + " in " + std::string(format->name)).second)
                Note(shownInput + ": its " + kind + " cannot be kept in " +
                     std::string(format->name) + " (nor any other picture's)");
    }

    // May wait for running conversions and make a new route, so it comes before the threads are
    // leased and before the engine is held shared.
    const PictureRoute* own =
        run.routes.For(r, *reader, shownInput, run.profiles, run.edges, run.report.mutex());
    const PictureRoute& route = own != nullptr ? *own : run.defaultRoute;
    const std::uint64_t pixels = std::uint64_t{input.width} * input.height;
    // Lends the picture its share of the threads until this function returns. The same count goes
    // to the reader, the writer and the conversion.
    const ThreadShares::Lease lease(run.shares, pixels, run.alone);
    run.bar.Start(pixels);

    // Standard output's picture is complete before any of it is sent.
    std::optional<UnnamedTemporaryFile> outputCopy;
    // Exactly one of the two is set: the temporary copy for standard output, the replacement file
    // for a named one.
    std::optional<ReplacementFile> file;
    if (task.output.empty())
        outputCopy.emplace();
    else
        file.emplace([&] {
            // Caught only to add that the existing target was left alone.
            try {
                return ReplacementFile::Create(task.output);
            } catch (const ToolError& e) {
                throw ToolError(std::string(e.what()) + "; not replaced");
            }
        }());
    ConversionResult result;
    {
        // The writer lives in this inner block so that it is finished and destroyed before the
        // file is renamed into place or copied to standard output.
        const std::unique_ptr<PictureWriter> writer = CreatePictureWriter(
            file ? file->path() : outputCopy->path(), shownOutput, output, options, budget);
        reader->UsePool(run.pool);
        reader->SetThreads(lease.threads());
        writer->UsePool(run.pool);
        writer->SetThreads(lease.threads());
        std::uint32_t shownRows = 0;
        // Updated through a reference by the metering writer, so it is declared before that writer
        // and read once the rows are through.
        double largestInk = 0;
        // The separation's inks are totalled on their way to the file, when a report asks.
        const std::unique_ptr<PictureWriter> metered =
            r.report && output.colours == 4 ? MeasureInkTotals(*writer, output, largestInk)
                                            : nullptr;
        // Held to the end of the block, so that no other picture can make transforms while this
        // one converts.
        const std::shared_lock converting(run.routes.engine);
        result = ConvertPicture(
            *reader, metered ? *metered : *writer, output, route.route, lease.threads(), run.pool,
            budget, shownInput,
            [&](std::uint32_t rows) {
                run.bar.Advance(std::uint64_t{rows - shownRows} * input.width,
                                static_cast<double>(rows) / input.height);
                shownRows = rows;
                if (file) file->StartWriteback();
            },
            route.edges);
        // Called on the writer itself, whether or not it was metered. If this or the conversion
        // throws, Commit is not reached and the target is not replaced.
        writer->Finish();
        if (metered) record.largestTotalInk = largestInk;
    }
    if (file) file->Commit();
    // Sent only after the writer has finished, so a failed conversion puts no partial picture on
    // standard output.
    if (outputCopy) CopyToStandardOutput(outputCopy->path());
    // Of the threads the picture was lent, those the run's pool could not start.
    const unsigned notStarted =
        std::max(result.threadsNotStarted, std::min(run.pool.missing(), lease.threads()));
    if (notStarted > 0)
        Warn(shownInput, std::to_string(notStarted) + (notStarted == 1 ? " thread" : " threads") +
                             " could not start (the system refused them); converted with the "
                             "others");
    run.bar.Finished();

    std::ostringstream line;
    line << shownOutput << ": " << output.width << 'x' << output.height << ", "
         << DescribeLayout(output) << ", from " << shownInput << " (" << DescribeLayout(input)
         << "): " << Route(r, route) << "; " << EmbeddedName(r, run.profiles) << "; "
         << lease.threads() << (lease.threads() == 1 ? " thread" : " threads") << '\n';
    if (r.warning) line << GamutLine(r, result.clippedPixels, pixels) << '\n';
    // Set only once the output is in place, so a record that names an output stands for a finished
    // picture.
    record.output = shownOutput;
    record.source = route.source;
    record.route = Route(r, route);
    if (r.warning)
        record.outOfGamut = static_cast<double>(result.clippedPixels) / static_cast<double>(pixels);
    // --quiet drops only the text; the record for --report is already filled.
    return r.quiet ? std::string() : line.str();
}

} // namespace

// The order of the locals is part of the design: the session comes first, then the ProfileSource,
// the transforms and the tables, then the state of the tasks, so that destruction in reverse order
// ends the session after everything made in it.
int RunImage(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {{"output", 'o', true},
                                                       {"source", 's', true},
                                                       {"destination", 'd', true},
                                                       {"proof", 0, true},
                                                       {"gamut-warning", 0, true},
                                                       {"gamut-threshold", 0, true},
                                                       {"bits", 0, true},
                                                       {"compression", 0, true},
                                                       {"jobs", 'j', true},
                                                       {"pure-black", 0, false},
                                                       {"source-icc", 0, false},
                                                       {"format", 0, true},
                                                       {"quality", 0, true},
                                                       {"icc-version", 0, true},
                                                       {"no-profile", 0, false},
                                                       {"strict", 0, false},
                                                       {"memory-limit", 0, true},
                                                       {"background", 0, true},
                                                       {"held-out", 0, false},
                                                       {"ignore-embedded", 0, false},
                                                       {"embed-profile", 0, true},
                                                       {"png-compression", 0, true},
                                                       {"gamut-report", 0, false},
                                                       {"quiet", 'q', false},
                                                       {"report", 0, true},
                                                       {"paper-white", 0, false},
                                                       {"black-point-compensation", 0, false},
                                                       {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    if (line.Has("help")) {
        std::cout << kImageUsage;
        return 0;
    }
    LibrarySession session;
    // Used only when a CMYK ICC profile has to be fitted; the settings this command offers no
    // option for keep their defaults.
    printer::PrinterSettings printerFit;
    printerFit.heldOut = line.Has("held-out");
    printerFit.blackPointCompensation = line.Has("black-point-compensation");
    ProfileSource profiles(session, printerFit);
    const ImageRequest request = ParseRequest(line, profiles);

    // Set before the first route is made, because importing a profile can already produce notes.
    if (request.quiet) SetNotesShown(false);
    // An option of the library as a whole, so it is switched on before any transform is made.
    if (line.Has("pure-black")) CmsSetPureBlack(1);
    TransformSet shared;
    EdgeTables edges;
    // Made first, whether any picture takes it or not, so that the profiles are judged before
    // any picture is read.
    const PictureRoute route =
        request.sourcePrinter
            ? MakePrinterRoute(request,
                               PrinterEnd{request.source, {}, "printer " + *request.source},
                               profiles, shared, edges)
            : MakeRoute(request, DefaultSource(request, profiles), profiles, shared, edges);
    // The route's transforms are made: a printer's export may put the built-in display back in
    // the engine; a display seen with the paper is not the one the outputs name.
    const std::vector<std::uint8_t> profile =
        request.gamutReport ? std::vector<std::uint8_t>()
                            : OutputProfile(request, profiles, !request.paperWhite);

    if (request.outputKind == ImageRequest::Output::Folder) {
        std::error_code error;
        // A folder that exists already is no error. This comes after the profiles are judged, so
        // an unusable profile leaves no new folder behind.
        std::filesystem::create_directories(request.output, error);
        if (error)
            throw ToolError(request.output + ": the folder cannot be made: " + error.message());
    }
    const std::vector<PictureTask> tasks = PlanTasks(request);
    ThreadShares shares(request.threads);
    ProgressBar bar(tasks.size());
    OrderedReport report(tasks.size(), bar);
    // Given the default route's source name, which its warnings mention when a picture falls back
    // to it.
    PictureRoutes routes(route.source);
    // With several pictures there are as many lanes as threads; how many threads each picture then
    // gets is up to ThreadShares.
    const unsigned lanes = tasks.size() > 1 ? request.threads : 1;
    // The threads of the conversions, and two more for the codecs' reading ahead and writing
    // behind while they convert.
    WorkPool pool(request.threads + 1);
    RunState run{request, profiles, profile, route,  edges,     routes,
                 shares,  pool,     bar,     report, lanes == 1};
    // Sized in advance, one record for each task, so each lane writes to its own element without a
    // lock and the JSON follows the order of the inputs.
    std::vector<PictureRecord> records(tasks.size());
    const bool ok = RunSideBySide(pool, tasks.size(), lanes, request.strict, [&](std::size_t i) {
        PictureRecord& record = records[i];
        record.input = tasks[i].input == kStandardStream ? "standard input" : tasks[i].input;
        const auto started = std::chrono::steady_clock::now();
        // Called on success and in both handlers before the report, so failed pictures have their
        // time recorded too.
        const auto took = [&] {
            record.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        try {
            std::string said = ConvertOne(tasks[i], run, record);
            took();
            // The index lets the report put lines in the order of the inputs although pictures
            // finish in any order. The kind differs when the picture itself occupies standard
            // output.
            report.Done(i, std::move(said),
                        request.outputKind == ImageRequest::Output::Stream
                            ? OrderedReport::Kind::StreamResult
                            : OrderedReport::Kind::Result);
            return true;
        } catch (const ToolError& e) {
            took();
            record.error = e.what();
            report.Done(i, e.what(), OrderedReport::Kind::Error);
        } catch (const std::bad_alloc&) {
            // Running out of memory fails this picture like a ToolError would, and the result
            // below leaves it to RunSideBySide and --strict whether the others go on.
            took();
            record.error = tasks[i].input + ": not enough memory to convert it";
            report.Done(i, record.error, OrderedReport::Kind::Error);
        }
        return false;
    });
    // Written after the tasks have ended and even when some failed, so that their errors are on
    // record.
    if (request.report) {
        Json all = Json::array();
        for (const PictureRecord& p : records)
            all.push_back(RecordJson(p));
        const std::string text = all.dump(2) + "\n";
        if (*request.report == kStandardStream)
            std::cout << text << std::flush;
        else
            WriteFileBytes(
                *request.report,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // One failed picture is enough for a failure status, even if the others were written.
    return ok ? 0 : kExitFailure;
}

} // namespace kpf
