/*
 * Makes a uniquely named directory when the object is built, writes and reads files, and deletes
 * the directory with the object. Get builds the shared instance on its first call, and static
 * destruction removes it at normal exit. Write hands its path back in UTF-16 through ToHost. A
 * failed write goes to FUZZ_REQUIRE, while Read gives an empty vector for a file it cannot open.
 */
#include "fuzz/ScratchFolder.h"

#include "fuzz/Checks.h"

#include <chrono>
#include <cstdio>
#include <random>

ScratchFolder::ScratchFolder() {
    std::random_device seed;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    FUZZ_REQUIRE(!error, "no temporary folder");
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("dezirir-fuzz-" + std::to_string(seed()) + "-" +
                                 std::to_string(stamp) + "-" + std::to_string(attempt));
        // create_directory returns false for a name that already exists, so a folder made by
        // someone else is not adopted; the next attempt draws a new name.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    Fail("cannot create a scratch folder under %s", base.c_str());
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScratchFolder& ScratchFolder::Get() {
    static ScratchFolder folder;
    return folder;
}

HostPath ScratchFolder::Write(std::string_view name, std::span<const std::uint8_t> bytes) const {
    const std::filesystem::path file = path_ / name;
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    FUZZ_REQUIRE(stream != nullptr, "cannot create %s", file.c_str());
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    // fclose comes first in the condition, so the stream is closed even after a short write, and
    // its result catches data that could not be flushed.
    FUZZ_REQUIRE(std::fclose(stream) == 0 && written, "cannot write %s", file.c_str());
    return ToHost(file);
}

HostPath ScratchFolder::ToHost(const std::filesystem::path& path) {
    return path.u16string();
}

std::vector<std::uint8_t> ScratchFolder::Read(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return bytes;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(stream);
    return bytes;
}
