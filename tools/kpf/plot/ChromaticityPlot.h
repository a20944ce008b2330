#pragma once

#include "dezirir.h"

#include <string>

namespace kpf {

// A display's primaries and white on the CIE 1931 xy chromaticity diagram, with the spectral
// locus and, for comparison, the triangle of the built-in display's primaries (those of sRGB).
// An SVG document.
std::string ChromaticityPlot(const DisplaySettings& display, const std::string& title,
                             const std::string& subtitle);

} // namespace kpf
