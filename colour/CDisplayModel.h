#pragma once

#include "colour/CDeviceModel.h"
#include "colour/XyYColor.h"

#include <array>
#include <cstdint>

// A display: primaries, white, channel gammas and the descriptive fields carried with them.
// The same fields, in the same order, make up the DisplaySettings record.
class CDisplayModel : public CDeviceModel {
public:
    XyYColor red;
    XyYColor green;
    XyYColor blue;
    XyYColor white;
    double gammaRed = 2.2;
    double gammaGreen = 2.2;
    double gammaBlue = 2.2;
    std::int32_t userValue = 0;
    std::array<std::uint32_t, 2> timestamp{};
    std::array<std::uint8_t, 32> text1{};
    std::array<std::uint8_t, 32> text2{};

    // The built-in sRGB display: D65 white, gamma 2.2, descriptive fields zero.
    CDisplayModel() { SetDefaults(); }
    CDisplayModel(const CDisplayModel&) = default;
    CDisplayModel& operator=(const CDisplayModel&) = default;

    std::int32_t Probe(std::int32_t) override { return 1; }

    // Built-in colours and gammas; the descriptive fields keep their values.
    void SetDefaults();
};
