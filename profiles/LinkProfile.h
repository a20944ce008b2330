#pragma once

#include "colour/CLinkModel.h"
#include "dezirir.h"

// Reads a link profile into destination; a null path leaves it without a cube. The destination
// changes only when the whole file was read.
CmsStatus LoadLinkProfile(const CmsChar16* path, CLinkModel& destination);
