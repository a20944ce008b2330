/*
 * Turns three fixed-point words into a colour: 4.28 XYZ values are converted by XyzToXyY, while
 * 8.24 xyY values only need scaling.
 */
#include "profiles/ProfileEncoding.h"

#include "colour/ColourMaths.h"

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
