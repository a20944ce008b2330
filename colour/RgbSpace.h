#pragma once

#include "colour/CMatrix3.h"

// A linear-light RGB space relative to XYZ: channel gammas and the two matrices. Built with
// gammas 2.2 and identity matrices.
struct RgbSpace {
    double gammaRed = 2.2;
    double gammaGreen = 2.2;
    double gammaBlue = 2.2;
    CMatrix3 toXYZ;
    CMatrix3 fromXYZ;

    // Gammas 2.2 and the built-in sRGB/D65 matrices.
    void SetDefaults();
};
