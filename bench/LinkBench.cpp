#include "BenchSupport.h"

namespace {

// A cube with every corner distinct, so each tetrahedral path does real work.
std::vector<bench::Tag> LinkTags() {
    return {{0x100F,
             {1u << 24, 8, 0, 0x1E140A, 0x3C28C8, 0x5ADC1E, 0x46E6FA, 0xF03228, 0xFA3CD2, 0xE6F032,
              0xF5FAFF}}};
}

void BM_LinkToDevice(benchmark::State& state) {
    static const bench::TemporaryProfile profile(259, LinkTags());
    CmsStartup(1);
    if (CmsLoadProfile(CMS_KIND_LINK, profile.HostPath()) == CMS_OK)
        bench::ConvertLoop(state, CmsCreateTransform(CMS_KIND_LINK), 0,
                           bench::Colours(static_cast<std::size_t>(state.range(0))));
    else
        state.SkipWithError("the link profile does not load");
    CmsShutdown();
}

} // namespace

BENCHMARK(BM_LinkToDevice)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
