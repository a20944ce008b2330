// CFile's system calls on POSIX systems.
//
// Exclusive use, as far as POSIX goes: a file opened for reading carries a shared
// open-file-description lock, so a program that locks the file for writing keeps us out and we
// keep it out; readers do not exclude one another, since a read-only descriptor cannot take a
// write lock. Where the system has no such locks none is taken: a classic process-wide fcntl
// lock would be dropped by any other close of the same file in the host, and a file system
// without lock support is read unlocked.
//
// A replacement takes the place of the old file by rename, which needs only the folder's
// permission: the old file itself is opened for writing first, so that no one replaces what
// they could not have overwritten, and the new file must take the old one's owner, group and
// permission bits, or the save fails rather than change them.

#include "platform/NativeFile.h"

#include "platform/posix/Utf8Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace platform::native {

namespace {

int ToDescriptor(Handle file) {
    return static_cast<int>(file);
}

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

Path Joined(const char* first, std::size_t firstLength, const char* second,
            std::size_t secondLength) {
    Path joined(new (std::nothrow) char[firstLength + secondLength + 1]);
    if (!joined) return joined;
    std::memcpy(joined.get(), first, firstLength);
    std::memcpy(joined.get() + firstLength, second, secondLength);
    joined[firstLength + secondLength] = 0;
    return joined;
}

// The name that opening path would reach through symbolic links in its last part, whether it
// exists or not (a dangling link names the file that writing would create). Null when the
// links go round, as the system counts them, or cannot be read.
Path FollowLinks(const char* path) {
    Path current = Joined(path, std::strlen(path), "", 0);
    for (int hop = 0; current && hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.get(), &info) != 0) {
            if (errno == ENOENT) return current;
            return nullptr;
        }
        if (!S_ISLNK(info.st_mode)) return current;
        const std::size_t size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 256;
        const Path text(new (std::nothrow) char[size + 1]);
        if (!text) return nullptr;
        const ssize_t length = ::readlink(current.get(), text.get(), size + 1);
        // A link that grew since it was looked at is refused, not read in part.
        if (length < 0 || static_cast<std::size_t>(length) > size) return nullptr;
        // A relative link is relative to the link's own folder.
        const char* slash = text[0] == '/' ? nullptr : std::strrchr(current.get(), '/');
        const std::size_t folder =
            slash != nullptr ? static_cast<std::size_t>(slash - current.get()) + 1 : 0;
        current = Joined(current.get(), folder, text.get(), static_cast<std::size_t>(length));
    }
    return nullptr;
}

} // namespace

Path NativePath(const CmsChar16* path) noexcept {
    return platform::posix::ToUtf8(path);
}

bool IsSeparator(Char c) noexcept {
    return c == '/';
}

Handle OpenForReading(const Char* path) noexcept {
    // Looked at before the open, so that no device is ever opened (opening one can act on it),
    // then again on the descriptor, in case the name changed hands in between.
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return kNoFile;
    const int fd = OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return kNoFile;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !ShareForReading(fd)) {
        ::close(fd);
        return kNoFile;
    }
    ClearNonBlocking(fd);
    return fd;
}

WriteTarget PrepareWriting(const Char* path, bool replaceOnly) noexcept {
    WriteTarget target;
    Path resolved = FollowLinks(path);
    if (!resolved) return target;
    struct stat info {};
    if (::stat(resolved.get(), &info) != 0) {
        if (errno != ENOENT) return target;
        target.way = WriteTarget::Way::Replace;
        target.path = std::move(resolved);
        return target;
    }
    if (S_ISDIR(info.st_mode) || (replaceOnly && !S_ISREG(info.st_mode))) return target;
    // Opened as writing in place would open it: what that refuses (permissions, a read-only
    // file system, a program running from it) is refused here too. A FIFO that no one reads is
    // refused rather than waited for.
    const int fd = OpenPath(resolved.get(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return target;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return target;
    }
    if (!S_ISREG(info.st_mode)) {
        // Nothing can take the place of a device or a FIFO: written in place.
        ClearNonBlocking(fd);
        target.way = WriteTarget::Way::InPlace;
        target.file = fd;
        return target;
    }
    ::close(fd);
    target.way = WriteTarget::Way::Replace;
    target.path = std::move(resolved);
    target.attributes = {true, info.st_uid, info.st_gid, info.st_mode & 07777u};
    return target;
}

Handle CreateNew(const Char* path, bool privately, bool& nameTaken) noexcept {
    const int fd =
        OpenPath(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, privately ? 0600 : 0666);
    nameTaken = fd < 0 && errno == EEXIST;
    return fd < 0 ? kNoFile : fd;
}

bool ReadSome(Handle file, void* buffer, std::uint32_t count, std::uint32_t& done) noexcept {
    ssize_t got = -1;
    do
        got = ::read(ToDescriptor(file), buffer, count);
    while (got < 0 && errno == EINTR);
    done = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    return got >= 0;
}

bool WriteSome(Handle file, const void* buffer, std::uint32_t count, std::uint32_t& done) noexcept {
    ssize_t put = -1;
    do
        put = ::write(ToDescriptor(file), buffer, count);
    while (put < 0 && errno == EINTR);
    done = put > 0 ? static_cast<std::uint32_t>(put) : 0;
    return put >= 0;
}

std::optional<std::int64_t> SeekTo(Handle file, std::int32_t position) noexcept {
    const off_t reached = ::lseek(ToDescriptor(file), position, SEEK_SET);
    if (reached < 0) return std::nullopt;
    return static_cast<std::int64_t>(reached);
}

std::optional<std::uint64_t> LengthOf(Handle file) noexcept {
    struct stat info {};
    if (::fstat(ToDescriptor(file), &info) != 0) return std::nullopt;
    return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void StartWriteback([[maybe_unused]] Handle file) noexcept {
#if defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(ToDescriptor(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool CarryAttributes(Handle file, const Attributes& attributes) noexcept {
    if (!attributes.known) return true;
    const int fd = ToDescriptor(file);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Only what differs is set, so that a file system without owners or permission bits (which
    // shows every file alike) is no obstacle. The owner goes first: changing it may clear the
    // set-user-ID and set-group-ID bits, which the permissions then restore.
    const bool owner = info.st_uid != attributes.owner || info.st_gid != attributes.group;
    if (owner && ::fchown(fd, attributes.owner, attributes.group) != 0) return false;
    if ((owner || (info.st_mode & 07777u) != attributes.mode) &&
        ::fchmod(fd, static_cast<mode_t>(attributes.mode)) != 0)
        return false;
    // The system may drop a bit without an error (set-group-ID for a group the caller is not
    // in): only what was asked for counts.
    return ::fstat(fd, &info) == 0 && info.st_uid == attributes.owner &&
           info.st_gid == attributes.group && (info.st_mode & 07777u) == attributes.mode;
}

bool Flush(Handle file, bool replacing) noexcept {
    // Devices and FIFOs written in place may have nothing to flush.
    return ::fsync(ToDescriptor(file)) == 0 || (!replacing && (errno == EINVAL || errno == EROFS));
}

bool CloseFile(Handle file) noexcept {
    return ::close(ToDescriptor(file)) == 0;
}

bool PutInPlace(const Char* temporary, const Char* target) noexcept {
    if (::rename(temporary, target) != 0) return false;
    // The rename reaches the disk with the folder. The new content is there already, so a
    // folder that cannot be flushed (or whose name is too long for the buffer, which spares
    // an allocation that could fail after the fact) costs nothing but that.
    char folder[4096] = ".";
    if (const char* slash = std::strrchr(target, '/')) {
        // "/name" is in the root folder, "/".
        const auto length = std::max<std::size_t>(static_cast<std::size_t>(slash - target), 1);
        if (length >= sizeof folder) return true;
        std::memcpy(folder, target, length);
        folder[length] = 0;
    }
    const int fd = OpenPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

void RemoveFile(const Char* path) noexcept {
    ::unlink(path);
}

std::uint64_t ClockValue() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t ProcessValue() noexcept {
    return static_cast<std::uint64_t>(::getpid());
}

} // namespace platform::native
