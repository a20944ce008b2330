/*
 * Checks the interpolation kernels against small tables whose results can be worked out by hand: 8
 * corners, 16 corners, a five-level grid and a 16-level cube. Table entries pack one byte per
 * channel, and a result is the interpolated byte times kByte, clamped to [0, 1]. Apply and
 * ApplyCube call the two entry points on an output prefilled with kSentinel, so a test can see
 * which fields were left unwritten. The last tests cover the exponent, the kind numbers and
 * conversion in place.
 */
#include "stages/Interpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double kByte = 0.00392156862745098;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Lies outside [0, 1], where the clamped results fall, so a field still holding it was not
// written.
constexpr ColorRecord kSentinel{-7.5, -7.5, -7.5, -7.5};

// The first channel takes the low byte: Pack(10, 100, 250) is 0xFA640A. Nothing is masked, so an
// argument above 255 would spill into the next channel.
constexpr std::uint32_t Pack(unsigned r, unsigned g, unsigned b, unsigned a = 0) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

void ExpectRgb(const ColorRecord& out, double r, double g, double b) {
    EXPECT_DOUBLE_EQ(out.c0, r);
    EXPECT_DOUBLE_EQ(out.c1, g);
    EXPECT_DOUBLE_EQ(out.c2, b);
}

// Compares with ==, so 0.0 matches -0.0 and a record holding NaN matches nothing, not even itself.
bool Same(const ColorRecord& a, const ColorRecord& b) {
    return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3;
}

// The default exponent of 1 leaves the interpolated channels as they are, so tests can compare
// them with plain multiples of kByte.
ColorRecord Apply(std::int32_t kind, const std::uint32_t* table, ColorRecord in,
                  double exponent = 1.0) {
    ColorRecord out = kSentinel;
    Interpolate(kind, table, exponent, &in, &out);
    return out;
}

// Corner j holds (10 + j, 100 + 3j, 250 - 7j): every corner distinct on every channel.
std::vector<std::uint32_t> DistinctCorners(int n) {
    std::vector<std::uint32_t> table;
    for (int j = 0; j < n; ++j)
        table.push_back(Pack(10 + static_cast<unsigned>(j), 100 + 3 * static_cast<unsigned>(j),
                             250 - 7 * static_cast<unsigned>(j)));
    return table;
}

// ---- 8 corners, tetrahedral ----

TEST(Corners8, CornersGiveTheirEntries) {
    const auto table = DistinctCorners(8);
    for (int j = 0; j < 8; ++j) {
        // The first input is bit 0 of the corner number: corner 6, binary 110, is reached with the
        // inputs 0, 1, 1.
        const ColorRecord in{double(j & 1), double((j >> 1) & 1), double((j >> 2) & 1), 0.0};
        const ColorRecord out = Apply(kCorners8, table.data(), in);
        SCOPED_TRACE(j);
        // Exact equality holds because at a corner the inputs are 0 or 1 and the byte sums are
        // whole numbers, which leaves the product with kByte as the only rounding.
        EXPECT_EQ(out.c0, (10 + j) * kByte);
        EXPECT_EQ(out.c1, (100 + 3 * j) * kByte);
        EXPECT_EQ(out.c2, (250 - 7 * j) * kByte);
        EXPECT_EQ(out.c3, kSentinel.c3);
    }
}

TEST(Corners8, PathFollowsTheOrderOfTheInputsTiesGoingToXThenYThenZ) {
    // Red only, so that each path's middle corners show: corner j holds j * 20.
    std::uint32_t table[8];
    for (unsigned j = 0; j < 8; ++j)
        table[j] = Pack(j * 20, 0, 0);
    // The path runs from corner 0 through p1 and p2 to corner 7, adding one input's bit at each
    // step.
    struct Case {
        ColorRecord in;
        int p1, p2;
    };
    const Case cases[] = {
        {{0.75, 0.5, 0.25, 0}, 1, 3},
        {{0.75, 0.25, 0.5, 0}, 1, 5},
        {{0.25, 0.75, 0.5, 0}, 2, 6},
        {{0.5, 0.75, 0.25, 0}, 2, 3},
        {{0.5, 0.25, 0.75, 0}, 4, 5},
        {{0.25, 0.5, 0.75, 0}, 4, 6},
        // Ties.
        {{0.5, 0.5, 0.25, 0}, 1, 3},
        {{0.5, 0.25, 0.5, 0}, 1, 5},
        {{0.25, 0.5, 0.5, 0}, 2, 6},
        {{0.25, 0.25, 0.5, 0}, 4, 5},
        {{0.5, 0.5, 0.5, 0}, 1, 3},
    };
    for (const Case& c : cases) {
        double t[3] = {c.in.c0, c.in.c1, c.in.c2};
        // Path order: the input whose bit the next corner adds.
        const int axis1 = c.p1 == 1 ? 0 : c.p1 == 2 ? 1 : 2;
        // The bit that differs between p1 and p2 names the second input: for 1 and 3 it is 2, so
        // input 1.
        const int axis2 = (c.p2 ^ c.p1) == 1 ? 0 : (c.p2 ^ c.p1) == 2 ? 1 : 2;
        // The three input numbers add up to 3, so this is the one left over.
        const int axis3 = 3 - axis1 - axis2;
        // For inputs 0.75, 0.5, 0.25 and the path 0, 1, 3, 7 this is 0.75 * 20 + 0.5 * 40 + 0.25 *
        // 80 = 55, times kByte.
        const double expected = (0 + t[axis1] * (c.p1 * 20) + t[axis2] * ((c.p2 - c.p1) * 20) +
                                 t[axis3] * ((7 - c.p2) * 20)) *
                                kByte;
        SCOPED_TRACE(testing::Message() << c.in.c0 << " " << c.in.c1 << " " << c.in.c2);
        EXPECT_EQ(Apply(kCorners8, table, c.in).c0, expected);
    }
}

TEST(Corners8, EqualInputsRunAlongTheDiagonal) {
    const auto table = DistinctCorners(8);
    for (double t : {0.0, 0.25, 0.5, 1.0}) {
        const ColorRecord out = Apply(kCorners8, table.data(), {t, t, t, 0});
        // With equal inputs the middle corners cancel, leaving corner 0 plus t times the
        // difference to corner 7. Corner 7 holds (17, 121, 201), hence the steps 7, 21 and -49; at
        // t = 0.5 red is 13.5.
        ExpectRgb(out, (10 + t * 7) * kByte, (100 + t * 21) * kByte, (250 - t * 49) * kByte);
    }
}

TEST(Corners8, ExtrapolatesAndClampsOnlyTheResult) {
    const std::uint32_t table[8] = {Pack(100, 100, 100), Pack(200, 0, 150), 0, 0, 0, 0, 0, 0};
    // x = 1.5 on the edge 0 -> 1: 100 + 1.5 * 100 = 250, 100 - 150 < 0, 100 + 75 = 175.
    const ColorRecord out = Apply(kCorners8, table, {1.5, 0, 0, 0});
    ExpectRgb(out, 250 * kByte, 0.0, 175 * kByte);
    // x = 2: 300 clamps to 1.
    EXPECT_EQ(Apply(kCorners8, table, {2.0, 0, 0, 0}).c0, 1.0);
}

// ---- 16 corners, expanded multilinear ----

TEST(Corners16, CornersGiveTheirEntriesFirstInputMostSignificant) {
    const auto table = DistinctCorners(16);
    for (int j = 0; j < 16; ++j) {
        // The reverse of the 8-corner order: here the first input is bit 3, so corner 8 is reached
        // with 1, 0, 0, 0.
        const ColorRecord in{double((j >> 3) & 1), double((j >> 2) & 1), double((j >> 1) & 1),
                             double(j & 1)};
        const ColorRecord out = Apply(kCorners16, table.data(), in);
        SCOPED_TRACE(j);
        EXPECT_EQ(out.c0, (10 + j) * kByte);
        EXPECT_EQ(out.c1, (100 + 3 * j) * kByte);
        EXPECT_EQ(out.c2, (250 - 7 * j) * kByte);
        EXPECT_EQ(out.c3, kSentinel.c3) << "c3 is never written";
    }
}

TEST(Corners16, InsideTheHypercubeIsTheWeightedSumOfTheCorners) {
    std::uint32_t table[16];
    for (unsigned j = 0; j < 16; ++j)
        table[j] = Pack((j * 97) % 256, (j * 61 + 13) % 256, 255 - j);
    const double x[4] = {0.3, 0.7, 0.2, 0.9};
    double expected[3] = {};
    for (int j = 0; j < 16; ++j) {
        double w = 1.0;
        // Corner 10, binary 1010, weighs 0.3 * (1 - 0.7) * 0.2 * (1 - 0.9) = 0.0018. The 16
        // weights add up to 1.
        for (int i = 0; i < 4; ++i)
            w *= ((j >> (3 - i)) & 1) != 0 ? x[i] : 1.0 - x[i];
        for (int k = 0; k < 3; ++k)
            expected[k] += w * ((table[j] >> (8 * k)) & 0xFF);
    }
    const ColorRecord out = Apply(kCorners16Alt, table, {x[0], x[1], x[2], x[3]});
    // The expanded form and this weighted sum are equal in exact arithmetic but round differently,
    // so a small tolerance is needed.
    EXPECT_NEAR(out.c0, expected[0] * kByte, 1e-14);
    EXPECT_NEAR(out.c1, expected[1] * kByte, 1e-14);
    EXPECT_NEAR(out.c2, expected[2] * kByte, 1e-14);
}

TEST(Corners16, BuiltInPrinterCornersExtrapolateAlongCyan) {
    // The corner stage's built-in table: only corners 0 (white) and 8 (cyan) matter here.
    std::uint32_t table[16] = {};
    table[0] = 0xFFFFFF;
    // Unpacks to red 0, green 151 and blue 202, so a full step from white changes the channels by
    // -255, -104 and -53.
    table[8] = 0xCA9700;
    ExpectRgb(Apply(kCorners16, table, {0.5, 0, 0, 0}), 127.5 * kByte, 203 * kByte, 228.5 * kByte);
    // Red comes to 255 - 306 = -51 and clamps to 0, while green and blue stay in range at 130.2
    // and 191.4.
    ExpectRgb(Apply(kCorners16, table, {1.2, 0, 0, 0}), 0.0, (255 + 1.2 * -104) * kByte,
              (255 + 1.2 * -53) * kByte);
    // Going half a step the other way gives 382.5, 307 and 281.5, which all clamp to 1.
    ExpectRgb(Apply(kCorners16, table, {-0.5, 0, 0, 0}), 1.0, 1.0, 1.0);
}

// ---- five-level grid ----

TEST(Grid5, IntervalsEndAtTheFiveNodes) {
    struct Case {
        int q;
        GridInterval expected;
    };
    // A node's byte belongs to the interval below it, so 63 ends the first interval and 64 starts
    // the second. The first interval is 63 wide, the others 64.
    const Case cases[] = {{0, {0, 63, 0, 1}},      {63, {0, 63, 0, 1}},     {64, {63, 127, 1, 2}},
                          {127, {63, 127, 1, 2}},  {128, {127, 191, 2, 3}}, {191, {127, 191, 2, 3}},
                          {192, {191, 255, 3, 4}}, {255, {191, 255, 3, 4}}};
    for (const Case& c : cases) {
        const GridInterval got = FindGridInterval(static_cast<std::uint8_t>(c.q));
        SCOPED_TRACE(c.q);
        EXPECT_EQ(got.low, c.expected.low);
        EXPECT_EQ(got.high, c.expected.high);
        EXPECT_EQ(got.lowNode, c.expected.lowNode);
        EXPECT_EQ(got.highNode, c.expected.highNode);
    }
}

// Node (N0, N1, N2, N3) holds red 60 N0, green 60 N1, blue 50 N2 + 10 N3.
std::vector<std::uint32_t> LinearGrid() {
    std::vector<std::uint32_t> table(625);
    // The first input's node varies fastest: node (1, 2, 3, 4) is entry 1 + 10 + 75 + 500 = 586
    // and holds (60, 120, 190). No channel exceeds 240, so nothing spills in Pack.
    for (unsigned n = 0; n < 625; ++n)
        table[n] = Pack(60 * (n % 5), 60 * (n / 5 % 5), 50 * (n / 25 % 5) + 10 * (n / 125));
    return table;
}

TEST(Grid5, InputsQuantiseToABytePositionInTheGrid) {
    const auto table = LinearGrid();
    const double huge = 1e300;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double input;
        double red; // 60 * (node + fraction)
    };
    // The byte is the input * 255 + 0.5, cut towards zero and reduced to its low eight bits. For
    // 1.2 that is 306.5, then 306, then 50, which lies 50/63 of the way to node 1.
    const Case cases[] = {
        {0.0, 0.0},
        {63.0 / 255, 60.0},              // exactly on node 1
        {0.25, 60.0 + 60.0 / 64},        // byte 64: 1/64 past node 1
        {0.5, 120.0 + 60.0 / 64},        // byte 128: 1/64 past node 2
        {1.0, 240.0},                    // byte 255: node 4
        {-0.001, 0.0},                   // a little below 0 rounds to byte 0
        {-0.01, 180.0 + 60.0 * 63 / 64}, // byte -2 wraps to 254
        {1.2, 60.0 * 50 / 63},           // byte 306 wraps to 50
        {kNaN, 0.0},
        {huge, 0.0}, // integer part a multiple of 256
        {-huge, 0.0},
        {inf, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_DOUBLE_EQ(Apply(kGrid5, table.data(), {c.input, 0, 0, 0}).c0, c.red * kByte);
    }
}

TEST(Grid5, EachInputStridesItsOwnNodes) {
    const auto table = LinearGrid();
    // These inputs land on nodes 1, 2, 3 and 4, so a stride given to the wrong input would show in
    // a channel. Blue needs both of the last two: 50 * 3 + 10 * 4.
    const ColorRecord out =
        Apply(kGrid5Alt, table.data(), {63.0 / 255, 127.0 / 255, 191.0 / 255, 1});
    EXPECT_EQ(out.c0, 60 * kByte);
    EXPECT_EQ(out.c1, 120 * kByte);
    EXPECT_EQ(out.c2, (150 + 40) * kByte);
    EXPECT_EQ(out.c3, kSentinel.c3);
}

// ---- 16-level cube ----

// Node (r, g, b) holds (17 r, 17 g, 17 b, 5 (r + g + b)).
std::vector<std::uint32_t> LinearCube() {
    std::vector<std::uint32_t> table(4096);
    for (unsigned n = 0; n < 4096; ++n) {
        const unsigned r = n % 16, g = n / 16 % 16, b = n / 256;
        // The top byte peaks at 5 * 45 = 225, so it fits.
        table[n] = Pack(17 * r, 17 * g, 17 * b, 5 * (r + g + b));
    }
    return table;
}

ColorRecord ApplyCube(const std::vector<std::uint32_t>& table, ColorRecord in,
                      std::int32_t kind = kCube16) {
    ColorRecord out = kSentinel;
    InterpolateCube(kind, table.data(), &in, &out);
    return out;
}

TEST(Cube16, NodesGiveTheirEntriesAllFourBytes) {
    const auto table = LinearCube();
    const ColorRecord zero = ApplyCube(table, {0, 0, 0, 0});
    EXPECT_TRUE(Same(zero, ColorRecord{0, 0, 0, 0}));
    // 1.0 falls at the far end of the last cell.
    const ColorRecord one = ApplyCube(table, {1, 1, 1, 0});
    EXPECT_NEAR(one.c0, 255 * kByte, 1e-12);
    EXPECT_NEAR(one.c2, 255 * kByte, 1e-12);
    EXPECT_NEAR(one.c3, 225 * kByte, 1e-12);
    // Entry 3 + 16 * 7 + 256 * 11. A product with 15 that rounds across a node only moves the
    // point to the neighbouring cell, which gives that node's value too, within the tolerance.
    const ColorRecord node = ApplyCube(table, {3.0 / 15, 7.0 / 15, 11.0 / 15, 0});
    EXPECT_NEAR(node.c0, 51 * kByte, 1e-12);
    EXPECT_NEAR(node.c1, 119 * kByte, 1e-12);
    EXPECT_NEAR(node.c2, 187 * kByte, 1e-12);
    EXPECT_NEAR(node.c3, 105 * kByte, 1e-12);
}

TEST(Cube16, InterpolatesInsideACell) {
    const auto table = LinearCube();
    // 0.5 lies halfway through cell 7 on every input.
    const ColorRecord mid = ApplyCube(table, {0.5, 0.5, 0.5, 0});
    EXPECT_NEAR(mid.c0, 127.5 * kByte, 1e-12);
    EXPECT_NEAR(mid.c3, 112.5 * kByte, 1e-12);
    // A sharp step inside one cell shows the fraction independently of the table's slope.
    std::vector<std::uint32_t> step(4096, 0);
    for (unsigned n = 0; n < 4096; ++n)
        if (n % 16 >= 8) step[n] = Pack(200, 0, 0);
    EXPECT_NEAR(ApplyCube(step, {0.5, 0, 0, 0}).c0, 100 * kByte, 1e-12);
    // Just below node 7 the point is in cell 6, whose two ends are both 0 in red, so the result is
    // exactly 0.
    EXPECT_EQ(ApplyCube(step, {7.0 / 15 - 1e-9, 0, 0, 0}).c0, 0.0);
}

TEST(Cube16, InputsOutsideTheUnitRangeAreClampedFirst) {
    const auto table = LinearCube();
    // NaN counts as 0, and the fourth input is ignored. Unlike the five-level grid, the cube does
    // not wrap an input that is out of range.
    EXPECT_TRUE(Same(ApplyCube(table, {-0.5, 1.5, kNaN, 9}), ApplyCube(table, {0, 1, 0, 0})));
    EXPECT_TRUE(Same(ApplyCube(table, {-1e300, 1e300, 2, 0}), ApplyCube(table, {0, 1, 1, 0})));
}

// ---- finishing step and entry points ----

TEST(Finishing, ExponentRaisesTheClampedChannel) {
    // Red interpolates to 63.75 / 255, very nearly 0.25, on the edge 0 -> 1 at x = 0.25.
    const std::uint32_t table[8] = {Pack(0, 0, 100), Pack(255, 0, 100), 0, 0, 0, 0, 0, 0};
    const ColorRecord half = Apply(kCorners8, table, {0.25, 0, 0, 0}, 0.5);
    EXPECT_NEAR(half.c0, 0.5, 1e-15);
    EXPECT_EQ(half.c1, 0.0);
    // Blue is 100 at both ends of the edge, so the interpolation leaves it there and only the
    // power changes it.
    EXPECT_DOUBLE_EQ(half.c2, std::sqrt(100 * kByte));
    // Exponent 0: every channel 1, also the zero one.
    const ColorRecord ones = Apply(kCorners8, table, {0.25, 0, 0, 0}, 0.0);
    EXPECT_TRUE(Same(ones, ColorRecord{1, 1, 1, kSentinel.c3}));
}

TEST(EntryPoints, AliasKindsMatchAndUnknownKindsWriteNothing) {
    const auto corners = DistinctCorners(16);
    const auto grid = LinearGrid();
    const ColorRecord in{0.3, 0.6, 0.1, 0.8};
    EXPECT_TRUE(
        Same(Apply(kCorners16, corners.data(), in), Apply(kCorners16Alt, corners.data(), in)));
    EXPECT_TRUE(Same(Apply(kGrid5, grid.data(), in), Apply(kGrid5Alt, grid.data(), in)));
    const auto cube = LinearCube();
    // 161616 writes nothing here although InterpolateCube accepts it. The cube is the largest of
    // the tables, so a kind taken by mistake would still read inside it.
    for (std::int32_t kind : {0, 1, 3, 22, 2221, 161616, -2})
        EXPECT_TRUE(Same(Apply(kind, cube.data(), in), kSentinel)) << kind;
    for (std::int32_t kind : {0, 2, 5, 222, 161615})
        EXPECT_TRUE(Same(ApplyCube(cube, in, kind), kSentinel)) << kind;
}

// A kernel must read its inputs before it stores a channel, or the first result would serve as an
// input to the next one.
TEST(EntryPoints, InputAndOutputMayBeTheSameRecord) {
    const auto corners = DistinctCorners(16);
    const auto grid = LinearGrid();
    const auto cube = LinearCube();
    const ColorRecord in{0.3, 0.6, 0.1, 0.8};
    for (std::int32_t kind : {2, 5, 222}) {
        const std::uint32_t* table = kind == kGrid5 ? grid.data() : corners.data();
        const ColorRecord apart = Apply(kind, table, in);
        ColorRecord inPlace = in;
        Interpolate(kind, table, 1.0, &inPlace, &inPlace);
        // c3 is left alone, so in place it keeps the input's value, while the separate output
        // holds the sentinel there.
        EXPECT_TRUE(Same(inPlace, ColorRecord{apart.c0, apart.c1, apart.c2, in.c3})) << kind;
    }
    ColorRecord inPlace = in;
    InterpolateCube(kCube16, cube.data(), &inPlace, &inPlace);
    // The cube writes c3 as well, so the whole record must match.
    EXPECT_TRUE(Same(inPlace, ApplyCube(cube, in)));
}

} // namespace
