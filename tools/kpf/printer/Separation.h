#pragma once

// The separation: the library's 16-level lookup cube from intermediate RGB to CMYK, found by
// inverting the forward model over the whole cube at once, with black from one curve of the
// grey component, a total ink limit kept at every node, and colours the press cannot print
// brought to the nearest of its lightness and hue.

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
    // The display's black scaled onto the press's (in XYZ, white kept), so that shadow detail
    // prints rather than clipping to the press's black; otherwise colorimetric.
    bool blackPointCompensation = false;
};

class Separator {
public:
    // Finds the press's black and the black curve (a fraction of a second).
    Separator(const ForwardModel& model, const SeparationSettings& settings);

    // Device values for a display-relative XYZ as one node of the cube would have them,
    // without its neighbours' smoothing.
    Device Separate(const Vector3& xyz) const;

    // The 4096 nodes, node (r, g, b) at r + 16 g + 256 b, cyan in byte 0.
    std::vector<std::uint32_t> Cube() const;

private:
    // Black for a grey level (see the .cpp), from the curve: falls from black to white.
    double BlackFor(double greyLevel) const;

    struct Target {
        Vector3 xyz; // where the colour goes, printable
        Device inks; // a solution for it alone
    };
    Target Aim(const Vector3& xyz, const Vector3& rgb, const Device& start) const;
    Vector3 Compensated(const Vector3& xyz) const;

    const ForwardModel& model_;
    SeparationSettings settings_;
    Vector3 blackPoint_; // display-relative XYZ of the darkest neutral the press prints
    double blackOklabL_ = 0;
    std::vector<double> blackCurve_; // over the grey level, 0..1
};

// Shorthands for one colour and the whole cube.
Device Separate(const ForwardModel& model, const Vector3& xyz, const SeparationSettings& settings);
std::vector<std::uint32_t> BuildSeparationCube(const ForwardModel& model,
                                               const SeparationSettings& settings);

} // namespace kpf::printer
