#pragma once

// ICC profiles into display descriptions, through Little CMS: what "kpf icc import" writes and
// what any other command that takes an ICC display profile uses.

#include "dezirir.h"

#include <array>
#include <cstdint>
#include <functional>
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
// With `curvesApplied` (pictures, whose conversion applies the profile's own curves around the
// library's), only the warnings about the colours are given.
DisplaySettings ImportIccDisplay(std::span<const std::uint8_t> icc, std::string_view shownName,
                                 bool curvesApplied = false);

// An ICC display's own tone curves, red first: `decode` takes a device value to its linear
// light, `encode` takes it back, both on [0, 1]; for applying around the library's conversion,
// whose displays use a 2.2 power whatever their gammas. A channel whose curve is that power
// already is left empty, so that it converts with the library's own bits (kpf's exports have
// such curves). Takes what ImportIccDisplay takes, and grey profiles (their one curve on every
// channel); a refused profile is thrown as a ToolError.
struct IccToneCurves {
    std::array<std::function<double(double)>, 3> decode;
    std::array<std::function<double(double)>, 3> encode;
};
IccToneCurves ImportIccToneCurves(std::span<const std::uint8_t> icc);

// What a picture's conversion takes of an ICC display: its description at its own white and its
// own tone curves. A grey profile's channels are one: it takes the built-in display's
// description (any primaries give its curve's light at the white's chromaticity), which it
// asks of the running engine, leaving the built-in display loaded.
struct IccPictureDisplay {
    DisplaySettings settings{};
    IccToneCurves curves;
};
IccPictureDisplay ImportIccPictureDisplay(std::span<const std::uint8_t> icc,
                                          std::string_view shownName);

// Whether the profile is an ICC grey (GRAY) profile with a tone curve.
bool IsIccGreyWithCurve(std::span<const std::uint8_t> icc);

// The display `s` seen from another white, as ICC software converts between whites (relative
// colorimetric): its white becomes `white` and its primaries follow by Bradford, so that the
// library's conversion between it and a display of that white maps white to white.
DisplaySettings AdaptDisplayWhite(const DisplaySettings& s, const CmsXyY& white);

// One line on what an ICC profile is: version, class, colour space, connection space and
// description; or why Little CMS cannot read it.
std::string DescribeIccProfile(std::span<const std::uint8_t> icc);

} // namespace kpf
