#pragma once

// Constant tables of DeterministicPow, each value split into a high and a low double.
extern const double kPowLog2High[128]; // log2(1 + j/128)
extern const double kPowLog2Low[128];
extern const double kPowExp2High[128]; // 2^(j/128)
extern const double kPowExp2Low[128];

// 1/ln 2 and ln 2, split the same way.
inline constexpr double kPowInvLn2High = 0x1.71547652b82fep+0;
inline constexpr double kPowInvLn2Low = 0x1.777d0ffda0d24p-56;
inline constexpr double kPowLn2High = 0x1.62e42fefa39efp-1;
inline constexpr double kPowLn2Low = 0x1.abc9e3b39803fp-56;
