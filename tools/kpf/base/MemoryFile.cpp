/*
 * Creates an anonymous file in memory and names it by its descriptor number under /proc/self/fd,
 * so the path holds only while this object lives. Appends continue at the descriptor's own offset,
 * while opening the path starts a reader at zero.
 */
#include "base/MemoryFile.h"

#include "base/ToolError.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kpf {

MemoryFile::MemoryFile() : fd_(::memfd_create("kpf", MFD_CLOEXEC)) {
    if (fd_ < 0)
        throw ToolError(std::string("no memory file can be made: ") + std::strerror(errno));
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

// Once the delegated constructor is done, a failure here closes the file in the destructor.
MemoryFile::MemoryFile(std::span<const std::uint8_t> bytes) : MemoryFile() {
    Append(bytes);
}

void MemoryFile::Append(std::span<const std::uint8_t> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero sets no errno, so ENOSPC stands in for it.
        if (n <= 0)
            throw ToolError(std::string("a memory file cannot be written: ") +
                            std::strerror(n < 0 ? errno : ENOSPC));
        written += static_cast<std::size_t>(n);
    }
}

MemoryFile::~MemoryFile() {
    ::close(fd_);
}

} // namespace kpf
