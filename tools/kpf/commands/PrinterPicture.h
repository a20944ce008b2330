#pragma once

// What kpf shows of a printer beyond its tables, through the library's conversions: its gamut
// against the built-in display's, and how far the loaded printer's colours lie from the press's
// measurements.

#include "plot/CurvePlot.h"
#include "printer/ForwardModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kpf {

// "#rrggbb" of display RGB, each channel clamped to [0, 1].
std::string RgbColour(double r, double g, double b);

// CIELAB (D50, the white of the library's XYZ adapted to it) of XYZ as the library gives it.
printer::Vector3 LibraryLab(double x, double y, double z);

// The printer transform's gamut and the built-in display's at L* 25, 50 and 75. A colour is
// printable when its trip through the printer, XYZ to CMYK and back, moves it by no more than
// ΔE2000 2 (kpf image's default gamut threshold).
std::vector<GamutSlice> PrinterGamutSlices(std::int32_t printer);

// The fit report's picture: each patch's ΔE2000 between its measurement and the loaded printer's
// conversion of its inks, as a histogram and where in colour the worst lie. An SVG document.
std::string FitReportSvg(const std::vector<printer::Sample>& samples, const std::string& title);

} // namespace kpf
