#pragma once

#include "dezirir.h"

#include <type_traits>

// A chromaticity with luminance in a full 32-byte colour slot. The fourth double travels with
// the slot but is never part of the colour: assignment copies x, y and Y only.
struct XyYColor {
    double x = 0.0;
    double y = 0.0;
    double Y = 0.0;
    double w = 0.0;

    XyYColor() = default;
    XyYColor(double x_, double y_, double Y_) : x(x_), y(y_), Y(Y_) {}
    XyYColor(const XyYColor& other) : x(other.x), y(other.y), Y(other.Y) {}
    XyYColor& operator=(const XyYColor& other) {
        x = other.x;
        y = other.y;
        Y = other.Y;
        return *this;
    }
};

static_assert(sizeof(XyYColor) == sizeof(CmsXyY));
static_assert(std::is_standard_layout_v<XyYColor>);
