/*
 * Both functions use one error slot chosen at compile time, so a value set through one is what the
 * other reads.
 */
#include "support/LastError.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "dezirir.h"
#endif

namespace testing_support {

std::uint32_t ThreadLastError() {
#if defined(_WIN32)
    return ::GetLastError();
#else
    return CmsGetLastError();
#endif
}

void SetThreadLastError(std::uint32_t value) {
#if defined(_WIN32)
    ::SetLastError(value);
#else
    CmsSetLastError(value);
#endif
}

} // namespace testing_support
