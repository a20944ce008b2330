/*
 * Times the built-in display conversion in both directions, beside plain pow loops that apply the
 * same kind of matrix and gamma arithmetic. The single-thread cases prepare their colours before
 * the timed loop and report through CountRecords. The threaded case shares one handle and one pair
 * of large arrays, which PrepareThreads must set up before the threads start, and each thread
 * converts its own slice.
 */
#include "BenchSupport.h"

#include <cmath>
#include <thread>

namespace {

// The built-in display's matrices, as the library builds them.
constexpr double kRgbToXyz[3][3] = {
    {0.41239079926595945, 0.3575843393838778, 0.1804807884018343},
    {0.21263900587151033, 0.7151686787677556, 0.07219231536073371},
    {0.01933081871559183, 0.11919477979462591, 0.9505321522496606},
};
constexpr double kXyzToRgb[3][3] = {
    {3.2409699419045217, -1.537383177570094, -0.49861076029300333},
    {-0.9692436362808803, 1.8759675015077217, 0.04155505740717563},
    {0.05563007969699365, -0.20397695888897655, 1.0569715142428784},
};

void BM_DisplayToXyz(benchmark::State& state) {
    bench::ConvertLoop(state, bench::TransformFrom(CMS_KIND_DISPLAY, nullptr), 0);
}
void BM_DisplayToRgb(benchmark::State& state) {
    // Static, because the benchmark library may call this function several times while it settles
    // the iteration count; the million XYZ records are then made once. If they could not be made,
    // the vector is empty and ConvertLoop skips the case.
    static const std::vector<ColorRecord> xyz = bench::DisplayXyz(bench::kRecords);
    bench::ConvertLoop(state, bench::TransformFrom(CMS_KIND_DISPLAY, nullptr), 1, xyz);
}

// Peer: the display formula one record at a time with the C library's pow.
void BM_PowLoopToXyz(benchmark::State& state) {
    const std::vector<ColorRecord> input = bench::Colours(bench::kRecords);
    std::vector<ColorRecord> output(input.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < input.size(); ++i) {
            // The inputs are never negative, so pow gives no NaN. Values above 1 are not clamped
            // in this direction: 1.05 becomes about 1.113.
            const double v[3] = {std::pow(input[i].c0, 2.2), std::pow(input[i].c1, 2.2),
                                 std::pow(input[i].c2, 2.2)};
            // Indexing from c0 relies on c0, c1 and c2 lying next to each other as doubles. c3 is
            // not written and stays 0.
            double* out = &output[i].c0;
            for (int r = 0; r < 3; ++r)
                out[r] = kRgbToXyz[r][0] * v[0] + kRgbToXyz[r][1] * v[1] + kRgbToXyz[r][2] * v[2];
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    bench::CountRecords(state, input.size());
}

void BM_PowLoopToRgb(benchmark::State& state) {
    const std::vector<ColorRecord> input = bench::DisplayXyz(bench::kRecords);
    std::vector<ColorRecord> output(input.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double* in = &input[i].c0;
            double* out = &output[i].c0;
            for (int r = 0; r < 3; ++r) {
                double v =
                    kXyzToRgb[r][0] * in[0] + kXyzToRgb[r][1] * in[1] + kXyzToRgb[r][2] * in[2];
                // Clamps before the root: 1.3 becomes 1, and -0.2 becomes 0, where pow would give
                // NaN. A NaN fails the first comparison and also becomes 0.
                v = v >= 1e-10 ? (v > 1.0 ? 1.0 : v) : 0.0;
                out[r] = std::pow(v, 1 / 2.2);
            }
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    bench::CountRecords(state, input.size());
}

// Display to XYZ over one array of 16 M records cut into one slice per thread, every thread
// converting through the same handle (conversions may overlap; the transform is made before
// the threads start).
constexpr std::size_t kThreadRecords = 16'000'000;

// At 32 bytes a record, each array takes 512 MB, so the pair needs about 1 GB for the rest of the
// process.
struct ThreadArrays {
    std::vector<ColorRecord> input = bench::Colours(kThreadRecords);
    std::vector<ColorRecord> output = std::vector<ColorRecord>(kThreadRecords);
    std::int32_t handle = 0;
};

ThreadArrays& Arrays() {
    // Built on the first call, not at program start, so a run that leaves out the threaded case
    // does not pay for the arrays.
    static ThreadArrays arrays;
    return arrays;
}

void PrepareThreads(const benchmark::State&) {
    ThreadArrays& arrays = Arrays();
    // The handle is kept across the thread counts, so one transform serves them all; after a
    // refusal it is still 0 and the next setup tries again.
    if (arrays.handle == 0) arrays.handle = bench::TransformFrom(CMS_KIND_DISPLAY, nullptr);
}

void BM_DisplayThreads(benchmark::State& state) {
    ThreadArrays& arrays = Arrays();
    const auto threads = static_cast<std::size_t>(state.threads());
    const auto index = static_cast<std::size_t>(state.thread_index());
    // Multiplying before dividing makes each slice end where the next begins, and the last end at
    // the full count. With 8 threads, index 1 gets records 2,000,000 up to 4,000,000.
    const std::size_t begin = kThreadRecords * index / threads;
    const std::size_t end = kThreadRecords * (index + 1) / threads;
    const auto count = static_cast<std::int32_t>(end - begin);
    for (auto _ : state) {
        CmsConvertColors(arrays.handle, 0, count, arrays.input.data() + begin,
                         arrays.output.data() + begin);
        benchmark::ClobberMemory();
    }
    // Every thread counts its slice: the items add up to the whole array per iteration.
    bench::CountRecords(state, end - begin);
}

} // namespace

BENCHMARK(BM_DisplayToXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayToRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowLoopToXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowLoopToRgb)->Unit(benchmark::kMillisecond);
// Setup runs before the threads of each run start. Wall-clock time is the measure because CPU time
// adds up over threads and would hide the gain from sharing the work.
BENCHMARK(BM_DisplayThreads)
    ->Setup(PrepareThreads)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
