#include "BenchSupport.h"

namespace {

using bench::Tag;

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

void ConvertPrinter(benchmark::State& state, const bench::TemporaryProfile& profile,
                    std::int32_t direction) {
    CmsStartup(1);
    if (CmsLoadProfile(CMS_KIND_PRINTER, profile.HostPath()) == CMS_OK)
        bench::ConvertLoop(state, CmsCreateTransform(CMS_KIND_PRINTER), direction,
                           bench::Colours(static_cast<std::size_t>(state.range(0))));
    else
        state.SkipWithError("the printer profile does not load");
    CmsShutdown();
}

const bench::TemporaryProfile& SeparationProfile() {
    static const bench::TemporaryProfile profile(257, SeparationTags());
    return profile;
}
const bench::TemporaryProfile& CubeProfile() {
    static const bench::TemporaryProfile profile(257, CubeTags());
    return profile;
}

void BM_PrinterTablesToDevice(benchmark::State& state) {
    ConvertPrinter(state, SeparationProfile(), 1);
}
void BM_PrinterTablesToXyz(benchmark::State& state) {
    ConvertPrinter(state, SeparationProfile(), 0); // through 16 corners
}
void BM_PrinterCubeToDevice(benchmark::State& state) {
    ConvertPrinter(state, CubeProfile(), 1);
}
void BM_PrinterCubeToXyz(benchmark::State& state) {
    ConvertPrinter(state, CubeProfile(), 0); // through the five-level grid
}

} // namespace

BENCHMARK(BM_PrinterTablesToDevice)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrinterTablesToXyz)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrinterCubeToDevice)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrinterCubeToXyz)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
