/*
 * Runs DeterministicPow over a table of special values, exact results and cases at the edge of
 * overflow and underflow, and compares each result with the expected one bit for bit, except where
 * NaN is expected. Each base and exponent also goes through PowExponent, which takes the exponent
 * first and the base in Apply, and must return the same bits as the single call.
 */
#include "stages/DeterministicPow.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    double base;
    double exponent;
    double expected; // NaN: any NaN
};

// Special values as C99's pow gives them, exact results, and the cases that take the series
// path with a negative base.
constexpr Case kCases[] = {
    {0.0, 2.2, 0.0},
    {-0.0, 2.2, 0.0},
    {-0.0, 3.0, -0.0},
    {0.0, -2.2, kInf},
    {-0.0, -3.0, -kInf},
    {-0.0, -2.0, kInf},
    {kInf, 2.2, kInf},
    {kInf, -2.2, 0.0},
    {-kInf, 3.0, -kInf},
    {-kInf, 2.2, kInf},
    {-kInf, -3.0, -0.0},
    {-kInf, -2.2, 0.0},
    {-0.5, 2.2, kNaN},
    {-2.0, 1 / 2.2, kNaN},
    {-2.0, 3.0, -8.0},
    {-2.0, -2.0, 0.25},
    {-1.0, kInf, 1.0},
    {-1.0, -kInf, 1.0},
    {0.5, kInf, 0.0},
    {0.5, -kInf, kInf},
    {2.0, kInf, kInf},
    {2.0, -kInf, 0.0},
    {1.0, kNaN, 1.0},
    {kNaN, 0.0, 1.0},
    {kNaN, -0.0, 1.0},
    {kNaN, 2.2, kNaN},
    {0.5, kNaN, kNaN},
    {1.0, 2.2, 1.0},
    {1.0, -kInf, 1.0},
    {0.25, 0.5, 0.5},
    {2.0, 10.0, 1024.0},
    {0x1p-1074, 0.5, 0x1p-537},
    {0x1p-537, 2.0, 0x1p-1074},
    {0x1p-538, 2.0, 0.0},
    {0x1p512, 2.0, kInf},
    {0x1.0000000000001p0, 0x1p64, kInf},
    {0x1.fffffffffffffp-1, 0x1p64, 0.0},
    {-3.0, 0x1p64, kInf},
    {10.0, -1.0, 0.1},
    {0x1p-1074, 1.0, 0x1p-1074},
    {-0.0, 1.0, -0.0},
    {kNaN, 1.0, kNaN},
    {-kInf, 1.0, -kInf},
    {5.0, 0.0, 1.0},
};

TEST(DeterministicPow, SpecialValuesAndExactResults) {
    for (const Case& c : kCases) {
        const double result = DeterministicPow(c.base, c.exponent);
        // NaN is the one value unequal to itself, so this picks the rows that expect it. The other
        // rows compare bits because == would let 0.0 pass for -0.0, as with -0.0 cubed.
        if (c.expected != c.expected)
            EXPECT_NE(result, result) << c.base << " ^ " << c.exponent;
        else
            EXPECT_EQ(std::bit_cast<std::uint64_t>(result),
                      std::bit_cast<std::uint64_t>(c.expected))
                << std::hexfloat << c.base << " ^ " << c.exponent << " = " << result;
        // Both ways must agree on a NaN's bits too, although the check above takes any NaN.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(PowExponent(c.exponent).Apply(c.base)),
                  std::bit_cast<std::uint64_t>(result));
    }
}

} // namespace
