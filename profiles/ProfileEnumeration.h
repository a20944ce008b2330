#pragma once

#include "dezirir.h"

#include <cstdint>

// Reports every "*.kpf" entry of folder (which ends with a separator) to callback: -1 when all
// were reported, 0 for a null callback or no match, else the first callback result above 0.
std::int32_t EnumProfileFiles(const CmsChar16* folder, CmsProfileCallback callback,
                              std::int32_t value, std::int32_t userData);
