// kpf plot: pictures of what a profile holds, as dependency-free SVG.
#include "base/CommandLine.h"
#include "base/FileBytes.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "commands/PrinterPicture.h"
#include "commands/ProfileFiles.h"
#include "dezirir.h"
#include "format/ProfileDecoder.h"
#include "plot/ChromaticityPlot.h"
#include "plot/CurvePlot.h"
#include "plot/ScreenPlot.h"
#include "plot/SvgWriter.h"
#include "session/LibrarySession.h"
#include "session/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

namespace kpf {

const std::string_view kPlotUsage =
    R"(usage: kpf plot [--kind KIND] FILE [-o OUT.svg]
       kpf plot --screens RESOLUTION FREQUENCY [-o OUT.svg]

Draws what the library reads from a profile, as SVG:
  display  the primaries and white on the CIE 1931 xy chromaticity diagram, with the spectral
           locus and the triangle of the built-in display (the sRGB primaries)
  printer  the separation curves (cyan, magenta, yellow, under-colour removal, black
           generation, output), how the grey axis separates into C, M, Y and K (every 8-bit
           grey, with the total ink and the L* printed), and the gamut at L* 25, 50 and 75
           against the built-in display's
  link     the eight corners of the link's cube and two ramps, before and after the link
With --screens, the halftone screen set the library gives for a device resolution (dpi) and a
requested screen frequency (lpi): the four screens' angles and their dot lattices.

  -o, --output OUT.svg   write there (default: standard output)
  -k, --kind KIND        load FILE as KIND (default: the kind its header names)
      --screens          draw a screen set instead of a profile
)";

namespace {

// Prefilled into buffers before a conversion, so that whatever the library leaves alone can be
// told from a real result. NaN compares unequal even to itself, so the check has to be std::isnan
// and not ==.
constexpr double kUnwritten = std::numeric_limits<double>::quiet_NaN();

// Joins the two text fields of the display settings into one caption, with a dash only when both
// hold something. Each field is a fixed array of kTextSize bytes, so its length is found by
// walking back over the zero bytes at the end; zeros between other bytes are kept and passed to
// EscapeBytes.
std::string FileText(const DisplaySettings& d) {
    auto text = [](const std::uint8_t* bytes) {
        std::size_t used = kTextSize;
        while (used > 0 && bytes[used - 1] == 0)
            --used;
        return EscapeBytes(std::span(bytes, used));
    };
    const std::string first = text(d.text1), second = text(d.text2);
    if (first.empty() || second.empty()) return first + second;
    return first + " \xE2\x80\x94 " + second;
}

std::string DisplayPlot(LibrarySession& session, const std::string& path) {
    session.LoadOrThrow(ProfileKind::Display, path);
    DisplaySettings d{};
    if (CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &d) != 1)
        throw ToolError("the library does not report its display settings");
    return ChromaticityPlot(d, path, FileText(d));
}

// The output curve is not reported by the library; the file's own tag gives it.
std::array<std::uint8_t, 256> OutputCurve(const std::string& path) {
    // Starts as the identity curve, entry i holding i, and stays so when the file cannot be
    // decoded or has no usable tag. The caller is not told which of these it got.
    std::array<std::uint8_t, 256> curve{};
    for (std::size_t i = 0; i < curve.size(); ++i)
        curve[i] = static_cast<std::uint8_t>(i);
    const std::optional<ProfileReport> report = PeekProfile(path);
    if (!report) return curve;
    for (const TagReport& t : report->tags) {
        // A tag with decoding problems is passed over, and the size test below takes only a list
        // as long as the curve, so a short list never replaces part of it. If several tags
        // qualify, the last one wins.
        if (t.entry.tag != kTagOutputCurve || !t.problems.empty()) continue;
        for (const Field& f : t.fields)
            if (f.key == "entries" && f.json.is_array() && f.json.size() == curve.size())
                for (std::size_t i = 0; i < curve.size(); ++i)
                    curve[i] = f.json[i].get<std::uint8_t>();
    }
    return curve;
}

// The Transform is told a kind and no path, so the load has to come first. Without separation
// tables, or without a way back to XYZ, the picture is still drawn with those parts left out; a
// printer that converts no grey is an error.
std::string PrinterPlot(LibrarySession& session, const std::string& path) {
    session.LoadOrThrow(ProfileKind::Printer, path);
    const Transform printer(ProfileKind::Printer);
    const std::int32_t handle = printer.handle();

    // Asked twice with different fillings: a buffer that comes back unchanged both times was
    // not written, so the stage is no separation table.
    std::vector<std::uint8_t> first(5 * 256, 0x5A), second(5 * 256, 0xA5);
    CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &handle, first.data());
    CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &handle, second.data());
    std::optional<SeparationTables> tables;
    // The comparison alone decides, whatever CmsQuery returned. A single byte left unwritten would
    // be 0x5A in one buffer and 0xA5 in the other, so tables that are only partly filled are
    // refused too.
    if (first == second) {
        tables.emplace();
        for (std::size_t t = 0; t < 5; ++t)
            std::copy_n(first.begin() + static_cast<std::ptrdiff_t>(t * 256), 256,
                        (*tables)[t].begin());
        (*tables)[5] = OutputCurve(path);
    }

    // The grey axis: every 8-bit grey of the built-in display (sRGB primaries, D65, a 2.2 power
    // curve), to XYZ, on to printer values as they are, and back to the colour they print.
    constexpr std::size_t kSteps = 256;
    std::vector<ColorRecord> greys(kSteps), xyz(kSteps),
        inks(kSteps, ColorRecord{kUnwritten, kUnwritten, kUnwritten, kUnwritten}),
        printed(kSteps, ColorRecord{kUnwritten, kUnwritten, kUnwritten, kUnwritten});
    for (std::size_t i = 0; i < kSteps; ++i) {
        const double t = static_cast<double>(i) / (kSteps - 1);
        greys[i] = {t, t, t, 0};
    }
    const Transform display(ProfileKind::Display);
    // Each call reads what the one before it wrote, so the order is fixed. The return values are
    // not checked: a call that writes nothing leaves NaN in inks or printed, which the loop below
    // looks for.
    CmsConvertColors(display.handle(), CMS_DIRECTION_TO_XYZ, kSteps, greys.data(), xyz.data());
    CmsConvertColors(handle, CMS_DIRECTION_TO_DEVICE, kSteps, xyz.data(), inks.data());
    CmsConvertColors(handle, CMS_DIRECTION_TO_XYZ, kSteps, inks.data(), printed.data());
    std::vector<GreyStep> axis;
    for (std::size_t i = 0; i < kSteps; ++i) {
        if (std::isnan(inks[i].c0)) throw ToolError(path + ": the printer converts no grey");
        const double lightness = std::isnan(printed[i].c0)
                                     ? kUnwritten
                                     : LibraryLab(printed[i].c0, printed[i].c1, printed[i].c2).x();
        axis.push_back({greys[i].c0, {inks[i].c0, inks[i].c1, inks[i].c2, inks[i].c3}, lightness});
    }
    // The gamut needs both directions; a printer with no stage back to XYZ shows none.
    std::vector<GamutSlice> slices;
    // One grey near the middle, step 128, stands for the whole direction: if it came back as a
    // number, the printer is taken to have a stage to XYZ.
    if (!std::isnan(printed[kSteps / 2].c0)) slices = PrinterGamutSlices(handle);
    return CurvePlot(tables, axis, slices, path,
                     tables ? "separation table stage" : "lookup cube stage");
}

// Puts 104 colours (8 corners, 48 greys, 48 hues) through the link in one call, then draws each
// input with its output. A colour has the same index in both in and out, and the drawing code
// finds the ramps at 8 and 56, so it depends on the order in which they are pushed here.
std::string LinkPlot(LibrarySession& session, const std::string& path) {
    session.LoadOrThrow(ProfileKind::Link, path);
    const Transform link(ProfileKind::Link);
    // The corners, then a grey ramp, then a ramp around the hue circle.
    std::vector<ColorRecord> in;
    // Bit 0 of i is red, bit 1 green and bit 2 blue: 3 gives (1, 1, 0), which is "yellow" at the
    // same index of kNames.
    for (int i = 0; i < 8; ++i)
        in.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1), 0});
    constexpr int kRamp = 48;
    for (int i = 0; i < kRamp; ++i) {
        const double t = i / double(kRamp - 1);
        in.push_back({t, t, t, 0});
    }
    for (int i = 0; i < kRamp; ++i) {
        // Unlike the grey ramp this divides by kRamp, not kRamp - 1, because h = 6 would be red
        // again. So h ends at 5.875; its whole part picks one of the six rows and f is the
        // position along it. Step 12 gives h = 1.5 and f = 0.5, hence (0.5, 1, 0), between yellow
        // and green.
        const double h = 6.0 * i / kRamp;
        const double f = h - std::floor(h);
        const double rgb[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                                  {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
        const auto& c = rgb[static_cast<int>(h) % 6];
        in.push_back({c[0], c[1], c[2], 0});
    }
    std::vector<ColorRecord> out(in.size());
    // For a link, the result of this direction is drawn as RGB below, not treated as XYZ.
    if (CmsConvertColors(link.handle(), CMS_DIRECTION_TO_XYZ, static_cast<std::int32_t>(in.size()),
                         in.data(), out.data()) != 1)
        throw ToolError(path + ": the link converts nothing (it has no corner cube)");

    SvgWriter svg(760, 560);
    svg.Text(40, 34, path, "font-size=\"17\" font-weight=\"bold\"");
    svg.Text(40, 54, "link: each colour before (left) and after (right)", "fill=\"#444444\"");
    static const char* const kNames[8] = {"black", "red",     "green", "yellow",
                                          "blue",  "magenta", "cyan",  "white"};
    for (int i = 0; i < 8; ++i) {
        // Four pairs to a row: i = 6 lands in column 2 of the second row, at x = 400, y = 200. A
        // pair takes 144 of the 180 units between columns.
        const double x = 40 + (i % 4) * 180.0, y = 80 + (i / 4) * 120.0;
        const std::string before = RgbColour(in[i].c0, in[i].c1, in[i].c2);
        const std::string after = RgbColour(out[i].c0, out[i].c1, out[i].c2);
        svg.Rect(x, y, 70, 70, "fill=\"" + before + "\" stroke=\"#555555\"");
        svg.Rect(x + 74, y, 70, 70, "fill=\"" + after + "\" stroke=\"#555555\"");
        svg.Text(x, y + 88, std::string(kNames[i]) + "  " + before + " \xE2\x86\x92 " + after,
                 "font-size=\"11\"");
    }
    auto strip = [&](double y, std::size_t first, const char* label) {
        const double step = 680.0 / kRamp;
        svg.Text(40, y - 8, label, "font-weight=\"bold\"");
        for (int i = 0; i < kRamp; ++i) {
            const ColorRecord& a = in[first + static_cast<std::size_t>(i)];
            const ColorRecord& b = out[first + static_cast<std::size_t>(i)];
            const std::string ca = RgbColour(a.c0, a.c1, a.c2), cb = RgbColour(b.c0, b.c1, b.c2);
            // The extra 0.5 makes neighbouring bars overlap, so that no thin line of background
            // shows between them.
            svg.Rect(40 + i * step, y, step + 0.5, 30, "fill=\"" + ca + "\"");
            svg.Rect(40 + i * step, y + 32, step + 0.5, 30, "fill=\"" + cb + "\"");
        }
    };
    strip(350, 8, "grey ramp: before, after");
    strip(460, 8 + kRamp, "hue ramp: before, after");
    return svg.Finish();
}

} // namespace

int RunPlot(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {
        {"output", 'o', true}, {"kind", 'k', true}, {"screens", 0, false}, {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    if (line.Has("help")) {
        std::cout << kPlotUsage;
        return 0;
    }
    const std::vector<std::string>& operands = line.Operands();
    // Made after the help exit, so printing the usage needs no session, and before either branch,
    // since both query the library.
    LibrarySession session;
    std::string svg;
    if (line.Has("screens")) {
        if (operands.size() != 2)
            throw ToolError("--screens takes RESOLUTION and FREQUENCY", kExitUsage);
        const auto resolution =
            static_cast<std::int32_t>(ParseInteger(operands[0], 1, 1000000, "the resolution"));
        const auto frequency =
            static_cast<std::int32_t>(ParseInteger(operands[1], 1, 1000000, "the frequency"));
        const ScreenRequest request{resolution, frequency};
        ScreenSet set{};
        if (CmsQuery(CMS_QUERY_SCREEN_SET, &request, &set) != 1)
            throw ToolError("the library has no screen set for " + std::to_string(resolution) +
                            " dpi at " + std::to_string(frequency) + " lpi");
        svg = ScreenPlot(set, resolution, frequency);
    } else {
        if (operands.size() != 1) throw ToolError("expected one FILE", kExitUsage);
        const std::string& path = operands[0];
        RefuseForeignProfile(path);
        std::optional<ProfileKind> kind;
        // A kind given by the user decides alone; the header is decoded here only when the option
        // is absent.
        if (const auto given = line.Value("kind")) {
            kind = KindFromName(*given);
            if (!kind) throw ToolError("--kind takes display, printer or link", kExitUsage);
        } else {
            const FileContents contents = ReadFileBytes(path, kMaxProfileLength);
            // A file longer than kMaxProfileLength is not decoded. Its kind stays empty, so it
            // ends in the same error as a header that names none.
            if (!contents.tooLarge) kind = DecodeProfile(contents.bytes).kind;
            if (!kind)
                throw ToolError(path + ": the header names no kind of profile (give --kind)");
        }
        switch (*kind) {
        case ProfileKind::Display:
            svg = DisplayPlot(session, path);
            break;
        case ProfileKind::Printer:
            svg = PrinterPlot(session, path);
            break;
        case ProfileKind::Link:
            svg = LinkPlot(session, path);
            break;
        }
    }
    // The whole picture exists before the output is touched, so an error further up leaves an
    // earlier file as it was. A lone "-" means standard output.
    if (const auto output = line.Value("output"); output && *output != "-") {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
        WriteFileBytes(*output, bytes);
    } else {
        std::cout << svg;
    }
    return 0;
}

} // namespace kpf
