// DeterministicPow against MPFR's pow at 256 bits: no result more than 1 ulp from the correctly
// rounded one. Prints, per exponent, the largest error in ulps and the share of results that are
// not correctly rounded.
#include "stages/ConversionKernels.h"
#include "stages/DeterministicPow.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// 256-bit MPFR numbers for the life of the object.
class Exact {
public:
    Exact() { mpfr_inits2(256, value_, difference_, static_cast<mpfr_ptr>(nullptr)); }
    ~Exact() { mpfr_clears(value_, difference_, static_cast<mpfr_ptr>(nullptr)); }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;

    // base^exponent rounded to the nearest double, and the signed error of result in units of
    // that double's last place.
    double Pow(double base, double exponent, double result, double& errorUlps) {
        mpfr_set_d(value_, base, MPFR_RNDN);
        mpfr_set_d(difference_, exponent, MPFR_RNDN);
        mpfr_pow(value_, value_, difference_, MPFR_RNDN);
        const double rounded = mpfr_get_d(value_, MPFR_RNDN);
        errorUlps = 0.0;
        if (std::isfinite(result) && std::isfinite(rounded)) {
            const double magnitude = std::fabs(rounded);
            const double ulp = std::nextafter(magnitude, INFINITY) - magnitude;
            mpfr_sub_d(difference_, value_, result, MPFR_RNDN);
            mpfr_div_d(difference_, difference_, ulp, MPFR_RNDN); // in MPFR: no underflow
            errorUlps = mpfr_get_d(difference_, MPFR_RNDN);
        }
        return rounded;
    }

private:
    mpfr_t value_;
    mpfr_t difference_;
};

// Bases a conversion can hand the function: [0, 1] on a dense grid and at random, exact 0 and
// 1, a few random values in every binade from the smallest subnormal up (subnormals, and above
// 1 what display values that were never clamped give, up to overflow).
std::vector<double> Bases() {
    std::vector<double> bases = {0.0, 1.0, 0x1p-1074, 0x1.fffffffffffffp-1, 0x1.0000000000001p0};
    constexpr int kGrid = 4096;
    for (int i = 1; i < kGrid; ++i)
        bases.push_back(static_cast<double>(i) / kGrid);
    std::mt19937_64 random(12);
    for (int i = 0; i < kGrid; ++i) // uniform in [0, 1): 53 random bits
        bases.push_back(static_cast<double>(random() >> 11) * 0x1p-53);
    for (int binade = -1074; binade <= 1023; ++binade) {
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t mantissa = random() >> 12;
            if (binade < -1022) // subnormal: the bits below the binade's leading one
                bases.push_back(std::ldexp(static_cast<double>((mantissa >> (-1022 - binade)) |
                                                               (1ull << (52 + 1022 + binade))),
                                           -1074));
            else
                bases.push_back(std::ldexp(1.0 + static_cast<double>(mantissa) * 0x1p-52, binade));
        }
    }
    return bases;
}

constexpr double kExponents[] = {2.2, 1 / 2.2, 1.0, 1.0001,  1 / 1.0001, 1.8,    1 / 1.8,
                                 2.4, 1 / 2.4, 3.0, 1 / 3.0, 5.0,        1 / 5.0};

TEST(DeterministicPowAccuracy, WithinOneUlpOfCorrectlyRoundedForProfileExponents) {
    const auto& exponents = kExponents;
    const std::vector<double> bases = Bases();
    Exact exact;
    long total = 0;
    long totalMisrounded = 0;
    double worst = 0.0;
    double worstNormal = 0.0;
    for (double exponent : exponents) {
        const PowExponent prepared(exponent);
        long misrounded = 0;
        long ties = 0;
        double largest = 0.0;
        double largestNormal = 0.0; // over results that are not subnormal
        for (double base : bases) {
            const double result = prepared.Apply(base);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(result),
                      std::bit_cast<std::uint64_t>(DeterministicPow(base, exponent)));
            double error = 0.0;
            const double rounded = exact.Pow(base, exponent, result, error);
            const auto distance =
                std::bit_cast<std::int64_t>(result) - std::bit_cast<std::int64_t>(rounded);
            EXPECT_LE(std::llabs(distance), 1) << std::hexfloat << base << " ^ " << exponent
                                               << " = " << result << ", not " << rounded;
            if (distance != 0) ++misrounded;
            if (distance != 0 && std::fabs(error) == 0.5) ++ties; // an exact midpoint
            largest = std::fmax(largest, std::fabs(error));
            if (!(std::fabs(rounded) < 0x1p-1022))
                largestNormal = std::fmax(largestNormal, std::fabs(error));
        }
        std::printf("exponent %-20.17g %zu bases: largest error %.4f ulp (%.4f for normal "
                    "results), %.4f %% not correctly rounded (exact midpoints %.4f %%)\n",
                    exponent, bases.size(), largest, largestNormal,
                    100.0 * misrounded / bases.size(), 100.0 * ties / bases.size());
        total += static_cast<long>(bases.size());
        totalMisrounded += misrounded;
        worst = std::fmax(worst, largest);
        worstNormal = std::fmax(worstNormal, largestNormal);
    }
    std::printf("all: %ld results, largest error %.4f ulp (%.4f for normal results), %.4f %% not "
                "correctly rounded\n",
                total, worst, worstNormal, 100.0 * totalMisrounded / total);
    EXPECT_LE(worst, 1.0);
}

// Every instruction path's array loop gives the bits measured above, so the bound holds on
// each: the sweep's bases in all three channels, each channel with another exponent.
TEST(DeterministicPowAccuracy, EveryInstructionPathGivesTheSameBits) {
    const std::vector<double> bases = Bases();
    std::vector<ColorRecord> records;
    for (double base : bases)
        records.push_back({base, base, base, 0.0});
    const auto count = static_cast<std::int32_t>(records.size());
    constexpr int kCount = sizeof kExponents / sizeof kExponents[0];
    for (KernelIsa isa :
         {KernelIsa::kScalar, KernelIsa::kSse2, KernelIsa::kAvx2, KernelIsa::kAvx512}) {
        const ConversionKernels* kernels = ConversionKernelsFor(isa);
        if (kernels == nullptr) continue;
        for (int e = 0; e < kCount; ++e) {
            const PowExponent powers[3] = {PowExponent(kExponents[e]),
                                           PowExponent(kExponents[(e + 1) % kCount]),
                                           PowExponent(kExponents[(e + 2) % kCount])};
            std::vector<ColorRecord> out(records.size());
            kernels->raise3(powers, count, records.data(), out.data());
            long differing = 0;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const double got[3] = {out[i].c0, out[i].c1, out[i].c2};
                for (int k = 0; k < 3; ++k)
                    if (std::bit_cast<std::uint64_t>(got[k]) !=
                        std::bit_cast<std::uint64_t>(powers[k].Apply(bases[i])))
                        ++differing;
            }
            EXPECT_EQ(differing, 0) << kernels->name << ", exponent " << kExponents[e];
        }
    }
}

} // namespace
