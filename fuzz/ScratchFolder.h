#pragma once

#include "dezirir.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using HostPath = std::basic_string<CmsChar16>;

// A folder of this process's own under the temporary folder ($TMPDIR), for the files the
// harnesses hand to the library. Removed with its contents when the process ends normally.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The one folder of the process.
    static ScratchFolder& Get();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Replaces the file name with bytes and returns its path as a host passes it.
    HostPath Write(std::string_view name, std::span<const std::uint8_t> bytes) const;

    static HostPath ToHost(const std::filesystem::path& path);
    static std::vector<std::uint8_t> Read(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
};
