/*
 * Supplies the benchmarks with temporary profiles, repeatable input colours, transform handles and
 * the timed conversion loop. A case gets a handle from TransformFrom, passes it to ConvertLoop,
 * and CountRecords turns the iterations into throughput. A refused handle travels as 0 and failed
 * input as an empty vector; ConvertLoop turns both into a skipped case.
 */
#include "BenchSupport.h"

#include "ProfileBuilder.h"

#include <fstream>
#include <random>

namespace bench {

namespace {

std::vector<std::uint8_t> Container(std::uint32_t version, const std::vector<Tag>& tags) {
    profile_format::ProfileBuilder builder(version);
    for (const Tag& t : tags)
        builder.Tag(t.tag, profile_format::ByteWriter().Words(t.words));
    return builder.Build();
}

} // namespace

TemporaryProfile::TemporaryProfile(std::uint32_t version, const std::vector<Tag>& tags)
    : path_(std::filesystem::temp_directory_path() /
            ("dezirir-bench-" + std::to_string(std::random_device{}()) + ".kpf")) {
    const std::vector<std::uint8_t> bytes = Container(version, tags);
    // The stream is local, so it is flushed and closed before the constructor returns and the
    // profile can be loaded.
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
#if defined(_WIN32)
    hostPath_ = path_.wstring();
#else
    hostPath_ = path_.u16string();
#endif
}

TemporaryProfile::~TemporaryProfile() {
    // The overload taking an error code reports a failed removal there, so the destructor does not
    // throw.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::vector<ColorRecord> Colours(std::size_t count) {
    std::vector<ColorRecord> colours(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The pattern repeats every 1000 records and reaches both ends: t = 0 gives {0, 1, 0.25,
        // 0} and t = 1 gives {0.95, 0, 1.05, 0.5}. Only the third value passes 1.
        const double t = static_cast<double>(i % 1000) / 999.0;
        colours[i] = {0.95 * t, 1.0 - t, 0.25 + 0.8 * t, 0.5 * t};
    }
    return colours;
}

std::vector<ColorRecord> DisplayXyz(std::size_t count) {
    std::vector<ColorRecord> xyz(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i % 1000) / 999.0;
        // 7 shares no factor with 1000, so u visits the same 1000 values as t in another order:
        // record 1 has t = 1/999 and u = 7/999.
        const double u = static_cast<double>((i * 7) % 1000) / 999.0;
        xyz[i] = {0.02 + 0.96 * t, 0.98 - 0.96 * t, 0.02 + 0.96 * u, 0.0};
    }
    const std::int32_t display = TransformFrom(CMS_KIND_DISPLAY, nullptr);
    if (display == 0 ||
        CmsConvertColors(display, CMS_DIRECTION_TO_XYZ, static_cast<std::int32_t>(count),
                         xyz.data(), xyz.data()) == 0)
        xyz.clear();
    return xyz;
}

void CountRecords(benchmark::State& state, std::size_t count) {
    const auto records = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
    state.counters["ns_per_record"] =
        benchmark::Counter(records, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ConvertLoop(benchmark::State& state, std::int32_t handle, std::int32_t direction) {
    static const std::vector<ColorRecord> input = Colours(kRecords);
    ConvertLoop(state, handle, direction, input);
}

void ConvertLoop(benchmark::State& state, std::int32_t handle, std::int32_t direction,
                 const std::vector<ColorRecord>& input) {
    const auto count = static_cast<std::int32_t>(input.size());
    std::vector<ColorRecord> output(input.size());
    // This untimed conversion proves that the handle works in this direction and touches the
    // output before timing starts.
    if (handle == 0 || input.empty() ||
        CmsConvertColors(handle, direction, count, input.data(), output.data()) == 0) {
        state.SkipWithError("the transform does not convert");
        return;
    }
    for (auto _ : state) {
        CmsConvertColors(handle, direction, count, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    CountRecords(state, input.size());
}

std::int32_t TransformFrom(std::int32_t kind, const CmsChar16* path) {
    if (CmsLoadProfile(kind, path) != CMS_OK) return 0;
    return CmsCreateTransform(kind);
}

} // namespace bench
