/*
 * Gives tests a scratch folder of their own, with helpers that turn text into the host's strings
 * and back and move whole files.
 */
#include "support/TestFiles.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    // Shared by the whole process, so two folders made in the same clock tick still get different
    // names.
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("dezirir-" + std::to_string(seed()) + "-" + std::to_string(stamp) + "-" +
                          std::to_string(counter++));
        // False means the name already exists, so a folder made by something else is not taken
        // over and the loop tries another name.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

HostString HostPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    return path.u16string();
#endif
}

HostString Utf16(std::string_view text) {
    return HostString(text.begin(), text.end());
}

std::string Narrow(const CmsChar16* text) {
    std::string out;
    for (; *text != 0; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace testing_support
