/*
 * Loads the built-in sRGB chromaticities and gammas, with each colour's Y at 1.0.
 */
#include "colour/CDisplayModel.h"

void CDisplayModel::SetDefaults() {
    red = XyYColor(0.64, 0.33, 1.0);
    green = XyYColor(0.30, 0.60, 1.0);
    blue = XyYColor(0.15, 0.06, 1.0);
    white = XyYColor(0.3127, 0.3290, 1.0);
    gammaRed = gammaGreen = gammaBlue = 2.2;
}
