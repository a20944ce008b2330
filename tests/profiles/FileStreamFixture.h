#pragma once

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <numeric>
#include <set>
#include <vector>

// What the file stream tests of every platform share: a folder holding one file of 100 bytes
// counting up from 1.
class FileStreamFixture : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    std::filesystem::path file = dir / "hundred.kpf";
    testing_support::HostString path = testing_support::HostPath(file);

    void SetUp() override { testing_support::WriteFile(file, Counting(100)); }

    // 1, 2, 3, ... n (modulo 256).
    static std::vector<std::uint8_t> Counting(std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
        return bytes;
    }

    // The names in a folder, to see that no temporary file is left.
    static std::set<std::filesystem::path> Names(const std::filesystem::path& folder) {
        std::set<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename());
        return names;
    }
};
