/*
 * Reads a whole file into memory below a size limit and writes one back in full, reporting failure
 * through the return value.
 */
#include "FileBytes.h"

#include <filesystem>
#include <fstream>

namespace kpf {

std::optional<FileContents> ReadFileBytes(const std::string& path, std::uintmax_t limit) {
    std::error_code error;
    // Some systems let a stream open a directory, so that case is ruled out first.
    if (std::filesystem::is_directory(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return std::nullopt;
    FileContents contents;
    contents.size = static_cast<std::uintmax_t>(end);
    if (contents.size > limit) {
        contents.tooLarge = true;
        return contents;
    }
    contents.bytes.resize(static_cast<std::size_t>(contents.size));
    in.seekg(0);
    // An empty file is a valid result and skips the read.
    if (!contents.bytes.empty() && !in.read(reinterpret_cast<char*>(contents.bytes.data()), end))
        return std::nullopt;
    return contents;
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing pushes out buffered bytes, so a full disk shows in the state tested next.
    out.close();
    return static_cast<bool>(out);
}

} // namespace kpf
