/*
 * Hands the Windows last-error value of the calling thread through unchanged.
 */
#include "platform/LastError.h"

#include <windows.h>

namespace platform {

void SetLastErrorValue(std::uint32_t value) {
    ::SetLastError(value);
}
std::uint32_t GetLastErrorValue() {
    return ::GetLastError();
}

} // namespace platform
