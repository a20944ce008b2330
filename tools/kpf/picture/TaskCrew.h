#pragma once

// Threads a codec keeps to code pieces of a picture on, started once and reused for every band.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kpf {

// Up to `threads` threads, started on first use; when the system starts no more, the tasks run
// on those that did, or on the caller. Each task(i), i from 0 to count - 1, runs once, in any
// order. Run, Start and Wait are all a codec asks of whatever lends it threads.
class TaskCrew {
public:
    explicit TaskCrew(unsigned threads) : wanted_(threads) {}
    ~TaskCrew(); // after the tasks begun, and none not yet begun
    TaskCrew(const TaskCrew&) = delete;
    TaskCrew& operator=(const TaskCrew&) = delete;

    // Runs the tasks on the crew and on the caller, and returns when all have returned.
    void Run(std::size_t count, const std::function<void(std::size_t)>& task);
    // Starts the tasks on the crew alone and returns (having run them itself when no thread
    // would start); `task` lives until Wait returns. One Run or Start at a time, from one thread.
    void Start(std::size_t count, const std::function<void(std::size_t)>& task);
    void Wait();

private:
    // Starts up to `helpers` threads and hands them the tasks; false when none runs.
    bool Begin(std::size_t count, const std::function<void(std::size_t)>& task,
               std::size_t helpers);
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
    bool refused_ = false; // the system started no more threads
    std::vector<std::thread> threads_;
};

} // namespace kpf
