#pragma once

// ICC profiles into display descriptions, through Little CMS: what "kpf icc import" writes and
// what any other command that takes an ICC display profile uses.

#include "dezirir.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kpf {

// ICC's signature "acsp" at offset 36 of the header.
bool HasIccSignature(std::span<const std::uint8_t> bytes);

// A display description from an ICC RGB matrix/TRC profile (v2 or v4).
struct IccDisplayImport {
    // For CmsSetDisplaySettings: chromaticities and gammas already rounded to the four decimals
    // the display reader keeps, so that saving and loading change nothing but the date stamp
    // (the header's creation date here; the library's writer stores a fixed stamp).
    DisplaySettings settings{};
    bool ok = false;
    // What the description cannot say exactly (tone curves that are not power curves, texts
    // cut to 32 bytes), one sentence each.
    std::vector<std::string> warnings;
    // Why the profile is refused when !ok; it names the profile's class and colour space.
    std::string error;
};
IccDisplayImport ImportIccDisplay(std::span<const std::uint8_t> icc);

// One line on what an ICC profile is: version, class, colour space, connection space and
// description; or why Little CMS cannot read it.
std::string DescribeIccProfile(std::span<const std::uint8_t> icc);

} // namespace kpf
