#pragma once

// A profile described in JSON (see the man page for the keys), turned into the container's
// bytes. Anything the readers would refuse, clamp or lose is refused here, so a file made from
// a description loads back to what it describes.

#include "format/ProfileFormat.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kpf {

using Curve = std::array<std::uint8_t, kCurveSize>;

// What the library should read back; each part is set only when the description gives it.
struct ProfileExpectations {
    std::optional<std::array<std::uint8_t, 8>> date;
    std::optional<std::int32_t> userValue;
    std::optional<std::array<std::uint8_t, kTextSize>> text1;
    std::optional<std::array<std::uint8_t, kTextSize>> text2;
    std::optional<XyY> white; // display, after the reader's rounding
    std::optional<std::array<XyY, 3>> primaries;
    std::optional<std::array<double, 3>> gammas;
    std::array<std::optional<Curve>, 5> curves; // cyan, magenta, yellow, ucr, black
    std::vector<std::uint32_t> corners;         // printer corner table or link corner cube
    std::vector<std::uint32_t> cube;
};

struct DescribedProfile {
    std::vector<std::uint8_t> bytes;
    ProfileExpectations expected;
    std::vector<std::string> warnings;
};

// Throws a ToolError naming the key (as "primaries.red") of anything it cannot write.
DescribedProfile DescribeProfile(ProfileKind kind, const nlohmann::ordered_json& description);

} // namespace kpf
