#include "PlainMaths.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace plain_maths {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2High = 0.693147180369123816490; // ln 2 with its low bits zero
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700;

// 2^k for a whole k within the normal range, built from its bits.
double PowerOfTwo(int k) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// The nearest whole number, for the ranges here (|v| < 2^51), without rounding-mode calls.
double Nearest(double v) {
    constexpr double kShift = 6755399441055744.0; // 1.5 x 2^52
    return v >= 0 ? (v + kShift) - kShift : -((-v + kShift) - kShift);
}

// sin and cos of |r| <= pi/4 by their series, Horner's rule from the smallest term.
double SinSeries(double r) {
    const double r2 = r * r;
    double sum = 0;
    for (int n = 21; n >= 3; n -= 2)
        sum = -(1.0 + sum) * r2 / (n * (n - 1));
    // sum now holds -r^2/3! + r^4/5! - ...; the leading term last keeps its precision.
    return r + r * sum;
}

double CosSeries(double r) {
    const double r2 = r * r;
    double sum = 0;
    for (int n = 20; n >= 2; n -= 2)
        sum = -(1.0 + sum) * r2 / (n * (n - 1));
    return 1.0 + sum;
}

// atan of |t| <= tan(pi/8) by its series, then the leading term.
double AtanSeries(double t) {
    const double t2 = t * t;
    double sum = 0;
    for (int n = 41; n >= 3; n -= 2)
        sum = 1.0 / n - t2 * sum;
    return t - t * t2 * sum;
}

// The angle, in quarter turns q and a remainder in radians within pi/4 of it.
void Reduce(double degrees, int& quarter, double& radians) {
    const double q = Nearest(degrees / 90.0);
    if (!(std::fabs(q) < 0x1p51)) { // not a number, or past any angle the formula makes
        quarter = 0;
        radians = degrees - degrees;
        return;
    }
    radians = (degrees - q * 90.0) * (kPi / 180.0);
    const long long whole = static_cast<long long>(q);
    quarter = static_cast<int>(((whole % 4) + 4) % 4);
}

} // namespace

double Cbrt(double x) {
    if (!(x > 0) || x == HUGE_VAL) return x;
    // Subnormal: scaled into the normal range first, 2^300 in and 2^100 out.
    if (x < 0x1p-1000) return Cbrt(x * 0x1p300) * 0x1p-100;
    // A first guess from the exponent, then Newton's steps, each of which triples the digits.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    int third = exponent / 3;
    if (exponent % 3 < 0) --third;
    const double scaled = x / PowerOfTwo(3 * third);  // in [1, 8) for normal x
    double y = 1.0 + scaled * (0.25 - scaled * 0.01); // within 30 % on [1, 8)
    for (int i = 0; i < 6; ++i)
        y -= (y * y * y - scaled) / (3.0 * y * y);
    return y * PowerOfTwo(third);
}

double Exp(double x) {
    if (x < -700.0) return 0.0;
    if (!(x <= 0)) return x != x ? x : HUGE_VAL; // outside what it is for
    const double k = Nearest(x * kInvLn2);
    const double r = (x - k * kLn2High) - k * kLn2Low; // |r| <= ln 2 / 2
    double sum = 1.0;
    for (int n = 16; n >= 1; --n)
        sum = 1.0 + sum * r / n;
    return sum * PowerOfTwo(static_cast<int>(k));
}

double SinDegrees(double degrees) {
    int quarter = 0;
    double r = 0;
    Reduce(degrees, quarter, r);
    switch (quarter) {
    case 0:
        return SinSeries(r);
    case 1:
        return CosSeries(r);
    case 2:
        return -SinSeries(r);
    default:
        return -CosSeries(r);
    }
}

double CosDegrees(double degrees) {
    return SinDegrees(degrees + 90.0);
}

double Atan2Degrees(double y, double x) {
    if (x == 0 && y == 0) return 0;
    const double ay = std::fabs(y), ax = std::fabs(x);
    // The angle of (ax, ay) in [0, 90], from a ratio within [0, 1] and, past tan(pi/8), one
    // more reduction around pi/4.
    const bool steep = ay > ax;
    const double t = steep ? ax / ay : ay / ax;
    constexpr double kTanEighth = 0.41421356237309504880;
    const double angle =
        t > kTanEighth ? kPi / 4 + AtanSeries((t - 1.0) / (t + 1.0)) : AtanSeries(t);
    double degrees = angle * (180.0 / kPi);
    if (steep) degrees = 90.0 - degrees;
    if (x < 0) degrees = 180.0 - degrees;
    return y < 0 ? -degrees : degrees;
}

} // namespace plain_maths
