#pragma once

// CMYK output profiles as printers: Little CMS samples the profile's CMYK-to-PCS tables
// (relative colorimetric) on a grid of ink values, and those samples are fitted exactly as a
// press's measurements are.

#include "printer/Measurements.h"

#include <cstdint>
#include <span>
#include <string>

namespace kpf {

// Whether Little CMS reads the profile as one whose device space is CMYK.
bool IsCmykIcc(std::span<const std::uint8_t> icc);

// The samples; throws a ToolError naming the class of a profile it refuses (input-class CMYK,
// no CMYK-to-PCS tables) or what Little CMS says.
printer::MeasurementSet SampleIccPrinter(std::span<const std::uint8_t> icc,
                                         const std::string& name);

} // namespace kpf
