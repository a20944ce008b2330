/*
 * Measures how different two XYZ colours look by converting each to CIELAB and applying the
 * CIEDE2000 formula. XyzDeltaE2000 runs the whole path, while DeltaE2000 takes values that are
 * already CIELAB. Hues and the trigonometric helpers work in degrees throughout, and no state is
 * kept between calls.
 */
#include "ColourDifference.h"

#include "PlainMaths.h"

#include <cmath>

namespace {

// 25^7, where CIEDE2000's chroma terms turn.
constexpr double kPow25To7 = 6103515625.0;

double Pow7(double v) {
    const double v2 = v * v;
    return v2 * v2 * v2 * v;
}

// Hue angle in degrees, [0, 360).
double Hue(double b, double a) {
    // A grey has no hue; 0 stands in, and DeltaE2000 relies on that when it adds hues.
    if (a == 0 && b == 0) return 0;
    const double h = plain_maths::Atan2Degrees(b, a);
    return h < 0 ? h + 360.0 : h;
}

// hypot's guard against overflow is not needed for CIELAB's range.
double Chroma(double a, double b) {
    return std::sqrt(a * a + b * b);
}

// The cube root gives way to a straight line near black. Both pieces yield 24/116 at kEpsilon, so
// the curve has no step, and t = 0 gives 16/116, which makes L 0.
double LabF(double t) {
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    return t > kEpsilon ? plain_maths::Cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

void Lab(const ColorRecord& xyz, double& L, double& a, double& b) {
    // The white the library's intermediate RGB and displays take: D65 of luminance 1.
    constexpr double kWhiteX = 0.3127 / 0.3290, kWhiteZ = (1.0 - 0.3127 - 0.3290) / 0.3290;
    // Y needs no division because the white's Y is 1. The white itself gives 1 three times, so L =
    // 100 and a = b = 0.
    const double fx = LabF(xyz.c0 / kWhiteX), fy = LabF(xyz.c1), fz = LabF(xyz.c2 / kWhiteZ);
    L = 116.0 * fy - 16.0;
    a = 500.0 * (fx - fy);
    b = 200.0 * (fy - fz);
}

} // namespace

// Sharma, Wu and Dalal's statement of the formula, term by term.
double DeltaE2000(double L1, double a1, double b1, double L2, double a2, double b2) {
    const double cMean = 0.5 * (Chroma(a1, b1) + Chroma(a2, b2));
    // Stretches a for weak colours: g nears 0.5 at chroma 0, is about 0.146 at 25 and fades to 0
    // beyond.
    const double g = 0.5 * (1.0 - std::sqrt(Pow7(cMean) / (Pow7(cMean) + kPow25To7)));
    const double a1p = (1.0 + g) * a1, a2p = (1.0 + g) * a2;
    const double c1p = Chroma(a1p, b1), c2p = Chroma(a2p, b2);
    const double h1p = Hue(b1, a1p), h2p = Hue(b2, a2p);
    const double dLp = L2 - L1, dCp = c2p - c1p;
    double dhp = 0;
    if (c1p * c2p != 0) {
        dhp = h2p - h1p;
        // Takes the short way round the circle: hues 350 and 10 differ by -340, which becomes 20.
        if (dhp > 180) dhp -= 360;
        if (dhp < -180) dhp += 360;
    }
    const double dHp = 2.0 * std::sqrt(c1p * c2p) * plain_maths::SinDegrees(0.5 * dhp);
    const double lMean = 0.5 * (L1 + L2), cMeanP = 0.5 * (c1p + c2p);
    // If either colour is grey its hue is 0, so the sum is simply the other's hue.
    double hMean = h1p + h2p;
    if (c1p * c2p != 0) {
        // Hues more than 180 apart are averaged across 0: 350 and 10 give 0, not 180.
        if (std::fabs(h1p - h2p) <= 180)
            hMean = 0.5 * (h1p + h2p);
        else
            hMean = h1p + h2p < 360 ? 0.5 * (h1p + h2p + 360) : 0.5 * (h1p + h2p - 360);
    }
    const double t = 1.0 - 0.17 * plain_maths::CosDegrees(hMean - 30) +
                     0.24 * plain_maths::CosDegrees(2 * hMean) +
                     0.32 * plain_maths::CosDegrees(3 * hMean + 6) -
                     0.20 * plain_maths::CosDegrees(4 * hMean - 63);
    // The bell peaks at hue 275, where dTheta is 30; through rt it couples the chroma and hue
    // differences.
    const double dTheta = 30.0 * plain_maths::Exp(-((hMean - 275) / 25) * ((hMean - 275) / 25));
    const double rc = 2.0 * std::sqrt(Pow7(cMeanP) / (Pow7(cMeanP) + kPow25To7));
    const double l50 = (lMean - 50) * (lMean - 50);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * cMeanP;
    const double sh = 1.0 + 0.015 * cMeanP * t;
    const double rt = -plain_maths::SinDegrees(2.0 * dTheta) * rc;
    const double l = dLp / sl, c = dCp / sc, h = dHp / sh;
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

double XyzDeltaE2000(const ColorRecord& xyz1, const ColorRecord& xyz2) {
    double L1, a1, b1, L2, a2, b2;
    Lab(xyz1, L1, a1, b1);
    Lab(xyz2, L2, a2, b2);
    return DeltaE2000(L1, a1, b1, L2, a2, b2);
}
