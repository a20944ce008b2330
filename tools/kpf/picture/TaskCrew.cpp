/*
 * Lanes on a pool draw task indices from one shared counter, so a lane that finishes early takes
 * the next; background work runs the same loop.
 */
#include "picture/TaskCrew.h"

#include <algorithm>
#include <atomic>

namespace kpf {

// pool_ reads own_, so own_ must stay declared before it.
TaskCrew::TaskCrew(unsigned threads, WorkPool* pool)
    : wanted_(std::max(1u, threads)),
      own_(pool == nullptr ? std::make_unique<WorkPool>(wanted_) : nullptr),
      pool_(pool == nullptr ? own_.get() : pool) {}

void TaskCrew::Run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    // 3 tasks on a crew of 8 take 3 lanes.
    const auto lanes = static_cast<unsigned>(std::min<std::size_t>(wanted_, count));
    pool_->Run(lanes, [&](unsigned) {
        for (std::size_t i = next++; i < count; i = next++)
            task(i);
    });
}

void TaskCrew::Start(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    // Holds `task` by reference, `count` by value.
    started_ = pool_->Start([this, count, &task] { Run(count, task); });
}

void TaskCrew::Wait() {
    started_.Wait();
}

} // namespace kpf
