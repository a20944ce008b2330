#pragma once

#include "colour/XyYColor.h"
#include "profiles/format/ProfileArithmetic.h"

#include <cstdint>

// The colour encodings that profile files share, over the format's words and fixed point.

// An XYZ triple (three 4.28 words at bytes 0, 4, 8) as x, y, Y. A triple whose X + Y + Z is 0
// gives x = y = Y = 0.
XyYColor DecodeXyzColor(const std::uint8_t* triple);
// An xyY triple (three 8.24 words).
XyYColor DecodeXyYColor(const std::uint8_t* triple);
