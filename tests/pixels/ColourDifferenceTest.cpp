// CIEDE2000 of the gamut warning, on pairs from Sharma, Wu and Dalal's test data: hue wrapping
// at 0/360 degrees, the blue region's rotation term, neutrals against chromatic colours.
#include "ColourDifference.h"
#include "PlainMaths.h"

#include <gtest/gtest.h>

#include <cmath>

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

// The engine's own elementary functions against the C library's over the ranges the colour
// difference takes them, within a few ulps (relative, or absolute near a zero of sin and cos).
TEST(ColourDifference, PlainMathsAgreeWithTheCLibrary) {
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
    auto close = [](double got, double want, double scale) {
        return std::fabs(got - want) <= 8e-16 * std::max(std::fabs(want), scale);
    };
    for (int i = 0; i <= 20000; ++i) {
        const double t = i / 20000.0;
        const double cube = 0.008 + 1.2 * t; // CIELAB's ratios, and beyond white
        EXPECT_TRUE(close(plain_maths::Cbrt(cube), std::cbrt(cube), 0)) << cube;
        const double e = -130.0 * t; // CIEDE2000's exponent reaches about -121
        EXPECT_TRUE(close(plain_maths::Exp(e), std::exp(e), 0)) << e;
        // The C library's argument, degrees x pi/180, is itself off by up to half an ulp of
        // some 30 radians; ours is reduced in degrees first.
        const double degrees = -800.0 + 2300.0 * t;
        EXPECT_NEAR(plain_maths::SinDegrees(degrees), std::sin(degrees * kDegree), 1e-14)
            << degrees;
        EXPECT_NEAR(plain_maths::CosDegrees(degrees), std::cos(degrees * kDegree), 1e-14)
            << degrees;
        const double angle = degrees * kDegree, radius = 0.01 + 130.0 * t;
        const double x = radius * std::cos(angle), y = radius * std::sin(angle);
        EXPECT_TRUE(close(plain_maths::Atan2Degrees(y, x), std::atan2(y, x) / kDegree, 1.0))
            << x << ' ' << y;
    }
    EXPECT_EQ(plain_maths::Atan2Degrees(0, 0), 0.0);
    EXPECT_EQ(plain_maths::Atan2Degrees(0, -1), 180.0);
    EXPECT_EQ(plain_maths::Atan2Degrees(1, 0), 90.0);
    EXPECT_EQ(plain_maths::Cbrt(27.0), 3.0);
    EXPECT_EQ(plain_maths::Exp(0.0), 1.0);
    EXPECT_EQ(plain_maths::Exp(-1000.0), 0.0);
    // A float sample that is not a number reaches the gamut check as it is.
    const double nan = std::nan("");
    EXPECT_TRUE(std::isnan(plain_maths::Exp(nan)));
    EXPECT_TRUE(std::isnan(plain_maths::SinDegrees(nan)));
    EXPECT_TRUE(std::isnan(plain_maths::Atan2Degrees(nan, 1)));
    EXPECT_TRUE(std::isnan(plain_maths::Cbrt(nan)));
}

} // namespace
