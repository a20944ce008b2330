#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kpf {

// Byte tables of a printer's separation stage: cyan, magenta, yellow, under-colour removal,
// black generation, output.
using SeparationTables = std::array<std::array<std::uint8_t, 256>, 6>;

// One step of the grey axis: the grey level (0 black to 1 white), the C, M, Y, K it separates
// to, and the L* (0 to 100) those inks print.
struct GreyStep {
    double level;
    double inks[4];
    double printedLightness;
};

// A gamut cut at one CIELAB lightness: the a*b* cells (squares of side cellSize, by their
// centres) whose colour the printer prints, each with the sRGB "#rrggbb" of its print; and for
// hue angles evenly spaced from 0 (the a* axis) round the circle, the largest chroma the
// built-in display shows.
// How far a* and b* run either side of grey in the gamut panels: beyond any press.
inline constexpr double kGamutReach = 120.0;
struct PrintedCell {
    double a, b;
    std::string colour;
};
struct GamutSlice {
    double lightness;
    double cellSize;
    std::vector<PrintedCell> printed;
    std::vector<double> displayChroma;
};

// The printer's separation curves, when it has them, beside how its grey axis separates; below,
// its gamut against the built-in display's at a few lightnesses. An SVG document.
std::string CurvePlot(const std::optional<SeparationTables>& tables,
                      const std::vector<GreyStep>& greyAxis, const std::vector<GamutSlice>& slices,
                      const std::string& title, const std::string& subtitle);

} // namespace kpf
