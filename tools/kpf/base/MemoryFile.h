#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kpf {

// Bytes that anything taking a file name can read, with no file on any disk: a memory file,
// opened again through its name under /proc/self/fd. The library loads profiles from files
// only, and a profile made in memory (an import, a fit) reaches it this way rather than through
// a scratch file that a crash would leave behind. Gone with this object.
class MemoryFile {
public:
    // Throws a ToolError when the system makes no memory file or it cannot take the bytes.
    explicit MemoryFile(std::span<const std::uint8_t> bytes);
    // An empty one, for bytes that come in pieces (standard input).
    MemoryFile();
    // More bytes at the end. Throws a ToolError when the file cannot take them.
    void Append(std::span<const std::uint8_t> bytes);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

} // namespace kpf
