#pragma once

// CMYK output profiles as printers: Little CMS samples the profile's CMYK-to-PCS tables
// (relative colorimetric) on a grid of ink values, and those samples are fitted exactly as a
// press's measurements are.

#include "printer/Measurements.h"

#include <cstdint>
#include <lcms2.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kpf {

// Whether Little CMS reads the profile as one whose device space is CMYK.
bool IsCmykIcc(std::span<const std::uint8_t> icc);

// The private tag of kpf's printer exports that holds the .kpf profile they were made from, as
// ICC's binary dataType so that every reader can parse and skip it.
inline constexpr std::uint32_t kKpfProfileTag = 0x647A6B70; // 'dzkp'

// The tag's bytes around a .kpf profile, and the profile in a tag's bytes (empty if none).
std::vector<std::uint8_t> KpfProfileTagData(std::span<const std::uint8_t> kpf);
std::vector<std::uint8_t> KpfProfileOfTagData(std::span<const std::uint8_t> data);

// The media white a CMYK ICC profile states (XYZ under D50, white Y 1), if it states one.
std::optional<cmsCIEXYZ> IccMediaWhite(std::span<const std::uint8_t> icc);

// The .kpf profile a CMYK ICC profile of kpf's carries, empty when it carries none.
std::vector<std::uint8_t> CarriedKpfProfile(std::span<const std::uint8_t> icc);

// The samples; throws a ToolError naming the class of a profile it refuses (input-class CMYK,
// no CMYK-to-PCS tables) or what Little CMS says.
printer::MeasurementSet SampleIccPrinter(std::span<const std::uint8_t> icc,
                                         const std::string& name);

} // namespace kpf
