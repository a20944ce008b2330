#pragma once

#include <cstdint>

namespace testing_support {

// The calling thread's last-error value, read and set the way a host does: GetLastError and
// SetLastError on Windows, the library's own accessors elsewhere.
std::uint32_t ThreadLastError();
void SetThreadLastError(std::uint32_t value);

} // namespace testing_support
