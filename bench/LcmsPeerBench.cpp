// Peers from Little CMS 2 (Debian's liblcms2-dev, a dependency of the benchmark only), run on
// the same colours as the library's cases.
#include "BenchSupport.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Four doubles per pixel, as a ColorRecord, and four 16-bit words.
constexpr cmsUInt32Number kRgbDouble =
    FLOAT_SH(1) | COLORSPACE_SH(PT_RGB) | EXTRA_SH(1) | CHANNELS_SH(3) | BYTES_SH(0);
// A byte size of 0 is how Little CMS marks 8-byte doubles, since 8 does not fit the size field.
// The extra channel makes it step over c3, so a pixel keeps the 32-byte stride of a ColorRecord.
constexpr cmsUInt32Number kXyzDouble =
    FLOAT_SH(1) | COLORSPACE_SH(PT_XYZ) | EXTRA_SH(1) | CHANNELS_SH(3) | BYTES_SH(0);
constexpr cmsUInt32Number kCmykDouble = TYPE_CMYK_DBL;
// The skipped fourth word gives XYZ the same 8-byte pixel as CMYK, so WordLoop can use one array
// layout for both directions.
constexpr cmsUInt32Number kXyz16 =
    COLORSPACE_SH(PT_XYZ) | EXTRA_SH(1) | CHANNELS_SH(3) | BYTES_SH(2);
constexpr cmsUInt32Number kCmyk16 = TYPE_CMYK_16;

// The built-in display: sRGB primaries, the D65 white, gamma 2.2.
cmsHPROFILE DisplayProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels. The profile keeps its own copy, so the curve is freed
    // once, after the profile is made.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

cmsHTRANSFORM DisplayTransform(bool toXyz) {
    // Sets a process-wide value that cmsCreateTransform reads for the absolute intent, so it must
    // come first. With 0 the XYZ values stay relative to the display's own D65 white; otherwise
    // they would be adapted to the D50 of the profile connection space and differ from the
    // library's case.
    cmsSetAdaptationState(0.0);
    cmsHPROFILE rgb = DisplayProfile();
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM transform =
        toXyz
            ? cmsCreateTransform(rgb, kRgbDouble, xyz, kXyzDouble, INTENT_ABSOLUTE_COLORIMETRIC, 0)
            : cmsCreateTransform(xyz, kXyzDouble, rgb, kRgbDouble, INTENT_ABSOLUTE_COLORIMETRIC, 0);
    // The transform no longer needs the profiles once it exists, so both can be closed here.
    cmsCloseProfile(rgb);
    cmsCloseProfile(xyz);
    return transform;
}

// A device link through one float CLUT of grid points a side, filled at random. Little CMS
// evaluates it as it is for double pixels and resamples it into a 16-bit table of the same
// size for 16-bit pixels.
cmsHTRANSFORM ClutTransform(cmsUInt32Number grid, cmsUInt32Number inputs, cmsUInt32Number outputs,
                            cmsColorSpaceSignature from, cmsColorSpaceSignature to,
                            cmsUInt32Number inFormat, cmsUInt32Number outFormat) {
    // The table holds outputs * grid^inputs values: 17 points with 4 inputs and 3 outputs make
    // 83,521 * 3 = 250,563, and 33 points with 3 inputs and 4 outputs make 35,937 * 4 = 143,748.
    std::size_t entries = outputs;
    for (cmsUInt32Number i = 0; i < inputs; ++i)
        entries *= grid;
    std::vector<cmsFloat32Number> table(entries);
    // The fixed seed gives the same table on every run, so timings can be compared. The values lie
    // in [0, 1].
    std::mt19937 random(7);
    for (cmsFloat32Number& v : table)
        v = static_cast<cmsFloat32Number>(random() % 65536) / 65535.0f;
    cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(link, 4.3);
    // The link class lets one profile describe the whole conversion: its colour space is the input
    // side, its PCS the output side, and the transform below takes null for the output profile.
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, from);
    cmsSetPCS(link, to);
    // The pipeline takes over the stage, which has its own copy of the table. Writing the tag
    // copies the pipeline, so lut must still be freed here.
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, inputs, outputs);
    cmsPipelineInsertStage(lut, cmsAT_BEGIN,
                           cmsStageAllocCLutFloat(nullptr, grid, inputs, outputs, table.data()));
    cmsWriteTag(link, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsHTRANSFORM transform =
        cmsCreateTransform(link, inFormat, nullptr, outFormat, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(link);
    return transform;
}

// Takes ownership of the transform and deletes it after the loop, so callers pass a fresh one on
// each call. The default input is built before the body runs and stays outside the timing.
void DoubleLoop(benchmark::State& state, cmsHTRANSFORM transform,
                const std::vector<ColorRecord>& input = bench::Colours(bench::kRecords)) {
    if (transform == nullptr) {
        state.SkipWithError("Little CMS made no transform");
        return;
    }
    std::vector<ColorRecord> output(input.size());
    for (auto _ : state) {
        cmsDoTransform(transform, input.data(), output.data(),
                       static_cast<cmsUInt32Number>(input.size()));
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    bench::CountRecords(state, input.size());
    cmsDeleteTransform(transform);
}

// The same colours as four 16-bit words a pixel.
void WordLoop(benchmark::State& state, cmsHTRANSFORM transform) {
    if (transform == nullptr) {
        state.SkipWithError("Little CMS made no transform");
        return;
    }
    const std::vector<ColorRecord> colours = bench::Colours(bench::kRecords);
    std::vector<std::uint16_t> input(4 * colours.size());
    auto word = [](double v) {
        // Clamping comes first because a value above 1 would overflow the word: 1.05 gives 65535.
        // Adding 0.5 rounds to nearest, so 0.25 gives 16384.
        return static_cast<std::uint16_t>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5);
    };
    for (std::size_t i = 0; i < colours.size(); ++i) {
        input[4 * i] = word(colours[i].c0);
        input[4 * i + 1] = word(colours[i].c1);
        input[4 * i + 2] = word(colours[i].c2);
        input[4 * i + 3] = word(colours[i].c3);
    }
    std::vector<std::uint16_t> output(input.size());
    for (auto _ : state) {
        // The size is in pixels, not words: 1,000,000 for an array of 4,000,000 words.
        cmsDoTransform(transform, input.data(), output.data(),
                       static_cast<cmsUInt32Number>(colours.size()));
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    bench::CountRecords(state, colours.size());
    cmsDeleteTransform(transform);
}

void BM_LcmsDisplayToXyz(benchmark::State& state) {
    DoubleLoop(state, DisplayTransform(true));
}
void BM_LcmsDisplayToRgb(benchmark::State& state) {
    // The input comes from the library's own display conversion, the same records that its XYZ to
    // RGB case reads.
    DoubleLoop(state, DisplayTransform(false), bench::DisplayXyz(bench::kRecords));
}
void BM_LcmsCmykToXyzFloat(benchmark::State& state) {
    DoubleLoop(state,
               ClutTransform(17, 4, 3, cmsSigCmykData, cmsSigXYZData, kCmykDouble, kXyzDouble));
}
void BM_LcmsXyzToCmykFloat(benchmark::State& state) {
    DoubleLoop(state,
               ClutTransform(33, 3, 4, cmsSigXYZData, cmsSigCmykData, kXyzDouble, kCmykDouble));
}
// Same grid and channels as the float case, but the 16-bit formats make Little CMS run its
// resampled integer table.
void BM_LcmsCmykToXyz16(benchmark::State& state) {
    WordLoop(state, ClutTransform(17, 4, 3, cmsSigCmykData, cmsSigXYZData, kCmyk16, kXyz16));
}
void BM_LcmsXyzToCmyk16(benchmark::State& state) {
    WordLoop(state, ClutTransform(33, 3, 4, cmsSigXYZData, cmsSigCmykData, kXyz16, kCmyk16));
}
// The counterpart of the library's link case, though through 33 points a side where that link has
// only the cube's eight corners.
void BM_LcmsRgbLinkFloat(benchmark::State& state) {
    DoubleLoop(state,
               ClutTransform(33, 3, 3, cmsSigRgbData, cmsSigRgbData, kRgbDouble, kRgbDouble));
}

} // namespace

BENCHMARK(BM_LcmsDisplayToXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcmsDisplayToRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcmsCmykToXyzFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcmsXyzToCmykFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcmsCmykToXyz16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcmsXyzToCmyk16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcmsRgbLinkFloat)->Unit(benchmark::kMillisecond);
