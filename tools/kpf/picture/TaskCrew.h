#pragma once

// Threads a codec keeps to code pieces of a picture on, started once and reused for every band.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kpf {

// Runs task(0) .. task(count - 1), each once, in any order and on any threads, and returns when
// all have returned. Tasks do not throw. A codec takes one of these, so that whatever owns the
// run's threads can lend them.
using RunTasks =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// Up to `threads` threads, the caller's among them: the others start on first use, and when the
// system starts no more the tasks run on those that did.
class TaskCrew {
public:
    explicit TaskCrew(unsigned threads) : wanted_(threads) {}
    ~TaskCrew();
    TaskCrew(const TaskCrew&) = delete;
    TaskCrew& operator=(const TaskCrew&) = delete;

    // Called by one thread at a time.
    void Run(std::size_t count, const std::function<void(std::size_t)>& task);
    RunTasks Runner() {
        return [this](std::size_t count, const std::function<void(std::size_t)>& task) {
            Run(count, task);
        };
    }

private:
    void Work();
    // Takes tasks until none is left; called with the lock held, and returns with it held.
    void TakeTasks(std::unique_lock<std::mutex>& lock);

    unsigned wanted_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;    // the next task to take
    std::size_t running_ = 0; // tasks taken and not yet returned
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kpf
