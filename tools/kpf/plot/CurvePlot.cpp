/*
 * Draws two square graphs side by side on one SVG page: up to six 256-entry byte tables on the
 * left, four ink amounts against grey level on the right. CurvePlot lays down each panel before
 * its curves, so that the lines lie over the grid, and puts a legend underneath. Samples are
 * scaled to 0..1 before they reach Curve, which maps them to pixels.
 */
#include "plot/CurvePlot.h"

#include "base/TextFormat.h"
#include "plot/SvgWriter.h"

#include <vector>

namespace kpf {
namespace {

// In pixels. The right panel starts at 70 + 400 + 90 = 560; the gap of 90 holds its tick labels
// and its rotated axis label.
constexpr double kPanel = 400.0;
constexpr double kTop = 100.0;
constexpr double kLeftPanel = 70.0;
constexpr double kRightPanel = kLeftPanel + kPanel + 90.0;

struct Series {
    const char* name;
    const char* colour;
    // A whole attribute rather than a value, so an empty string gives a solid line.
    const char* dash;
};

// Indexed by table number, so the order must follow that of SeparationTables.
constexpr Series kTableSeries[6] = {
    {"cyan", "#00a0d8", ""},
    {"magenta", "#d0008a", ""},
    {"yellow", "#c8a800", ""},
    {"under-colour removal", "#888888", "stroke-dasharray=\"7 4\""},
    {"black generation", "#000000", ""},
    {"output", "#7030a0", "stroke-dasharray=\"2 3\""},
};

constexpr Series kInkSeries[4] = {
    {"cyan", "#00a0d8", ""},
    {"magenta", "#d0008a", ""},
    {"yellow", "#c8a800", ""},
    {"black", "#000000", ""},
};

// A square panel with a frame, a grid at quarters and axis labels.
void Panel(SvgWriter& svg, double left, const std::string& heading, const std::string& xLabel,
           const std::string& yLabel, const char* const ticks[5]) {
    svg.Text(left, kTop - 14, heading, "font-size=\"14\" font-weight=\"bold\"");
    for (int i = 0; i <= 4; ++i) {
        const double at = kPanel * i / 4;
        svg.Line(left + at, kTop, left + at, kTop + kPanel, "stroke=\"#e0e0e0\"");
        svg.Line(left, kTop + at, left + kPanel, kTop + at, "stroke=\"#e0e0e0\"");
        svg.Text(left + at, kTop + kPanel + 16, ticks[i], "text-anchor=\"middle\"");
        // Page y grows downwards, so these labels count up from the bottom edge: tick 1 belongs to
        // the grid line at 500 - 100 = 400. The extra 4 lowers the baseline so that the digits sit
        // roughly level with the line.
        svg.Text(left - 6, kTop + kPanel - at + 4, ticks[i], "text-anchor=\"end\"");
    }
    svg.Rect(left, kTop, kPanel, kPanel, "fill=\"none\" stroke=\"#555555\"");
    svg.Text(left + kPanel / 2, kTop + kPanel + 36, xLabel, "text-anchor=\"middle\"");
    // The rotation is about the text's own anchor, so the label turns in place instead of swinging
    // around the page origin.
    svg.Text(left - 40, kTop + kPanel / 2, yLabel,
             "text-anchor=\"middle\" transform=\"rotate(-90 " + SvgWriter::Number(left - 40) + " " +
                 SvgWriter::Number(kTop + kPanel / 2) + ")\"");
}

void Legend(SvgWriter& svg, double left, double top, const Series* series, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const double y = top + 18.0 * static_cast<double>(i);
        svg.Line(left, y, left + 28, y,
                 std::string("stroke=\"") + series[i].colour + "\" stroke-width=\"2.5\" " +
                     series[i].dash);
        svg.Text(left + 36, y + 4, series[i].name);
    }
}

void Curve(SvgWriter& svg, double left, const std::vector<Point>& values, const Series& s) {
    std::vector<Point> pixels;
    // Flips y: in the left panel (0.5, 0.25) becomes (270, 400). Nothing is clamped, so values
    // outside 0..1 would run out of the frame.
    for (const auto& [x, y] : values)
        pixels.push_back({left + x * kPanel, kTop + kPanel - y * kPanel});
    svg.Polyline(pixels, std::string("fill=\"none\" stroke=\"") + s.colour +
                             "\" stroke-width=\"2\" stroke-linejoin=\"round\" " + s.dash);
}

} // namespace

std::string CurvePlot(const std::optional<SeparationTables>& tables,
                      const std::vector<GreyStep>& greyAxis, const std::string& title,
                      const std::string& subtitle) {
    SvgWriter svg(kRightPanel + kPanel + 40, kTop + kPanel + 170);
    svg.Text(kLeftPanel, 30, title, "font-size=\"17\" font-weight=\"bold\"");
    svg.Text(kLeftPanel, 50, subtitle, "fill=\"#444444\"");

    static const char* const kByteTicks[5] = {"0", "64", "128", "191", "255"};
    static const char* const kUnitTicks[5] = {"0", "0.25", "0.5", "0.75", "1"};
    Panel(svg, kLeftPanel, "Separation curves", "table index", "table value", kByteTicks);
    if (tables) {
        for (std::size_t t = 0; t < tables->size(); ++t) {
            std::vector<Point> values;
            // Index and byte are both divided by 255, so entry 255 lands on the right edge and an
            // identity table draws the diagonal.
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
    for (std::size_t ink = 0; ink < 4; ++ink) {
        std::vector<Point> values;
        // Points are joined in the order given, so steps not sorted by level would make the curve
        // double back.
        for (const GreyStep& step : greyAxis)
            values.push_back({step.level, step.inks[ink]});
        Curve(svg, kRightPanel, values, kInkSeries[ink]);
    }
    Legend(svg, kRightPanel, kTop + kPanel + 62, kInkSeries, 2);
    Legend(svg, kRightPanel + 200, kTop + kPanel + 62, kInkSeries + 2, 2);
    return svg.Finish();
}

} // namespace kpf
