/*
 * Draws an SVG page with the separation tables on the upper left, the inks along the grey axis on
 * the upper right and, when slices are given, up to three gamut slices below. CurvePlot sets the
 * page size, then fills one SvgWriter from top to bottom. Panel, Curve and Legend share the fixed
 * positions of the upper row, and Slices places its points through SlicePoint. SVG paints later
 * elements over earlier ones, so the order of the calls decides what stays visible.
 */
#include "plot/CurvePlot.h"

#include "base/TextFormat.h"
#include "plot/SvgWriter.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace kpf {
namespace {

constexpr double kPanel = 400.0;
constexpr double kTop = 100.0;
constexpr double kLeftPanel = 70.0;
constexpr double kRightPanel = kLeftPanel + kPanel + 90.0;

// The strings are borrowed, here from literals. dash is either empty or a complete attribute,
// because it is pasted as it stands into an element's attributes.
struct Series {
    const char* name;
    const char* colour;
    const char* dash;
};

// The order must match that of the separation tables, since CurvePlot picks the style by table
// index. The legend splits the list into two columns of three.
constexpr Series kTableSeries[6] = {
    {"cyan", "#00a0d8", ""},
    {"magenta", "#d0008a", ""},
    {"yellow", "#c8a800", ""},
    {"under-colour removal", "#888888", "stroke-dasharray=\"7 4\""},
    {"black generation", "#000000", ""},
    {"output", "#7030a0", "stroke-dasharray=\"2 3\""},
};

// The first four follow the order of GreyStep's inks; the last two are derived values, scaled to
// share the 0 to 1 axis.
constexpr Series kInkSeries[6] = {
    {"cyan", "#00a0d8", ""},
    {"magenta", "#d0008a", ""},
    {"yellow", "#c8a800", ""},
    {"black", "#000000", ""},
    {"total ink \xC3\xB7 400 %", "#7030a0", "stroke-dasharray=\"7 4\""},
    {"printed L* \xC3\xB7 100", "#888888", "stroke-dasharray=\"2 3\""},
};

// The gamut panels: a* and b* from -kGamutReach to kGamutReach.
constexpr double kSlicePanel = 280.0;
// Spreads three slices over the width of the two upper panels: (560 + 400 - 70 - 840) / 2 = 25
// between neighbours.
constexpr double kSliceGap = (kRightPanel + kPanel - kLeftPanel - 3 * kSlicePanel) / 2;
constexpr double kSliceTop = kTop + kPanel + 175.0;

// A square panel with a frame, a grid at quarters and axis labels.
void Panel(SvgWriter& svg, double left, const std::string& heading, const std::string& xLabel,
           const std::string& yLabel, const char* const ticks[5]) {
    svg.Text(left, kTop - 14, heading, "font-size=\"14\" font-weight=\"bold\"");
    for (int i = 0; i <= 4; ++i) {
        // The same labels serve both axes. SVG's y grows downwards, so the vertical ones count up
        // from the bottom edge: i = 1 is 100 to the right of the left edge and 100 above the
        // bottom.
        const double at = kPanel * i / 4;
        svg.Line(left + at, kTop, left + at, kTop + kPanel, "stroke=\"#e0e0e0\"");
        svg.Line(left, kTop + at, left + kPanel, kTop + at, "stroke=\"#e0e0e0\"");
        svg.Text(left + at, kTop + kPanel + 16, ticks[i], "text-anchor=\"middle\"");
        svg.Text(left - 6, kTop + kPanel - at + 4, ticks[i], "text-anchor=\"end\"");
    }
    svg.Rect(left, kTop, kPanel, kPanel, "fill=\"none\" stroke=\"#555555\"");
    svg.Text(left + kPanel / 2, kTop + kPanel + 36, xLabel, "text-anchor=\"middle\"");
    // The rotation is given the text's own anchor as its centre; without one it would turn about
    // the page origin and carry the label away from the panel.
    svg.Text(left - 40, kTop + kPanel / 2, yLabel,
             "text-anchor=\"middle\" transform=\"rotate(-90 " + SvgWriter::Number(left - 40) + " " +
                 SvgWriter::Number(kTop + kPanel / 2) + ")\"");
}

// Rows are 18 apart. The text baseline sits 4 below the sample line, so that the line meets the
// middle of the letters.
void Legend(SvgWriter& svg, double left, double top, const Series* series, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const double y = top + 18.0 * static_cast<double>(i);
        svg.Line(left, y, left + 28, y,
                 std::string("stroke=\"") + series[i].colour + "\" stroke-width=\"2.5\" " +
                     series[i].dash);
        svg.Text(left + 36, y + 4, series[i].name);
    }
}

// Maps the unit square onto a panel with y flipped: in the left panel (0.5, 0.25) lands at x = 70
// + 200 = 270, y = 500 - 100 = 400. Values outside 0 to 1 are not clamped and fall outside the
// frame.
void Curve(SvgWriter& svg, double left, const std::vector<Point>& values, const Series& s) {
    std::vector<Point> pixels;
    for (const auto& [x, y] : values)
        pixels.push_back({left + x * kPanel, kTop + kPanel - y * kPanel});
    svg.Polyline(pixels, std::string("fill=\"none\" stroke=\"") + s.colour +
                             "\" stroke-width=\"2\" stroke-linejoin=\"round\" " + s.dash);
}

// The neutral point (0, 0) is the panel's centre, with +a* to the right and +b* upwards. An a* of
// kGamutReach falls on the right edge.
Point SlicePoint(double left, double a, double b) {
    const double scale = kSlicePanel / (2 * kGamutReach);
    return {left + kSlicePanel / 2 + a * scale, kSliceTop + kSlicePanel / 2 - b * scale};
}

// Takes the chroma values as evenly spaced in hue, starting at +a* and turning towards +b*: of 360
// values, number 90 lies on the +b* axis. The first point is not repeated, as a polygon closes
// itself.
std::vector<Point> Outline(double left, const std::vector<double>& chroma) {
    std::vector<Point> points;
    for (std::size_t i = 0; i < chroma.size(); ++i) {
        const double h =
            2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(chroma.size());
        points.push_back(SlicePoint(left, chroma[i] * std::cos(h), chroma[i] * std::sin(h)));
    }
    return points;
}

// Each slice: the display's area hatched, the cells the press prints over it in the colours it
// prints them, the display's outline on top; what stays hatched, the press cannot print.
void Slices(SvgWriter& svg, const std::vector<GamutSlice>& slices) {
    svg.Text(kLeftPanel, kSliceTop - 44,
             "Gamut against the built-in display, a*b* at three lightnesses",
             "font-size=\"14\" font-weight=\"bold\"");
    svg.Open("defs");
    // The hatch is a 6 by 6 tile with one line, turned by 45 degrees. Both the slices and the key
    // below refer to it by the id "beyond", so a change of name must reach them too.
    svg.Open("pattern", "id=\"beyond\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                        "patternTransform=\"rotate(45)\"");
    svg.Rect(0, 0, 6, 6, "fill=\"#fbe3e3\"");
    svg.Line(0, 0, 0, 6, "stroke=\"#d04040\" stroke-width=\"1.5\"");
    svg.Close("pattern");
    svg.Close("defs");
    const double scale = kSlicePanel / (2 * kGamutReach);
    // The layout has room for three, at x = 70, 375 and 680; further slices are ignored.
    for (std::size_t s = 0; s < slices.size() && s < 3; ++s) {
        const GamutSlice& slice = slices[s];
        const double left = kLeftPanel + static_cast<double>(s) * (kSlicePanel + kSliceGap);
        svg.Text(left, kSliceTop - 10, "L* " + SvgWriter::Number(slice.lightness),
                 "font-weight=\"bold\"");
        svg.Rect(left, kSliceTop, kSlicePanel, kSlicePanel, "fill=\"#f4f4f4\" stroke=\"#555555\"");
        const std::vector<Point> display = Outline(left, slice.displayChroma);
        svg.Polygon(display, "fill=\"url(#beyond)\" stroke=\"none\"");
        // Cell sizes are in a*b* units and need the same scale as the points. A cell is given by
        // its centre and a rectangle by its corner, hence the half side taken off below.
        const double side = slice.cellSize * scale;
        for (const PrintedCell& cell : slice.printed) {
            const Point at = SlicePoint(left, cell.a, cell.b);
            // A hair wider than the cell, so that neighbours leave no seam.
            svg.Rect(at.first - side / 2, at.second - side / 2, side + 0.3, side + 0.3,
                     "fill=\"" + cell.colour + "\"");
        }
        // The axes come after the cells, which would otherwise cover them.
        const Point centre = SlicePoint(left, 0, 0);
        svg.Line(left, centre.second, left + kSlicePanel, centre.second,
                 "stroke=\"#ffffff\" stroke-opacity=\"0.6\"");
        svg.Line(centre.first, kSliceTop, centre.first, kSliceTop + kSlicePanel,
                 "stroke=\"#ffffff\" stroke-opacity=\"0.6\"");
        // Drawn a second time as a bare outline, because the cells may have covered the edge of
        // the hatched area.
        svg.Polygon(
            display,
            "fill=\"none\" stroke=\"#303030\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"");
        svg.Text(left + kSlicePanel - 4, centre.second - 4, "+a*",
                 "text-anchor=\"end\" font-size=\"10\"");
        svg.Text(centre.first + 4, kSliceTop + 12, "+b*", "font-size=\"10\"");
        if (slice.printed.empty())
            svg.Text(left + kSlicePanel / 2, kSliceTop + kSlicePanel - 12,
                     "the press prints no colour here", "text-anchor=\"middle\"");
    }
    const double y = kSliceTop + kSlicePanel + 26;
    svg.Rect(kLeftPanel, y - 10, 28, 12, "fill=\"url(#beyond)\"");
    svg.Text(kLeftPanel + 36, y, "the display shows it, the press cannot print it");
    svg.Line(kLeftPanel + 350, y - 4, kLeftPanel + 378, y - 4,
             "stroke=\"#303030\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"");
    svg.Text(kLeftPanel + 386, y, "the built-in display's edge");
    svg.Rect(kLeftPanel + 600, y - 10, 28, 12, "fill=\"#5a9a5a\"");
    svg.Text(kLeftPanel + 636, y, "the press prints it (in its colour)");
    // The Greek delta is written as UTF-8 bytes, and its literal ends right after them: a
    // hexadecimal escape takes in as many hex digits as follow, so the E of E2000 would be read as
    // part of it.
    svg.Text(kLeftPanel, y + 22,
             "a*, b*: -" + SvgWriter::Number(kGamutReach) + " to " +
                 SvgWriter::Number(kGamutReach) +
                 ", CIELAB relative to each white (D50); printable: the round trip through the "
                 "printer comes back within \xCE\x94"
                 "E2000 2",
             "fill=\"#444444\"");
}

} // namespace

// Without tables the left panel keeps its frame and shows a note instead of curves; without slices
// the page ends below the legends.
std::string CurvePlot(const std::optional<SeparationTables>& tables,
                      const std::vector<GreyStep>& greyAxis, const std::vector<GamutSlice>& slices,
                      const std::string& title, const std::string& subtitle) {
    // The height must follow the same test as the call to Slices at the end: 670 without slices,
    // 675 + 280 + 110 = 1065 with them.
    SvgWriter svg(kRightPanel + kPanel + 40,
                  slices.empty() ? kTop + kPanel + 170 : kSliceTop + kSlicePanel + 110);
    svg.Text(kLeftPanel, 30, title, "font-size=\"17\" font-weight=\"bold\"");
    svg.Text(kLeftPanel, 50, subtitle, "fill=\"#444444\"");

    // Quarters of 255 rounded to whole numbers: 63.75, 127.5 and 191.25.
    static const char* const kByteTicks[5] = {"0", "64", "128", "191", "255"};
    static const char* const kUnitTicks[5] = {"0", "0.25", "0.5", "0.75", "1"};
    Panel(svg, kLeftPanel, "Separation curves", "table index", "table value", kByteTicks);
    if (tables) {
        // There may be at most six tables, one per entry of kTableSeries, and each needs 256
        // values. Index and value are both divided by 255 to reach Curve's unit range: index 64
        // holding 128 becomes about (0.25, 0.50).
        for (std::size_t t = 0; t < tables->size(); ++t) {
            std::vector<Point> values;
            for (std::size_t i = 0; i < 256; ++i)
                values.push_back({i / 255.0, (*tables)[t][i] / 255.0});
            Curve(svg, kLeftPanel, values, kTableSeries[t]);
        }
        Legend(svg, kLeftPanel, kTop + kPanel + 62, kTableSeries, 3);
        Legend(svg, kLeftPanel + 200, kTop + kPanel + 62, kTableSeries + 3, 3);
    } else {
        svg.Text(kLeftPanel + kPanel / 2, kTop + kPanel / 2,
                 "a lookup cube separates this printer: no curves", "text-anchor=\"middle\"");
    }

    Panel(svg, kRightPanel, "Grey axis, black to white", "grey level", "ink", kUnitTicks);
    for (std::size_t series = 0; series < 6; ++series) {
        std::vector<Point> values;
        for (const GreyStep& step : greyAxis) {
            // Four full inks add up to 4, so a quarter of the sum fits the axis: 0.9 + 0.6 + 0.5 +
            // 0.8 = 2.8, or 280 %, is drawn at 0.7.
            const double total = step.inks[0] + step.inks[1] + step.inks[2] + step.inks[3];
            const double v = series < 4    ? step.inks[series]
                             : series == 4 ? total / 4
                                           : step.printedLightness / 100;
            // A NaN or infinite value has no place in the list of points. Its step is left out of
            // this series alone, and the line runs straight between its neighbours.
            if (std::isfinite(v)) values.push_back({step.level, v});
        }
        Curve(svg, kRightPanel, values, kInkSeries[series]);
    }
    Legend(svg, kRightPanel, kTop + kPanel + 62, kInkSeries, 3);
    Legend(svg, kRightPanel + 200, kTop + kPanel + 62, kInkSeries + 3, 3);

    if (!slices.empty()) Slices(svg, slices);
    return svg.Finish();
}

} // namespace kpf
