/*
 * Gives an RGB space its built-in starting values in one call.
 */
#include "colour/RgbSpace.h"

void RgbSpace::SetDefaults() {
    gammaRed = gammaGreen = gammaBlue = 2.2;
    toXYZ.SetDefaultRgbToXyz();
    fromXYZ.SetDefaultXyzToRgb();
}
