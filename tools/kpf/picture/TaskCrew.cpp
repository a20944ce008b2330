#include "picture/TaskCrew.h"

#include <system_error>

namespace kpf {

TaskCrew::~TaskCrew() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void TaskCrew::Run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    const std::size_t helpers = std::min<std::size_t>(wanted_, count) - 1;
    while (threads_.size() < helpers) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            wanted_ = static_cast<unsigned>(threads_.size()) + 1; // no more are tried
            break;
        }
    }
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    wake_.notify_all();
    TakeTasks(lock);
    done_.wait(lock, [this] { return running_ == 0; });
    task_ = nullptr;
}

void TaskCrew::TakeTasks(std::unique_lock<std::mutex>& lock) {
    while (task_ != nullptr && next_ < count_) {
        const std::size_t index = next_++;
        ++running_;
        const std::function<void(std::size_t)>& task = *task_;
        lock.unlock();
        task(index);
        lock.lock();
        if (--running_ == 0 && next_ == count_) done_.notify_all();
    }
}

void TaskCrew::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || (task_ != nullptr && next_ < count_); });
        if (stop_) return;
        TakeTasks(lock);
    }
}

} // namespace kpf
