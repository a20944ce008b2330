#include "profiles/ProfileEncoding.h"

#include "colour/ColourMaths.h"

#include <cmath>

std::uint32_t To824(double value) {
    const double scaled = std::trunc(value * 16777216.0);
    // [-2^63, 2^63) is exactly the range an int64 holds; NaN fails both comparisons.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return 0;
    return static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)));
}

double Round4(double value) {
    const double scaled = std::trunc(value * 10000.0 + 0.5);
    if (!(scaled >= -2147483648.0 && scaled < 2147483648.0)) return 0.0;
    return static_cast<std::int32_t>(scaled) * 0.0001;
}

XyYColor DecodeXyzColor(const std::uint8_t* triple) {
    const ColorRecord xyz{From428(LoadWord(triple)), From428(LoadWord(triple + 4)),
                          From428(LoadWord(triple + 8)), 0.0};
    XyYColor out;
    XyzToXyY(xyz, out);
    return out;
}

XyYColor DecodeXyYColor(const std::uint8_t* triple) {
    return XyYColor(From824(LoadWord(triple)), From824(LoadWord(triple + 4)),
                    From824(LoadWord(triple + 8)));
}
