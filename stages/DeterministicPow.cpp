#include "stages/DeterministicPow.h"

#include "stages/ConversionKernels.h"

#include <bit>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double Magnitude(double v) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & 0x7FFFFFFFFFFFFFFFu);
}

bool IsNegative(double v) {
    return (std::bit_cast<std::uint64_t>(v) >> 63) != 0;
}

// The nearest integer to v, for 0 <= v < 2^52.
double RoundSmall(double v) {
    return (v + 0x1p52) - 0x1p52;
}

} // namespace

PowExponent::PowExponent(double y)
    : exponent(y), exponentHigh(0.0), exponentLow(0.0), powOfPlusZero(0.0), form(kGeneral),
      isInteger(false), isOddInteger(false) {
    const double magnitude = Magnitude(y);
    if (magnitude < 0x1p52) {
        isInteger = RoundSmall(magnitude) == magnitude;
        isOddInteger = isInteger && RoundSmall(magnitude * 0.5) != magnitude * 0.5;
    } else if (magnitude < kInfinity) {
        isInteger = true;
        isOddInteger = magnitude < 0x1p53 && (std::bit_cast<std::uint64_t>(y) & 1u) != 0;
    }
    if (y == 1.0)
        form = kIdentity;
    else if (y == 0.0)
        form = kConstantOne;
    else if (!(magnitude < 0x1p64))
        form = kOther;
    const double t = y * 134217729.0; // Veltkamp split at 2^27 + 1
    if (form == kGeneral) {
        exponentHigh = t - (t - y);
        exponentLow = y - exponentHigh;
    }
    powOfPlusZero = y > 0.0 ? 0.0 : kInfinity;
}

double PowExponent::ApplyPositive(double base) const {
    return ScalarPowPositive(base, *this);
}

double PowExponent::ApplySpecial(double base) const {
    if (form == kIdentity) return base;
    if (form == kConstantOne) return 1.0;
    if (form == kOther && base == 1.0) return 1.0;
    if (base != base) return base + base; // NaN stays NaN, quietened
    const bool oddNegative = isOddInteger && IsNegative(base);
    if (form == kOther) {
        // Every finite exponent here is an even integer so large that only |base| = 1 keeps a
        // finite nonzero result; +-infinity behaves the same way.
        if (exponent != exponent) return exponent + exponent;
        const double magnitude = Magnitude(base);
        if (magnitude == 1.0) return 1.0;
        return (magnitude < 1.0) == (exponent > 0.0) ? 0.0 : kInfinity;
    }
    if (base == 0.0 || base == -kInfinity) {
        // +-0 and -infinity: 0 or infinity by the exponent's sign (reversed for -infinity),
        // negative only for odd integer exponents.
        const bool large = (exponent < 0.0) == (base == 0.0);
        const double v = large ? kInfinity : 0.0;
        return oddNegative ? -v : v;
    }
    if (base == kInfinity) return exponent > 0.0 ? kInfinity : 0.0;
    // Negative and finite: only integer exponents give a number.
    if (!isInteger) return std::numeric_limits<double>::quiet_NaN();
    const double v = ApplyPositive(-base);
    return isOddInteger ? -v : v;
}

double PowExponent::Apply(double base) const {
    if (form == kGeneral && base > 0.0 && base < kInfinity) return ApplyPositive(base);
    return ApplySpecial(base);
}

double DeterministicPow(double base, double exponent) {
    return PowExponent(exponent).Apply(base);
}
