#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads kept for the conversions of one plan, so that a picture converted band by band does
// not start threads for every band. Run is called by one thread at a time.
class PixelCrew {
public:
    PixelCrew() = default;
    ~PixelCrew();
    PixelCrew(const PixelCrew&) = delete;
    PixelCrew& operator=(const PixelCrew&) = delete;

    // Runs job(0) on the calling thread and job(1) .. job(n - 1) on the crew's threads, starting
    // any it lacks, and returns when all have returned. n is `threads`, or fewer when the
    // system starts no more threads; the job sees n through `workers`.
    // Returns how many ran it: fewer than `threads` when the system starts no more.
    unsigned Run(unsigned threads,
                 const std::function<void(unsigned worker, unsigned workers)>& job);

private:
    void Work(unsigned worker);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(unsigned, unsigned)>* job_ = nullptr;
    std::uint64_t generation_ = 0;
    unsigned wanted_ = 0;  // crew threads taking part in the current run
    unsigned pending_ = 0; // of those, the ones not yet done
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
