// The array kernels prepare their constants once per call; these tests hold every result to a
// plain evaluation of each kernel's formula, colour by colour, within 2 units in the last place.
#include "stages/CLookupCubeStage.h"
#include "stages/DeterministicPow.h"
#include "stages/Interpolate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// 1/255, which brings a weighted sum of table bytes from 0..255 down to 0..1.
constexpr double kByte = 0.00392156862745098;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Byte k counts from the low end of the entry: k = 0 is bits 0 to 7, k = 3 bits 24 to 31. The
// formulas with three outputs read k = 0 to 2 and ignore the top byte.
int Byte(std::uint32_t entry, int k) {
    return static_cast<int>((entry >> (8 * k)) & 0xFFu);
}

// The negated comparison sends NaN to 0 together with the negatives; written as v < 0.0 it would
// let NaN through to the result.
double Clamp(double v) {
    return !(v >= 0.0) ? 0.0 : v > 1.0 ? 1.0 : v;
}

// The library's pow, whose own accuracy its own test pins.
double Finish(double s, double exponent) {
    // Clamping comes before the power, so sums that overshoot 0..255, or turn into NaN, still give
    // the power an argument in 0..1.
    return DeterministicPow(Clamp(s * kByte), exponent);
}

// Truncates toward zero and keeps the low eight bits, so values outside 0..255 wrap rather than
// saturate: 258.05 gives 2 and -2.05 gives 254.
int WrappedByte(double v) {
    // The bound is 2^63. Converting a double from there up, or NaN, to a 64-bit integer is
    // undefined in C++, so those give 0; the negated test catches NaN as well.
    if (!(std::fabs(v) < 9223372036854775808.0)) return 0;
    return static_cast<int>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) & 0xFFu);
}

// ---- the formulas, written out as stated ----

ColorRecord Corners16(const std::uint32_t* table, double e, const ColorRecord& in) {
    // The inputs are used unclamped, so a colour outside 0..1 extrapolates, and just the finished
    // sum is clamped.
    const double x[4] = {in.c0, in.c1, in.c2, in.c3};
    // Terms by growing subsets of the inputs, each in ascending order; input i is bit 3 - i of
    // a corner's index.
    std::vector<std::vector<int>> subsets = {{}};
    for (int size = 1; size <= 4; ++size)
        for (int mask = 1; mask < 16; ++mask) {
            std::vector<int> inputs;
            for (int i = 0; i < 4; ++i)
                if (mask & (1 << i)) inputs.push_back(i);
            if (static_cast<int>(inputs.size()) == size) subsets.push_back(inputs);
        }
    // Rounding depends on the order of addition, so the terms get a fixed one: by size, then by
    // input numbers. Masks alone would put {1,2} (mask 6) before {0,3} (mask 9); sorted, {0,3}
    // comes first. The empty set stays in front.
    std::sort(subsets.begin() + 1, subsets.end(), [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    double out[3];
    for (int k = 0; k < 3; ++k) {
        double s = 0.0;
        for (const auto& inputs : subsets) {
            int corner = 0;
            for (int i : inputs)
                corner |= 8 >> i;
            // Corners whose bits all lie within this one are added or subtracted by how many bits
            // they lack. For inputs 0 and 1 the corner is 8 | 4 = 12 and d = T[12] - T[8] - T[4] +
            // T[0]. Being integer, d is exact, and rounding enters only with the products and
            // their sum.
            int d = 0; // signed finite difference over the corners below
            for (int j = 0; j < 16; ++j)
                if ((j & ~corner) == 0)
                    d += (std::popcount(static_cast<unsigned>(corner & ~j)) % 2 ? -1 : 1) *
                         Byte(table[j], k);
            // The empty set has corner 0, so d is the byte of table[0], the constant term. It
            // comes first, so assigning s loses no earlier term.
            if (inputs.empty()) {
                s = d;
                continue;
            }
            double product = x[inputs[0]];
            for (std::size_t n = 1; n < inputs.size(); ++n)
                product *= x[inputs[n]];
            s += product * d;
        }
        out[k] = Finish(s, e);
    }
    return {out[0], out[1], out[2], in.c3};
}

// Interpolates linearly in four dimensions between the nodes of a grid with five levels per input,
// 0, 63, 127, 191 and 255. Each input is first rounded to a byte, so the result moves in steps of
// 1/255 of an input.
ColorRecord Grid5(const std::uint32_t* table, double e, const ColorRecord& in) {
    const double x[4] = {in.c0, in.c1, in.c2, in.c3};
    int node[4];
    double f[4];
    for (int i = 0; i < 4; ++i) {
        // Adding 0.5 rounds to the nearest byte for values in range: 1.0 gives 255.5 and so 255.
        // Outside it the byte wraps: 1.01 gives 258.05 and lands on 2, near the dark end.
        const int q = WrappedByte(x[i] * 255.0 + 0.5);
        // A level belongs to the interval below it, so q = 63 is node 0 with fraction 1 and q =
        // 255 is node 3 with fraction 1; node + 1 therefore never passes 4. The first interval is
        // 63 wide, the others 64: q = 100 gives node 1 and 37/64.
        const int lo = q <= 63 ? 0 : q <= 127 ? 63 : q <= 191 ? 127 : 191;
        const int hi = q <= 63 ? 63 : q <= 127 ? 127 : q <= 191 ? 191 : 255;
        node[i] = q <= 63 ? 0 : q <= 127 ? 1 : q <= 191 ? 2 : 3;
        f[i] = static_cast<double>(q - lo) / static_cast<double>(hi - lo);
    }
    double s[3] = {0, 0, 0};
    for (int c = 0; c < 16; ++c) {
        double w = 1.0;
        int index = 0;
        for (int i = 0; i < 4; ++i) {
            const int b = (c >> (3 - i)) & 1;
            const double wi = b ? f[i] : 1.0 - f[i];
            w = i == 0 ? wi : w * wi;
            // Input 0 moves fastest through the table, unlike in Corners16, where it is the
            // highest bit. The largest index is 4 * (1 + 5 + 25 + 125) = 624, the last of 625
            // entries.
            index += (node[i] + b) * (i == 0 ? 1 : i == 1 ? 5 : i == 2 ? 25 : 125);
        }
        for (int k = 0; k < 3; ++k)
            s[k] += w * Byte(table[index], k);
    }
    return {Finish(s[0], e), Finish(s[1], e), Finish(s[2], e), in.c3};
}

// Tetrahedral interpolation: walks from corner 0 to corner 7 along three cube edges, raising the
// largest input first, and weights each edge's change by its input. Here input i is bit i of the
// corner index. For (0.2, 0.9, 0.5) the corners are 0, 2, 6, 7 and the sum is v0 + 0.9(v1 - v0) +
// 0.5(v2 - v1) + 0.2(v7 - v2).
ColorRecord Corners8(const std::uint32_t* table, double e, const ColorRecord& in) {
    const double x[3] = {in.c0, in.c1, in.c2};
    // The inputs in path order and the path's two middle corners.
    struct Path {
        int first, second, third, p1, p2;
    };
    // On ties input 0 goes before 1 and 2, and 1 before 2. For finite values a tie changes at most
    // rounding, but infinities can end differently on another path. A NaN fails its comparisons,
    // which leads to the last row.
    const bool xLargest = x[0] >= x[1] && x[0] >= x[2];
    const bool yLargest = !xLargest && x[1] >= x[0] && x[1] >= x[2];
    const Path path = xLargest   ? (x[1] >= x[2] ? Path{0, 1, 2, 1, 3} : Path{0, 2, 1, 1, 5})
                      : yLargest ? (x[2] >= x[0] ? Path{1, 2, 0, 2, 6} : Path{1, 0, 2, 2, 3})
                                 : (x[0] >= x[1] ? Path{2, 0, 1, 4, 5} : Path{2, 1, 0, 4, 6});
    double out[3];
    for (int k = 0; k < 3; ++k) {
        const int v0 = Byte(table[0], k), v1 = Byte(table[path.p1], k),
                  v2 = Byte(table[path.p2], k), v7 = Byte(table[7], k);
        out[k] = Finish(v0 + x[path.first] * (v1 - v0) + x[path.second] * (v2 - v1) +
                            x[path.third] * (v7 - v2),
                        e);
    }
    return {out[0], out[1], out[2], in.c3};
}

// Trilinear interpolation in a cube of 16 levels per input, with all four bytes as outputs and no
// exponent. Inputs are clamped first, so nothing wraps here and NaN counts as 0.
ColorRecord Cube16(const std::uint32_t* table, const ColorRecord& in) {
    const double x[3] = {Clamp(in.c0), Clamp(in.c1), Clamp(in.c2)};
    int k[3];
    double f[3];
    for (int i = 0; i < 3; ++i) {
        k[i] = WrappedByte(x[i] * 15.0);
        // An input of 1.0 would start at level 15 and need a level 16. Moved to cell 14 it gets a
        // fraction of about 1 instead, and the index stays at most 15 + 240 + 3840 = 4095.
        if (k[i] == 15) k[i] = 14;
        const double lo = k[i] * 0.06666666666666667;
        const double hi = (k[i] + 1) * 0.06666666666666667;
        f[i] = (x[i] - lo) / (hi - lo);
    }
    double s[4] = {0, 0, 0, 0};
    for (int c = 0; c < 8; ++c) {
        const int b[3] = {(c >> 2) & 1, (c >> 1) & 1, c & 1};
        const double w =
            (b[0] ? f[0] : 1.0 - f[0]) * (b[1] ? f[1] : 1.0 - f[1]) * (b[2] ? f[2] : 1.0 - f[2]);
        const std::uint32_t entry = table[(k[0] + b[0]) + 16 * (k[1] + b[1]) + 256 * (k[2] + b[2])];
        for (int ch = 0; ch < 4; ++ch)
            s[ch] += w * Byte(entry, ch);
    }
    return {Clamp(s[0] * kByte), Clamp(s[1] * kByte), Clamp(s[2] * kByte), Clamp(s[3] * kByte)};
}

// ---- comparison ----

// Distance in units in the last place between two doubles of the same sign; NaN only matches
// NaN.
std::uint64_t UlpDistance(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : ~0ull;
    // Must come before the sign check: 0.0 and -0.0 are equal but differ in sign.
    if (a == b) return 0;
    if (std::signbit(a) != std::signbit(b)) return ~0ull;
    const auto ia = std::bit_cast<std::uint64_t>(a), ib = std::bit_cast<std::uint64_t>(b);
    // For doubles of one sign the bit patterns are ordered like the magnitudes, so their
    // difference counts the steps between neighbouring representations.
    return ia > ib ? ia - ib : ib - ia;
}

::testing::AssertionResult Within2Ulp(const ColorRecord& got, const ColorRecord& want) {
    const double g[4] = {got.c0, got.c1, got.c2, got.c3};
    const double w[4] = {want.c0, want.c1, want.c2, want.c3};
    for (int k = 0; k < 4; ++k)
        if (UlpDistance(g[k], w[k]) > 2)
            return ::testing::AssertionFailure()
                   << "channel " << k << ": " << g[k] << " against " << w[k];
    return ::testing::AssertionSuccess();
}

// Colours inside the unit range, around it, on and beside the five-level grid's nodes, and
// values no colour should hold.
std::vector<ColorRecord> Inputs() {
    // The fixed seed lets the index in a failure message lead back to the same colour when the
    // same build runs again.
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0), wide(-0.6, 1.6);
    const double nodes[] = {0.0, 63.0 / 255, 0.25, 127.0 / 255, 0.5, 191.0 / 255, 1.0};
    std::vector<ColorRecord> in;
    for (int i = 0; i < 3000; ++i)
        in.push_back({unit(random), unit(random), unit(random), unit(random)});
    for (int i = 0; i < 1000; ++i)
        in.push_back({wide(random), wide(random), wide(random), wide(random)});
    for (int i = 0; i < 500; ++i) {
        // Each channel picks its own node and moves one representation up or down, so colours also
        // fall just below 0.0 and just above 1.0.
        auto near = [&] { return std::nextafter(nodes[random() % 7], random() % 2 ? 2.0 : -1.0); };
        in.push_back({near(), near(), near(), near()});
    }
    const double odd[] = {kNaN, -kNaN, std::numeric_limits<double>::infinity(), -1e300, 1e300,
                          -0.0, 5e-324};
    // The odd value sits in two channels at once, so it also meets itself in products and in the
    // ties of Corners8.
    for (double v : odd)
        in.push_back({v, 0.5, v, 0.25});
    return in;
}

std::vector<std::uint32_t> RandomTable(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint32_t> table(n);
    for (auto& entry : table)
        entry = static_cast<std::uint32_t>(random());
    return table;
}

using Formula = ColorRecord (*)(const std::uint32_t*, double, const ColorRecord&);

struct KernelCase {
    const char* name; // the test's name
    std::int32_t kind;
    std::size_t entries;
    Formula formula; // null for the cube
};

class KernelFormula : public ::testing::TestWithParam<KernelCase> {};

// Each kind with exponents 1 (no power taken), a profile's 1.8 and its reciprocal, and 0; the
// colour-by-colour entry point and one array call over all colours, in place too.
TEST_P(KernelFormula, EveryColourWithinTwoUlpOfTheFormula) {
    const KernelCase c = GetParam();
    const std::vector<ColorRecord> in = Inputs();
    for (std::uint64_t seed : {1u, 2u}) {
        const std::vector<std::uint32_t> table = RandomTable(c.entries, seed);
        for (double e : {1.0, 1.8, 1.0 / 1.8, 0.0}) {
            // The cube's formula takes no exponent, so one pass is enough.
            if (c.formula == nullptr && e != 1.0) continue;
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " exponent " << e);
            const KernelKind* row = FindKernelKind(c.kind);
            ASSERT_NE(row, nullptr);
            PreparedKernel kernel;
            row->prepare(table.data(), e, kernel);
            // Lies outside the 0..1 that clamped results fall in, so a channel that a kernel fails
            // to write, or writes without being meant to, shows up.
            const ColorRecord sentinel{-7.5, -7.5, -7.5, -7.5};
            std::vector<ColorRecord> array(in.size(), sentinel), inPlace = in;
            RunKernel(kernel, in.size(), in.data(), array.data());
            RunKernel(kernel, inPlace.size(), inPlace.data(), inPlace.data());
            for (std::size_t i = 0; i < in.size(); ++i) {
                ColorRecord want = c.formula != nullptr ? c.formula(table.data(), e, in[i])
                                                        : Cube16(table.data(), in[i]);
                ColorRecord one = sentinel;
                if (c.formula != nullptr) {
                    Interpolate(c.kind, table.data(), e, &in[i], &one);
                    want.c3 = sentinel.c3; // the three-output kernels leave c3 alone
                } else {
                    InterpolateCube(c.kind, table.data(), &in[i], &one);
                }
                ASSERT_TRUE(Within2Ulp(one, want)) << "colour " << i;
                ASSERT_TRUE(Within2Ulp(array[i], want)) << "colour " << i;
                // In place, the c3 left alone is the input's own, not the sentinel. The cube
                // writes c3, so its expected value stands.
                if (c.formula != nullptr) want.c3 = in[i].c3;
                ASSERT_TRUE(Within2Ulp(inPlace[i], want)) << "colour " << i;
            }
        }
    }
}

// Each alternative kind is held to the same formula as its main kind. The entry counts are 2^4,
// 5^4, 2^3 and 16^3, and the random tables have exactly that size.
const KernelCase kKernelCases[] = {
    {"corners16", kCorners16, 16, Corners16},
    {"corners16_alt", kCorners16Alt, 16, Corners16},
    {"grid5", kGrid5, 625, Grid5},
    {"grid5_alt", kGrid5Alt, 625, Grid5},
    {"corners8", kCorners8, 8, Corners8},
    {"cube16", kCube16, 4096, nullptr},
};
// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(EveryKind, KernelFormula, ::testing::ValuesIn(kKernelCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(KernelTable, ReaderAndStagesShareOneTable) {
    // The reader's kind for each corner table size is a row that reads that many entries.
    for (std::uint32_t n : {8u, 16u, 625u}) {
        const KernelKind* row = FindKernelKind(CornerKindForEntryCount(n));
        ASSERT_NE(row, nullptr) << n;
        EXPECT_EQ(static_cast<std::uint32_t>(row->entriesRead), n);
        EXPECT_EQ(row->outputs, 3);
    }
    // 4096 is the cube's size, yet no corner table's. The 0 returned is no kind in the table
    // either, as checked below, so looking it up gives null.
    for (std::uint32_t n : {0u, 4u, 15u, 17u, 4096u})
        EXPECT_EQ(CornerKindForEntryCount(n), 0) << n;
    EXPECT_EQ(CLookupCubeStage::kEntries, FindKernelKind(kCube16)->entriesRead);
    EXPECT_EQ(FindKernelKind(0), nullptr);
    EXPECT_EQ(FindKernelKind(22), nullptr);
}

} // namespace
