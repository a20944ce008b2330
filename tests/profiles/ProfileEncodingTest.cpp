/*
 * Checks the number encoding that profiles rest on, from single fixed-point words to a bounded
 * buffer. Values go out through two conversions, one that wraps and one that refuses what does not
 * fit, and come back through the colour decoders and Round4. CByteWriter puts words and raw bytes
 * into a caller's buffer and stops for good at the first piece that does not fit.
 */
#include "profiles/ProfileEncoding.h"
#include "ProfileBuilder.h"
#include "profiles/CByteWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace profile_format;

TEST(To824, StoresTheLowWordOfTheTruncatedValue) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::uint32_t word;
    };
    // The value is scaled by 2^24, truncated toward zero and cut to its low 32 bits: 2.2 becomes
    // 36909875.2 and is stored as 36909875, while 300 wraps to 300 - 256 = 44, or 0x2C000000.
    const Case cases[] = {
        {0.5, 0x00800000},
        {2.2, 36909875},
        {1.0 / 16777216 * 0.99, 0},
        {-1.0, 0xFF000000},
        {-1e-9, 0},
        {300.0, 0x2C000000},
        {255.99999999, 0xFFFFFFFF},
        {kNaN, 0},
        {kInfinity, 0},
        {-kInfinity, 0},
        {1e30, 0},
        {256.0 + 5.0 / 16777216, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(To824(c.value), c.word) << c.value;
}

TEST(ToFixed, TruncatesWhatTheWordHoldsAndRefusesTheRest) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int fractionBits;
        std::optional<std::uint32_t> word;
    };
    // Truncation comes before the range check, so -1e-9 becomes 0 and is accepted while -1.0 is
    // refused. FixedLimit still fits as the all-ones word; 256.0 would need a 33rd bit.
    const Case cases[] = {
        {2.2, kFractionBits824, 36909875},
        {0.5, kFractionBits428, 0x08000000},
        {6504.0, kFractionBits1616, 6504u << 16},
        {FixedLimit(kFractionBits824), kFractionBits824, 0xFFFFFFFF},
        {256.0, kFractionBits824, std::nullopt},
        {16.0, kFractionBits428, std::nullopt},
        {-1e-9, kFractionBits824, 0},
        {-1.0, kFractionBits824, std::nullopt},
        {kNaN, kFractionBits1616, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToFixed(c.value, c.fractionBits), c.word) << c.value << " " << c.fractionBits;
}

// Every reader rounds through this one Round4; out of range it gives 0, which no valid word
// reaches.
TEST(Round4, RoundsToFourDecimalsWithHalvesUp) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        double value, rounded;
    };
    const Case cases[] = {
        {From824(Fixed824(2.2)), 2.2},
        {From824(Fixed824(0.3127)), 0.3127},
        {0.12344, 0.1234},
        {0.25, 0.25},
        {0.00005, 0.0001},
        {0.99995, 1.0},
        {-0.00005, 0.0},
        // 2^31 / 10^4: scaled, the first value past the 32-bit integers; its negative still fits.
        {214748.3648, 0.0},
        {-214748.3648, -214748.3647},
        {std::nan(""), 0.0},
        {kInfinity, 0.0},
        {-kInfinity, 0.0},
        {1e12, 0.0},
    };
    // The tolerance grows with the expected value because doubles near 214748 lie about 3e-11
    // apart, so a fixed 1e-15 would demand exact equality there.
    for (const Case& c : cases)
        EXPECT_NEAR(Round4(c.value), c.rounded, 1e-15 * std::max(1.0, std::abs(c.rounded)))
            << c.value;
}

TEST(DecodeColours, GiveChromaticityAndLuminance) {
    const Bytes xyz = ByteWriter().Xyz(0.5, 0.25, 0.25);
    const XyYColor fromXyz = DecodeXyzColor(xyz.data());
    EXPECT_EQ(fromXyz.x, 0.5);
    EXPECT_EQ(fromXyz.y, 0.25);
    EXPECT_EQ(fromXyz.Y, 0.25);

    // With X + Y + Z = 0 the chromaticity would be 0 / 0; the decoder has to give zeros, not NaN.
    const Bytes black = ByteWriter().Xyz(0, 0, 0);
    const XyYColor fromBlack = DecodeXyzColor(black.data());
    EXPECT_EQ(fromBlack.x, 0.0);
    EXPECT_EQ(fromBlack.y, 0.0);
    EXPECT_EQ(fromBlack.Y, 0.0);

    // Words decode as unsigned: 0xFF000000 is 255.0 here, although To824 stores -1.0 as the same
    // word.
    const Bytes xyy = ByteWriter().Words({0x00800000, 0x00400000, 0xFF000000});
    const XyYColor fromXyY = DecodeXyYColor(xyy.data());
    EXPECT_EQ(fromXyY.x, 0.5);
    EXPECT_EQ(fromXyY.y, 0.25);
    EXPECT_EQ(fromXyY.Y, 255.0);
    EXPECT_EQ(fromXyY.w, 0.0);
}

TEST(CByteWriter, FillsItsBufferInOrderAndNeverPastTheEnd) {
    std::array<std::uint8_t, 10> buffer{};
    // The writer is given only 9 of the 10 bytes, so a changed 0xEE would reveal a write past its
    // span.
    buffer.back() = 0xEE;
    CByteWriter out(std::span<std::uint8_t>(buffer.data(), 9));
    out.Word(0x04030201);
    out.Raw("abcd", 4);
    EXPECT_FALSE(out.Complete());
    out.Word(0xFFFFFFFF); // 4 bytes where 1 is left: dropped whole
    out.Raw("e", 1);      // and nothing after an overrun
    EXPECT_EQ(out.Position(), 8u);
    EXPECT_FALSE(out.Complete());
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 10>{1, 2, 3, 4, 'a', 'b', 'c', 'd', 0, 0xEE}));

    // Complete needs an exact fill with no overrun: 4 + 1 bytes into 5.
    CByteWriter exact(std::span<std::uint8_t>(buffer.data(), 5));
    exact.Word(7);
    exact.Raw("z", 1);
    EXPECT_TRUE(exact.Complete());
}

} // namespace
