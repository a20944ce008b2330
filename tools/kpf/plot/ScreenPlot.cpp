/*
 * Pictures four halftone screens on one 860 by 760 page: a dial with a line at each screen's
 * angle, a legend with the figures, the four dot patterns laid over each other, and a row showing
 * each alone. ScreenPlot derives one shared scale from the lowest frequency, and Lattice turns a
 * spacing and an angle into a tiled SVG pattern and a square filled with it. The index i ties
 * together a screen's colour, its printed number and its pattern ids.
 */
#include "plot/ScreenPlot.h"

#include "base/TextFormat.h"
#include "plot/SvgWriter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kpf {
namespace {

constexpr const char* kColours[4] = {"#00a0d8", "#d0008a", "#c8a800", "#000000"};
constexpr double kPi = std::numbers::pi;

// Dots on a square lattice of `spacing` pixels turned by `angle` degrees (counter-clockwise on
// the page) about the centre of a square panel: one dot in a pattern tile, the tile repeated.
void Lattice(SvgWriter& svg, double left, double top, double size, double spacing, double angle,
             const char* colour, double opacity, const std::string& id) {
    const std::string s = SvgWriter::Number(spacing);
    // The shift moves a tile corner to the panel's centre, so the lattice turns about that point.
    // With y pointing down, SVG turns clockwise for positive angles, hence the minus sign.
    svg.Open("pattern", "id=\"" + id + "\" patternUnits=\"userSpaceOnUse\" width=\"" + s +
                            "\" height=\"" + s + "\" patternTransform=\"translate(" +
                            SvgWriter::Number(left + size / 2) + " " +
                            SvgWriter::Number(top + size / 2) + ") rotate(" +
                            SvgWriter::Number(-angle) + ")\"");
    // With a radius of 0.3 the dot spans 0.2 to 0.8 of the tile, so the tile's edges cut nothing
    // off.
    svg.Circle(spacing / 2, spacing / 2, spacing * 0.3,
               std::string("fill=\"") + colour + "\" fill-opacity=\"" + SvgWriter::Number(opacity) +
                   "\"");
    svg.Close("pattern");
    // The fill finds its pattern by id, so each call within a document needs a different one;
    // ScreenPlot uses overlay0 to overlay3 and screen0 to screen3.
    svg.Rect(left, top, size, size, "fill=\"url(#" + id + ")\" stroke=\"#555555\"");
}

std::string Describe(const CmsScreen& s) {
    // The two bytes are the degree sign in UTF-8, the encoding that SvgWriter declares.
    return Fixed(s.frequency, 3) + " lpi at " + Fixed(s.angle, 4) + "\xC2\xB0";
}

} // namespace

std::string ScreenPlot(const ScreenSet& set, int resolution, int frequency) {
    constexpr double kWidth = 860, kHeight = 760;
    SvgWriter svg(kWidth, kHeight);
    svg.Text(40, 34,
             "Screen set for " + std::to_string(resolution) + " dpi, " + std::to_string(frequency) +
                 " lpi requested",
             "font-size=\"17\" font-weight=\"bold\"");
    svg.Text(40, 54,
             "this set serves " + std::to_string(set.minFrequency) + " to " +
                 std::to_string(set.maxFrequency) + " lpi at " + std::to_string(resolution) +
                 " dpi",
             "fill=\"#444444\"");

    // The angles: each screen's rows as a line through the centre, 0 degrees to the right.
    const double cx = 230, cy = 270, radius = 160;
    svg.Circle(cx, cy, radius, "fill=\"none\" stroke=\"#cccccc\"");
    for (int degrees = 0; degrees < 360; degrees += 15) {
        const double a = degrees * kPi / 180;
        // Ticks are 12 pixels long at multiples of 45 degrees and 6 elsewhere.
        const double inner = degrees % 45 == 0 ? radius - 12 : radius - 6;
        svg.Line(cx + inner * std::cos(a), cy - inner * std::sin(a), cx + radius * std::cos(a),
                 cy - radius * std::sin(a), "stroke=\"#999999\"");
        // A line through the centre looks the same 180 degrees further on, so labels on the upper
        // half are enough to read it.
        if (degrees <= 180 && degrees % 45 == 0)
            svg.Text(cx + (radius + 16) * std::cos(a), cy - (radius + 16) * std::sin(a) + 4,
                     std::to_string(degrees) + "\xC2\xB0",
                     "text-anchor=\"middle\" fill=\"#666666\"");
    }
    for (int i = 0; i < 4; ++i) {
        const double a = set.screens[i].angle * kPi / 180;
        const double dx = radius * std::cos(a), dy = radius * std::sin(a);
        // Both ends lie on the circle: at 45 degrees dx and dy are about 113, which gives a line
        // from (117, 383) to (343, 157).
        svg.Line(cx - dx, cy + dy, cx + dx, cy - dy,
                 std::string("stroke=\"") + kColours[i] + "\" stroke-width=\"2.5\"");
        svg.Text(cx + 0.62 * dx + 6, cy - 0.62 * dy - 6, std::to_string(i + 1),
                 std::string("font-weight=\"bold\" font-size=\"14\" fill=\"") + kColours[i] + "\"");
    }
    for (int i = 0; i < 4; ++i) {
        const double y = 475 + 20.0 * i;
        svg.Line(60, y - 4, 90, y - 4,
                 std::string("stroke=\"") + kColours[i] + "\" stroke-width=\"2.5\"");
        svg.Text(100, y, "screen " + std::to_string(i + 1) + ": " + Describe(set.screens[i]),
                 "font-family=\"DejaVu Sans Mono, monospace\"");
    }

    // The lattices: the coarsest screen 20 pixels from line to line, finer ones finer.
    double lowest = set.screens[0].frequency;
    for (const CmsScreen& s : set.screens)
        lowest = std::min(lowest, s.frequency);
    // Written as a negation so that NaN is caught along with zero and negative values.
    if (!(lowest > 0)) lowest = 1;
    // Spacing is inversely proportional to frequency: with 60 lpi as the lowest, a 75 lpi screen
    // gets 20 * 60 / 75 = 16 pixels.
    auto spacing = [&](const CmsScreen& s) {
        return s.frequency > 0 ? 20.0 * lowest / s.frequency : 20.0;
    };
    const double overlay = 470, overlayTop = 80, overlaySize = 340;
    svg.Text(overlay, overlayTop - 10, "the four screens overlaid", "font-weight=\"bold\"");
    // Later squares are painted over earlier ones; the opacity of 0.55 lets the dots underneath
    // show through.
    for (int i = 0; i < 4; ++i)
        Lattice(svg, overlay, overlayTop, overlaySize, spacing(set.screens[i]),
                set.screens[i].angle, kColours[i], 0.55, "overlay" + std::to_string(i));
    const double small = 160, rowTop = 575;
    for (int i = 0; i < 4; ++i) {
        const double left = 40 + i * 200.0;
        Lattice(svg, left, rowTop, small, spacing(set.screens[i]), set.screens[i].angle,
                kColours[i], 1.0, "screen" + std::to_string(i));
        svg.Text(left, rowTop - 8, "screen " + std::to_string(i + 1), "font-weight=\"bold\"");
    }
    return svg.Finish();
}

} // namespace kpf
