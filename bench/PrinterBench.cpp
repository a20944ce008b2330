#include "dezirir.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- printer profiles, written once to the temporary folder ----

struct Tag {
    std::uint32_t tag;
    std::vector<std::uint32_t> words;
};

void PutWord(std::vector<std::uint8_t>& bytes, std::uint32_t w) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// Header, directory right after it, then the tags' data in order.
std::vector<std::uint8_t> Container(const std::vector<Tag>& tags) {
    std::vector<std::uint8_t> bytes{'H', 'O', 'B', 'C', 'M', 'S', '0', '0'};
    PutWord(bytes, 20);
    PutWord(bytes, 257);
    PutWord(bytes, static_cast<std::uint32_t>(tags.size()));
    auto offset = static_cast<std::uint32_t>(20 + 12 * tags.size());
    for (const Tag& t : tags) {
        const auto size = static_cast<std::uint32_t>(4 * t.words.size());
        PutWord(bytes, t.tag);
        PutWord(bytes, size);
        PutWord(bytes, offset);
        offset += size;
    }
    for (const Tag& t : tags)
        for (std::uint32_t w : t.words)
            PutWord(bytes, w);
    return bytes;
}

// Corner table tag of n entries (8.24 exponent 1.0), entries spread over the RGB cube.
Tag Corners(std::uint32_t n) {
    Tag t{0x100F, {1u << 24, n, 0}};
    for (std::uint32_t j = 0; j < n; ++j)
        t.words.push_back((j * 2654435761u) & 0xFFFFFFu);
    return t;
}

// A curve of encoding 2 (16.16 exponent 1.5) and a curve pair of encoding 2 (1 and 2).
std::vector<Tag> SeparationTags() {
    return {{0x1006, {2, 0x18000}}, {0x1009, {2, 0x10000, 0x20000}}, Corners(16)};
}

std::vector<Tag> CubeTags() {
    Tag cube{0x1010, {0, 4096, 0}};
    for (std::uint32_t n = 0; n < 4096; ++n)
        cube.words.push_back(n * 2246822519u);
    return {cube, Corners(625)};
}

class ProfileFiles {
public:
    ProfileFiles() {
        const auto folder = std::filesystem::temp_directory_path();
        const std::string stem = "dezirir-bench-" + std::to_string(std::random_device{}());
        separation_ = folder / (stem + "-tables.kpf");
        cube_ = folder / (stem + "-cube.kpf");
        Write(separation_, Container(SeparationTags()));
        Write(cube_, Container(CubeTags()));
    }
    ~ProfileFiles() {
        std::error_code ignored;
        std::filesystem::remove(separation_, ignored);
        std::filesystem::remove(cube_, ignored);
    }
    ProfileFiles(const ProfileFiles&) = delete;
    ProfileFiles& operator=(const ProfileFiles&) = delete;

    const std::filesystem::path& separation() const { return separation_; }
    const std::filesystem::path& cube() const { return cube_; }

private:
    static void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path separation_;
    std::filesystem::path cube_;
};

const ProfileFiles& Profiles() {
    static const ProfileFiles files;
    return files;
}

#if defined(_WIN32)
std::wstring HostPath(const std::filesystem::path& path) {
    return path.wstring();
}
#else
std::u16string HostPath(const std::filesystem::path& path) {
    return path.u16string();
}
#endif

// ---- benchmarks ----

// XYZ inside and around the gamut, so every stage sees ordinary colours and clamped ones.
std::vector<ColorRecord> Colours(std::size_t count, std::int32_t direction) {
    std::vector<ColorRecord> colours(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i % 1000) / 999.0;
        colours[i] = direction != 0 ? ColorRecord{0.95 * t, 1.0 - t, 0.25 + 0.8 * t, 0.0}
                                    : ColorRecord{t, 1.0 - t, 0.25 + 0.5 * t, 0.5 * t};
    }
    return colours;
}

void ConvertPrinter(benchmark::State& state, const std::filesystem::path& profile,
                    std::int32_t direction) {
    CmsStartup(1);
    const auto path = HostPath(profile);
    if (CmsLoadProfile(CMS_KIND_PRINTER, path.c_str()) != CMS_OK) {
        state.SkipWithError("the printer profile does not load");
        CmsShutdown();
        return;
    }
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    const auto count = static_cast<int32_t>(state.range(0));
    const std::vector<ColorRecord> input = Colours(static_cast<std::size_t>(count), direction);
    std::vector<ColorRecord> output(input.size());
    for (auto _ : state) {
        CmsConvertColors(handle, direction, count, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    CmsShutdown();
}

void BM_PrinterTablesToDevice(benchmark::State& state) {
    ConvertPrinter(state, Profiles().separation(), 1);
}
void BM_PrinterTablesToXyz(benchmark::State& state) {
    ConvertPrinter(state, Profiles().separation(), 0); // through 16 corners
}
void BM_PrinterCubeToDevice(benchmark::State& state) {
    ConvertPrinter(state, Profiles().cube(), 1);
}
void BM_PrinterCubeToXyz(benchmark::State& state) {
    ConvertPrinter(state, Profiles().cube(), 0); // through the five-level grid
}

} // namespace

BENCHMARK(BM_PrinterTablesToDevice)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrinterTablesToXyz)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrinterCubeToDevice)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrinterCubeToXyz)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
