/*
 * Fills the nine inks from a fixed table of x, y and Y values, and copies them one by one into
 * another set, as the class has no copy assignment.
 */
#include "colour/CInkSet.h"

void CInkSet::SetDefaults() {
    static const XyYColor kInks[9] = {
        {0.6173, 0.2328, 26.25}, {0.4845, 0.2396, 14.5},  {0.4357, 0.5013, 71.2},
        {0.6075, 0.3191, 14.09}, {0.2271, 0.5513, 19.25}, {0.2052, 0.1245, 2.98},
        {0.3227, 0.2962, 2.79},  {0.3149, 0.3321, 83.02}, {0.3202, 0.3241, 0.82},
    };
    for (std::size_t i = 0; i < inks.size(); ++i)
        inks[i] = kInks[i];
}

void CInkSet::CopyTo(CInkSet& destination) const {
    for (std::size_t i = 0; i < inks.size(); ++i)
        destination.inks[i] = inks[i];
}
