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

// One step of the grey axis: the grey level (0 black to 1 white) and the C, M, Y, K it separates
// to.
struct GreyStep {
    double level;
    double inks[4];
};

// The printer's separation curves, when it has them, beside how its grey axis separates. An SVG
// document.
std::string CurvePlot(const std::optional<SeparationTables>& tables,
                      const std::vector<GreyStep>& greyAxis, const std::string& title,
                      const std::string& subtitle);

} // namespace kpf
