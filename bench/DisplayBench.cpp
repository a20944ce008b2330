#include "dezirir.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A spread of colours inside the unit cube, so both directions take their usual paths.
std::vector<ColorRecord> Colours(std::size_t count) {
    std::vector<ColorRecord> colours(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i % 1000) / 999.0;
        colours[i] = {t, 1.0 - t, 0.25 + 0.5 * t, 0.0};
    }
    return colours;
}

void ConvertDisplay(benchmark::State& state, int32_t direction) {
    CmsStartup(1);
    const int32_t handle = CmsCreateTransform(CMS_KIND_DISPLAY);
    const auto count = static_cast<int32_t>(state.range(0));
    std::vector<ColorRecord> input = Colours(static_cast<std::size_t>(count));
    std::vector<ColorRecord> output(input.size());
    if (direction != 0) CmsConvertColors(handle, 0, count, input.data(), input.data());
    for (auto _ : state) {
        CmsConvertColors(handle, direction, count, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    CmsShutdown();
}

void BM_DisplayToXyz(benchmark::State& state) {
    ConvertDisplay(state, 0);
}
void BM_DisplayToDevice(benchmark::State& state) {
    ConvertDisplay(state, 1);
}

} // namespace

BENCHMARK(BM_DisplayToXyz)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayToDevice)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
