#pragma once

#include "colour/CDeviceModel.h"
#include "colour/XyYColor.h"

#include <array>

// Nine measured ink colours, carried with a printer description; no conversion reads them.
class CInkSet : public CDeviceModel {
public:
    std::array<XyYColor, 9> inks;

    CInkSet() { SetDefaults(); }
    CInkSet(const CInkSet&) = delete;
    CInkSet& operator=(const CInkSet&) = delete;

    std::int32_t Probe(std::int32_t) override { return 0; }

    void SetDefaults();
    void CopyTo(CInkSet& destination) const;
};
