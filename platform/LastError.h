#pragma once

#include <cstdint>

namespace platform {

// The calling thread's last-error value: the operating system's own on Windows, a thread-local
// word elsewhere.
void SetLastErrorValue(std::uint32_t value);
std::uint32_t GetLastErrorValue();

} // namespace platform
