#pragma once

#include "colour/RgbSpace.h"
#include "dezirir.h"
#include "stages/DeterministicPow.h"

// The two per-colour steps shared by the display and printer transforms. The constructor does
// the per-call work (the gammas and their inverses prepared as exponents) so that array loops
// only do per-colour arithmetic.
class RgbConversion {
public:
    explicit RgbConversion(const RgbSpace& space)
        : space_(space), red_(space.gammaRed), green_(space.gammaGreen), blue_(space.gammaBlue),
          inverseRed_(1.0 / space.gammaRed), inverseGreen_(1.0 / space.gammaGreen),
          inverseBlue_(1.0 / space.gammaBlue) {}

    // Device RGB (c0..c2) to XYZ (out[0..2]); the input is not clamped.
    void ToXyz(double r, double g, double b, double out[3]) const {
        space_.toXYZ.Apply(red_.Apply(r), green_.Apply(g), blue_.Apply(b), out);
    }

    // XYZ to device RGB in [0, 1]: linear values below 1e-10 (or not a number) floor to 0, those
    // above 1 cap at 1, then each channel takes the power 1 / gamma.
    void FromXyz(double x, double y, double z, double out[3]) const {
        LinearFromXyz(space_, x, y, z, out);
        out[0] = inverseRed_.Apply(out[0]);
        out[1] = inverseGreen_.Apply(out[1]);
        out[2] = inverseBlue_.Apply(out[2]);
    }

    // FromXyz without the power: linear RGB, 0 or in [1e-10, 1].
    static void LinearFromXyz(const RgbSpace& space, double x, double y, double z, double out[3]) {
        space.fromXYZ.Apply(x, y, z, out);
        for (int i = 0; i < 3; ++i)
            if (!(out[i] >= 1e-10)) out[i] = 0.0;
        for (int i = 0; i < 3; ++i)
            if (out[i] > 1.0) out[i] = 1.0;
    }

private:
    const RgbSpace& space_;
    PowExponent red_;
    PowExponent green_;
    PowExponent blue_;
    PowExponent inverseRed_;
    PowExponent inverseGreen_;
    PowExponent inverseBlue_;
};
