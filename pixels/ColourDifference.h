#pragma once

// How far apart two colours look, for the gamut warning by round trip: CIEDE2000 between the
// CIELAB values of two XYZ colours relative to the library's D65 white (Y 1).

#include "dezirir.h"

double DeltaE2000(double L1, double a1, double b1, double L2, double a2, double b2);
double XyzDeltaE2000(const ColorRecord& xyz1, const ColorRecord& xyz2);
