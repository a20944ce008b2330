#pragma once

#include "ProfileConstants.h"
#include "dezirir.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Records per conversion in every case and peer.
inline constexpr std::size_t kRecords = 1'000'000;

// One tag of a profile written for a benchmark: its number and its data as words.
struct Tag {
    std::uint32_t tag;
    std::vector<std::uint32_t> words;
};

// A profile file in the temporary folder for the life of the object: the header, the directory
// right after it, then the tags' data in order.
class TemporaryProfile {
public:
    TemporaryProfile(std::uint32_t version, const std::vector<Tag>& tags);
    ~TemporaryProfile();
    TemporaryProfile(const TemporaryProfile&) = delete;
    TemporaryProfile& operator=(const TemporaryProfile&) = delete;

    // The path as a host passes it, zero-terminated UTF-16.
    const CmsChar16* HostPath() const { return hostPath_.c_str(); }

private:
    std::filesystem::path path_;
    std::basic_string<CmsChar16> hostPath_;
};

// Colours spread inside and a little around the unit cube, as an image would hold them.
std::vector<ColorRecord> Colours(std::size_t count);

// XYZ inside the built-in display's gamut: its own conversion of device colours spread over
// (0, 1), as a picture's colours reach a display; nothing clips on the way back.
std::vector<ColorRecord> DisplayXyz(std::size_t count);

// Sets the ns_per_record counter (from real time) after a loop over count records.
void CountRecords(benchmark::State& state, std::size_t count);

// Converts kRecords colours through handle each iteration and reports ns per record. The
// engine runs for the whole process (BenchMain.cpp).
void ConvertLoop(benchmark::State& state, std::int32_t handle, std::int32_t direction);
// The same over the given records.
void ConvertLoop(benchmark::State& state, std::int32_t handle, std::int32_t direction,
                 const std::vector<ColorRecord>& input);

// A transform of kind from the profile at path (null: the built-in model); 0 if refused.
std::int32_t TransformFrom(std::int32_t kind, const CmsChar16* path);

} // namespace bench
