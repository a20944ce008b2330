// The run's threads: work given from inside work never deadlocks, whatever the number of
// threads, and every part runs once.
#include "base/WorkPool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>

namespace {

using kpf::WorkPool;

class Pool : public testing::TestWithParam<unsigned> {};

// A batch's pictures, each converting its blocks and reading ahead on the same threads.
TEST_P(Pool, NestedWorkRunsEachPartOnce) {
    WorkPool pool(GetParam());
    constexpr unsigned kOuter = 4, kInner = 5;
    std::array<std::atomic<int>, kOuter * kInner> runs{};
    std::array<std::atomic<int>, kOuter> tasks{};
    pool.Run(kOuter, [&](unsigned outer) {
        WorkPool::Task ahead = pool.Start([&, outer] { ++tasks[outer]; });
        pool.Run(kInner, [&](unsigned inner) { ++runs[outer * kInner + inner]; });
        ahead.Wait();
    });
    for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);
    for (const auto& t : tasks)
        EXPECT_EQ(t.load(), 1);
    EXPECT_EQ(pool.missing(), 0u);
}

// A failing part: the others still finish, and the caller gets the failure.
TEST_P(Pool, FailuresReachTheCaller) {
    WorkPool pool(GetParam());
    std::atomic<int> finished{0};
    EXPECT_THROW(pool.Run(6,
                          [&](unsigned part) {
                              if (part == 2) throw std::runtime_error("part 2");
                              ++finished;
                          }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 5);
    WorkPool::Task task = pool.Start([] { throw std::runtime_error("task"); });
    EXPECT_THROW(task.Wait(), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Workers, Pool, testing::Values(0u, 1u, 3u));

} // namespace
