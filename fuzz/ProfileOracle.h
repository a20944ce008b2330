#pragma once

#include "dezirir.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What loading a profile file must give, worked out from the file's bytes alone, apart from the
// readers: the status, and after a successful load what the engine's model then holds.

// The range a table entry may take: pow() near a whole number may land on either side.
struct TableBounds {
    std::array<std::uint8_t, 256> low{};
    std::array<std::uint8_t, 256> high{};
};

struct PrinterPrediction {
    // kEmptyCube is never predicted from a file: it is what a reset leaves of a cube stage.
    enum class ToDevice : std::uint8_t { kNone, kTables, kCube, kEmptyCube };
    ToDevice toDevice = ToDevice::kNone;
    // The five tables the stage data query delivers (cyan, magenta, yellow, under-colour
    // removal, black), for those a tag of the file gave.
    std::array<bool, 5> tableGiven{};
    std::array<TableBounds, 5> tables{};
    // The corner table of the last corner tag; empty when the file has none.
    std::vector<std::uint32_t> corners;
};

struct LoadPrediction {
    CmsStatus status = CMS_OK;
    // A second status the format leaves to the reader's choice; equal to status otherwise.
    CmsStatus alternative = CMS_OK;
    // Display: the settings after the load, and per value (red x, y,
    // Y, green ..., white Y, then the three gammas) how far the reader may be off.
    DisplaySettings display{};
    std::array<double, 15> displaySlack{};
    PrinterPrediction printer;
    // Link: the eight corners of the last cube; empty when the file has none.
    std::vector<std::uint32_t> linkCube;

    bool Accepts(CmsStatus actual) const { return actual == status || actual == alternative; }
};

// kind is CMS_KIND_DISPLAY, CMS_KIND_PRINTER or CMS_KIND_LINK. builtInDisplay is a fresh
// engine's display: a display profile sets its tags' fields over it, whatever the engine held.
LoadPrediction PredictLoad(std::int32_t kind, std::span<const std::uint8_t> file,
                           const DisplaySettings& builtInDisplay);

// Where the display settings a reader produced differ from the prediction; empty when they
// match.
std::string DisplayMismatch(const LoadPrediction& prediction, const DisplaySettings& actual);
