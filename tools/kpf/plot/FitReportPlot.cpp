/*
 * Turns a list of patch errors into one SVG page, drawn through a single SvgWriter that the
 * helpers append to in turn, so later shapes cover earlier ones. FitReportPlot first derives two
 * numbers from the errors, the largest and the 95th percentile, and hands them on so that the
 * panels and the list agree on which patches are worst. Histogram fills the left panel, Scatter is
 * called twice for the other two, and both have Frame draw the box and labels. The list of the
 * worst patches comes last, under the scatter panels.
 */
#include "plot/FitReportPlot.h"

#include "base/TextFormat.h"
#include "plot/SvgWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kpf {
namespace {

constexpr double kLeft = 70.0;
constexpr double kTop = 100.0;
constexpr double kPanel = 360.0;
constexpr double kGap = 90.0;
constexpr const char* kInside = "#4a78b0";
constexpr const char* kOutside = "#e08a2c";
constexpr const char* kWorst = "#c0201c";

// Nearest-rank percentile, so the result is one of the values and not an interpolation: for 50
// values and a share of 0.95, 47.5 rounds up to 48 and index 47 is returned. The vector is taken
// by value because it is sorted here, and an empty one gives 0.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

void Frame(SvgWriter& svg, double left, const std::string& heading, const std::string& xLabel,
           const std::string& yLabel) {
    svg.Text(left, kTop - 14, heading, "font-size=\"14\" font-weight=\"bold\"");
    svg.Rect(left, kTop, kPanel, kPanel, "fill=\"none\" stroke=\"#555555\"");
    svg.Text(left + kPanel / 2, kTop + kPanel + 36, xLabel, "text-anchor=\"middle\"");
    // The rotation names the text's own anchor as its centre; without that, SVG would turn the
    // label about the page's origin and carry it away from the axis.
    svg.Text(left - 42, kTop + kPanel / 2, yLabel,
             "text-anchor=\"middle\" transform=\"rotate(-90 " + SvgWriter::Number(left - 42) + " " +
                 SvgWriter::Number(kTop + kPanel / 2) + ")\"");
}

// The histogram in bins of 0.25 up to the largest error, the patches outside the forward table
// stacked on those inside; mean, 95th percentile and largest marked.
void Histogram(SvgWriter& svg, const std::vector<PatchError>& patches, double worst) {
    const double binWidth = 0.25;
    // A whole number of at least 1, so the bins of 0.25 divide it exactly and an error-free fit
    // still has an axis: a worst error of 3.1 gives 4, hence 16 bins.
    const double top = std::max(1.0, std::ceil(worst));
    const auto bins = static_cast<std::size_t>(top / binWidth);
    std::vector<int> inside(bins, 0), outside(bins, 0);
    std::vector<double> errors;
    double sum = 0;
    for (const PatchError& p : patches) {
        // An error equal to the top of the axis, such as 4.0 with 16 bins, would index one past
        // the end, so it joins the last bin.
        const auto bin = std::min(bins - 1, static_cast<std::size_t>(p.deltaE / binWidth));
        ++(p.outside ? outside : inside)[bin];
        errors.push_back(p.deltaE);
        sum += p.deltaE;
    }
    // Starts at 1 so that the logarithm dividing yScale is above zero even without patches.
    int most = 1;
    for (std::size_t i = 0; i < bins; ++i)
        most = std::max(most, inside[i] + outside[i]);
    // The literals are split after the delta because a hex escape takes in every hex digit that
    // follows, and would swallow the E2000.
    Frame(svg, kLeft,
          "\xCE\x94"
          "E2000 of each patch",
          "\xCE\x94"
          "E2000",
          "patches (logarithmic)");
    // Counts on a logarithmic scale, so that the few large errors of the tail show.
    const double xScale = kPanel / top, yScale = kPanel / std::log10(1 + most * 1.2);
    // The added 1 puts a count of 0 at height 0, and the factor 1.2 leaves headroom: with a
    // fullest bin of 99, that bar is about 346 of the panel's 360 high.
    auto height = [&](double count) { return std::log10(1 + count) * yScale; };
    for (double count = 1; count <= most * 1.2; count *= 10) {
        const double y = kTop + kPanel - height(count);
        svg.Line(kLeft, y, kLeft + kPanel, y, "stroke=\"#e8e8e8\"");
        svg.Text(kLeft - 6, y + 4, Fixed(count, 0), "text-anchor=\"end\"");
    }
    const int step = top <= 4 ? 1 : top <= 10 ? 2 : 5;
    for (int v = 0; v <= top; v += step)
        svg.Text(kLeft + v * xScale, kTop + kPanel + 16, std::to_string(v),
                 "text-anchor=\"middle\"");
    for (std::size_t i = 0; i < bins; ++i) {
        const double x = kLeft + static_cast<double>(i) * binWidth * xScale;
        const double w = binWidth * xScale - 1;
        const double both = height(inside[i] + outside[i]);
        // The bar's full height is on the logarithmic scale, but it is shared out in proportion to
        // the counts: 30 inside and 10 outside give the inside three quarters of it. Only the top
        // of the stack can be read against the axis.
        const double hi = both * inside[i] / std::max(1, inside[i] + outside[i]), ho = both - hi;
        if (inside[i] > 0)
            svg.Rect(x, kTop + kPanel - hi, w, hi, std::string("fill=\"") + kInside + "\"");
        if (outside[i] > 0)
            svg.Rect(x, kTop + kPanel - hi - ho, w, ho, std::string("fill=\"") + kOutside + "\"");
    }
    const double mean = patches.empty() ? 0 : sum / double(patches.size());
    const double p95 = Percentile(errors, 0.95);
    const struct {
        const char* name;
        double value;
    } marks[] = {{"mean", mean}, {"95 %", p95}, {"max", worst}};
    // Each label sits 14 lower than the one before, so they stay legible when the values lie close
    // together.
    for (std::size_t m = 0; m < 3; ++m) {
        const double x = kLeft + marks[m].value * xScale;
        svg.Line(x, kTop, x, kTop + kPanel, "stroke=\"#222222\" stroke-dasharray=\"4 3\"");
        svg.Text(x + 3, kTop + 30 + 14 * double(m),
                 std::string(marks[m].name) + " " + Fixed(marks[m].value, 2), "font-size=\"11\"");
    }
    const double y = kTop + kPanel + 60;
    svg.Rect(kLeft, y - 10, 14, 12, std::string("fill=\"") + kInside + "\"");
    svg.Text(kLeft + 20, y, "inside the forward table's reach");
    svg.Rect(kLeft, y + 8, 14, 12, std::string("fill=\"") + kOutside + "\"");
    svg.Text(kLeft + 20, y + 18, "outside it (beyond the intermediate RGB cube: clipped)");
}

// Every patch as a dot, the worst twentieth as circles whose size grows with the error.
void Scatter(SvgWriter& svg, double left, const std::vector<PatchError>& patches, double threshold,
             double worst, bool abPlane) {
    const double reach = 120.0;
    // SVG's y grows downwards, hence the subtractions. On the a*b* plane one unit is 1.5 wide, so
    // a* 40, b* 20 lands 60 right of and 30 above the centre; on the other panel a* 30, b* 40 is
    // chroma 50, 150 from the left edge.
    auto at = [&](const PatchError& p) -> Point {
        if (abPlane)
            return {left + kPanel / 2 + p.a * kPanel / (2 * reach),
                    kTop + kPanel / 2 - p.b * kPanel / (2 * reach)};
        const double chroma = std::hypot(p.a, p.b);
        return {left + chroma * kPanel / reach, kTop + kPanel - p.lightness * kPanel / 100};
    };
    if (abPlane) {
        Frame(svg, left, "Where the worst lie: a*b*", "a*  (-120 to 120)", "b*  (-120 to 120)");
        svg.Line(left, kTop + kPanel / 2, left + kPanel, kTop + kPanel / 2, "stroke=\"#e0e0e0\"");
        svg.Line(left + kPanel / 2, kTop, left + kPanel / 2, kTop + kPanel, "stroke=\"#e0e0e0\"");
    } else {
        Frame(svg, left, "... and on lightness against chroma", "C*  (0 to 120)", "L*  (0 to 100)");
        for (int i = 1; i < 4; ++i) {
            svg.Line(left + kPanel * i / 4, kTop, left + kPanel * i / 4, kTop + kPanel,
                     "stroke=\"#e8e8e8\"");
            svg.Line(left, kTop + kPanel * i / 4, left + kPanel, kTop + kPanel * i / 4,
                     "stroke=\"#e8e8e8\"");
        }
    }
    // The dots go first so that the circles lie over them. The two loops test opposite conditions,
    // so a patch exactly at the threshold is circled and none is drawn twice.
    for (const PatchError& p : patches) {
        if (p.deltaE >= threshold) continue;
        const Point xy = at(p);
        svg.Circle(xy.first, xy.second, 1.6, "fill=\"#a0a0a0\"");
    }
    for (const PatchError& p : patches) {
        if (p.deltaE < threshold) continue;
        const Point xy = at(p);
        // The radius runs from 3 at the threshold to 10 at the worst: with 2 and 6, an error of 4
        // gets 6.5. When the two coincide the division is skipped and the radius is 10.
        const double r =
            3 + 7 * (worst > threshold ? (p.deltaE - threshold) / (worst - threshold) : 1);
        svg.Circle(xy.first, xy.second, r,
                   std::string("fill=\"") + kWorst + "\" fill-opacity=\"0.25\" stroke=\"" +
                       (p.outside ? kOutside : kWorst) + "\" stroke-width=\"1.5\"");
    }
}

} // namespace

std::string FitReportPlot(const std::vector<PatchError>& patches, const std::string& title) {
    std::vector<double> errors;
    for (const PatchError& p : patches)
        errors.push_back(p.deltaE);
    const double worst = errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end());
    // With fewer than 20 patches this is the largest error itself, so only patches sharing that
    // error are circled.
    const double threshold = Percentile(errors, 0.95);

    const double width = kLeft + 3 * kPanel + 2 * kGap + 30;
    SvgWriter svg(width, kTop + kPanel + 300);
    svg.Text(kLeft, 30, title, "font-size=\"17\" font-weight=\"bold\"");
    svg.Text(kLeft, 50,
             std::to_string(patches.size()) +
                 " patches: each measurement against the new profile's conversion of its inks, "
                 "through the library",
             "fill=\"#444444\"");
    Histogram(svg, patches, worst);
    Scatter(svg, kLeft + kPanel + kGap, patches, threshold, worst, true);
    Scatter(svg, kLeft + 2 * (kPanel + kGap), patches, threshold, worst, false);

    // The worst patches by name: their inks and where they are.
    std::vector<const PatchError*> sorted;
    // Pointers into the caller's vector, which must stay unchanged while they are in use.
    for (const PatchError& p : patches)
        sorted.push_back(&p);
    std::sort(sorted.begin(), sorted.end(),
              [](const PatchError* x, const PatchError* y) { return x->deltaE > y->deltaE; });
    const double listLeft = kLeft + kPanel + kGap, listTop = kTop + kPanel + 60;
    svg.Text(listLeft, listTop,
             "circled: the worst 5 % (\xCE\x94"
             "E2000 " +
                 Fixed(threshold, 2) + " and over); the worst ten:",
             "font-weight=\"bold\"");
    // The list is cut by count, not by the threshold: 100 patches with distinct errors have six
    // circled but ten listed.
    for (std::size_t i = 0; i < sorted.size() && i < 10; ++i) {
        const PatchError& p = *sorted[i];
        char line[160];
        std::snprintf(line, sizeof line,
                      "%5.2f   C %3.0f  M %3.0f  Y %3.0f  K %3.0f   L* %5.1f  a* %6.1f  b* %6.1f%s",
                      p.deltaE, 100 * p.inks[0], 100 * p.inks[1], 100 * p.inks[2], 100 * p.inks[3],
                      p.lightness, p.a, p.b, p.outside ? "   outside the table" : "");
        // The fixed field widths line up as columns only in a monospaced font with the runs of
        // spaces preserved.
        svg.Text(
            listLeft, listTop + 20 + 16 * double(i), line,
            "font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\" xml:space=\"preserve\"");
    }
    return svg.Finish();
}

} // namespace kpf
