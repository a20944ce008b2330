#pragma once

// Many pictures in one run: several converted side by side when they are small, each taking
// a share of the run's threads that grows with its size.

#include "base/WorkPool.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kpf {

// The run's conversion threads, lent to the pictures converted at the same time.
class ThreadShares {
public:
    explicit ThreadShares(unsigned total) : free_(total), total_(total) {}

    // A share for a picture of `pixels`: one thread for each band the engine converts at a time
    // (kPixelsPerThread), at most all of them; all of them for a picture converted alone.
    // Waits until that many are free.
    class Lease {
    public:
        Lease(ThreadShares& shares, std::uint64_t pixels, bool alone);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        unsigned threads() const { return threads_; }

    private:
        ThreadShares& shares_;
        unsigned threads_;
    };

    static constexpr std::uint64_t kPixelsPerThread = std::uint64_t{512} << 10;

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    unsigned free_;
    unsigned total_;
};

// Runs job(0) ... job(count - 1) in `lanes` lanes of the pool's threads (1: in turn on this
// one), each index once, in order of index as far as the lanes allow. A job returns false when
// it failed; with `stopAtFailure` no job starts after a failure. Returns whether every job that
// ran succeeded. Jobs must not throw.
bool RunSideBySide(WorkPool& pool, std::size_t count, unsigned lanes, bool stopAtFailure,
                   const std::function<bool(std::size_t)>& job);

} // namespace kpf
