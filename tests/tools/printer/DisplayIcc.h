#pragma once

#include <lcms2.h>

namespace testing_support {

// The built-in display as a Little CMS profile: sRGB primaries and the D65 white, each channel
// the given power of linear light.
inline cmsHPROFILE BuiltInDisplayIcc(double gamma) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve); // the profile holds its own copy
    return profile;
}

} // namespace testing_support
