#pragma once

#include "dezirir.h"

namespace platform {

// The separator of the host's path names.
#if defined(_WIN32)
inline constexpr CmsChar16 kPathSeparator = L'\\';
#else
inline constexpr CmsChar16 kPathSeparator = u'/';
#endif

} // namespace platform
