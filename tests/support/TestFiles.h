#pragma once

#include "dezirir.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

using HostString = std::basic_string<CmsChar16>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A path as a host hands it to the library: zero-terminated UTF-16.
HostString HostPath(const std::filesystem::path& path);
// Plain text as UTF-16 (ASCII only).
HostString Utf16(std::string_view text);
// The UTF-8 form of a UTF-16 path the library reported (ASCII only).
std::string Narrow(const CmsChar16* text);

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

} // namespace testing_support
