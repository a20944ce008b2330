#pragma once

#include <span>

namespace kpf {

// The CIE 1931 2-degree standard observer's colour-matching functions at one wavelength.
struct ColourMatch {
    int nanometres;
    double x, y, z; // x-bar, y-bar, z-bar
};

// 380 nm to 780 nm in 5 nm steps.
std::span<const ColourMatch> ColourMatchingFunctions();

} // namespace kpf
