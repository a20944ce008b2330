/*
 * Builds a CIE 1931 xy chromaticity diagram as SVG text, comparing a display's primaries and white
 * with the sRGB triangle. ToPixel carries chromaticities into page coordinates, so the grid, the
 * coloured horseshoe, the outline and the triangles all line up. Locus turns the colour matching
 * table into chromaticities once, and both the fill and the outline work from that list. One
 * SvgWriter is handed from step to step, and since SVG paints later elements over earlier ones,
 * the order of the calls decides what stays visible.
 */
#include "plot/ChromaticityPlot.h"

#include "base/TextFormat.h"
#include "plot/MonochromaticLocus.h"
#include "plot/SvgWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kpf {
namespace {

// The diagram: x 0..0.8 and y 0..0.9 at 750 pixels per unit.
constexpr double kScale = 750.0;
constexpr double kLeft = 70.0;
constexpr double kTop = 70.0;
constexpr double kWidth = 0.8 * kScale;
constexpr double kHeight = 0.9 * kScale;

// The legend pads its names with runs of spaces, which SVG would normally collapse; xml:space
// keeps them, and the fixed-width font makes them line up as columns.
constexpr const char* kMono = "font-family=\"DejaVu Sans Mono, monospace\" xml:space=\"preserve\"";

// SVG y grows downward while chromaticity y grows upward, so y is subtracted from the bottom edge
// at 70 + 675 = 745. The white (0.3127, 0.3290) lands at about (304.5, 498.3).
Point ToPixel(double x, double y) {
    return {kLeft + x * kScale, kTop + kHeight - y * kScale};
}

// An sRGB colour that suggests chromaticity (x, y): out of gamut, it is desaturated toward
// white until it fits, then brought to full brightness.
std::string SuggestedColour(double x, double y) {
    // Both divisions below are by y, so a point on or under the x axis is lifted slightly to keep
    // them finite.
    if (y <= 1e-6) y = 1e-6;
    // Luminance is fixed at 1 because brightness is normalised later; only the ratios between the
    // channels matter. For (0.3127, 0.3290) this gives X about 0.950 and Z about 1.089, which the
    // matrix turns into nearly equal channels, hence white.
    const double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    double rgb[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                     -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                     0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
    const double low = std::min({rgb[0], rgb[1], rgb[2]});
    // Subtracting the negative minimum adds the same amount to each channel, so the lowest becomes
    // exactly 0. For example (-0.5, 1, 0.5) becomes (0, 1.5, 1), and dividing by the maximum then
    // gives (0, 1, 0.67).
    if (low < 0)
        for (double& c : rgb)
            c -= low;
    const double high = std::max({rgb[0], rgb[1], rgb[2]});
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        // If no channel is positive there is nothing to scale by, and the result falls back to
        // white.
        const double linear = high > 0 ? rgb[i] / high : 1.0;
        const double encoded =
            linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        bytes[i] = static_cast<int>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255.0));
    }
    // Exactly enough for '#', six hex digits and the terminating null; the clamp above keeps each
    // byte within two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
    return text;
}

struct Chromaticity {
    double x, y;
};

// Keeps the order of the table, one point per entry, because LocusOutline looks up wavelengths by
// the same index. Each entry needs a nonzero sum.
std::vector<Chromaticity> Locus() {
    std::vector<Chromaticity> points;
    for (const ColourMatch& m : ColourMatchingFunctions()) {
        const double sum = m.x + m.y + m.z;
        points.push_back({m.x / sum, m.y / sum});
    }
    return points;
}

// The horseshoe filled with suggestive colours: a fan of triangles from the white to the locus
// and the purple line, each shaded from white to the colour of its outer edge.
void FillHorseshoe(SvgWriter& svg, const std::vector<Chromaticity>& locus) {
    // The same white as the one LocusOutline measures its marks from.
    const Chromaticity white{0.3127, 0.3290};
    // A copy, so the points added for the purple line do not reach the outline. The locus must not
    // be empty, as its first and last points are read next.
    std::vector<Chromaticity> rim = locus;
    // The purple line, back from 780 nm to 380 nm.
    const Chromaticity a = locus.back(), b = locus.front();
    // Eleven points between the ends, plus the end itself, split the purple line into 12 segments,
    // so its colour changes in small steps.
    for (int i = 1; i < 12; ++i) {
        const double t = i / 12.0;
        rim.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
    rim.push_back(b);
    const Point centre = ToPixel(white.x, white.y);
    svg.Open("defs");
    for (std::size_t i = 0; i + 1 < rim.size(); ++i) {
        const Point outer = ToPixel((rim[i].x + rim[i + 1].x) / 2, (rim[i].y + rim[i + 1].y) / 2);
        // The gradient runs from the white to the midpoint of the outer edge. With userSpaceOnUse
        // its coordinates are page pixels, the same as those of the triangle it will paint.
        svg.Open("linearGradient", "id=\"fan" + std::to_string(i) +
                                       "\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
                                       SvgWriter::Number(centre.first) + "\" y1=\"" +
                                       SvgWriter::Number(centre.second) + "\" x2=\"" +
                                       SvgWriter::Number(outer.first) + "\" y2=\"" +
                                       SvgWriter::Number(outer.second) + "\"");
        const std::string colour =
            SuggestedColour((rim[i].x + rim[i + 1].x) / 2, (rim[i].y + rim[i + 1].y) / 2);
        svg.Open("stop", "offset=\"0\" stop-color=\"#ffffff\"/");
        svg.Open("stop", "offset=\"1\" stop-color=\"" + colour + "\"/");
        svg.Close("linearGradient");
    }
    svg.Close("defs");
    // Must cover the same indices as the loop above, since triangle i refers to gradient "fan" +
    // i.
    for (std::size_t i = 0; i + 1 < rim.size(); ++i) {
        const Point triangle[3] = {centre, ToPixel(rim[i].x, rim[i].y),
                                   ToPixel(rim[i + 1].x, rim[i + 1].y)};
        // A stroke of the same paint hides the seams between neighbouring triangles.
        const std::string paint = "url(#fan" + std::to_string(i) + ")";
        svg.Polygon(triangle, "fill=\"" + paint + "\" stroke=\"" + paint +
                                  "\" stroke-width=\"0.8\" stroke-linejoin=\"round\"");
    }
}

void Grid(SvgWriter& svg) {
    // Counting in whole tenths and dividing avoids the rounding drift of repeatedly adding 0.1.
    // The upper limits, 8 here and 9 for y, match the 0.8 by 0.9 extent of the frame.
    for (int i = 0; i <= 8; ++i) {
        const double x = i / 10.0;
        const Point top = ToPixel(x, 0.9), bottom = ToPixel(x, 0.0);
        svg.Line(top.first, top.second, bottom.first, bottom.second,
                 "stroke=\"#dddddd\" stroke-width=\"1\"");
        svg.Text(bottom.first, bottom.second + 18, Fixed(x, 1), "text-anchor=\"middle\"");
    }
    for (int i = 0; i <= 9; ++i) {
        const double y = i / 10.0;
        const Point left = ToPixel(0.0, y), right = ToPixel(0.8, y);
        svg.Line(left.first, left.second, right.first, right.second,
                 "stroke=\"#dddddd\" stroke-width=\"1\"");
        svg.Text(left.first - 8, left.second + 4, Fixed(y, 1), "text-anchor=\"end\"");
    }
    svg.Rect(kLeft, kTop, kWidth, kHeight, "fill=\"none\" stroke=\"#555555\"");
    svg.Text(kLeft + kWidth / 2, kTop + kHeight + 40, "x",
             "text-anchor=\"middle\" font-size=\"15\"");
    svg.Text(kLeft - 45, kTop + kHeight / 2, "y", "text-anchor=\"middle\" font-size=\"15\"");
}

void LocusOutline(SvgWriter& svg, const std::vector<Chromaticity>& locus) {
    std::vector<Point> line;
    for (const Chromaticity& c : locus)
        line.push_back(ToPixel(c.x, c.y));
    svg.Polyline(line, "fill=\"none\" stroke=\"#222222\" stroke-width=\"1.5\"");
    // Joins the two ends of the spectrum with the dashed purple line, which has no wavelengths of
    // its own.
    const Point ends[2] = {line.back(), line.front()};
    svg.Polyline(ends, "fill=\"none\" stroke=\"#222222\" stroke-width=\"1\" "
                       "stroke-dasharray=\"5 4\"");
    // Wavelength marks, pointing away from the white.
    const ColourMatch* table = ColourMatchingFunctions().data();
    for (std::size_t i = 0; i < locus.size(); ++i) {
        const int nm = table[i].nanometres;
        // Marks every tenth nanometre from 460 to 620 except 610, plus 700. Towards both ends of
        // the spectrum the points crowd together and labels would overlap.
        const bool labelled = (nm >= 460 && nm <= 620 && nm % 10 == 0 && nm != 610) || nm == 700;
        if (!labelled) continue;
        const Point p = line[i];
        const Point w = ToPixel(0.3127, 0.3290);
        // Normalised in pixels, so the tick is 7 pixels long and the label starts 11 pixels out,
        // whatever the distance from the white.
        double dx = p.first - w.first, dy = p.second - w.second;
        const double length = std::hypot(dx, dy);
        dx /= length;
        dy /= length;
        svg.Line(p.first, p.second, p.first + 7 * dx, p.second + 7 * dy,
                 "stroke=\"#222222\" stroke-width=\"1\"");
        const double lx = p.first + 11 * dx, ly = p.second + 11 * dy + 4;
        // The anchor makes the text grow away from the curve: with dx = -0.9 it ends at the label
        // point and extends left, while near-vertical directions centre it.
        svg.Text(lx, ly, std::to_string(nm),
                 std::string("font-size=\"10\" text-anchor=\"") +
                     (dx < -0.3  ? "end"
                      : dx > 0.3 ? "start"
                                 : "middle") +
                     "\"");
    }
}

void Triangle(SvgWriter& svg, const CmsXyY& r, const CmsXyY& g, const CmsXyY& b,
              std::string_view attributes) {
    const Point corners[3] = {ToPixel(r.x, r.y), ToPixel(g.x, g.y), ToPixel(b.x, b.y)};
    svg.Polygon(corners, attributes);
}

std::string Xy(const CmsXyY& c) {
    return "x " + Fixed(c.x, 4) + "  y " + Fixed(c.y, 4);
}

} // namespace

std::string ChromaticityPlot(const DisplaySettings& d, const std::string& title,
                             const std::string& subtitle) {
    const double width = kLeft + kWidth + 40;
    const double height = kTop + kHeight + 60;
    SvgWriter svg(width, height);
    svg.Text(kLeft, 30, title, "font-size=\"17\" font-weight=\"bold\"");
    svg.Text(kLeft, 50, subtitle, "font-size=\"12\" fill=\"#444444\"");

    const std::vector<Chromaticity> locus = Locus();
    // The grid goes first so that the horseshoe covers it; the outline follows the fill so that
    // its line and marks stay on top.
    Grid(svg);
    FillHorseshoe(svg, locus);
    LocusOutline(svg, locus);

    // Triangle reads only the first two values of each entry, the x and y of the sRGB primaries.
    const CmsXyY srgb[3] = {{0.64, 0.33, 1, 0}, {0.30, 0.60, 1, 0}, {0.15, 0.06, 1, 0}};
    Triangle(svg, srgb[0], srgb[1], srgb[2],
             "fill=\"none\" stroke=\"#666666\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"");
    Triangle(svg, d.red, d.green, d.blue,
             "fill=\"none\" stroke=\"#000000\" stroke-width=\"2\" stroke-linejoin=\"round\"");
    // Points into d, which outlives this call. The order must match names below, as both are read
    // with the same index.
    const std::pair<const CmsXyY*, const char*> primaries[3] = {
        {&d.red, "#e02020"}, {&d.green, "#20a020"}, {&d.blue, "#2040e0"}};
    const char* names[3] = {"R", "G", "B"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Point p = ToPixel(primaries[i].first->x, primaries[i].first->y);
        svg.Circle(p.first, p.second, 6,
                   std::string("fill=\"") + primaries[i].second + "\" stroke=\"#000000\"");
        // The label sits on the far side of the primary from the white.
        const Point w = ToPixel(d.white.x, d.white.y);
        double dx = p.first - w.first, dy = p.second - w.second;
        // The floor of one pixel prevents a division by zero when a primary coincides with the
        // white; the label then sits on the primary itself.
        const double length = std::max(std::hypot(dx, dy), 1.0);
        dx /= length;
        dy /= length;
        svg.Text(p.first + 16 * dx, p.second + 16 * dy + 5, names[i],
                 "font-size=\"14\" font-weight=\"bold\" text-anchor=\"middle\"");
    }
    const Point w = ToPixel(d.white.x, d.white.y);
    svg.Circle(w.first, w.second, 5, "fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"2\"");
    svg.Text(w.first + 9, w.second + 16, "white", "font-size=\"12\"");

    // The legend, in the empty upper right of the diagram.
    const double lx = kLeft + 0.46 * kScale, ly = kTop + 20;
    svg.Rect(lx - 10, ly - 16, 0.33 * kScale, 162,
             "fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#999999\"");
    svg.Text(lx, ly, "red      " + Xy(d.red), kMono);
    svg.Text(lx, ly + 18, "green    " + Xy(d.green), kMono);
    svg.Text(lx, ly + 36, "blue     " + Xy(d.blue), kMono);
    svg.Text(lx, ly + 54, "white    " + Xy(d.white), kMono);
    svg.Text(lx, ly + 72,
             "gammas   " + Fixed(d.gammaRed, 2) + " " + Fixed(d.gammaGreen, 2) + " " +
                 Fixed(d.gammaBlue, 2),
             kMono);
    // The line samples repeat the stroke attributes of the shapes they explain, so a change to
    // either triangle or to the outline must be made here too.
    svg.Line(lx, ly + 94, lx + 30, ly + 94, "stroke=\"#000000\" stroke-width=\"2\"");
    svg.Text(lx + 40, ly + 98, "this display");
    svg.Line(lx, ly + 114, lx + 30, ly + 114,
             "stroke=\"#666666\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"");
    svg.Text(lx + 40, ly + 118, "built-in display (sRGB primaries)");
    svg.Line(lx, ly + 134, lx + 30, ly + 134, "stroke=\"#222222\" stroke-width=\"1.5\"");
    // The two escapes are the UTF-8 bytes of the degree sign. A hex escape swallows any hex digits
    // after it, so the character that follows must not be one.
    svg.Text(lx + 40, ly + 138, "spectral locus (CIE 1931 2\xC2\xB0, nm)");
    return svg.Finish();
}

} // namespace kpf
