#pragma once

// A fitted printer profile put in place: written beside its target, loaded back through the
// library, and only then renamed over it; the report printed as text or JSON.

#include "printer/PrinterBuild.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kpf::printer {

// The settings from the command line's words: --kernel grid|corners, --black-generation
// none|light|medium|heavy|maximum, --ink-limit PERCENT, --black-point-compensation; a usage
// ToolError for anything else.
PrinterSettings ParsePrinterSettings(const std::optional<std::string>& kernel,
                                     const std::optional<std::string>& black,
                                     const std::optional<std::string>& inkLimit,
                                     bool blackPointCompensation);

// The options' part of a usage text.
extern const std::string_view kPrinterOptionsUsage;

// Fits the measurements through the library's conversions. Needs a started engine.
PrinterProfile FitPrinterProfile(const MeasurementSet& set, const PrinterSettings& settings);

// Writes the profile that `fit` makes as `output`, and its report; the target is checked
// before the fit, so that a target that cannot be replaced costs no fit. Needs a started
// engine. Throws a ToolError, leaving the target as it was, when the fit, the write or the
// library's reading fails.
void WritePrinterProfile(const std::function<PrinterProfile()>& fit, const std::string& output,
                         bool json, std::ostream& report);

} // namespace kpf::printer
