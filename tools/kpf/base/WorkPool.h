#pragma once

// The threads of one run, shared by all that works in parallel: the picture engine's blocks,
// the codecs' reading ahead and writing behind, TIFF strip coding and pictures side by side.
// They start once, with the pool, and stay until it goes, so that nothing starts threads for
// every band. Work given from inside other work (a picture's blocks inside a batch) cannot
// deadlock: whoever waits for work that no thread has taken yet does it itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kpf {

class WorkPool {
    struct Job;

public:
    // Up to `workers` threads besides the ones that call in, each started when work first
    // finds every other one busy; fewer when the system starts no more (missing() says how
    // many).
    explicit WorkPool(unsigned workers) : limit_(workers) {}
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    unsigned missing() const { return missing_.load(); }

    // Runs work(0) .. work(parts - 1), each once, on this thread and whichever workers are free,
    // and returns when all have returned; the first exception thrown is rethrown here.
    void Run(unsigned parts, const std::function<void(unsigned part)>& work);

    // Work running in the background until Wait.
    class Task {
    public:
        Task() = default;
        Task(Task&&) noexcept = default;
        // Waits for its own work first, as the destructor does.
        Task& operator=(Task&& other) noexcept;
        ~Task();
        // Returns once the work is done (done here if no worker took it), rethrowing what it
        // threw. Without work, returns at once.
        void Wait();

    private:
        friend class WorkPool;
        Task(WorkPool* pool, std::shared_ptr<Job> job) : pool_(pool), job_(std::move(job)) {}
        WorkPool* pool_ = nullptr;
        std::shared_ptr<Job> job_;
    };
    Task Start(std::function<void()> work);

private:
    struct Job {
        std::function<void(unsigned)> work;
        unsigned parts = 0;
        unsigned claimed = 0; // under the pool's mutex
        unsigned done = 0;    // under the pool's mutex
        std::exception_ptr failure;
        std::condition_variable finished;
    };
    // Takes the next part of `job` if one is left; under the lock.
    bool Claim(Job& job, unsigned& part);
    void Do(Job& job, unsigned part, std::unique_lock<std::mutex>& lock);
    void Finish(Job& job, std::unique_lock<std::mutex>& lock);
    void Serve();
    // Starts threads until `wanted` are idle, as far as the limit goes; under the lock.
    void Grow(unsigned wanted);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_; // jobs with parts left to claim
    bool stop_ = false;
    unsigned limit_;
    unsigned idle_ = 0; // threads waiting for work, or about to
    std::atomic<unsigned> missing_{0};
    std::vector<std::thread> threads_;
};

} // namespace kpf
