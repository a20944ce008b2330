#pragma once

// PrinterConversion through the library: each profile is loaded into the running engine from
// memory and converted through a printer transform.

#include "printer/PrinterBuild.h"

namespace kpf::printer {

// Needs a started engine; throws a ToolError when the library refuses a profile.
PrinterConversion ConvertThroughLibrary();

} // namespace kpf::printer
