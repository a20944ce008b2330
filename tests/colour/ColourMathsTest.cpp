/*
 * Checks the matrix inverse, the chromaticity conversions and the display model's defaults and
 * copies, and how BuildRgbMatrices turns a white point and three primaries into an RgbSpace. The
 * builder tests take their colours from a CDisplayModel and pass the primaries as the columns of a
 * matrix. Tests of failing calls plant a value in the output first, to show what a false return
 * leaves in place. Comparisons are exact for stored or copied values and use a tolerance where
 * rounding comes in.
 */
#include "colour/ColourMaths.h"
#include "colour/CDisplayModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

CMatrix3 PrimariesOf(const CDisplayModel& model) {
    CMatrix3 primaries;
    const XyYColor* colours[3] = {&model.red, &model.green, &model.blue};
    for (int c = 0; c < 3; ++c) {
        ColorRecord column{};
        XyToXyz(*colours[c], column);
        primaries.m[0][c] = column.c0;
        primaries.m[1][c] = column.c1;
        primaries.m[2][c] = column.c2;
    }
    return primaries;
}

// Compares with ==, so a difference in the last bit fails, while 0.0 and -0.0 count as equal.
void ExpectMatrixEq(const CMatrix3& a, const CMatrix3& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(a.m[r][c], b.m[r][c]) << r << "," << c;
}

TEST(BuildRgbMatrices, BuiltInDisplayGivesTheStoredMatricesExactly) {
    const CDisplayModel display;
    RgbSpace space;
    ASSERT_TRUE(BuildRgbMatrices(display.white, PrimariesOf(display), space));
    CMatrix3 toXyz, fromXyz;
    toXyz.SetDefaultRgbToXyz();
    fromXyz.SetDefaultXyzToRgb();
    ExpectMatrixEq(space.toXYZ, toXyz);
    ExpectMatrixEq(space.fromXYZ, fromXyz);
    EXPECT_EQ(space.gammaRed, 2.2); // gammas are not the builder's business

    // Full red, green and blue must add up to the white point: X = 0.3127 / 0.3290 = 0.950456 and
    // Z = 0.3583 / 0.3290 = 1.08906, with Y = 1.
    double white[3];
    space.toXYZ.Apply(1, 1, 1, white);
    EXPECT_NEAR(white[0], 0.950456, 1e-6);
    EXPECT_NEAR(white[1], 1.0, 1e-15);
    EXPECT_NEAR(white[2], 1.08906, 1e-5);
}

TEST(BuildRgbMatrices, WhiteLuminanceScalesEveryEntry) {
    const CDisplayModel display;
    // Only Y differs from the built-in white, so chromaticity stays the same and the factor 4 must
    // reach all nine entries.
    XyYColor brighter = display.white;
    brighter.Y = 4.0;
    RgbSpace unit, scaled;
    ASSERT_TRUE(BuildRgbMatrices(display.white, PrimariesOf(display), unit));
    ASSERT_TRUE(BuildRgbMatrices(brighter, PrimariesOf(display), scaled));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(scaled.toXYZ.m[r][c], 4.0 * unit.toXYZ.m[r][c]);
}

TEST(BuildRgbMatrices, DegenerateInputFailsAndKeepsFromXyz) {
    struct Case {
        const char* name;
        XyYColor white;
        bool equalPrimaries;
    };
    const Case cases[] = {
        {"white Y 0", {0.3127, 0.3290, 0.0}, false},
        {"white y 0", {0.3127, 0.0, 1.0}, false},
        {"two equal primaries", {0.3127, 0.3290, 1.0}, true},
    };
    for (const Case& c : cases) {
        CDisplayModel display;
        // Equal red and green give two equal columns and so a determinant of 0, while the other
        // two cases keep sound primaries and spoil only the white.
        if (c.equalPrimaries) display.green = display.red;
        RgbSpace space;
        // Only fromXYZ is checked after a failure; nothing here promises that toXYZ keeps its old
        // values.
        space.fromXYZ.m[0][1] = 42.0;
        EXPECT_FALSE(BuildRgbMatrices(c.white, PrimariesOf(display), space)) << c.name;
        EXPECT_EQ(space.fromXYZ.m[0][1], 42.0) << c.name;
    }
}

TEST(BuildRgbMatrices, NearlyCollinearPrimariesStillInvert) {
    CDisplayModel display;
    display.green = XyYColor(0.30, 0.60, 1.0);
    // Blue lies 1e-9 from green in x and y, so the determinant is tiny but not 0. A test for
    // "almost singular" in the inverse would refuse this display.
    display.blue = XyYColor(0.30 + 1e-9, 0.60 - 1e-9, 1.0);
    RgbSpace space;
    EXPECT_TRUE(BuildRgbMatrices(display.white, PrimariesOf(display), space));
}

TEST(Invert, IdentitySingularAndNotANumber) {
    // A default CMatrix3 is the identity, which the other cases below rely on when they change
    // just a few entries.
    CMatrix3 identity, out;
    ASSERT_TRUE(identity.Invert(out));
    ExpectMatrixEq(out, CMatrix3());

    CMatrix3 zeroRow;
    zeroRow.m[1][0] = zeroRow.m[1][1] = zeroRow.m[1][2] = 0.0;
    CMatrix3 untouched;
    untouched.m[2][2] = 7.0;
    EXPECT_FALSE(zeroRow.Invert(untouched));
    EXPECT_EQ(untouched.m[2][2], 7.0);

    // NaN compares unequal to 0, so a plain test for a zero determinant would let this matrix
    // through.
    CMatrix3 nan;
    nan.m[0][0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan.Invert(untouched));

    // 1e-300 is still a normal double and the inverse's entries are 1e100, so a small determinant
    // alone is no reason to fail.
    CMatrix3 tiny;
    tiny.m[0][0] = tiny.m[1][1] = tiny.m[2][2] = 1e-100; // determinant 1e-300
    EXPECT_TRUE(tiny.Invert(out));
}

TEST(Invert, ProductWithTheInverseIsTheIdentity) {
    CMatrix3 a;
    // The values are not symmetric, so an inverse with rows and columns swapped would fail. The
    // determinant is 28 + 3 - 1.375 = 29.625.
    const double values[3][3] = {{2, -1, 0.5}, {0.25, 3, -2}, {1, 1, 4}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a.m[r][c] = values[r][c];
    CMatrix3 inverse;
    ASSERT_TRUE(a.Invert(inverse));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += a.m[r][k] * inverse.m[k][c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-15);
        }
}

// x and y are shares of X + Y + Z, so a sum of 0 leaves them undefined and they keep their old
// values. Y needs no division and is written even when the call returns false.
TEST(XyzToXyY, ZeroSumSetsOnlyLuminance) {
    XyYColor out(0.5, 0.6, 9.0);
    EXPECT_FALSE(XyzToXyY(ColorRecord{0, 0, 0, 0}, out));
    EXPECT_EQ(out.x, 0.5);
    EXPECT_EQ(out.y, 0.6);
    EXPECT_EQ(out.Y, 0.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(XyzToXyY(ColorRecord{nan, 0.5, 0, 0}, out));
    EXPECT_EQ(out.Y, 0.5);

    // The sum is 3.0395, giving x = 0.9505 / 3.0395 = 0.3127 and y = 1 / 3.0395 = 0.3290.
    ASSERT_TRUE(XyzToXyY(ColorRecord{0.9505, 1.0, 1.089, 0}, out));
    EXPECT_NEAR(out.x, 0.3127, 1e-4);
    EXPECT_NEAR(out.y, 0.3290, 1e-4);
    EXPECT_EQ(out.Y, 1.0);
}

TEST(ChromaticityHelpers, XyToXyzAndTemperature) {
    ColorRecord out{9, 9, 9, 5};
    // The luminance 123 must not show in the result, whose three values add up to 1.
    XyToXyz(XyYColor(0.64, 0.33, 123.0), out);
    EXPECT_EQ(out.c0, 0.64);
    EXPECT_EQ(out.c1, 0.33);
    // Exact equality holds only if the subtractions are done in this order, as another order may
    // round differently.
    EXPECT_EQ(out.c2, 1.0 - 0.64 - 0.33);
    EXPECT_EQ(out.c3, 5);

    // Zero, ordinary and negative temperatures all give the same white, and w is left to the
    // caller.
    for (double temperature : {0.0, 5000.0, -1.0}) {
        XyYColor white;
        white.w = 3.0;
        WhiteFromTemperature(temperature, white);
        EXPECT_EQ(white.x, 0.3127);
        EXPECT_EQ(white.y, 0.3290);
        EXPECT_EQ(white.Y, 1.0);
        EXPECT_EQ(white.w, 3.0);
    }
}

TEST(XyYColor, AssignmentKeepsTheDestinationsFourthDouble) {
    XyYColor source(0.1, 0.2, 0.3);
    source.w = 1.0;
    XyYColor destination;
    destination.w = 2.0;
    destination = source;
    EXPECT_EQ(destination.x, 0.1);
    EXPECT_EQ(destination.Y, 0.3);
    EXPECT_EQ(destination.w, 2.0);
}

TEST(DisplayModel, DefaultsAndCopies) {
    CDisplayModel model;
    EXPECT_EQ(model.red.x, 0.64);
    EXPECT_EQ(model.blue.y, 0.06);
    EXPECT_EQ(model.white.x, 0.3127);
    EXPECT_EQ(model.gammaGreen, 2.2);
    EXPECT_EQ(model.red.w, 0.0);
    EXPECT_EQ(model.userValue, 0);
    EXPECT_EQ(model.text1[31], 0);

    model.red = XyYColor(0.7, 0.2, 0.5);
    model.gammaRed = 1.0;
    model.userValue = 77;
    model.text1 = {'a', 0, 'b'}; // bytes after the terminator travel too
    // Resets colours and gammas but leaves userValue and the text alone, so the copy below still
    // has changed values to carry.
    model.SetDefaults();
    EXPECT_EQ(model.red.x, 0.64);
    EXPECT_EQ(model.gammaRed, 2.2);
    EXPECT_EQ(model.userValue, 77);

    // Assigned to an existing model rather than constructed from one, because only a destination
    // with a w of its own can show that w is kept.
    CDisplayModel copy;
    copy.white.w = 9.0;
    copy = model;
    EXPECT_EQ(copy.text1, model.text1);
    EXPECT_EQ(copy.userValue, 77);
    EXPECT_EQ(copy.white.w, 9.0);
}

} // namespace
