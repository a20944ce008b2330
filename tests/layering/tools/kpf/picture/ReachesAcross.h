#pragma once

// A picture header that reaches across into format/, which picture/ does not sit on: the
// layering check must refuse it as it refuses an upward include.
#include "format/ProfileFormat.h"
