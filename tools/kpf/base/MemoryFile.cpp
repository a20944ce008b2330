#include "base/MemoryFile.h"

#include "base/ToolError.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kpf {

MemoryFile::MemoryFile(std::span<const std::uint8_t> bytes)
    : fd_(::memfd_create("kpf-profile", MFD_CLOEXEC)) {
    if (fd_ < 0)
        throw ToolError(std::string("no memory file can be made: ") + std::strerror(errno));
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd_);
            throw ToolError(std::string("a memory file cannot be written: ") +
                            std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
    ::close(fd_);
}

} // namespace kpf
