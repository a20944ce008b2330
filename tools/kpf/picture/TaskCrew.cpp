#include "picture/TaskCrew.h"

#include <algorithm>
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

bool TaskCrew::Begin(std::size_t count, const std::function<void(std::size_t)>& task,
                     std::size_t helpers) {
    while (!refused_ && threads_.size() < helpers) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            refused_ = true; // no more are tried
        }
    }
    const std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    wake_.notify_all();
    return !threads_.empty();
}

void TaskCrew::Run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    Begin(count, task, std::min<std::size_t>(wanted_, count) - 1);
    std::unique_lock lock(mutex_);
    TakeTasks(lock);
    lock.unlock();
    Wait();
}

void TaskCrew::Start(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    if (!Begin(count, task, std::min<std::size_t>(wanted_, count))) {
        std::unique_lock lock(mutex_);
        TakeTasks(lock);
    }
}

void TaskCrew::Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return next_ == count_ && running_ == 0; });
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
