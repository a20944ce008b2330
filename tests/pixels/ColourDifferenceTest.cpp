// CIEDE2000 of the gamut warning, on pairs from Sharma, Wu and Dalal's test data: hue wrapping
// at 0/360 degrees, the blue region's rotation term, neutrals against chromatic colours.
#include "ColourDifference.h"

#include <gtest/gtest.h>

namespace {

TEST(ColourDifference, DeltaE2000OfThePublishedPairs) {
    struct Pair {
        double L1, a1, b1, L2, a2, b2, expected;
    };
    static const Pair kPairs[] = {
        {50.0, 2.6772, -79.7751, 50.0, 0.0, -82.7485, 2.0425},
        {50.0, 3.1571, -77.2803, 50.0, 0.0, -82.7485, 2.8615},
        {50.0, 2.8361, -74.0200, 50.0, 0.0, -82.7485, 3.4412},
        {50.0, 0.0, 0.0, 50.0, -1.0, 2.0, 2.3669},
        {50.0, 2.49, -0.001, 50.0, -2.49, 0.0009, 7.1792},
        {50.0, 2.5, 0.0, 73.0, 25.0, -18.0, 27.1492},
        {50.0, 2.5, 0.0, 61.0, -5.0, 29.0, 22.8977},
        {60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387, 1.2644},
        {22.7233, 20.0904, -46.6940, 23.0331, 14.9730, -42.5619, 2.0373},
    };
    for (const Pair& p : kPairs) {
        EXPECT_NEAR(DeltaE2000(p.L1, p.a1, p.b1, p.L2, p.a2, p.b2), p.expected, 5e-5);
        EXPECT_NEAR(DeltaE2000(p.L2, p.a2, p.b2, p.L1, p.a1, p.b1), p.expected, 5e-5);
    }
}

TEST(ColourDifference, XyzPairsAreJudgedRelativeToTheD65White) {
    const ColorRecord white{0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290, 0};
    EXPECT_EQ(XyzDeltaE2000(white, white), 0.0);
    // The same white at a lower luminance: a pure lightness difference, L 100 against L 50.
    const double y50 = 0.18418651851244416; // Y of L* 50
    const ColorRecord grey{white.c0 * y50, y50, white.c2 * y50, 0};
    EXPECT_NEAR(XyzDeltaE2000(white, grey), DeltaE2000(100, 0, 0, 50, 0, 0), 1e-9);
}

} // namespace
