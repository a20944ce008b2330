/*
 * Runs one job at a time on the calling thread and on helper threads that sleep between jobs. Run
 * publishes the job under the mutex by raising a generation number, each helper compares that with
 * the last one it saw, and a count of helpers still working lets Run return when it reaches zero.
 */
#include "PixelCrew.h"

#include <algorithm>
#include <system_error>

PixelCrew::~PixelCrew() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

unsigned PixelCrew::Run(unsigned threads,
                        const std::function<void(unsigned worker, unsigned workers)>& job) {
    const unsigned helpers = threads > 0 ? threads - 1 : 0;
    while (threads_.size() < helpers) {
        try {
            threads_.emplace_back(
                [this, w = static_cast<unsigned>(threads_.size()) + 1] { Work(w); });
        } catch (const std::system_error&) {
            break; // the system starts no more: convert with those there are
        }
    }
    const unsigned workers =
        1 + static_cast<unsigned>(std::min<std::size_t>(helpers, threads_.size()));
    {
        const std::lock_guard lock(mutex_);
        job_ = &job;
        wanted_ = workers - 1;
        pending_ = workers - 1;
        ++generation_;
    }
    if (workers > 1) wake_.notify_all();
    job(0, workers);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
    return workers;
}

void PixelCrew::Work(unsigned worker) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        // A thread just started has seen 0, so it may wake for the previous run; its number is
        // above that run's wanted_, so it waits again without touching job_.
        if (worker > wanted_) continue;
        const auto* job = job_;
        const unsigned workers = wanted_ + 1;
        lock.unlock();
        (*job)(worker, workers);
        lock.lock();
        if (--pending_ == 0) done_.notify_one();
    }
}
