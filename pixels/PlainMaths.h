#pragma once

// The elementary functions the gamut warning's colour difference needs, from IEEE double
// additions, multiplications, divisions and square roots alone. The C library's versions may
// differ in the last bit between libraries and versions, and a pixel on the threshold would
// then be painted on one machine and not on another; these give the same bits on every build
// (without fused multiply-add, as the whole project is compiled). They are accurate to a few
// ulps, far beyond what a colour difference needs.

namespace plain_maths {

double Cbrt(double x); // x >= 0
double Exp(double x);  // x <= 0 (0 below -700)
double SinDegrees(double degrees);
double CosDegrees(double degrees);
double Atan2Degrees(double y, double x); // in (-180, 180]; 0 for (0, 0)

} // namespace plain_maths
