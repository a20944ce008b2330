#pragma once

#include "stages/DeterministicPow.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// The separation tables' ink index of a channel, InkIndex(v^exponent), straight from the linear
// value v in [0, 1]: the index falls by one at each of 255 thresholds, found once by bisection
// with the same power, so a colour costs a table look-up and two comparisons per channel in
// place of a power. Exact wherever the power is monotonic near the thresholds: the tests check
// every value around each of them.
class CInkQuantiser {
public:
    // Finds the thresholds: about 16,000 powers.
    explicit CInkQuantiser(double exponent);

    // InkIndex(v^exponent); by the thresholds for v in [0, 1], else by the power itself.
    int Index(double v) const {
        const std::uint64_t key = std::bit_cast<std::uint64_t>(v) >> (52 - kMantissaBits);
        if (!bucketed_ || key > kLastKey) return InkIndex(power_.Apply(v));
        if (key < kFirstKey) return 255; // below every threshold
        std::size_t n = below_[key - kFirstKey];
        // At most two thresholds share a bucket.
        n += thresholds_[n] <= v ? 1 : 0;
        n += thresholds_[n] <= v ? 1 : 0;
        return 255 - static_cast<int>(n);
    }
    // v^exponent < 0.0001: the pure-black test of one channel.
    bool NearBlack(double v) const { return v < nearBlackLimit_; }

    // The quantiser of 1 / 2.2, the printer's built-in gamma, made on first use (thread-safe);
    // null for any other exponent.
    static const CInkQuantiser* Find(double exponent);

    // The ink index of an intermediate RGB channel, as the separation tables take it: trunc((1 -
    // v) * 255 + 0.5), clamped into the tables; a channel that is not a number counts as 0, full
    // ink.
    static int InkIndex(double v);

private:
    // Buckets by the top bits of v's representation: exponent and 8 bits of mantissa, for v
    // from 2^-36 up to 1.
    static constexpr int kMantissaBits = 8;
    static constexpr std::uint64_t kFirstKey = std::uint64_t{1023 - 36} << kMantissaBits;
    static constexpr std::uint64_t kLastKey = std::uint64_t{1023} << kMantissaBits;

    PowExponent power_;
    // Ascending: thresholds_[n] is the least v whose index is at most 254 - n; a last infinity
    // stops every search.
    std::array<double, 256> thresholds_{};
    // Per bucket, the thresholds below its first value.
    std::array<std::uint8_t, kLastKey - kFirstKey + 1> below_{};
    double nearBlackLimit_ = 0.0;
    // False when a bucket holds more than two thresholds or one lies below 2^-36: Index then
    // counts them one by one.
    bool bucketed_ = true;
};
