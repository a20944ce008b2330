#include "BenchSupport.h"

namespace {

// A cube with every corner distinct, so each tetrahedral path does real work.
std::vector<bench::Tag> LinkTags() {
    return {{kTagCornerTable,
             {1u << kFractionBits824, 8, 0, 0x1E140A, 0x3C28C8, 0x5ADC1E, 0x46E6FA, 0xF03228,
              0xFA3CD2, 0xE6F032, 0xF5FAFF}}};
}

void BM_LinkToRgb(benchmark::State& state) {
    static const bench::TemporaryProfile profile(kLinkProfileVersion, LinkTags());
    bench::ConvertLoop(state, bench::TransformFrom(CMS_KIND_LINK, profile.HostPath()), 0);
}

// Peer: the memory floor, reading 32 bytes and writing 32 bytes per record. The scale comes
// from outside the compiler's sight so that the loop stays a loop of loads and stores.
void BM_MemoryFloor(benchmark::State& state) {
    const std::vector<ColorRecord> input = bench::Colours(bench::kRecords);
    std::vector<ColorRecord> output(input.size());
    double scale = 1.0;
    benchmark::DoNotOptimize(scale);
    for (auto _ : state) {
        for (std::size_t i = 0; i < input.size(); ++i)
            output[i] = {input[i].c0 * scale, input[i].c1 * scale, input[i].c2 * scale,
                         input[i].c3 * scale};
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    bench::CountRecords(state, input.size());
}

} // namespace

BENCHMARK(BM_LinkToRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryFloor)->Unit(benchmark::kMillisecond);
