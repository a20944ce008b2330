/*
 * Counts what the process has open, on Windows by filtering a snapshot of the system-wide handle
 * list by process id, elsewhere by counting the entries of /proc/self/fd.
 */
#include "support/OpenHandles.h"

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>
#else
#include <filesystem>
#include <iterator>
#endif

namespace testing_support {

#if defined(_WIN32)

namespace {

// The system's handle list (SystemHandleInformation): a count, then one entry per handle of
// every process. GetProcessHandleCount would be simpler, but Wine answers it with 0.
struct HandleEntry {
    // The fields are read straight out of the system's buffer, so their order and sizes matter.
    ULONG process;
    UCHAR type;
    UCHAR flags;
    USHORT value;
    void* object;
    ULONG access;
};
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QueryFunction = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

} // namespace

std::size_t OpenHandleCount() {
    const auto query = std::bit_cast<QueryFunction>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation"));
    if (query == nullptr) throw std::runtime_error("no NtQuerySystemInformation");
    std::vector<std::uintptr_t> buffer(1 << 14);
    for (;;) {
        ULONG needed = 0;
        const auto size = static_cast<ULONG>(buffer.size() * sizeof buffer[0]);
        const LONG status = query(kSystemHandleInformation, buffer.data(), size, &needed);
        if (status == kInfoLengthMismatch) {
            // The call reports a mismatch until the whole list fits, so the buffer doubles each
            // time, from 16384 elements to 32768 and on.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) throw std::runtime_error("the handle list is not available");
        break;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    const auto count = *reinterpret_cast<const ULONG*>(bytes);
    // The entries' pointer field aligns them to pointer size: on 64-bit, 4 bytes of padding follow
    // the 4-byte count.
    const auto* entries = reinterpret_cast<const HandleEntry*>(bytes + sizeof(std::uintptr_t));
    const DWORD self = ::GetCurrentProcessId();
    std::size_t mine = 0;
    for (ULONG i = 0; i < count; ++i)
        if (entries[i].process == self) ++mine;
    return mine;
}

#else

// The iterator's own descriptor is open while it counts and is included, which a before-and-after
// comparison cancels out.
std::size_t OpenHandleCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

#endif

} // namespace testing_support
