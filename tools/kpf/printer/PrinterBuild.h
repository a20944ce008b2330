#pragma once

// A printer profile from measurements: the forward fit, the separation, the inks, the file,
// and the report of its error as the library converts through it.

#include "printer/ForwardModel.h"
#include "printer/Measurements.h"
#include "printer/Separation.h"

#include "dezirir.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kpf::printer {

struct PrinterSettings {
    ForwardKernel kernel = ForwardKernel::Grid;
    BlackGeneration black = BlackGeneration::Medium;
    // Total in percent; else the measurements' TOTAL_INK_LIMIT, else 330 % or the data's
    // largest total where that is less.
    std::optional<double> inkLimit;
    // Whether the report's held-out figure is measured: five more fits, so only where the
    // report is shown.
    bool heldOut = true;
    // The display's black onto the press's black (see SeparationSettings).
    bool blackPointCompensation = false;
};

// Converts colours through a printer profile, given as the file's bytes, with the library's
// own conversions (CmsConvertColors in the direction given). The caller owns the engine.
using PrinterConversion = std::function<std::vector<ColorRecord>(
    std::span<const std::uint8_t> profile, std::int32_t direction,
    std::span<const ColorRecord> in)>;

// ΔE2000 over a set of colours.
struct ErrorFigures {
    std::size_t count = 0;
    double mean = 0, p95 = 0, max = 0;
};
ErrorFigures Figures(std::vector<double> errors);

struct InkSlot {
    bool filled = false; // else the built-in ink stays
    std::string what;    // which patch, or why the slot is left
    double x = 0, y = 0, Y = 0;
};

struct PrinterReport {
    std::string source;
    std::size_t patches = 0, duplicates = 0;
    PrinterSettings settings;
    double inkLimit = 0;      // percent, as used
    std::string inkLimitFrom; // where it came from
    double exponent = 1;
    ErrorFigures forwardAll, forwardInside, crossValidated, roundTrip;
    double outsideShare = 0;                  // of the patches, outside the intermediate RGB cube
    double clippingMean = 0, clippingMax = 0; // ΔE76 that clipping into the cube costs them
    std::array<InkSlot, 9> inks;
};

struct PrinterProfile {
    std::vector<std::uint8_t> bytes;
    PrinterReport report;
};

// The patches as the model should reproduce them: relative to the paper, adapted from it to
// the display white with Bradford.
std::vector<Sample> RelativeSamples(const MeasurementSet& set);

PrinterProfile BuildPrinterProfile(const MeasurementSet& set, const PrinterSettings& settings,
                                   const PrinterConversion& convert);

std::string ReportText(const PrinterReport& report);
nlohmann::ordered_json ReportJson(const PrinterReport& report);

} // namespace kpf::printer
