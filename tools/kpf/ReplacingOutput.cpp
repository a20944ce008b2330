#include "ReplacingOutput.h"

#include "ToolError.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kpf {
namespace {

// The temporary file a signal handler removes: one at a time, and only a C string for the
// handler's sake (unlink is async-signal-safe).
std::atomic<const char*> pendingFile{nullptr};

extern "C" void RemovePendingAndDie(int signal) {
    if (const char* path = pendingFile.load()) unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void WatchSignals(bool on) {
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, on ? RemovePendingAndDie : SIG_DFL);
}

// A link is followed, as the library's own saves follow it: the file it names is replaced and
// the link stays. A link to nothing is replaced itself.
std::string FollowLink(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target.string();
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ReplacingOutput::ReplacingOutput(const std::string& target, const std::string& command)
    : target_(FollowLink(target)), shown_(target), command_(command) {
    struct stat info {};
    if (stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw ToolError(command + ": " + target + ": is not a regular file; not replaced");
    std::string pattern = Folder(target_) + "." + FileName(target_) + ".kpf-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw ToolError(command + ": " + target + ": cannot be written: " + std::strerror(errno));
    descriptor_ = fd;
    temporary_ = pattern;
    pendingFile.store(temporary_.c_str());
    WatchSignals(true);
}

ReplacingOutput::~ReplacingOutput() {
    if (descriptor_ >= 0) close(descriptor_);
    if (!committed_) unlink(temporary_.c_str());
    pendingFile.store(nullptr);
    WatchSignals(false);
}

void ReplacingOutput::StartWriteback() const {
#ifdef __linux__
    sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void ReplacingOutput::Commit() {
    auto fail = [&](const char* step) {
        throw ToolError(command_ + ": " + shown_ + ": cannot be written (" + step +
                        "): " + std::strerror(errno));
    };
    if (fsync(descriptor_) != 0) fail("flush");
    // mkstemp makes the file private; give it what the old file had, or what a new file gets.
    struct stat old {};
    mode_t mode = 0;
    if (stat(target_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(descriptor_, mode) != 0) fail("permissions");
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        throw ToolError(command_ + ": " + shown_ + ": cannot be replaced: " + std::strerror(error));
    }
    committed_ = true;
}

} // namespace kpf
