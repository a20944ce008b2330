#pragma once

// The one piece of EXIF that a picture's rows depend on: how they are meant to be shown.

#include <cstdint>
#include <span>
#include <vector>

namespace kpf {

// The orientation (1 to 8, as TIFF's Orientation tag numbers them) an EXIF block gives: a TIFF
// header and its first directory, as a JPEG's APP1 marker holds after "Exif\0\0" and a PNG's
// eXIf chunk holds. 1 (the first row at the top, the first column at the left) when it gives
// none.
std::uint16_t ExifOrientation(std::span<const std::uint8_t> exif);
// An EXIF block that gives only the orientation.
std::vector<std::uint8_t> ExifOfOrientation(std::uint16_t orientation);
// `exif` with its orientation set to `orientation`, the rest as it was (an EXIF of the
// orientation alone when `exif` is empty, nothing when that orientation is 1 too).
std::vector<std::uint8_t> ExifWithOrientation(std::span<const std::uint8_t> exif,
                                              std::uint16_t orientation);

} // namespace kpf
