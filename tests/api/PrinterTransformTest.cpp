/*
 * Checks what a printer transform does once it exists: conversion in both directions, the pure
 * black switch, array calls and the stage queries. The tests run either without stages or on a
 * profile that has the default separation tables and a corner table of one uniform grey. Stages
 * belong to a transform from its creation, so the profile must be loaded first. The pure black
 * setting, by contrast, is global and also reaches transforms that already exist.
 */
#include "ProfileBuilder.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace profile_format;
using namespace testing_support;

constexpr double kByte = 0.00392156862745098;

// Builds the expected record from ink bytes. The comparisons are exact, so it has to multiply by
// the same byte step as the engine's results.
ColorRecord Inks(int c, int m, int y, int k) {
    return {c * kByte, m * kByte, y * kByte, k * kByte};
}

class PrinterTransform : public EngineSession {
protected:
    // A printer with the built-in separation tables and the built-in corner printer.
    void LoadBuiltInStages() {
        // An identity output curve is enough to create the separation stage and leaves the inks
        // unchanged. The eight equal corners make conversion to XYZ independent of the inks.
        const Bytes file =
            ProfileBuilder(kPrinterProfileVersion)
                .Tag(kTagOutputCurve, CurveTable(IdentityCurve()))
                .Tag(kTagCornerTable, CornerTable(1.0, std::vector<std::uint32_t>(8, 0x808080)))
                .Build();
        const auto path = dir / "printer.kpf";
        WriteFile(path, file);
        ASSERT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, HostPath(path).c_str()), CMS_OK);
    }
    static ColorRecord Convert(int32_t handle, int32_t direction, ColorRecord in) {
        ColorRecord out = kUntouched;
        EXPECT_EQ(CmsConvertColor(handle, direction, &in, &out), 1);
        return out;
    }
    TempDir dir;
};

TEST_F(PrinterTransform, WithoutStagesGivesBlackXyzAndWritesNoInks) {
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    // Pins the number given to the first transform of this test, so a change in the numbering of
    // handles shows up here.
    ASSERT_EQ(handle, 2);
    EXPECT_TRUE(SameRecord(Convert(handle, 0, {0.1, 0.2, 0.3, 0.4}), {0, 0, 0, kUntouched.c3}));
    // For a printer these nonzero directions all mean conversion to inks, whereas a link transform
    // refuses them.
    for (int32_t direction : {1, -1, 7})
        EXPECT_TRUE(SameRecord(Convert(handle, direction, {0.5, 0.5, 0.5, 0}), kUntouched));
}

TEST_F(PrinterTransform, SeparatesThroughTheIntermediateRgb) {
    LoadBuiltInStages();
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    // XYZ 0 is intermediate black, XYZ (2, 2, 2) caps to white, the D65 white lands there too.
    EXPECT_TRUE(SameRecord(Convert(handle, 1, {0, 0, 0, 0}), Inks(29, 24, 28, 255)));
    EXPECT_TRUE(SameRecord(Convert(handle, 1, {2, 2, 2, 0}), Inks(0, 0, 0, 0)));
    // White is given as XYZ with Y = 1, so X = x / y and Z = (1 - x - y) / y, where 1 - 0.3127 -
    // 0.329 = 0.3583. The direction of -3 acts like 1, and the 5 in the unused fourth channel has
    // no effect.
    EXPECT_TRUE(
        SameRecord(Convert(handle, -3, {0.3127 / 0.329, 1, 0.3583 / 0.329, 5}), Inks(0, 0, 0, 0)));
    // The corner stage's 8 corners are all mid grey, whatever the inks.
    const int32_t display = CmsCreateTransform(CMS_KIND_DISPLAY);
    // The byte 0x80 is 128, so a display transform given this grey supplies the expected XYZ.
    const ColorRecord grey = Convert(display, 0, {128 * kByte, 128 * kByte, 128 * kByte, 0});
    const ColorRecord xyz = Convert(handle, 0, {0.3, 0.9, 0.1, 0.5});
    EXPECT_DOUBLE_EQ(xyz.c0, grey.c0);
    EXPECT_DOUBLE_EQ(xyz.c1, grey.c1);
    EXPECT_DOUBLE_EQ(xyz.c2, grey.c2);
    EXPECT_EQ(xyz.c3, kUntouched.c3);
}

TEST_F(PrinterTransform, PureBlackTakesEffectOnExistingTransforms) {
    LoadBuiltInStages();
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    // The second colour is not exactly zero, so the switch must also catch values that are merely
    // very close to black.
    const ColorRecord black[2] = {{0, 0, 0, 0}, {1e-9, 1e-9, 1e-9, 0}};
    std::array<ColorRecord, 2> out{};
    // The call returns the setting now in force. The transform was created before it, so the
    // setting is consulted during conversion.
    ASSERT_EQ(CmsSetPureBlack(1), 1);
    ASSERT_EQ(CmsConvertColors(handle, 1, 2, black, out.data()), 1);
    for (const ColorRecord& r : out)
        EXPECT_TRUE(SameRecord(r, {0, 0, 0, 1}));
    ASSERT_EQ(CmsSetPureBlack(0), 0);
    ASSERT_EQ(CmsConvertColors(handle, 1, 2, black, out.data()), 1);
    EXPECT_TRUE(SameRecord(out[0], Inks(29, 24, 28, 255)));
}

TEST_F(PrinterTransform, ArraysConvertLikeSingleColours) {
    LoadBuiltInStages();
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    std::vector<ColorRecord> in;
    // The channels run from (0, 0.5, 1, 0) to (1, 0.5, 0, 0.5), which serves as inks in direction
    // 0 and as XYZ in direction 1.
    for (int i = 0; i < 50; ++i)
        in.push_back({i / 49.0, 0.5, 1 - i / 49.0, i / 98.0});
    for (int32_t direction : {0, 1}) {
        std::vector<ColorRecord> out(in.size(), kUntouched);
        ASSERT_EQ(CmsConvertColors(handle, direction, static_cast<int32_t>(in.size()), in.data(),
                                   out.data()),
                  1);
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_TRUE(SameRecord(out[i], Convert(handle, direction, in[i]))) << i;
    }
    ColorRecord untouched = kUntouched;
    // Zero and negative counts succeed without writing anything.
    for (int32_t count : {0, -5})
        EXPECT_EQ(CmsConvertColors(handle, 1, count, in.data(), &untouched), 1);
    EXPECT_TRUE(SameRecord(untouched, kUntouched));
}

TEST_F(PrinterTransform, StageQueriesNeedAPrinterTransform) {
    const int32_t display = CmsCreateTransform(CMS_KIND_DISPLAY);
    const int32_t link = CmsCreateTransform(CMS_KIND_LINK);
    const int32_t bare = CmsCreateTransform(CMS_KIND_PRINTER);
    std::array<std::uint8_t, 1280> buffer{};
    for (int32_t kind : {CMS_QUERY_TO_DEVICE_DATA, CMS_QUERY_FROM_DEVICE_DATA}) {
        // Handle 99 belongs to no transform, while the other two are valid but of the wrong kind.
        for (int32_t handle : {display, link, 99})
            EXPECT_EQ(CmsQuery(kind, &handle, buffer.data()), 0) << kind << " " << handle;
        EXPECT_EQ(CmsQuery(kind, nullptr, buffer.data()), 0);
        EXPECT_EQ(CmsQuery(kind, &bare, nullptr), 0);
    }
    // A printer transform without stages: kind 0 was asked, kind 5 finds no stage.
    EXPECT_EQ(CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &bare, buffer.data()), 1);
    std::uint32_t size = 1;
    EXPECT_EQ(CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &bare, &size), 0);

    LoadBuiltInStages();
    const int32_t loaded = CmsCreateTransform(CMS_KIND_PRINTER);
    // The refused query left size at 1, so this call again asks for the size: 8 corners of 4 bytes
    // each are 32.
    EXPECT_EQ(CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &loaded, &size), 1);
    EXPECT_EQ(size, 32u);
    std::uint32_t unknownRequest = 3;
    EXPECT_EQ(CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &loaded, &unknownRequest), 0);
    // Kind 0 answers 1 whatever the stage answered.
    EXPECT_EQ(CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &loaded, buffer.data()), 1);
    // The buffer was zero until now, so 29 must come from this last query. Cyan is the first
    // table, hence its entry 75 is byte 75.
    EXPECT_EQ(buffer[75], 29) << "cyan entry 75 of the built-in tables";
}

} // namespace
