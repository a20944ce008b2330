#pragma once

// POSIX only: Windows has no such limit, so the tests that need it do not run there.
#if !defined(_WIN32)

#include <csignal>
#include <sys/resource.h>

// Makes writes to regular files fail beyond limit bytes while it lives: the one way to make a
// write to a real file fail when the tests run as root. The signal the kernel sends with the
// failure is ignored, so the write returns an error instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

#endif
