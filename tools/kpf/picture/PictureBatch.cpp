#include "picture/PictureBatch.h"

#include <algorithm>
#include <atomic>

namespace kpf {

ThreadShares::Lease::Lease(ThreadShares& shares, std::uint64_t pixels, bool alone)
    : shares_(shares) {
    // Rounds up: 1,000,000 pixels at 524,288 per thread ask for 2 threads, and 0 pixels are raised
    // to 1 by the clamp.
    const std::uint64_t wanted =
        alone ? shares.total_ : (pixels + kPixelsPerThread - 1) / kPixelsPerThread;
    threads_ =
        static_cast<unsigned>(std::clamp<std::uint64_t>(wanted, 1, std::max(1u, shares.total_)));
    std::unique_lock lock(shares.mutex_);
    shares.freed_.wait(lock, [&] { return shares.free_ >= threads_; });
    shares.free_ -= threads_;
}

ThreadShares::Lease::~Lease() {
    {
        const std::lock_guard lock(shares_.mutex_);
        shares_.free_ += threads_;
    }
    // Leases wait for different counts, so waking just one could pick a lease that still lacks
    // threads while a smaller one could go on.
    shares_.freed_.notify_all();
}

bool RunSideBySide(WorkPool& pool, std::size_t count, unsigned lanes, bool stopAtFailure,
                   const std::function<bool(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const unsigned used = static_cast<unsigned>(
        std::min<std::size_t>(std::max(1u, lanes), std::max<std::size_t>(count, 1)));
    pool.Run(used, [&](unsigned) {
        for (;;) {
            if (stopAtFailure && failed.load()) return;
            const std::size_t index = next.fetch_add(1);
            if (index >= count) return;
            if (!job(index)) failed.store(true);
        }
    });
    return !failed.load();
}

} // namespace kpf
