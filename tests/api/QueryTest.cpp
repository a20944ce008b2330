/*
 * Checks what CmsQuery writes for its kinds: kind 1 gives the display settings, kind 3 a screen
 * set chosen by resolution and frequency, and the other kinds tried here answer 0. Buffers are
 * mostly prefilled with a marker byte, so a test can tell the bytes a query wrote from those it
 * left alone. Settings go in through CmsSetDisplaySettings and come back through kind 1, and a
 * transform created afterwards shows which of them reach a conversion.
 */
#include "support/EngineSession.h"
#include "support/LastError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace testing_support;

class Queries : public EngineSession {};

// Byte offsets of the four colour slots' unused fourth doubles.
constexpr std::size_t kUnusedSlots[4] = {24, 56, 88, 120};

// Each range is half open: start 24 covers bytes 24 to 31, and byte 32 already belongs to the next
// colour.
bool InUnusedSlot(std::size_t offset) {
    for (std::size_t start : kUnusedSlots)
        if (offset >= start && offset < start + 8) return true;
    return false;
}

// Fills the raw bytes rather than the fields, so even doubles that no query writes hold the
// marker.
DisplaySettings Filled(std::uint8_t byte) {
    DisplaySettings s;
    std::memset(&s, byte, sizeof s);
    return s;
}

TEST_F(Queries, AFreshEngineReportsTheBuiltInDisplay) {
    DisplaySettings s = Filled(0xAB);
    ASSERT_EQ(CmsQuery(1, nullptr, &s), 1);
    EXPECT_EQ(s.red.x, 0.64);
    EXPECT_EQ(s.green.y, 0.60);
    EXPECT_EQ(s.blue.Y, 1.0);
    EXPECT_EQ(s.white.x, 0.3127);
    EXPECT_EQ(s.white.y, 0.3290);
    EXPECT_EQ(s.gammaBlue, 2.2);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&s);
    for (std::size_t offset : kUnusedSlots)
        EXPECT_EQ(bytes[offset + 7], 0xAB) << "slot bytes 24 to 31 are left as they were";
    EXPECT_EQ(CmsQuery(1, nullptr, nullptr), 0);
}

TEST_F(Queries, SettingsComeBackAsTheyWereSet) {
    DisplaySettings in;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&in);
    // The pattern wraps at 256, and as 7 is odd no value repeats within 256 neighbouring bytes, so
    // a shifted or swapped field cannot match by chance.
    for (std::size_t i = 0; i < sizeof in; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // A nonzero error beforehand proves that the 0 read below was posted by the call and not left
    // from earlier.
    SetThreadLastError(0x55);
    ASSERT_EQ(CmsSetDisplaySettings(&in), CMS_OK);
    EXPECT_EQ(ThreadLastError(), 0u) << "posts 0";

    DisplaySettings out = Filled(0xCD);
    ASSERT_EQ(CmsQuery(1, nullptr, &out), 1);
    const auto* got = reinterpret_cast<const std::uint8_t*>(&out);
    for (std::size_t i = 0; i < sizeof out; ++i)
        EXPECT_EQ(got[i], InUnusedSlot(i) ? 0xCD : bytes[i]) << "byte " << i;
}

TEST_F(Queries, NewDisplayGammasAreReportedButConversionsKeep22) {
    DisplaySettings s{};
    ASSERT_EQ(CmsQuery(1, nullptr, &s), 1);
    s.gammaRed = s.gammaGreen = s.gammaBlue = 1.8;
    ASSERT_EQ(CmsSetDisplaySettings(&s), CMS_OK);
    DisplaySettings reported{};
    ASSERT_EQ(CmsQuery(1, nullptr, &reported), 1);
    EXPECT_EQ(reported.gammaGreen, 1.8);

    // Created after the change, so the new gammas were there to be picked up. Grey 0.5 must give
    // 0.5^2.2, about 0.218; with 1.8 it would be about 0.287.
    const int32_t handle = CmsCreateTransform(1);
    const ColorRecord grey{0.5, 0.5, 0.5, 0};
    ColorRecord xyz{};
    ASSERT_EQ(CmsConvertColor(handle, 0, &grey, &xyz), 1);
    EXPECT_NEAR(xyz.c1, std::pow(0.5, 2.2), 1e-12);
}

TEST_F(Queries, ScreenSetsAreFoundByResolutionAndFrequency) {
    ScreenSet set;
    std::memset(&set, 0x11, sizeof set);
    const ScreenRequest request{2540, 100};
    ASSERT_EQ(CmsQuery(3, &request, &set), 1);
    EXPECT_EQ(set.resolution, 0x11111111) << "not written";
    // The requested 100 need not equal a stored frequency: it lies within 84 to 109, and the set
    // found holds 100.402.
    EXPECT_EQ(set.minFrequency, 84);
    EXPECT_EQ(set.maxFrequency, 109);
    EXPECT_EQ(set.screens[0].frequency, 100.402);
    EXPECT_EQ(set.screens[0].angle, 71.5651);
    EXPECT_EQ(set.screens[3].frequency, 89.8026);
    EXPECT_EQ(set.screens[3].angle, 45.0);

    const ScreenRequest odd{1693, 120};
    ASSERT_EQ(CmsQuery(3, &odd, &set), 1);
    EXPECT_EQ(set.screens[0].frequency, 133.843);
    EXPECT_EQ(set.screens[1].frequency, 133.834);

    // All three misses share this buffer, so the one check after the loop covers each of them.
    ScreenSet untouched;
    std::memset(&untouched, 0x22, sizeof untouched);
    for (const ScreenRequest miss :
         {ScreenRequest{2540, 170}, ScreenRequest{300, 100}, ScreenRequest{2540, -100}}) {
        EXPECT_EQ(CmsQuery(3, &miss, &untouched), 0) << miss.resolution << "/" << miss.frequency;
    }
    EXPECT_EQ(untouched.minFrequency, 0x22222222);
    EXPECT_EQ(CmsQuery(3, nullptr, &set), 0);
    EXPECT_EQ(CmsQuery(3, &request, nullptr), 0);
}

TEST_F(Queries, OtherKindsAndOtherTransformsAnswerZero) {
    const int32_t display = CmsCreateTransform(1);
    DisplaySettings out{};
    const ScreenRequest request{2540, 100};
    for (int32_t kind : {4, 6, -1, 0x7FFFFFFF})
        EXPECT_EQ(CmsQuery(kind, &request, &out), 0) << kind;
    for (int32_t kind : {0, 5})
        EXPECT_EQ(CmsQuery(kind, &display, &out), 0) << "a display transform has no stages";
}

} // namespace
