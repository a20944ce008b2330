#pragma once

// PrinterConversion through the library: each profile is written to a scratch file, loaded
// into the running engine and converted through a printer transform.

#include "printer/PrinterBuild.h"

#include <string>

namespace kpf::printer {

// scratch: a file name the caller owns for the duration (it is overwritten, and removed
// by the caller). Needs a started engine; throws a ToolError when the library refuses a file.
PrinterConversion ConvertThroughLibrary(std::string scratch);

} // namespace kpf::printer
