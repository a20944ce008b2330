#pragma once

// The separation: the library's 16-level lookup cube from intermediate RGB to CMYK, found by
// inverting the forward model at each node, with a black-generation rule and a total ink limit.

#include "printer/ForwardModel.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kpf::printer {

// How much of a colour's grey component black takes over, from none to all of it.
enum class BlackGeneration { None, Light, Medium, Heavy, Maximum };
std::string_view BlackGenerationName(BlackGeneration black);
std::optional<BlackGeneration> BlackGenerationFromName(std::string_view name);

struct SeparationSettings {
    BlackGeneration black = BlackGeneration::Medium;
    double inkLimit = 4.0; // the largest sum of the four inks, 1.0 a solid
};

// Device values for a display-relative XYZ: the model's colour nearest it (ΔE2000, hue errors
// dearer, see the .cpp), black by the rule, within the ink limit.
Device Separate(const ForwardModel& model, const Vector3& xyz, const SeparationSettings& settings);

// The 4096 nodes, node (r, g, b) at r + 16 g + 256 b, cyan in byte 0.
std::vector<std::uint32_t> BuildSeparationCube(const ForwardModel& model,
                                               const SeparationSettings& settings);

} // namespace kpf::printer
