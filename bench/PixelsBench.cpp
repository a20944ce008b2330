// The picture engine on a 4-megapixel picture of random samples, held in memory (no codec),
// beside Little CMS converting the same samples between the same two displays.
#include "BenchSupport.h"
#include "dezirir-pixels.h"

#include <lcms2.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 2048;
// The braces make the first factor a size_t, so the product, 4,194,304, is computed in that type.
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

const std::filesystem::path kProfiles = std::filesystem::path(DEZIRIR_EXAMPLES_DIR) / "profiles";

// Makes one picture for each sample type on first use and keeps it, so the engine and Little CMS
// read the same samples. The fixed seed repeats them from run to run.
template <class Sample> const std::vector<Sample>& RandomSamples() {
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> s(3 * kPixels);
        std::mt19937 random(11);
        for (Sample& v : s)
            v = static_cast<Sample>(random());
        return s;
    }();
    return samples;
}

std::int32_t TransformOfFile(std::int32_t kind, const char* file) {
    // The string is a named local because TransformFrom gets only a pointer into it, which must
    // stay valid until that call returns.
    const std::u16string path = (kProfiles / file).u16string();
    return bench::TransformFrom(kind, reinterpret_cast<const CmsChar16*>(path.c_str()));
}

// The built-in display to the example wide-gamut display, or to the example printer.
DzpRoute RouteTo(int kind) {
    // The braces zero the fields that are not set below.
    DzpRoute route{};
    route.kind = kind;
    route.source = bench::TransformFrom(CMS_KIND_DISPLAY, nullptr);
    route.destination = kind == DZP_ROUTE_PRINTER
                            ? TransformOfFile(CMS_KIND_PRINTER, "printer/coated.kpf")
                            : TransformOfFile(CMS_KIND_DISPLAY, "display/wide-gamut.kpf");
    return route;
}

template <class Sample> DzpImage ImageOf(const Sample* data, int colours) {
    DzpImage image{};
    // Strides are in bytes. An 8-bit RGB picture has a pixel stride of 3 and a row stride of 3 x
    // 2048 = 6144; with 16-bit CMYK they are 8 and 16,384.
    image.pixelStride = colours * static_cast<std::int64_t>(sizeof(Sample));
    image.rowStride = image.pixelStride * kSide;
    image.width = kSide;
    image.height = kSide;
    image.sampleType = sizeof(Sample) == 1 ? DZP_SAMPLE_U8 : DZP_SAMPLE_U16;
    image.colours = colours;
    // One struct describes both input and output, so its data pointer is not const and the input's
    // const has to be cast away.
    image.data = const_cast<Sample*>(data);
    return image;
}

// state.range(0) threads (0: one per processor).
template <class Sample> void EngineLoop(benchmark::State& state, int kind) {
    DzpPlan* plan = nullptr;
    const DzpRoute route = RouteTo(kind);
    // Transforms and plan are made before the timed loop, so only DzpConvert is measured. If the
    // plan is refused, the function returns before allocating the output.
    if (DzpCreatePlan(&route, &plan) != DZP_OK) {
        state.SkipWithError("the engine refuses the route");
        return;
    }
    // The output has four inks a pixel for the printer and three channels for a display, while the
    // input is RGB in both cases.
    const int colours = kind == DZP_ROUTE_PRINTER ? 4 : 3;
    std::vector<Sample> out(static_cast<std::size_t>(colours) * kPixels);
    const DzpImage in = ImageOf(RandomSamples<Sample>().data(), 3);
    const DzpImage result = ImageOf(out.data(), colours);
    const auto threads = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        if (DzpConvert(plan, &in, &result, threads, nullptr) != DZP_OK) {
            state.SkipWithError("the conversion failed");
            // SkipWithError does not leave the loop by itself. The break leads on to
            // DzpDeletePlan, so the plan is released after a failure too.
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    DzpDeletePlan(plan);
    // A pixel counts as one record, so ns_per_record means ns per pixel for the picture cases.
    bench::CountRecords(state, kPixels);
}

void BM_PixelsDisplay8(benchmark::State& state) {
    EngineLoop<std::uint8_t>(state, DZP_ROUTE_DISPLAY);
}
void BM_PixelsDisplay16(benchmark::State& state) {
    EngineLoop<std::uint16_t>(state, DZP_ROUTE_DISPLAY);
}
void BM_PixelsPrinter8(benchmark::State& state) {
    EngineLoop<std::uint8_t>(state, DZP_ROUTE_PRINTER);
}
void BM_PixelsPrinter16(benchmark::State& state) {
    EngineLoop<std::uint16_t>(state, DZP_ROUTE_PRINTER);
}

// White and gamma are fixed and only the primaries vary, so the two displays in LcmsLoop differ in
// gamut alone. The caller closes the profile.
cmsHPROFILE Display(const cmsCIExyYTRIPLE& primaries) {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

// Little CMS from the built-in display to the wide-gamut one, on one thread.
template <class Sample> void LcmsLoop(benchmark::State& state) {
    cmsHPROFILE builtin = Display({{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}});
    cmsHPROFILE wide = Display({{0.68, 0.32, 1.0}, {0.265, 0.69, 1.0}, {0.15, 0.06, 1.0}});
    const cmsUInt32Number format = sizeof(Sample) == 1 ? TYPE_RGB_8 : TYPE_RGB_16;
    // Both displays have the same white, so the relative colorimetric intent has no white shift to
    // make.
    cmsHTRANSFORM transform =
        cmsCreateTransform(builtin, format, wide, format, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(builtin);
    cmsCloseProfile(wide);
    std::vector<Sample> out(3 * kPixels);
    for (auto _ : state) {
        cmsDoTransform(transform, RandomSamples<Sample>().data(), out.data(),
                       static_cast<cmsUInt32Number>(kPixels));
        benchmark::DoNotOptimize(out.data());
    }
    cmsDeleteTransform(transform);
    bench::CountRecords(state, kPixels);
}

void BM_LcmsPixelsDisplay8(benchmark::State& state) {
    LcmsLoop<std::uint8_t>(state);
}
void BM_LcmsPixelsDisplay16(benchmark::State& state) {
    LcmsLoop<std::uint16_t>(state);
}

} // namespace

// The argument is the engine's thread count. One thread makes this case comparable with the Little
// CMS peer, which converts on the calling thread.
BENCHMARK(BM_PixelsDisplay8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelsDisplay16)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is needed here because the library's default CPU time covers the benchmark's own
// thread and would miss work done on the engine's threads. BenchMain.cpp looks up the same five
// arguments for its scaling table.
BENCHMARK(BM_PixelsPrinter8)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PixelsPrinter16)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without an Arg the run name has no "/1", which is why the peer names in BenchMain.cpp lack it.
BENCHMARK(BM_LcmsPixelsDisplay8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LcmsPixelsDisplay16)->Unit(benchmark::kMillisecond)->UseRealTime();
