#include "stages/CInkQuantiser.h"

#include <bit>
#include <cmath>
#include <limits>

namespace {

// The least double in [0, 1] for which above(v) holds, above being false at 0 and true at 1
// and monotonic: bisection over the representations, which order positive doubles.
template <class Predicate> double LeastWhere(Predicate above) {
    std::uint64_t low = 0;                                  // above(0) is false
    std::uint64_t high = std::bit_cast<std::uint64_t>(1.0); // above(1) is true
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (above(std::bit_cast<double>(middle)))
            high = middle;
        else
            low = middle;
    }
    return std::bit_cast<double>(high);
}

} // namespace

int CInkQuantiser::InkIndex(double v) {
    if (std::isnan(v)) return 255;
    const double t = (1.0 - v) * 255.0 + 0.5;
    if (!(t >= 0.0)) return 0;
    if (t >= 255.0) return 255;
    return static_cast<int>(t);
}

CInkQuantiser::CInkQuantiser(double exponent) : power_(exponent) {
    // With a positive exponent the index falls from 255 at 0 to 0 at 1.
    for (int n = 0; n < 255; ++n)
        thresholds_[static_cast<std::size_t>(n)] =
            LeastWhere([&](double v) { return InkIndex(power_.Apply(v)) <= 254 - n; });
    thresholds_[255] = std::numeric_limits<double>::infinity();
    nearBlackLimit_ = LeastWhere([&](double v) { return !(power_.Apply(v) < 0.0001); });

    const double first = std::bit_cast<double>(kFirstKey << (52 - kMantissaBits));
    bucketed_ = thresholds_[0] >= first;
    std::size_t n = 0;
    for (std::uint64_t key = kFirstKey; key <= kLastKey; ++key) {
        const double start = std::bit_cast<double>(key << (52 - kMantissaBits));
        while (thresholds_[n] < start)
            ++n;
        below_[key - kFirstKey] = static_cast<std::uint8_t>(n);
        const double next = std::bit_cast<double>((key + 1) << (52 - kMantissaBits));
        std::size_t inside = n;
        while (thresholds_[inside] < next)
            ++inside;
        if (inside - n > 2) bucketed_ = false;
    }
}

const CInkQuantiser* CInkQuantiser::Find(double exponent) {
    if (exponent != 1.0 / 2.2) return nullptr;
    static const CInkQuantiser quantiser(1.0 / 2.2);
    return &quantiser;
}
