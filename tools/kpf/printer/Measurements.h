#pragma once

// A press's measurements: CMYK patches with their measured colours, from a CGATS file (Little
// CMS's IT8 reader) or sampled from elsewhere, checked for what a fit needs.

#include "printer/PrinterColour.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kpf::printer {

struct Patch {
    std::array<double, 4> device; // cyan, magenta, yellow, black in [0, 1]
    Vector3 xyz;                  // measured D50 XYZ, the perfect diffuser's Y being 1
};

struct MeasurementSet {
    std::string name;           // the file's descriptor, or its name
    std::string source;         // the file they came from, which messages name
    std::vector<Patch> patches; // one per distinct CMYK value, paper first
    std::size_t duplicates = 0; // patches measured more than once, averaged
    // Percent: the press's own limit, where its file names one (TOTAL_INK_LIMIT, or the total
    // of an ICC profile's separation).
    std::optional<double> totalInkLimit;
};

// Reads a CGATS file with CMYK_C .. CMYK_K and XYZ_X .. XYZ_Z or LAB_L .. LAB_B (D50) fields;
// throws a ToolError saying what is missing or wrong.
MeasurementSet ReadMeasurements(const std::string& path);

// Checks patches however they were obtained, merges duplicates and puts the paper first:
// device values and measurements finite and within 0-100 %, duplicates that agree, a paper
// patch, and each ink measured from none to (nearly) solid, changing the colour and darker than
// the paper. `source` names them in messages.
MeasurementSet CheckMeasurements(std::string name, std::span<const Patch> patches,
                                 const std::string& source);

} // namespace kpf::printer
