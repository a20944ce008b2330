#pragma once

#include <string>
#include <vector>

namespace kpf {

// One measured patch: its CIELAB, the ΔE2000 of the profile's colour from it, whether it lies
// outside what the profile's forward table can hold, and its inks (0 to 1).
struct PatchError {
    double lightness, a, b;
    double deltaE;
    bool outside;
    double inks[4];
};

// A fit's errors: their histogram, and where the worst lie on a*b* and lightness against chroma,
// with the worst listed. An SVG document.
std::string FitReportPlot(const std::vector<PatchError>& patches, const std::string& title);

} // namespace kpf
