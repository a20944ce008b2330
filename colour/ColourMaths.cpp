/*
 * Derives RGB and XYZ matrices from chromaticities, and moves single colours between XYZ and xyY.
 */
#include "colour/ColourMaths.h"

#include <cmath>

bool BuildRgbMatrices(const XyYColor& white, const CMatrix3& primaries, RgbSpace& out) {
    const double xr = primaries.m[0][0], xg = primaries.m[0][1], xb = primaries.m[0][2];
    const double yr = primaries.m[1][0], yg = primaries.m[1][1], yb = primaries.m[1][2];
    const double xw = white.x, yw = white.y;

    const double k = white.Y / yw;
    // The determinant of the primaries with rows x, y and 1; it is 0 when the three lie on one
    // line.
    const double d = (yg - yb) * xr + (yr - yg) * xb + (yb - yr) * xg;
    // The scale of each primary, solved so that RGB (1, 1, 1) gives the white with its own Y. For
    // the built-in display the Y row is about 0.2126, 0.7152 and 0.0722, which adds up to 1.
    const double sr = ((yg - yb) * xw - (xg - xb) * yw + yb * xg - xb * yg) * k / d;
    const double sg = ((yb - yr) * xw - (xb - xr) * yw + xb * yr - yb * xr) * k / d;
    const double sb = ((yr - yg) * xw - (xr - xg) * yw + yg * xr - xg * yr) * k / d;

    CMatrix3& t = out.toXYZ;
    t.m[0][0] = sr * xr;
    t.m[0][1] = sg * xg;
    t.m[0][2] = sb * xb;
    t.m[1][0] = sr * yr;
    t.m[1][1] = sg * yg;
    t.m[1][2] = sb * yb;
    // Z comes from 1 - x - y here, so the third row of primaries is never read.
    t.m[2][0] = sr * (1.0 - xr - yr);
    t.m[2][1] = sg * (1.0 - xg - yg);
    t.m[2][2] = sb * (1.0 - xb - yb);
    return t.Invert(out.fromXYZ);
}

bool XyzToXyY(const ColorRecord& xyz, XyYColor& out) {
    const double sum = xyz.c2 + xyz.c1 + xyz.c0;
    out.Y = xyz.c1;
    if (sum == 0.0 || std::isnan(sum)) return false;
    out.x = xyz.c0 / sum;
    out.y = xyz.c1 / sum;
    return true;
}

void XyToXyz(const XyYColor& colour, ColorRecord& out) {
    out.c0 = colour.x;
    out.c1 = colour.y;
    out.c2 = 1.0 - colour.x - colour.y;
}

void WhiteFromTemperature(double /*temperature*/, XyYColor& out) {
    out.x = 0.3127;
    out.y = 0.3290;
    out.Y = 1.0;
}
