#pragma once

#include "colour/CDisplayModel.h"
#include "dezirir.h"

// Reads a display profile into destination; a null path puts the built-in display in place.
// The destination changes only when the whole file was read.
CmsStatus LoadDisplayProfile(const CmsChar16* path, CDisplayModel& destination);
// Writes the 244-byte display profile of source.
CmsStatus SaveDisplayProfile(const CDisplayModel& source, const CmsChar16* path);
