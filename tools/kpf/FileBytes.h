#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kpf {

// The whole file; empty when it cannot be read. Files above `limit` bytes are not read: the
// result is then only their size, in tooLarge.
struct FileContents {
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
    std::uintmax_t size = 0;
};
std::optional<FileContents> ReadFileBytes(const std::string& path, std::uintmax_t limit);

// Writes the bytes, replacing the file; false on any failure.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace kpf
