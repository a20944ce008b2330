/*
 * Copies a constant table of halftone screen sets into the object and finds the set that serves a
 * resolution and frequency. Fill has to run first: until then count is 0 and a lookup finds
 * nothing. The lookup walks the sets in table order, and the first match wins.
 */
#include "engine/CScreenTable.h"

namespace {

// Hosts rely on these values exactly as they stand, set 6's 133.843/133.834 pair included.
constexpr ScreenSet kScreenSets[CScreenTable::kSetCount] = {
    {2540, 84, 109, 0, {{100.402, 71.5651}, {100.402, 18.4349}, {95.25, 0}, {89.8026, 45}}},
    {2540, 110, 135, 0, {{133.87, 71.5651}, {133.87, 18.4349}, {127.0, 0}, {119.737, 45}}},
    {2540, 136, 160, 0, {{149.665, 15.0013}, {149.665, 74.9987}, {149.412, 0}, {149.671, 45}}},
    {2400, 80, 104, 0, {{94.8683, 71.5651}, {94.8683, 18.4349}, {90.0, 0}, {84.8528, 45}}},
    {2400, 105, 135, 0, {{126.491, 71.5651}, {126.491, 18.4349}, {120.0, 0}, {113.137, 45}}},
    {1693, 75, 104, 0, {{89.2289, 71.5651}, {89.2289, 18.4349}, {84.65, 0}, {79.8088, 45}}},
    {1693, 105, 135, 0, {{133.843, 71.5651}, {133.834, 18.4349}, {126.975, 0}, {119.713, 45}}},
    {1270, 84, 104, 0, {{100.402, 71.5651}, {100.402, 18.4349}, {95.25, 0}, {89.8026, 45}}},
    {1270, 105, 135, 0, {{108.503, 70.0169}, {108.503, 19.9831}, {115.455, 0}, {128.289, 45}}},
    {1200, 80, 94, 0, {{94.8683, 71.5651}, {94.8683, 18.4349}, {90.0, 0}, {84.8528, 45}}},
    {1200, 95, 125, 0, {{102.523, 70.0169}, {102.523, 19.9831}, {109.91, 0}, {121.218, 45}}},
    {635, 84, 105, 0, {{100.402, 71.5651}, {100.402, 18.4349}, {95.25, 0}, {89.8026, 45}}},
    {600, 80, 105, 0, {{94.8683, 71.5651}, {94.8683, 18.4349}, {90.0, 0}, {84.8528, 45}}},
};

} // namespace

bool CScreenTable::Fill() {
    count = kSetCount;
    for (std::int32_t i = 0; i < kSetCount; ++i)
        sets[i] = kScreenSets[i];
    return true;
}

bool CScreenTable::FindScreenSet(std::int32_t resolution, std::int32_t frequency,
                                 ScreenSet* out) const {
    if (out == nullptr) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        const ScreenSet& set = sets[i];
        // The resolution has to be equal, while both frequency bounds are inclusive. 2540 with 120
        // passes over the 84 to 109 set and takes 110 to 135; 2540 with 161 finds nothing.
        if (set.resolution != resolution || frequency < set.minFrequency ||
            frequency > set.maxFrequency)
            continue;
        // Copied field by field, because assigning the whole set would overwrite the caller's
        // resolution and padding.
        out->minFrequency = set.minFrequency;
        out->maxFrequency = set.maxFrequency;
        for (int s = 0; s < 4; ++s)
            out->screens[s] = set.screens[s];
        return true;
    }
    return false;
}
