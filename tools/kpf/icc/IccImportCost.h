#pragma once

// What importing an ICC display profile costs in colour: the library converts with one gamma
// per channel (and 2.2 at that), where the ICC may hold any tone curve.

#include <cstdint>
#include <span>

namespace kpf {

struct ImportCost {
    double meanDeltaE2000 = 0, maxDeltaE2000 = 0;
    int colours = 0; // how many RGB values were compared
};

// Little CMS converts a grid of RGB values through `icc` and through the engine's current
// display, exported by the same code as "kpf icc export" at the version of `icc`, both absolute
// colorimetric to D50 Lab; the ΔE2000 between the two. Throws a ToolError when either cannot
// be opened.
ImportCost MeasureDisplayImportCost(std::span<const std::uint8_t> icc);

} // namespace kpf
