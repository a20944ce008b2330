#include "base/WorkPool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kpf {

void WorkPool::Grow(unsigned wanted) {
    while (idle_ < wanted && threads_.size() < limit_) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (const std::exception&) {
            // The system's refusal (no thread, or no memory for one): the work goes on with
            // the threads there are.
            missing_ = limit_ - static_cast<unsigned>(threads_.size());
            limit_ = static_cast<unsigned>(threads_.size());
            return;
        }
        ++idle_;
    }
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

bool WorkPool::Claim(Job& job, unsigned& part) {
    if (job.claimed >= job.parts) return false;
    part = job.claimed++;
    if (job.claimed == job.parts) {
        // A job of one part that its caller does is never queued.
        const auto queued =
            std::find_if(queue_.begin(), queue_.end(),
                         [&](const std::shared_ptr<Job>& j) { return j.get() == &job; });
        if (queued != queue_.end()) queue_.erase(queued);
    }
    return true;
}

void WorkPool::Do(Job& job, unsigned part, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr failure;
    try {
        job.work(part);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (failure && !job.failure) job.failure = failure;
    if (++job.done == job.parts) job.finished.notify_all();
}

void WorkPool::Finish(Job& job, std::unique_lock<std::mutex>& lock) {
    for (unsigned part = 0; Claim(job, part);)
        Do(job, part, lock);
    job.finished.wait(lock, [&] { return job.done == job.parts; });
    if (job.failure) std::rethrow_exception(std::exchange(job.failure, nullptr));
}

void WorkPool::Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        --idle_;
        // Kept alive while its part runs: the caller may return as soon as the last is done.
        const std::shared_ptr<Job> job = queue_.front();
        for (unsigned part = 0; Claim(*job, part);)
            Do(*job, part, lock);
        ++idle_;
    }
}

void WorkPool::Run(unsigned parts, const std::function<void(unsigned part)>& work) {
    if (parts == 0) return;
    const auto job = std::make_shared<Job>();
    job->work = work;
    job->parts = parts;
    std::unique_lock lock(mutex_);
    if (parts > 1) {
        queue_.push_back(job);
        Grow(parts - 1);
        // As many as could take a part: the others sleep on.
        for (unsigned i = 1; i < parts; ++i)
            wake_.notify_one();
    }
    Finish(*job, lock);
}

WorkPool::Task WorkPool::Start(std::function<void()> work) {
    const auto job = std::make_shared<Job>();
    job->work = [work = std::move(work)](unsigned) { work(); };
    job->parts = 1;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(job);
        Grow(1);
    }
    wake_.notify_one();
    return Task(this, job);
}

void WorkPool::Task::Wait() {
    if (!job_) return;
    const std::shared_ptr<Job> job = std::move(job_);
    std::unique_lock lock(pool_->mutex_);
    pool_->Finish(*job, lock);
}

WorkPool::Task::~Task() {
    // Work that refers to its caller's objects is never left running past them.
    if (job_) try {
            Wait();
        } catch (...) {
        }
}

WorkPool::Task& WorkPool::Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        if (job_) try {
                Wait();
            } catch (...) {
            }
        pool_ = other.pool_;
        job_ = std::move(other.job_);
    }
    return *this;
}

} // namespace kpf
