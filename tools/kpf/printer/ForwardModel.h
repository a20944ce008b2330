#pragma once

// The printer's forward model as the library's corner stage holds it: a table of packed 8-bit
// intermediate-RGB entries over CMYK (the 625-node grid or the 16 corners) and an exponent,
// followed by the printer transform's 2.2 power and the sRGB matrix. Fitted here to samples by
// regularised least squares in the quantity the kernel interpolates.

#include "printer/PrinterColour.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kpf::printer {

using Device = std::array<double, 4>;

enum class ForwardKernel { Grid, Corners };

struct ForwardModel {
    ForwardKernel kernel = ForwardKernel::Grid;
    std::vector<std::uint32_t> entries; // 625 or 16, red in byte 0
    double exponent = 1.0;              // four decimals, as the reader keeps it
};

// What the model should give for some device values: XYZ relative to the display white (the
// paper, adapted to it), the printer transform's own terms.
struct Sample {
    Device device;
    Vector3 xyz;
};

std::size_t KernelEntries(ForwardKernel kernel);

// XYZ for device values in the fitter's arithmetic. quantised: with the inputs quantised to
// bytes as the grid kernel does; otherwise continuous in them, for inverting the model.
Vector3 ForwardXyz(const ForwardModel& model, const Device& device, bool quantised = true);

// The intermediate RGB of an XYZ, linear (before the 2.2 power), unclipped.
Vector3 LinearIntermediate(const Vector3& xyz);
// Lab (D50, relative) of a display-relative XYZ, for ΔE2000 between such colours.
Vector3 LabOfDisplayXyz(const Vector3& xyz);
// Whether an XYZ lies inside the intermediate RGB cube, so that the model can reach it.
bool InsideIntermediateCube(const Vector3& xyz);

struct FitSettings {
    ForwardKernel kernel = ForwardKernel::Grid;
    // Fixed exponent (cross-validation reuses the full fit's); otherwise searched for.
    std::optional<double> exponent;
};

ForwardModel FitForward(std::span<const Sample> samples, const FitSettings& settings);

} // namespace kpf::printer
