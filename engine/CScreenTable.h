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

    // Stores the built-in sets; returns 1.
    std::int32_t Fill();
    // The first set serving resolution with minFrequency <= frequency <= maxFrequency: its
    // range and screens go to out (its resolution and padding are not written), returns 1.
    // Without a match, 0 and out untouched.
    std::int32_t FindScreenSet(std::int32_t resolution, std::int32_t frequency,
                               ScreenSet* out) const;
};
