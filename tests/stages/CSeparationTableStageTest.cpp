/*
 * Checks the stage that separates red, green and blue into four inks through six curves of 256
 * bytes. The channels are inverted to ink amounts, and the smallest of them, the grey, indexes
 * both the curve for what is removed from each colour and the curve for black. The reduced inks
 * pass through their own curves, and the output curve comes last on all four. The fixture starts
 * each test with a fresh stage, so tests may overwrite its curves freely.
 */
#include "stages/CSeparationTableStage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

constexpr double kByte = 0.00392156862745098;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool Same(const ColorRecord& a, const ColorRecord& b) {
    return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3;
}

// Builds the expected inks from bytes with the same factor the results are compared by, so that
// Same can demand exact equality.
ColorRecord Inks(int c, int m, int y, int k) {
    return {c * kByte, m * kByte, y * kByte, k * kByte};
}

class SeparationTableStage : public ::testing::Test {
protected:
    // Each call must return 1, whatever the input; out of range and NaN channels are no failure
    // here.
    ColorRecord Convert(ColorRecord in, bool pureBlack = false) {
        ColorRecord out{-7.5, -7.5, -7.5, -7.5};
        EXPECT_EQ(stage.Convert(&in, &out, StageOptions{pureBlack}), 1);
        return out;
    }

    CSeparationTableStage stage;
};

TEST_F(SeparationTableStage, BuiltInTablesSeparateTheKeyColours) {
    struct Case {
        ColorRecord rgb;
        ColorRecord inks;
    };
    // For the grey row, 128 - 57 leaves 71 for each colour, which the three ink curves turn into
    // 27, 22 and 25, while black comes from grey 128 directly. Full black leaves 255 - 180 = 75.
    const Case cases[] = {
        {{1, 1, 1, 0}, Inks(0, 0, 0, 0)},
        {{0, 0, 0, 0}, Inks(29, 24, 28, 255)},
        {{0.5, 0.5, 0.5, 0}, Inks(27, 22, 25, 42)}, // grey 128, 57 removed
        {{1, 0, 0, 0}, Inks(0, 255, 255, 0)},       // no grey component: nothing removed
        {{0, 1, 1, 0}, Inks(255, 0, 0, 0)},
        {{0.0001, 0, 0, 9}, Inks(29, 24, 28, 255)}, // c3 is not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb.c0 << " " << c.rgb.c1 << " " << c.rgb.c2);
        EXPECT_TRUE(Same(Convert(c.rgb), c.inks));
    }
}

// Sum and index-weighted sum of each built-in curve, in GetData order.
TEST_F(SeparationTableStage, BuiltInCurvesAreTheGenericPrinters) {
    const std::array<std::array<std::uint64_t, 2>, 5> fingerprints = {
        {{24498, 4584079}, {22805, 4326508}, {23821, 4469645}, {17106, 3068771}, {19360, 3836386}}};
    std::array<std::uint8_t, CSeparationTableStage::kDataSize> data{};
    ASSERT_EQ(stage.GetData(data.data()), 1);
    for (std::size_t t = 0; t < 5; ++t) {
        std::uint64_t sum = 0, weighted = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint8_t v = data[256 * t + i];
            sum += v;
            // Weighting by index catches entries that changed places, which the plain sum would
            // miss.
            weighted += i * v;
            if (i > 0) {
                EXPECT_LE(data[256 * t + i - 1], v) << "table " << t << " entry " << i;
            }
        }
        EXPECT_EQ(data[256 * t], 0) << t;
        // Table 3 is the removal curve. It ends at 180, so even full black keeps some coloured
        // ink.
        EXPECT_EQ(data[256 * t + 255], t == 3 ? 180 : 255) << t;
        EXPECT_EQ(sum, fingerprints[t][0]) << t;
        EXPECT_EQ(weighted, fingerprints[t][1]) << t;
    }
    // GetData leaves out the output curve, so it is read from the stage; built in, it changes
    // nothing.
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_EQ(stage.outputCurve[i], i);
}

TEST_F(SeparationTableStage, PureBlackSeparatesNearBlackToBlackInkAlone) {
    const ColorRecord black = Inks(29, 24, 28, 255);
    const ColorRecord inkOnly{0, 0, 0, 1.0};
    EXPECT_TRUE(Same(Convert({0, 0, 0, 0}), black));
    // With the option set, all three channels must be below 0.0001 to skip the coloured inks; one
    // channel at the limit is enough for the normal path.
    EXPECT_TRUE(Same(Convert({0, 0, 0, 0}, true), inkOnly));
    EXPECT_TRUE(Same(Convert({0.00009, 0.00009, 0.00009, 0}, true), inkOnly));
    EXPECT_TRUE(Same(Convert({-1, 0.00009, -0.5, 0}, true), inkOnly)) << "negatives count as below";
    EXPECT_TRUE(Same(Convert({0.0001, 0, 0, 0}, true), black)) << "the comparisons are strict";
    EXPECT_TRUE(Same(Convert({kNaN, 0, 0, 0}, true), black)) << "not a number is not below";
    // Without the option there is no threshold: 0.00009 simply rounds to the same curve index as
    // 0.
    EXPECT_TRUE(Same(Convert({0.00009, 0.00009, 0.00009, 0}), Convert({0, 0, 0, 0})));
}

TEST_F(SeparationTableStage, OutOfRangeChannelsClampTheirIndex) {
    // Above 1 is no ink, below 0 full ink, and a channel that is not a number counts as 0.
    EXPECT_TRUE(Same(Convert({1.5, -0.5, kNaN, 0}), Convert({1, 0, 0, 0})));
    // Huge values and infinities must be clamped before they become an index, because converting a
    // double that the integer type cannot hold is undefined in C++.
    EXPECT_TRUE(Same(Convert({1e300, -1e300, -kNaN, 0}), Convert({1, 0, 0, 0})));
    EXPECT_TRUE(
        Same(Convert({-std::numeric_limits<double>::infinity(), 2, 2, 0}), Convert({0, 1, 1, 0})));
}

TEST_F(SeparationTableStage, CurvesApplyInOrderWithTheOutputCurveLast) {
    // Halving and inverting do not commute, so a wrong order shows: 75 gives 37 and then 218,
    // while inverting first would give 180 and then 90.
    for (std::size_t i = 0; i < 256; ++i) {
        stage.cyanCurve[i] = static_cast<std::uint8_t>(i / 2);
        stage.outputCurve[i] = static_cast<std::uint8_t>(255 - i);
    }
    // Black: C = M = Y = 255, grey 255, 180 removed, K = 255.
    EXPECT_TRUE(Same(Convert({0, 0, 0, 0}), Inks(255 - 75 / 2, 255 - 24, 255 - 28, 0)));
    // Removal larger than the ink stops at 0.
    stage.ucrCurve.fill(200);
    stage.blackCurve.fill(9);
    // Grey is 128 and 200 is removed: cyan and magenta stop at 0 and come out as 255, while yellow
    // keeps 255 - 200 = 55, which its curve makes 16.
    EXPECT_TRUE(Same(Convert({0.5, 0.5, 0, 0}), Inks(255, 255, 255 - 16, 255 - 9)));
}

TEST_F(SeparationTableStage, GetDataDeliversFiveTablesInOrder) {
    CSeparationTableStage::Curve* tables[6] = {&stage.cyanCurve,   &stage.magentaCurve,
                                               &stage.yellowCurve, &stage.ucrCurve,
                                               &stage.blackCurve,  &stage.outputCurve};
    // Table t is filled with t + 1, so byte i must read i / 256 + 1, and a 6 would betray the
    // output curve. The extra byte at the end guards against writing too far.
    for (std::size_t t = 0; t < 6; ++t)
        tables[t]->fill(static_cast<std::uint8_t>(t + 1));
    std::array<std::uint8_t, CSeparationTableStage::kDataSize + 1> data;
    data.fill(0xEE);
    ASSERT_EQ(stage.GetData(data.data()), 1);
    for (std::size_t i = 0; i < CSeparationTableStage::kDataSize; ++i)
        ASSERT_EQ(data[i], i / 256 + 1) << i;
    EXPECT_EQ(data[CSeparationTableStage::kDataSize], 0xEE) << "the output curve is not delivered";
    EXPECT_EQ(stage.GetData(nullptr), 0);
}

TEST_F(SeparationTableStage, ResetAndCloneCoverAllSixTables) {
    CSeparationTableStage fresh;
    const ColorRecord grey{0.5, 0.5, 0.5, 0};
    stage.cyanCurve.fill(1);
    stage.ucrCurve.fill(0);
    stage.outputCurve.fill(200);

    std::unique_ptr<CSeparationStage> clone = stage.Clone();
    ASSERT_NE(clone, nullptr);
    auto* copy = dynamic_cast<CSeparationTableStage*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cyanCurve, stage.cyanCurve);
    EXPECT_EQ(copy->ucrCurve, stage.ucrCurve);
    EXPECT_EQ(copy->outputCurve, stage.outputCurve);
    // Taken before Reset, while the stage and its clone still hold the same altered curves; the
    // output curve turns all inks into 200.
    const ColorRecord altered = Convert(grey);

    stage.Reset();
    EXPECT_EQ(stage.cyanCurve, fresh.cyanCurve);
    EXPECT_EQ(stage.ucrCurve, fresh.ucrCurve);
    EXPECT_EQ(stage.outputCurve, fresh.outputCurve);
    EXPECT_TRUE(Same(Convert(grey), Inks(27, 22, 25, 42)));

    ColorRecord out{};
    // Called on the clone directly, since the fixture's Convert uses the stage that has just been
    // reset.
    EXPECT_EQ(clone->Convert(&grey, &out, {}), 1);
    EXPECT_TRUE(Same(out, altered)) << "the clone keeps its own tables";
}

} // namespace
