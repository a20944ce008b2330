#include "BenchSupport.h"

namespace {

void ConvertDisplay(benchmark::State& state, std::int32_t direction) {
    CmsStartup(1);
    bench::ConvertLoop(state, CmsCreateTransform(CMS_KIND_DISPLAY), direction,
                       bench::Colours(static_cast<std::size_t>(state.range(0))));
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
