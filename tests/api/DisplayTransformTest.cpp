/*
 * Checks the display transform's arithmetic in both directions: RGB to XYZ for direction 0, and
 * XYZ to RGB for the nonzero directions tried here. The fixture creates one transform from the
 * built-in description before each test, and the tests convert single records or arrays through
 * its handle. Tests that change the current description create a second transform, to show what is
 * fixed at creation and what a later one picks up.
 */
#include "support/EngineSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace testing_support;

class DisplayTransform : public EngineSession {
protected:
    // The output starts as kUntouched, so a write to its fourth channel would show up in each
    // conversion made through this helper.
    ColorRecord Convert(int32_t direction, ColorRecord in) {
        ColorRecord out = kUntouched;
        EXPECT_EQ(CmsConvertColor(handle, direction, &in, &out), 1);
        EXPECT_EQ(out.c3, kUntouched.c3) << "c3 is never written";
        return out;
    }
    void SetUp() override {
        EngineSession::SetUp();
        handle = CmsCreateTransform(1);
        // A new engine numbers its transforms from 2, so any other value means that the engine was
        // not fresh.
        ASSERT_EQ(handle, 2);
    }
    int32_t handle = 0;
};

void ExpectNear(const ColorRecord& actual, double c0, double c1, double c2, double tolerance) {
    EXPECT_NEAR(actual.c0, c0, tolerance);
    EXPECT_NEAR(actual.c1, c1, tolerance);
    EXPECT_NEAR(actual.c2, c2, tolerance);
}

TEST_F(DisplayTransform, RgbToXyzThroughGammaAndMatrix) {
    ExpectNear(Convert(0, {1, 1, 1, 0}), 0.950456, 1.0, 1.08906, 1e-5);
    ExpectNear(Convert(0, {0.5, 0.5, 0.5, 0}), 0.206855, 0.217638, 0.237020, 1e-6);
    ExpectNear(Convert(0, {0, 0, 0, 0}), 0, 0, 0, 0);

    // The exact arithmetic: each channel to the power 2.2, then the row products in order.
    const ColorRecord xyz = Convert(0, {0.2, 0.4, 0.8, 0});
    const double r = std::pow(0.2, 2.2), g = std::pow(0.4, 2.2), b = std::pow(0.8, 2.2);
    // An exact comparison: adding the products in another order can change the last bit and fail
    // here.
    EXPECT_EQ(xyz.c1, 0.21263900587151033 * r + 0.7151686787677556 * g + 0.07219231536073371 * b);
}

TEST_F(DisplayTransform, XyzToRgbFloorsCapsAndRoundTrips) {
    // Values too bright for the display are capped at exactly 1. Direction 7 acts like direction
    // 1.
    ExpectNear(Convert(1, {2, 2, 2, 0}), 1, 1, 1, 0);
    ExpectNear(Convert(7, {0, 0, 0, 0}), 0, 0, 0, 0);
    EXPECT_EQ(Convert(1, {-1, 0.5, 0.2, 0}).c0, 0.0) << "a negative linear channel floors to 0";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so the floor has to be written in a way that turns NaN into
    // 0 and does not let it through.
    ExpectNear(Convert(1, {nan, nan, nan, 0}), 0, 0, 0, 0);

    const ColorRecord xyz = Convert(0, {0.5, 0.25, 0.75, 0});
    ExpectNear(Convert(-1, xyz), 0.5, 0.25, 0.75, 1e-12);
}

TEST_F(DisplayTransform, NegativeDeviceValuesAreNotClamped) {
    // A negative base with the fractional exponent 2.2 makes pow return NaN. This direction has no
    // floor, so the NaN reaches the result.
    const ColorRecord xyz = Convert(0, {-0.5, 0, 0, 0});
    EXPECT_TRUE(std::isnan(xyz.c0));
}

TEST_F(DisplayTransform, ArraysMatchSingleConversionsAndMayBeConvertedInPlace) {
    std::vector<ColorRecord> in;
    // 17 records run from 0 to 1 in steps of 1/16 and leave one over for a loop that works in
    // groups of 2, 4, 8 or 16. Each has its own c3, so a mixed-up record shows in the in-place
    // run.
    for (int i = 0; i < 17; ++i)
        in.push_back({i / 16.0, 1 - i / 16.0, (i % 5) / 4.0, 100.0 + i});
    for (int32_t direction : {0, 1}) {
        std::vector<ColorRecord> out(in.size(), kUntouched);
        ASSERT_EQ(CmsConvertColors(handle, direction, 17, in.data(), out.data()), 1);
        std::vector<ColorRecord> inPlace = in;
        ASSERT_EQ(CmsConvertColors(handle, direction, 17, inPlace.data(), inPlace.data()), 1);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const ColorRecord one = Convert(direction, in[i]);
            EXPECT_EQ(out[i].c0, one.c0);
            EXPECT_EQ(out[i].c1, one.c1);
            EXPECT_EQ(out[i].c2, one.c2);
            EXPECT_EQ(out[i].c3, kUntouched.c3);
            EXPECT_EQ(inPlace[i].c2, one.c2);
            EXPECT_EQ(inPlace[i].c3, in[i].c3);
        }
    }
    ColorRecord untouched = kUntouched;
    // A count of 0 still succeeds, but must not write to the output.
    EXPECT_EQ(CmsConvertColors(handle, 0, 0, in.data(), &untouched), 1);
    EXPECT_TRUE(SameRecord(untouched, kUntouched));
}

// With the model's gammas at 1.8, a new transform must still give bit for bit what the fixture's
// transform gives.
TEST_F(DisplayTransform, ModelGammasDoNotEnterTheConversion) {
    DisplaySettings settings{};
    ASSERT_EQ(CmsQuery(1, nullptr, &settings), 1);
    settings.gammaRed = settings.gammaGreen = settings.gammaBlue = 1.8;
    ASSERT_EQ(CmsSetDisplaySettings(&settings), CMS_OK);
    const int32_t other = CmsCreateTransform(1);
    ColorRecord in{0.5, 0.3, 0.1, 0}, a{}, b{};
    ASSERT_EQ(CmsConvertColor(handle, 0, &in, &a), 1);
    ASSERT_EQ(CmsConvertColor(other, 0, &in, &b), 1);
    EXPECT_TRUE(SameRecord(a, b));
}

TEST_F(DisplayTransform, KeepsItsCopyWhenTheDisplayChanges) {
    const ColorRecord before = Convert(0, {0.5, 0.3, 0.1, 0});
    DisplaySettings settings{};
    ASSERT_EQ(CmsQuery(1, nullptr, &settings), 1);
    settings.red.x = 0.70;
    settings.red.y = 0.29;
    // Doubles the white's luminance, so RGB white must have Y = 2 in a new transform while the old
    // one stays the same.
    settings.white.Y = 2.0;
    ASSERT_EQ(CmsSetDisplaySettings(&settings), CMS_OK);
    EXPECT_TRUE(SameRecord(Convert(0, {0.5, 0.3, 0.1, 0}), before));

    const int32_t wider = CmsCreateTransform(1);
    ColorRecord in{1, 1, 1, 0}, out{};
    ASSERT_EQ(CmsConvertColor(wider, 0, &in, &out), 1);
    EXPECT_NEAR(out.c1, 2.0, 1e-12) << "the new white's luminance reaches new transforms";
}

} // namespace
