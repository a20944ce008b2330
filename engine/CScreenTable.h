#pragma once

#include "dezirir.h"

#include <array>
#include <cstdint>

// The 13 built-in halftone screen sets, looked up by device resolution and frequency.
class CScreenTable {
public:
    static constexpr std::int32_t kSetCount = 13;

    std::int32_t count = 0;
    std::array<ScreenSet, kSetCount> sets{};

    // Stores the built-in sets; cannot fail.
    bool Fill();
    // The first set serving resolution with minFrequency <= frequency <= maxFrequency: its
    // range and screens go to out (its resolution and padding are not written), returns true.
    // Without a match, false and out untouched.
    bool FindScreenSet(std::int32_t resolution, std::int32_t frequency, ScreenSet* out) const;
};
