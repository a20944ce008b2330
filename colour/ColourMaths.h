#pragma once

#include "colour/CMatrix3.h"
#include "colour/RgbSpace.h"
#include "colour/XyYColor.h"
#include "dezirir.h"

// Fills out.toXYZ from the white and the primaries (one primary per column, rows x, y, z) and
// out.fromXYZ with its inverse; the gammas are left alone. False when the matrix cannot be
// inverted, toXYZ already overwritten by then.
bool BuildRgbMatrices(const XyYColor& white, const CMatrix3& primaries, RgbSpace& out);

// x, y and Y of X, Y, Z. out.Y is always set; false with x and y untouched when
// X + Y + Z is 0 or not a number.
bool XyzToXyY(const ColorRecord& xyz, XyYColor& out);

// (x, y, 1 - x - y) into c0..c2; the colour's Y and the output's c3 play no part.
void XyToXyz(const XyYColor& colour, ColorRecord& out);

// Every temperature gives the D65 white (0.3127, 0.3290, 1.0); out.w keeps its value.
void WhiteFromTemperature(double temperature, XyYColor& out);
