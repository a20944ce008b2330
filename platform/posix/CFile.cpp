// CFile on POSIX systems.
//
// Exclusive use, as far as POSIX goes: a file opened for reading carries a shared
// open-file-description lock, so a program that locks the file for writing keeps us out and we
// keep it out; readers do not exclude one another, since a read-only descriptor cannot take a
// write lock. Where the system has no such locks none is taken: a classic process-wide fcntl
// lock would be dropped by any other close of the same file in the host, and a file system
// without lock support is read unlocked. A file opened for writing is a new temporary file that
// no one else can have open (O_EXCL), and Commit renames it over the target in one step, so
// a reader sees either the old file or the whole new one, never a part.

#include "platform/CFile.h"

#include "platform/CFileException.h"
#include "platform/posix/Utf8Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

[[noreturn]] void Fail(int cause) {
    throw CFileException(cause);
}
[[noreturn]] void FailWithErrno() {
    throw CFileException(errno);
}

// Larger counts are split, so that one read or write stays within ssize_t on every ABI.
constexpr std::size_t kChunk = std::size_t{1} << 30;

int OpenPath(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// O_NONBLOCK only serves the open itself; reads and writes afterwards wait as usual.
void ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool ShareForReading([[maybe_unused]] int fd) {
#if defined(F_OFD_SETLK)
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
#else
    return true;
#endif
}

std::unique_ptr<char[]> CopyOf(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (copy) std::memcpy(copy.get(), text, size);
    return copy;
}

std::uint64_t UniqueValue() {
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t time = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                               static_cast<std::uint64_t>(now.tv_nsec);
    return (time * 0x9E3779B97F4A7C15u) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
           counter.fetch_add(1);
}

} // namespace

struct CFile::State {
    int fd = -1;
    bool writing = false;
    // A Write failed: what was written must never reach the target.
    bool failed = false;
    // Both null when the file is read, or written in place.
    std::unique_ptr<char[]> target;
    std::unique_ptr<char[]> temporary;

    bool OpenForReading(const char* path);
    bool OpenForWriting(std::unique_ptr<char[]> path);
    bool CreateTemporary();
};

void CFile::StateDeleter::operator()(State* state) const noexcept {
    if (state->fd >= 0) ::close(state->fd);
    if (state->temporary) ::unlink(state->temporary.get());
    delete state;
}

bool CFile::State::OpenForReading(const char* path) {
    // Looked at before the open, so that no device is ever opened (opening one can act on it),
    // then again on the descriptor, in case the name changed hands in between.
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    fd = OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !ShareForReading(fd))
        return false;
    ClearNonBlocking(fd);
    return true;
}

bool CFile::State::OpenForWriting(std::unique_ptr<char[]> path) {
    writing = true;
    struct stat info {};
    const bool exists = ::stat(path.get(), &info) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && !S_ISREG(info.st_mode)) {
        // Nothing can take the place of a device or a FIFO: written in place. A FIFO that no
        // one reads is refused rather than waited for.
        if (S_ISDIR(info.st_mode)) return false;
        fd = OpenPath(path.get(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        ClearNonBlocking(fd);
        return true;
    }
    if (exists) {
        // Resolved, so that a symbolic link goes on naming the file it named.
        char* resolved = ::realpath(path.get(), nullptr);
        if (resolved == nullptr) return false;
        target = CopyOf(resolved);
        std::free(resolved);
    } else {
        target = std::move(path);
    }
    if (!target || !CreateTemporary()) return false;
    if (exists) {
        // The new file keeps the old one's owner and permissions as far as we may set them.
        if (::fchown(fd, info.st_uid, info.st_gid) != 0) { /* not ours to give away */
        }
        ::fchmod(fd, info.st_mode & 07777);
    }
    return true;
}

bool CFile::State::CreateTemporary() {
    // Beside the target, so that the rename stays on one file system; hidden, and not ending in
    // ".kpf", so that no enumeration reports it while it is written.
    static constexpr char kPrefix[] = ".dezirir-";
    static constexpr char kSuffix[] = ".tmp";
    static constexpr std::size_t kDigits = 16;
    const char* slash = std::strrchr(target.get(), '/');
    const std::size_t folder =
        slash != nullptr ? static_cast<std::size_t>(slash - target.get()) + 1 : 0;
    const std::size_t size = folder + (sizeof kPrefix - 1) + kDigits + sizeof kSuffix;
    temporary.reset(new (std::nothrow) char[size]);
    if (!temporary) return false;
    std::memcpy(temporary.get(), target.get(), folder);
    char* name = temporary.get() + folder;
    std::memcpy(name, kPrefix, sizeof kPrefix - 1);
    char* digits = name + (sizeof kPrefix - 1);
    std::memcpy(digits + kDigits, kSuffix, sizeof kSuffix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t unique = UniqueValue();
        for (std::size_t i = 0; i < kDigits; ++i, unique >>= 4)
            digits[i] = "0123456789abcdef"[unique & 0xF];
        fd = OpenPath(temporary.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) return true;
        if (errno != EEXIST) break;
    }
    // Nothing of ours to remove: the name may be someone else's file.
    temporary.reset();
    return false;
}

CFile::CFile() noexcept = default;
CFile::~CFile() = default;

bool CFile::Open(const CmsChar16* path, std::uint32_t mode) noexcept {
    Close();
    const bool reading = mode == kModeRead;
    if (!reading && mode != (kModeCreate | kModeWrite)) return false;
    std::unique_ptr<char[]> name = platform::posix::ToUtf8(path);
    if (!name) return false;
    std::unique_ptr<State, StateDeleter> state(new (std::nothrow) State);
    if (!state) return false;
    if (!(reading ? state->OpenForReading(name.get()) : state->OpenForWriting(std::move(name))))
        return false;
    state_ = std::move(state);
    return true;
}

std::int32_t CFile::Seek(std::int32_t position) {
    if (!state_) Fail(EBADF);
    if (position < 0) Fail(EINVAL);
    const off_t reached = ::lseek(state_->fd, position, SEEK_SET);
    if (reached < 0) FailWithErrno();
    return static_cast<std::int32_t>(reached);
}

std::uint32_t CFile::Read(void* buffer, std::uint32_t count) {
    if (!state_) Fail(EBADF);
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::size_t ask = std::min<std::size_t>(count - done, kChunk);
        const ssize_t got = ::read(state_->fd, out + done, ask);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) FailWithErrno();
        if (got == 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

void CFile::Write(const void* buffer, std::uint32_t count) {
    if (!state_) Fail(EBADF);
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::size_t ask = std::min<std::size_t>(count - done, kChunk);
        const ssize_t put = ::write(state_->fd, in + done, ask);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            state_->failed = true;
            Fail(put < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::uint32_t>(put);
    }
}

std::uint64_t CFile::GetLength() {
    if (!state_) Fail(EBADF);
    struct stat info {};
    if (::fstat(state_->fd, &info) != 0) FailWithErrno();
    return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void CFile::Commit() {
    if (!state_ || !state_->writing) Fail(EBADF);
    State& state = *state_;
    if (state.failed) Fail(EIO);
    // Flushed first: after a crash the target holds the old bytes or all of the new ones.
    // Devices and FIFOs written in place may have nothing to flush.
    if (::fsync(state.fd) != 0 && (state.temporary || (errno != EINVAL && errno != EROFS))) {
        state.failed = true;
        FailWithErrno();
    }
    if (::close(std::exchange(state.fd, -1)) != 0) {
        state.failed = true;
        FailWithErrno();
    }
    if (state.temporary) {
        if (::rename(state.temporary.get(), state.target.get()) != 0) FailWithErrno();
        state.temporary.reset();
    }
    state_.reset();
}

void CFile::Close() noexcept {
    state_.reset();
}
