// kpf image: whole pictures through display, printer and link transforms.
#include "base/CommandLine.h"
#include "base/Diagnostics.h"
#include "base/FileBytes.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "dezirir.h"
#include "format/ProfileDecoder.h"
#include "icc/IccImport.h"
#include "picture/Picture.h"
#include "picture/PictureConversion.h"
#include "picture/PictureFormats.h"
#include "picture/ReplacingOutput.h"
#include "session/LibrarySession.h"
#include "session/Transform.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace kpf {

const std::string_view kImageUsage =
    R"(usage: kpf image IN -o OUT [-s DISPLAY.kpf | --source-icc] [-d PROFILE.kpf] [--bits 8|16]
                 [-j N] [--proof PRINTER.kpf [--gamut-warning COLOUR]] [--pure-black]
                 [--compression none|lzw|deflate]

Converts a picture through the library's transforms. The source is the display of -s (default:
the built-in display: sRGB primaries, D65 white, pure 2.2 power curve), or with --source-icc the ICC profile embedded in IN, imported as
"kpf icc import" does; it takes the picture's RGB to XYZ. An embedded profile is otherwise only
reported. The destination -d is
  a printer profile: XYZ to CMYK, written as a separated CMYK TIFF;
  a display profile: XYZ to that display's RGB, written as PNG or TIFF;
  a link profile: RGB to RGB through the link alone (no -s then).
Without -d the destination is the built-in display. With --proof the picture goes through the
printer and back (RGB, XYZ, CMYK, XYZ, display RGB), a soft proof of the print on the display -d
(default: the built-in one); --gamut-warning paints the pixels the printer clips.

IN is a PNG (8 or 16 bits, grey or RGB, with or without alpha, palettes expanded), a TIFF
(strips or tiles, contiguous or separate planes, 8 or 16 bits, grey or RGB, with or without
alpha) or an 8-bit JPEG. OUT ends in .png or .tif/.tiff; it is written beside itself and
renamed into place when complete. Alpha is copied unchanged. Samples go in as v / max and come
out as round(v x max) of the output depth.

  -o, --output OUT          the picture to write
  -s, --source FILE         source display profile
      --source-icc          the source is IN's embedded ICC display profile (matrix/TRC)
  -d, --destination FILE    printer, display or link profile (its kind from its header)
      --proof FILE          soft proof of this printer profile on the destination display
      --gamut-warning COL   with --proof: paint clipped pixels COL (#RRGGBB or a colour name)
      --bits N              8 or 16 bits per output sample (default: those of IN)
      --compression C       TIFF compression: none (default), lzw or deflate
  -j, --jobs N              conversion threads (default: one per processor)
      --pure-black          switch the library's pure-black option on first
)";

namespace {

enum class Destination { Display, Printer, Link, Proof };

struct ImageRequest {
    std::string input;
    std::string output;
    std::optional<std::string> source;
    bool sourceIcc = false;
    std::optional<std::string> destination;
    std::optional<std::string> proof;
    Destination kind = Destination::Display;
    std::optional<std::array<std::uint8_t, 3>> warning;
    std::optional<int> bits;
    const PictureFormat* format = nullptr;
    PictureCompression compression = PictureCompression::None;
    unsigned threads = 1;
};

unsigned ProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::array<std::uint8_t, 3>> ParseColour(const std::string& text) {
    static const std::pair<std::string_view, std::array<std::uint8_t, 3>> kNames[] = {
        {"red", {255, 0, 0}},     {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},
        {"cyan", {0, 255, 255}},  {"magenta", {255, 0, 255}}, {"yellow", {255, 255, 0}},
        {"black", {0, 0, 0}},     {"white", {255, 255, 255}}, {"grey", {128, 128, 128}},
        {"gray", {128, 128, 128}}};
    const std::string name = Lower(text);
    for (const auto& [known, rgb] : kNames)
        if (name == known) return rgb;
    const std::string_view hex = std::string_view(name).substr(name.starts_with('#') ? 1 : 0);
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i)
        rgb[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return rgb;
}

std::optional<ProfileKind> KindInHeader(const std::string& path) {
    const std::optional<ProfileReport> report = PeekProfile(path);
    return report ? report->kind : std::nullopt;
}

ImageRequest ParseRequest(const CommandLine& line) {
    ImageRequest r;
    if (line.Operands().size() != 1)
        throw ToolError("expected one input picture (see kpf help image)", kExitUsage);
    r.input = line.Operands()[0];
    const auto output = line.Value("output");
    if (!output) throw ToolError("-o OUT is required", kExitUsage);
    r.output = *output;
    r.format = FormatForOutput(r.output);
    if (r.format == nullptr)
        throw ToolError(r.output + ": the output must end in " + OutputExtensions(), kExitUsage);
    r.source = line.Value("source");
    r.destination = line.Value("destination");
    r.proof = line.Value("proof");
    if (r.destination) {
        const std::optional<ProfileKind> kind = KindInHeader(*r.destination);
        if (!kind) throw ToolError(*r.destination + ": not a profile file (no kind in its header)");
        r.kind = *kind == ProfileKind::Printer ? Destination::Printer
                 : *kind == ProfileKind::Link  ? Destination::Link
                                               : Destination::Display;
    }
    if (r.proof) {
        if (r.kind != Destination::Display)
            throw ToolError("--proof shows the print on a display: -d must then be a display "
                            "profile",
                            kExitUsage);
        r.kind = Destination::Proof;
    }
    r.sourceIcc = line.Has("source-icc");
    if (r.sourceIcc && r.source)
        throw ToolError("choose one source: -s or --source-icc", kExitUsage);
    if (r.kind == Destination::Link && (r.source || r.sourceIcc))
        throw ToolError("a link converts RGB to RGB by itself: no source goes with it", kExitUsage);
    if (r.kind == Destination::Printer && !r.format->holds.cmyk)
        throw ToolError(
            r.output + ": printer separations are written as " +
                FormatNames(
                    [](const PictureFormat& f) { return f.create != nullptr && f.holds.cmyk; },
                    true),
            kExitUsage);
    if (const auto warning = line.Value("gamut-warning")) {
        if (r.kind != Destination::Proof)
            throw ToolError("--gamut-warning goes with --proof", kExitUsage);
        r.warning = ParseColour(*warning);
        if (!r.warning)
            throw ToolError("--gamut-warning takes #RRGGBB or a colour name, not \"" + *warning +
                                "\"",
                            kExitUsage);
    }
    if (const auto bits = line.Value("bits")) {
        const long b = ParseInteger(*bits, 8, 16, "--bits");
        if (b != 8 && b != 16) throw ToolError("--bits must be 8 or 16", kExitUsage);
        r.bits = static_cast<int>(b);
    }
    if (const auto compression = line.Value("compression")) {
        if (*compression == "lzw")
            r.compression = PictureCompression::Lzw;
        else if (*compression == "deflate")
            r.compression = PictureCompression::Deflate;
        else if (*compression != "none")
            throw ToolError("--compression takes none, lzw or deflate", kExitUsage);
        if (!r.format->compresses)
            throw ToolError("--compression applies to " + FormatNames([](const PictureFormat& f) {
                                return f.compresses;
                            }) + " output",
                            kExitUsage);
    }
    r.threads = ProcessorCount();
    if (const auto jobs = line.Value("jobs"))
        r.threads = static_cast<unsigned>(ParseInteger(*jobs, 1, 1024, "--jobs"));
    return r;
}

// Transforms of the plan, in the order they were made; deleted before the session ends.
class TransformSet {
public:
    std::int32_t Make(ProfileKind kind) {
        transforms_.push_back(std::make_unique<Transform>(kind));
        return transforms_.back()->handle();
    }

private:
    std::vector<std::unique_ptr<Transform>> transforms_;
};

// A display transform of the profile at `path`, or of the built-in display.
std::int32_t MakeDisplay(LibrarySession& session, TransformSet& set,
                         const std::optional<std::string>& path) {
    if (path)
        session.LoadOrThrow(ProfileKind::Display, *path);
    else if (CmsLoadProfile(CMS_KIND_DISPLAY, nullptr) != CMS_OK)
        throw ToolError("the library cannot restore its built-in display");
    return set.Make(ProfileKind::Display);
}

// One conversion of a probe colour, to learn whether the transform converts at all.
ColorRecord Probe(std::int32_t handle, std::int32_t direction, const ColorRecord& in) {
    const double unwritten = std::nan("");
    ColorRecord out{unwritten, unwritten, unwritten, unwritten};
    if (CmsConvertColors(handle, direction, 1, &in, &out) == 0) out.c0 = unwritten;
    return out;
}

// A display transform of the ICC display profile embedded in the picture.
std::int32_t MakeIccDisplay(const ImageRequest& r, const PictureReader& reader, TransformSet& set) {
    if (reader.embeddedIcc().empty())
        throw ToolError(r.input + ": --source-icc: the picture carries no ICC profile");
    DisplaySettings imported{};
    try {
        imported = ImportIccDisplay(reader.embeddedIcc(), r.input);
    } catch (const ToolError& e) {
        throw ToolError(r.input +
                        ": --source-icc: its ICC profile cannot be a display: " + e.what());
    }
    if (CmsSetDisplaySettings(&imported) != CMS_OK)
        throw ToolError(r.input + ": the library refuses the display of its ICC profile");
    return set.Make(ProfileKind::Display);
}

// The route of every pixel, for the picture engine: the transforms made here, each probed for
// what the route needs of it.
DzpRoute MakeRoute(const ImageRequest& r, const PictureReader& reader, LibrarySession& session,
                   TransformSet& set) {
    DzpRoute route{};
    if (r.kind == Destination::Link) {
        session.LoadOrThrow(ProfileKind::Link, *r.destination);
        const std::int32_t link = set.Make(ProfileKind::Link);
        if (std::isnan(Probe(link, CMS_DIRECTION_TO_XYZ, ColorRecord{1, 1, 1, 0}).c0))
            throw ToolError(*r.destination + ": the link converts nothing (no corner cube)");
        route.kind = DZP_ROUTE_LINK;
        route.destination = link;
        return route;
    }
    route.source =
        r.sourceIcc ? MakeIccDisplay(r, reader, set) : MakeDisplay(session, set, r.source);
    if (r.kind == Destination::Display) {
        route.kind = DZP_ROUTE_DISPLAY;
        route.destination = MakeDisplay(session, set, r.destination);
        return route;
    }
    const std::string& printerPath = r.kind == Destination::Printer ? *r.destination : *r.proof;
    session.LoadOrThrow(ProfileKind::Printer, printerPath);
    const std::int32_t printer = set.Make(ProfileKind::Printer);
    if (std::isnan(Probe(printer, CMS_DIRECTION_TO_DEVICE, ColorRecord{0.5, 0.5, 0.5, 0}).c0))
        throw ToolError(printerPath + ": the printer model separates nothing");
    if (r.kind == Destination::Printer) {
        route.kind = DZP_ROUTE_PRINTER;
        route.destination = printer;
        return route;
    }
    // The paper (no ink) converts to black only when the printer has no corner table.
    const ColorRecord paper = Probe(printer, CMS_DIRECTION_TO_XYZ, ColorRecord{0, 0, 0, 0});
    if (!(paper.c1 > 0.0))
        throw ToolError(printerPath + ": the printer has no corner table (tag 0x100F): "
                                      "printer values convert to nothing that could be shown");
    route.kind = DZP_ROUTE_PROOF;
    route.printer = printer;
    route.destination = MakeDisplay(session, set, r.destination);
    if (r.warning) {
        // The printer clips where its intermediate RGB cube, the built-in display's, does.
        route.gamutCheck = MakeDisplay(session, set, std::nullopt);
        for (std::size_t c = 0; c < 3; ++c)
            route.warning[c] = (*r.warning)[c] / 255.0;
    }
    return route;
}

std::string DisplayName(const std::optional<std::string>& path) {
    return path ? "display " + *path : "the built-in display";
}

std::string SourceName(const ImageRequest& r) {
    return r.sourceIcc ? "the ICC profile of " + r.input : DisplayName(r.source);
}

std::string Route(const ImageRequest& r) {
    switch (r.kind) {
    case Destination::Link:
        return "link " + *r.destination;
    case Destination::Printer:
        return SourceName(r) + " to printer " + *r.destination;
    case Destination::Proof:
        return SourceName(r) + " through printer " + *r.proof + " to " +
               DisplayName(r.destination) + " (soft proof)";
    default:
        return SourceName(r) + " to " + DisplayName(r.destination);
    }
}

// A bar on standard error, redrawn when the percentage changes; only for a terminal and a
// picture large enough to take a while.
class ProgressBar {
public:
    ProgressBar(std::uint32_t height, std::uint64_t pixels)
        : height_(height), shown_(isatty(STDERR_FILENO) == 1 && pixels > kMinPixels) {}
    ~ProgressBar() {
        if (shown_ && percent_ >= 0) std::cerr << "\r\033[K" << std::flush;
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(std::uint32_t rows) {
        if (!shown_) return;
        const int percent = static_cast<int>(std::uint64_t{rows} * 100 / height_);
        if (percent == percent_) return;
        percent_ = percent;
        const int filled = percent * kWidth / 100;
        std::cerr << '\r';
        Diagnostic() << '[' << std::string(static_cast<std::size_t>(filled), '#')
                     << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] "
                     << percent << '%' << std::flush;
    }

private:
    static constexpr std::uint64_t kMinPixels = 4'000'000;
    static constexpr int kWidth = 40;
    std::uint32_t height_;
    bool shown_;
    int percent_ = -1;
};

} // namespace

int RunImage(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {
        {"output", 'o', true},    {"source", 's', true},      {"destination", 'd', true},
        {"proof", 0, true},       {"gamut-warning", 0, true}, {"bits", 0, true},
        {"compression", 0, true}, {"jobs", 'j', true},        {"pure-black", 0, false},
        {"source-icc", 0, false}, {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    if (line.Has("help")) {
        std::cout << kImageUsage;
        return 0;
    }
    const ImageRequest request = ParseRequest(line);
    const std::unique_ptr<PictureReader> reader = OpenPicture(request.input);
    const PictureLayout& input = reader->layout();
    if (!reader->embeddedIcc().empty() && !request.sourceIcc) {
        std::string what = DescribeIccProfile(reader->embeddedIcc());
        if (!what.starts_with("an ")) what = "an " + what;
        Note(request.input + " carries " + what + " (" +
             std::to_string(reader->embeddedIcc().size()) +
             " bytes); it is not used: the source is " +
             (request.kind == Destination::Link
                  ? "the link's RGB"
                  : DisplayName(request.source) + " (--source-icc would use it)"));
    }

    PictureLayout output = input;
    output.colours = request.kind == Destination::Printer ? 4 : 3;
    output.bits = request.bits.value_or(input.bits);
    output.format = request.format;
    if (!FormatHolds(output))
        throw ToolError(request.output + ": " + DescribeLayout(output) + " cannot be written");

    LibrarySession session;
    if (line.Has("pure-black")) CmsSetPureBlack(1);
    TransformSet transforms;
    const DzpRoute route = MakeRoute(request, *reader, session, transforms);

    ReplacingOutput file(request.output);
    ConversionResult result;
    {
        const std::unique_ptr<PictureWriter> writer =
            CreatePictureWriter(file.path(), request.output, output, request.compression);
        const std::uint64_t pixels = std::uint64_t{input.width} * input.height;
        ProgressBar bar(input.height, pixels);
        result = ConvertPicture(*reader, *writer, output, route, request.threads,
                                [&](std::uint32_t rows) {
                                    bar.Update(rows);
                                    file.StartWriteback();
                                });
        writer->Finish();
    }
    file.Commit();

    std::cout << request.output << ": " << output.width << 'x' << output.height << ", "
              << DescribeLayout(output) << ", from " << request.input << " ("
              << DescribeLayout(input) << "): " << Route(request) << "; " << request.threads
              << (request.threads == 1 ? " thread" : " threads") << '\n';
    if (request.warning) {
        const std::uint64_t pixels = std::uint64_t{input.width} * input.height;
        std::cout << result.clippedPixels << " of " << pixels << " pixels ("
                  << Fixed(100.0 * static_cast<double>(result.clippedPixels) /
                               static_cast<double>(pixels),
                           1)
                  << "%) lie outside the printer's gamut, painted "
                  << PackedRgb(std::uint32_t{(*request.warning)[0]} |
                               std::uint32_t{(*request.warning)[1]} << 8 |
                               std::uint32_t{(*request.warning)[2]} << 16)
                  << '\n';
    }
    return 0;
}

} // namespace kpf
