#pragma once

#include "dezirir.h"

#include <string>

namespace kpf {

// The four screens of a set: their angles as rays, each as a dot lattice at its angle and
// frequency, and the four overlaid. An SVG document.
std::string ScreenPlot(const ScreenSet& set, int resolution, int frequency);

} // namespace kpf
