#pragma once

#include "colour/RgbSpace.h"
#include "dezirir.h"

#include <cmath>

// The two per-colour steps shared by the display and printer transforms. The constructor does
// the per-call work (the inverse gammas) so that array loops only do per-colour arithmetic.
class RgbConversion {
public:
    explicit RgbConversion(const RgbSpace& space)
        : space_(space), inverseRed_(1.0 / space.gammaRed), inverseGreen_(1.0 / space.gammaGreen),
          inverseBlue_(1.0 / space.gammaBlue) {}

    // Device RGB (c0..c2) to XYZ (out[0..2]); the input is not clamped.
    void ToXyz(double r, double g, double b, double out[3]) const {
        space_.toXYZ.Apply(std::pow(r, space_.gammaRed), std::pow(g, space_.gammaGreen),
                           std::pow(b, space_.gammaBlue), out);
    }

    // XYZ to device RGB in [0, 1]: linear values below 1e-10 (or not a number) floor to 0, those
    // above 1 cap at 1, then each channel takes the power 1 / gamma.
    void FromXyz(double x, double y, double z, double out[3]) const {
        space_.fromXYZ.Apply(x, y, z, out);
        for (int i = 0; i < 3; ++i)
            if (!(out[i] >= 1e-10)) out[i] = 0.0;
        for (int i = 0; i < 3; ++i)
            if (out[i] > 1.0) out[i] = 1.0;
        out[0] = std::pow(out[0], inverseRed_);
        out[1] = std::pow(out[1], inverseGreen_);
        out[2] = std::pow(out[2], inverseBlue_);
    }

private:
    const RgbSpace& space_;
    double inverseRed_;
    double inverseGreen_;
    double inverseBlue_;
};
