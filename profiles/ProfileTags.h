#pragma once

#include <cstdint>

// The kinds of profile, as a container's version names them.
enum ProfileVersion : std::uint32_t {
    kDisplayProfileVersion = 256,
    kPrinterProfileVersion = 257,
    kLinkProfileVersion = 259,
};

// Tag numbers of the three tag sets; each set knows some of them and skips the rest.
enum ProfileTag : std::uint32_t {
    kTagDateStamp = 0x1000,
    kTagUserValue = 0x1001,
    kTagText1 = 0x1002,
    kTagText2 = 0x1003,
    kTagWhite = 0x1004,
    kTagInks = 0x1005,
    kTagCyanCurve = 0x1006,
    kTagMagentaCurve = 0x1007,
    kTagYellowCurve = 0x1008,
    kTagBlackCurves = 0x1009,
    kTagOutputCurve = 0x100A,
    kTagGammas = 0x100B,
    kTagPrimaries = 0x100C,
    kTagCornerTable = 0x100F,
    kTagLookupCube = 0x1010,
};

// Encoding words of colour values and colour sets.
enum ColourEncoding : std::uint32_t {
    kEncodingXyz = 1,
    kEncodingXyY = 2,
    kEncodingTemperature = 3,
};
