/*
 * Checks how link profiles (kind 3) load and convert through the C API. Each test writes a small
 * profile into a temporary directory, loads it into the engine's model, creates a transform and
 * compares the converted colours with channel values worked out by hand. Order matters: a
 * transform takes the cube the model holds at its creation, so a load reaches only transforms
 * created after it. Conversion works in direction 0 alone and is refused when the transform has no
 * cube.
 */
#include "ProfileBuilder.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace profile_format;
using namespace testing_support;

constexpr double kByte = 0.00392156862745098; // one step of a packed channel

// Corners 0..7 with every channel distinct, so each path through the cube shows.
const std::vector<std::uint32_t> kCube = {
    Pack(10, 20, 30),  Pack(200, 40, 60),  Pack(30, 220, 90),  Pack(250, 230, 70),
    Pack(40, 50, 240), Pack(210, 60, 250), Pack(50, 240, 230), Pack(255, 250, 245),
};

class LinkTransform : public EngineSession {
protected:
    TempDir dir;

    HostString WriteProfile(const std::string& name, const Bytes& bytes) {
        WriteFile(dir / name, bytes);
        return HostPath(dir / name);
    }
    // The text tag merely accompanies the cube. TheLastCubeTagWins loads a profile without one, so
    // a link does not depend on it.
    HostString CubeProfile(const std::vector<std::uint32_t>& cube, const std::string& name) {
        return WriteProfile(name, ProfileBuilder(kLinkProfileVersion)
                                      .Tag(kTagText1, Text32("link"))
                                      .Tag(kTagCornerTable, CornerTable(1.0, cube))
                                      .Build());
    }
    // The output starts as kUntouched, so the c3 check shows that a link leaves the fourth channel
    // alone, on success and on refusal alike. Tests that expect a refusal pass 0 as the last
    // argument.
    static ColorRecord Convert(int32_t handle, ColorRecord in, int32_t expected = 1) {
        ColorRecord out = kUntouched;
        EXPECT_EQ(CmsConvertColor(handle, 0, &in, &out), expected);
        EXPECT_EQ(out.c3, kUntouched.c3);
        return out;
    }
};

// Expected values are on the 0 to 255 scale and may have fractions. c3 is not compared here
// because Convert has already checked it.
void ExpectBytes(const ColorRecord& out, double c0, double c1, double c2) {
    EXPECT_NEAR(out.c0, c0 * kByte, 1e-12);
    EXPECT_NEAR(out.c1, c1 * kByte, 1e-12);
    EXPECT_NEAR(out.c2, c2 * kByte, 1e-12);
}

TEST_F(LinkTransform, InterpolatesTetrahedrallyThroughTheLoadedCube) {
    ASSERT_EQ(CmsLoadProfile(3, CubeProfile(kCube, "link.kpf").c_str()), CMS_OK);
    const int32_t handle = CmsCreateTransform(3);
    ASSERT_NE(handle, 0);

    // On a corner: that corner's bytes, exactly as n times the byte step.
    const ColorRecord corner = Convert(handle, {1, 0, 1, 0});
    // Input c0 sets bit 0 of the corner number, c1 bit 1 and c2 bit 2, so {1, 0, 1} reads corner 1
    // + 4 = 5.
    EXPECT_EQ(corner.c0, 210 * kByte);
    EXPECT_EQ(corner.c1, 60 * kByte);
    EXPECT_EQ(corner.c2, 250 * kByte);
    ExpectBytes(Convert(handle, {0, 0, 0, 0}), 10, 20, 30);
    ExpectBytes(Convert(handle, {1, 1, 1, 0}), 255, 250, 245);

    struct Case {
        ColorRecord in;
        double c0, c1, c2; // worked out by hand along the path the inputs choose
    };
    // The inputs, sorted from largest to smallest, give the order in which the axes are walked
    // from corner 0 to corner 7. For {0.6, 0.2, 0.4} the first channel is 10 + 0.6 (200 - 10) +
    // 0.4 (210 - 200) + 0.2 (255 - 210) = 137. In the last case it is 10 + 1.5 * 190 = 295, which
    // is cut to 255.
    const Case cases[] = {
        {{0.5, 0.5, 0.5, 0}, 132.5, 135, 137.5}, // diagonal: V0 + t (V7 - V0)
        {{0.6, 0.2, 0.4, 0}, 137, 78, 123},      // x > z > y: 0, 1, 5, 7
        {{0.3, 0.7, 0.5, 0}, 95.5, 173, 146.5},  // y > z > x: 0, 2, 6, 7
        {{0.1, 0.2, 0.9, 0}, 59.5, 86, 218.5},   // z > y > x: 0, 4, 6, 7
        {{1.5, 0, 0, 0}, 255, 50, 75},           // extrapolated, then clamped to 1
    };
    for (const Case& c : cases) {
        // The first input differs in each case, so it is enough to identify a failing one.
        SCOPED_TRACE(c.in.c0);
        ExpectBytes(Convert(handle, c.in), c.c0, c.c1, c.c2);
    }

    // The array starts as kUntouched, like the record in Convert, because c3 keeps its preset
    // value in the results compared below.
    std::vector<ColorRecord> in, out(4, kUntouched);
    for (int i = 0; i < 4; ++i)
        in.push_back(cases[i].in);
    ASSERT_EQ(CmsConvertColors(handle, 0, 4, in.data(), out.data()), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameRecord(out[i], Convert(handle, in[i]))) << i;
    }
}

TEST_F(LinkTransform, OnlyDirectionZeroConverts) {
    ASSERT_EQ(CmsLoadProfile(3, CubeProfile(kCube, "link.kpf").c_str()), CMS_OK);
    const int32_t handle = CmsCreateTransform(3);
    ColorRecord in{0.5, 0.5, 0.5, 0}, out = kUntouched;
    // A wrong direction is refused even with a count of 0, whereas the same empty call in
    // direction 0 succeeds below.
    for (int32_t direction : {1, -1, 7}) {
        EXPECT_EQ(CmsConvertColor(handle, direction, &in, &out), 0);
        EXPECT_EQ(CmsConvertColors(handle, direction, 1, &in, &out), 0);
        EXPECT_EQ(CmsConvertColors(handle, direction, 0, &in, &out), 0);
    }
    EXPECT_TRUE(SameRecord(out, kUntouched));
    EXPECT_EQ(CmsConvertColors(handle, 0, 0, &in, &out), 1);
}

TEST_F(LinkTransform, WithoutACubeNothingConverts) {
    const int32_t before = CmsCreateTransform(3); // the built-in link model has no cube
    ASSERT_NE(before, 0);
    Convert(before, {0.5, 0.5, 0.5, 0}, 0);
    ColorRecord in{}, out{};
    // A missing cube also refuses an empty array, so a result of 1 for count 0 tells the caller
    // that the transform can convert.
    EXPECT_EQ(CmsConvertColors(before, 0, 0, &in, &out), 0);

    ASSERT_EQ(CmsLoadProfile(3, CubeProfile(kCube, "link.kpf").c_str()), CMS_OK);
    Convert(before, {0.5, 0.5, 0.5, 0}, 0); // a transform keeps the copy it was made from
    const int32_t after = CmsCreateTransform(3);
    ExpectBytes(Convert(after, {0, 0, 0, 0}), 10, 20, 30);

    // A failed load leaves the reset model, without a cube, for later transforms.
    const HostString broken =
        WriteProfile("broken.kpf", ProfileBuilder(kLinkProfileVersion)
                                       .Tag(kTagCornerTable, CornerTableWords(0, 16, 0, kCube))
                                       .Build());
    EXPECT_EQ(CmsLoadProfile(3, broken.c_str()), CMS_E_BAD_STAGE);
    Convert(CmsCreateTransform(3), {0.5, 0.5, 0.5, 0}, 0);
    ExpectBytes(Convert(after, {0, 0, 0, 0}), 10, 20, 30);

    // A file without a cube loads, yet leaves no cube either.
    ASSERT_EQ(CmsLoadProfile(3, CubeProfile(kCube, "link.kpf").c_str()), CMS_OK);
    const HostString userValueOnly =
        WriteProfile("value.kpf", ProfileBuilder(kLinkProfileVersion).UserValueInEntry(5).Build());
    EXPECT_EQ(CmsLoadProfile(3, userValueOnly.c_str()), CMS_OK);
    Convert(CmsCreateTransform(3), {0.5, 0.5, 0.5, 0}, 0);
    EXPECT_EQ(CmsLoadProfile(3, nullptr), CMS_OK);
    Convert(CmsCreateTransform(3), {0.5, 0.5, 0.5, 0}, 0);
}

TEST_F(LinkTransform, TheLastCubeTagWins) {
    // All eight corners are equal, so interpolation gives this colour for any input and a trace of
    // the first cube would show.
    std::vector<std::uint32_t> second(8, Pack(255, 0, 128));
    const HostString path =
        WriteProfile("two.kpf", ProfileBuilder(kLinkProfileVersion)
                                    .Tag(kTagCornerTable, CornerTable(1.0, kCube))
                                    .Tag(kTagCornerTable, CornerTable(1.0, second))
                                    .Build());
    ASSERT_EQ(CmsLoadProfile(3, path.c_str()), CMS_OK);
    ExpectBytes(Convert(CmsCreateTransform(3), {0.3, 0.6, 0.9, 0}), 255, 0, 128);
}

} // namespace
