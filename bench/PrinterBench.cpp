/*
 * Times the printer transform in both directions on profiles made up here rather than read from a
 * real device. The tag builders fill corner tables, curves and a lookup cube with repeatable
 * numbers, and Sixteen, Eight and Cube each wrap one such set in a temporary file. ConvertPrinter
 * loads that file, makes a transform and hands it to bench::ConvertLoop. The cases differ only in
 * which profile they use and in the direction.
 */
#include "BenchSupport.h"

namespace {

using bench::Tag;

// Corner table tag of n entries (8.24 exponent 1.0), entries spread over the RGB cube.
Tag Corners(std::uint32_t n) {
    Tag t{kTagCornerTable, {1u << kFractionBits824, n, 0}};
    // The product wraps modulo 2^32 and the mask keeps 24 bits. As the multiplier is odd, the
    // entries are all different for the sizes used here. Entry 0 is 0 and entry 1 is 0x3779B1.
    for (std::uint32_t j = 0; j < n; ++j)
        t.words.push_back((j * 2654435761u) & 0xFFFFFFu);
    return t;
}

// Separation curves (a curve of encoding 2, 16.16 exponent 1.5, and a pair of encoding 2,
// exponents 1 and 2) beside a corner table of n entries.
std::vector<Tag> SeparationTags(std::uint32_t corners) {
    return {{kTagCyanCurve, {kCurveExponent, 0x18000}},
            {kTagBlackCurves, {kCurveExponent, 0x10000, 0x20000}},
            Corners(corners)};
}

std::vector<Tag> CubeTags() {
    Tag cube{kTagLookupCube, {0, kCubeEntries, 0}};
    // Unlike the corner entries, these words keep all 32 bits of the wrapped product.
    for (std::uint32_t n = 0; n < kCubeEntries; ++n)
        cube.words.push_back(n * 2246822519u);
    return {cube, Corners(625)};
}

void ConvertPrinter(benchmark::State& state, const bench::TemporaryProfile& profile,
                    std::int32_t direction) {
    bench::ConvertLoop(state, bench::TransformFrom(CMS_KIND_PRINTER, profile.HostPath()),
                       direction);
}

// The file is written on first use and stays until the program exits, so repeated runs, and both
// cases that use this profile, share it.
const bench::TemporaryProfile& Sixteen() {
    static const bench::TemporaryProfile profile(kPrinterProfileVersion, SeparationTags(16));
    return profile;
}
const bench::TemporaryProfile& Eight() {
    static const bench::TemporaryProfile profile(kPrinterProfileVersion, SeparationTags(8));
    return profile;
}
const bench::TemporaryProfile& Cube() {
    static const bench::TemporaryProfile profile(kPrinterProfileVersion, CubeTags());
    return profile;
}

void BM_PrinterTablesToDevice(benchmark::State& state) {
    ConvertPrinter(state, Sixteen(), 1);
}
void BM_PrinterCorners16ToXyz(benchmark::State& state) {
    ConvertPrinter(state, Sixteen(), 0);
}
void BM_PrinterCorners8ToXyz(benchmark::State& state) {
    ConvertPrinter(state, Eight(), 0);
}
void BM_PrinterGridToXyz(benchmark::State& state) {
    ConvertPrinter(state, Cube(), 0); // the 625-node grid
}
void BM_PrinterCubeToDevice(benchmark::State& state) {
    ConvertPrinter(state, Cube(), 1);
}

} // namespace

BENCHMARK(BM_PrinterTablesToDevice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrinterCorners16ToXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrinterCorners8ToXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrinterGridToXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrinterCubeToDevice)->Unit(benchmark::kMillisecond);
