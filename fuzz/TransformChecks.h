#pragma once

#include "dezirir.h"
#include "fuzz/ProfileOracle.h"

#include <cstdint>
#include <span>
#include <vector>

// What a transform was made from, as far as its conversions and queries show it.
struct TransformExpectation {
    std::int32_t kind = CMS_KIND_DISPLAY;
    // Printer: the stages of the model copy.
    PrinterPrediction printer;
    // Link: the cube of the model copy; empty when it has none.
    std::vector<std::uint32_t> linkCube;
};

// Converts colours one at a time, as an array and in place, in one direction, and checks that
// the three agree, that results lie where the transform kind puts them and that what is not
// converted stays untouched. pureBlack is the option's current value.
void CheckConversions(std::int32_t handle, const TransformExpectation& expectation,
                      std::int32_t direction, std::span<const ColorRecord> colours, bool pureBlack);

// The stage data queries of a live printer transform: the separation tables into a buffer of
// exactly their size, the corner table's size and then its entries.
void CheckStageQueries(std::int32_t handle, const PrinterPrediction& stages);

// A record no conversion produces, to see what was written.
ColorRecord Untouched();
