#pragma once

#include <cstdint>

// base^exponent in plain IEEE double arithmetic (no fused multiply-add, no wider intermediate,
// no C library), so that every build and instruction path gives the same bits. At most 1 ulp
// from the correctly rounded value; zeros, infinities, NaN and negative bases give what
// std::pow gives, and an exponent of 1 returns the base unchanged.
double DeterministicPow(double base, double exponent);

// An exponent prepared once for many bases: what DeterministicPow works out per call. The
// vector loops read the fields; Apply gives what DeterministicPow gives.
struct PowExponent {
    enum Form : std::uint8_t {
        kGeneral,     // finite, not 0 or 1, below 2^64 in magnitude: the series path
        kIdentity,    // 1: the base itself
        kConstantOne, // +-0: 1 for every base
        kOther,       // NaN, infinities and magnitudes of 2^64 and more
    };

    double exponent;
    double exponentHigh; // exponent = exponentHigh + exponentLow, each of 26 bits at most
    double exponentLow;
    double powOfPlusZero; // +0 raised to the exponent
    Form form;
    bool isInteger;
    bool isOddInteger;

    explicit PowExponent(double y);

    double Apply(double base) const;
    // Every case the series path does not take: exponents of the other forms, and bases that
    // are zero, negative, infinite or NaN.
    double ApplySpecial(double base) const;
    // base^exponent for a positive finite base when the form is kGeneral.
    double ApplyPositive(double base) const;
};
