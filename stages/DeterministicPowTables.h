#pragma once

// Constant tables of DeterministicPow (stages/PowKernel.inc), 256 entries each.
extern const double kPowInverse[256];       // 1/c, c = 1 + j/256, rounded to 9 bits
extern const double kPowLnInverseHigh[256]; // -ln kPowInverse[j] = high + low
extern const double kPowLnInverseLow[256];
extern const double kPowExp2High[256]; // 2^(i/256) = high + low
extern const double kPowExp2Low[256];

// ln 2 = high + low with the high part in 42 bits, so that e * high is exact for |e| < 2^11.
inline constexpr double kPowLn2High = 0x1.62e42fefa38p-1;
inline constexpr double kPowLn2Low = 0x1.ef35793c7673p-45;
// ln 2 / 256 with the high part in 33 bits, so that k * high is exact for |k| < 2^20.
inline constexpr double kPowLn2By256High = 0x1.62e42ffp-9;
inline constexpr double kPowLn2By256Low = -0x1.718432a1b0e26p-43;
inline constexpr double kPow256ByLn2 = 0x1.71547652b82fep+8;
