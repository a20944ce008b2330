#pragma once

#include "colour/CPrinterModel.h"
#include "dezirir.h"

// Reads a printer profile into destination; a null path puts the built-in inks in place and
// drops both stages. The destination changes only when the whole file was read.
CmsStatus LoadPrinterProfile(const CmsChar16* path, CPrinterModel& destination);
