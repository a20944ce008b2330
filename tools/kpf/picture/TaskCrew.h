#pragma once

// Pieces of a picture a codec codes side by side: on the run's threads when it is given them,
// else on threads of its own, started once and reused for every band.

#include "base/WorkPool.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace kpf {

// At most `threads` tasks at once, on `pool` (null: a pool of its own); when the system starts
// no more threads, the tasks run on those that did, or on the caller. Each task(i), i from 0 to
// count - 1, runs once, in any order. Run, Start and Wait are all a codec asks of whatever lends
// it threads.
class TaskCrew {
public:
    TaskCrew(unsigned threads, WorkPool* pool);
    TaskCrew(const TaskCrew&) = delete;
    TaskCrew& operator=(const TaskCrew&) = delete;

    // Runs the tasks on the crew and on the caller, and returns when all have returned.
    void Run(std::size_t count, const std::function<void(std::size_t)>& task);
    // Starts the tasks in the background and returns; `task` lives until Wait returns. One Run
    // or Start at a time, from one thread.
    void Start(std::size_t count, const std::function<void(std::size_t)>& task);
    void Wait();

private:
    unsigned wanted_;
    std::unique_ptr<WorkPool> own_;
    WorkPool* pool_;
    WorkPool::Task started_; // last: it waits for the tasks begun before the pool goes
};

} // namespace kpf
