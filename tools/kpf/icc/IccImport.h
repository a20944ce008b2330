#pragma once

// ICC profiles into display descriptions, through Little CMS: what "kpf icc import" writes and
// what any other command that takes an ICC display profile uses.

#include "dezirir.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kpf {

// ICC's signature "acsp" at offset 36 of the header.
bool HasIccSignature(std::span<const std::uint8_t> bytes);

// A display description from an ICC RGB matrix/TRC profile (v2 or v4), for
// CmsSetDisplaySettings: chromaticities and gammas already rounded to the four decimals the
// display reader keeps, so that saving and loading change nothing but the date stamp (the
// header's creation date here; the library's writer stores a fixed stamp). What the description
// cannot say exactly (tone curves that are not power curves, texts cut to 32 bytes) is warned
// of under `shownName`, one sentence each. A refused profile is thrown as a ToolError that
// names its class and colour space.
DisplaySettings ImportIccDisplay(std::span<const std::uint8_t> icc, std::string_view shownName);

// One line on what an ICC profile is: version, class, colour space, connection space and
// description; or why Little CMS cannot read it.
std::string DescribeIccProfile(std::span<const std::uint8_t> icc);

} // namespace kpf
