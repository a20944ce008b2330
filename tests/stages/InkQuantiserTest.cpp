// The quantiser replaces a power per channel by thresholds found once. Its result can differ
// from InkIndex(pow(v)) only where the power is not monotonic across a threshold, so every value
// within 2000 representations of each threshold is checked: further away, the power's own error
// of at most 1 ulp cannot reach a threshold.
#include "stages/CInkQuantiser.h"

#include "stages/DeterministicPow.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr double kExponent = 1.0 / 2.2;
constexpr std::int64_t kReach = 2000;

int Formula(double v) {
    return CInkQuantiser::InkIndex(DeterministicPow(v, kExponent));
}

// The least v in [0, 1] where holds(v) becomes true, found without the quantiser.
template <class Holds> double Edge(Holds holds) {
    std::uint64_t low = 0, high = std::bit_cast<std::uint64_t>(1.0);
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        (holds(std::bit_cast<double>(middle)) ? high : low) = middle;
    }
    return std::bit_cast<double>(high);
}

TEST(InkQuantiser, MatchesThePowerAroundEveryThresholdAndAcrossTheRange) {
    const CInkQuantiser* quantiser = CInkQuantiser::Find(kExponent);
    ASSERT_NE(quantiser, nullptr);
    EXPECT_EQ(quantiser, CInkQuantiser::Find(1.0 / 2.2)) << "one quantiser per process";
    EXPECT_EQ(CInkQuantiser::Find(1.0 / 1.8), nullptr);

    std::mt19937_64 random(7);
    std::int64_t checked = 0;
    auto expectAround = [&](double centre) {
        const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(centre));
        for (std::int64_t d = -kReach; d <= kReach; ++d) {
            const double v = std::bit_cast<double>(static_cast<std::uint64_t>(bits + d));
            if (!(v >= 0.0 && v <= 1.0)) continue;
            ASSERT_EQ(quantiser->Index(v), Formula(v)) << v;
            ASSERT_EQ(quantiser->NearBlack(v), DeterministicPow(v, kExponent) < 0.0001) << v;
            ++checked;
        }
    };
    for (int level = 0; level < 255; ++level)
        expectAround(Edge([&](double v) { return Formula(v) <= level; }));
    expectAround(Edge([](double v) { return !(DeterministicPow(v, kExponent) < 0.0001); }));
    expectAround(0.0);
    expectAround(1e-10);
    expectAround(1.0);
    // Anywhere in [1e-10, 1], uniformly in each binade and over the whole range.
    std::uniform_real_distribution<double> unit(0.0, 1.0), binade(-33.3, 0.0);
    for (int i = 0; i < 200000; ++i) {
        const double v = i % 2 ? unit(random) : std::exp2(binade(random));
        ASSERT_EQ(quantiser->Index(v), Formula(v)) << v;
        ASSERT_EQ(quantiser->NearBlack(v), DeterministicPow(v, kExponent) < 0.0001) << v;
    }
    EXPECT_GT(checked, 255 * kReach);
}

TEST(InkQuantiser, ValuesOutsideTheUnitRangeTakeThePower) {
    const CInkQuantiser& quantiser = *CInkQuantiser::Find(kExponent);
    for (double v : {-0.0, -1e-300, -0.5, 1.0000000000000002, 7.0, 1e300})
        EXPECT_EQ(quantiser.Index(v), Formula(v)) << v;
    EXPECT_EQ(quantiser.Index(std::numeric_limits<double>::quiet_NaN()), 255);
}

} // namespace
