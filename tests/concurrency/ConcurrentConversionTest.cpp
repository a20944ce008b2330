// Conversions on existing handles from several threads at once, shared and distinct handles
// mixed so the registry's lookup cache changes hands all the time. Each thread must get the
// bits a lone thread gets; the ThreadSanitizer build runs this program to find any data race.
#include "ProfileBuilder.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace profile_format;
using namespace testing_support;

constexpr int kThreads = 6;
constexpr int kRounds = 40;

std::vector<ColorRecord> Colours() {
    std::vector<ColorRecord> colours;
    for (int i = 0; i < 600; ++i) {
        const double t = i / 599.0;
        colours.push_back({t, 1.0 - t * t, 0.3 + 0.6 * t, 0.5 * t});
    }
    colours.push_back({0, 0, 0, 0}); // black: the pure-black option decides its separation
    return colours;
}

// One kind of conversion: a handle and a direction, with what one thread alone gets.
struct Job {
    std::int32_t handle;
    std::int32_t direction;
    std::vector<ColorRecord> expected;
};

class ConcurrentConversions : public EngineSession {
protected:
    std::int32_t Load(std::int32_t kind, const Bytes& file) {
        const auto path = dir / ("profile" + std::to_string(files++) + ".kpf");
        WriteFile(path, file);
        EXPECT_EQ(CmsLoadProfile(kind, HostPath(path).c_str()), CMS_OK);
        return CmsCreateTransform(kind);
    }

    void AddJobs(std::int32_t handle, std::initializer_list<std::int32_t> directions) {
        ASSERT_NE(handle, 0);
        for (std::int32_t direction : directions) {
            Job job{handle, direction, std::vector<ColorRecord>(colours.size(), kUntouched)};
            ASSERT_EQ(CmsConvertColors(handle, direction, static_cast<std::int32_t>(colours.size()),
                                       colours.data(), job.expected.data()),
                      1);
            jobs.push_back(std::move(job));
        }
    }

    TempDir dir;
    int files = 0;
    const std::vector<ColorRecord> colours = Colours();
    std::vector<Job> jobs;
};

TEST_F(ConcurrentConversions, EveryThreadGetsTheBitsOfALoneThread) {
    CmsSetPureBlack(1);
    std::vector<std::uint32_t> grid(625);
    for (std::uint32_t n = 0; n < 625; ++n)
        grid[n] = (n * 2654435761u) & 0xFFFFFFu;
    const std::int32_t tables =
        Load(CMS_KIND_PRINTER, ProfileBuilder(kPrinterProfileVersion)
                                   .Tag(kTagCyanCurve, CurveExponent(1.5))
                                   .Tag(kTagCornerTable, CornerTable(1.8, grid))
                                   .Build());
    const std::int32_t cube = Load(
        CMS_KIND_PRINTER, ProfileBuilder(kPrinterProfileVersion)
                              .Tag(kTagLookupCube, LookupCube(CubeNodes([](int r, int g, int b) {
                                       return Pack(17 * r, 17 * g, 17 * b, 5 * (r + g));
                                   })))
                              .Build());
    const std::int32_t link =
        Load(CMS_KIND_LINK, ProfileBuilder(kLinkProfileVersion)
                                .Tag(kTagCornerTable, CornerTable(1.0, UnitCubeCorners()))
                                .Build());
    // Shared by every thread.
    AddJobs(CmsCreateTransform(CMS_KIND_DISPLAY), {0, 1});
    AddJobs(tables, {0, 1});
    AddJobs(cube, {1});
    AddJobs(link, {0});
    const std::size_t shared = jobs.size();
    // One display transform of each thread's own.
    for (int t = 0; t < kThreads; ++t)
        AddJobs(CmsCreateTransform(CMS_KIND_DISPLAY), {t % 2});

    std::atomic<int> mismatches{0};
    auto work = [&](int thread) {
        std::vector<ColorRecord> out(colours.size(), kUntouched);
        const auto count = static_cast<std::int32_t>(colours.size());
        for (int round = 0; round < kRounds; ++round) {
            // The thread's own job, then every shared one, starting at a different one per
            // thread and round; whole arrays and single colours alternate.
            for (std::size_t k = 0; k <= shared; ++k) {
                const Job& job =
                    k == shared ? jobs[shared + static_cast<std::size_t>(thread)]
                                : jobs[(k + static_cast<std::size_t>(thread + round)) % shared];
                const bool whole = (round + thread) % 2 == 0;
                const std::size_t step = whole ? 1 : 7;
                if (whole && CmsConvertColors(job.handle, job.direction, count, colours.data(),
                                              out.data()) != 1)
                    ++mismatches;
                for (std::size_t i = 0; i < colours.size(); i += step) {
                    if (!whole &&
                        CmsConvertColor(job.handle, job.direction, &colours[i], &out[i]) != 1)
                        ++mismatches;
                    if (std::memcmp(&out[i], &job.expected[i], sizeof out[i]) != 0) ++mismatches;
                }
                out.assign(colours.size(), kUntouched);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
