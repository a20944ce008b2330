#pragma once

#include <cstdint>

// Base of the display, printer and link descriptions.
class CDeviceModel {
public:
    virtual ~CDeviceModel() = default;
    // 1 for a display, 0 for the others; the argument is not looked at.
    virtual std::int32_t Probe(std::int32_t value) = 0;

protected:
    CDeviceModel() = default;
    CDeviceModel(const CDeviceModel&) = default;
    CDeviceModel& operator=(const CDeviceModel&) = default;
};
