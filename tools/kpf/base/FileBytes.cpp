#include "base/FileBytes.h"

#include "base/ToolError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kpf {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw ToolError(path, why);
}

std::string ErrorText(int error) {
    if (error == ENOENT || error == ENOTDIR) return "does not exist";
    if (error == EACCES || error == EPERM) return "permission denied";
    return std::strerror(error);
}

// What a file that is not a regular one is, for messages.
std::string NotRegularText(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// Every open is non-blocking, so it never waits (and is never interrupted): on a regular file
// the flag changes nothing, and a FIFO is only ever opened for writing in place, after which
// the flag is cleared.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& why) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = "cannot be written: " + std::string(std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at (which need not exist), so that replacing it keeps
// the links.
std::optional<std::string> FollowLinks(std::string path, std::string& why) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string link(static_cast<std::size_t>(info.st_size) + 256, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            why = "its symbolic link cannot be read";
            return std::nullopt;
        }
        link.resize(static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : Parent(path) + "/" + link;
    }
    why = "too many levels of symbolic links";
    return std::nullopt;
}

} // namespace

std::string UnreadableReason(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ErrorText(errno);
    if (!S_ISREG(info.st_mode)) return NotRegularText(info.st_mode);
    const int fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0) return ErrorText(errno);
    ::close(fd);
    return {};
}

FileContents ReadFileBytes(const std::string& path, std::uintmax_t limit) {
    // Looked at before the open, so that no FIFO or device is ever opened, then again on the
    // descriptor in case the name changed hands in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) Refuse(path, ErrorText(errno));
    if (!S_ISREG(info.st_mode)) Refuse(path, NotRegularText(info.st_mode));
    const Descriptor file(::open(path.c_str(), kReadFlags));
    if (file.get() < 0) Refuse(path, ErrorText(errno));
    if (::fstat(file.get(), &info) != 0) Refuse(path, ErrorText(errno));
    if (!S_ISREG(info.st_mode)) Refuse(path, NotRegularText(info.st_mode));

    FileContents contents;
    contents.size = static_cast<std::uintmax_t>(info.st_size);
    if (contents.size > limit) {
        contents.tooLarge = true;
        return contents;
    }
    contents.bytes.resize(static_cast<std::size_t>(contents.size));
    std::size_t done = 0;
    while (done < contents.bytes.size()) {
        const ssize_t n =
            ::read(file.get(), contents.bytes.data() + done, contents.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Refuse(path, "cannot be read: " + std::string(std::strerror(errno)));
        if (n == 0) break; // shrank while being read: what is there
        done += static_cast<std::size_t>(n);
    }
    contents.bytes.resize(done);
    contents.size = done;
    return contents;
}

ReplacementFile::ReplacementFile(std::string shown, std::string target, std::string temporary,
                                 int fd)
    : shown_(std::move(shown)), target_(std::move(target)), temporary_(std::move(temporary)),
      fd_(fd) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : shown_(std::move(other.shown_)), target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)), fd_(std::exchange(other.fd_, -1)) {
    other.temporary_.clear();
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

ReplacementFile ReplacementFile::Create(const std::string& target) {
    if (target.empty()) Refuse(target, "an empty file name");
    std::string why;
    const std::optional<std::string> resolved = FollowLinks(target, why);
    if (!resolved) Refuse(target, why);
    struct stat info {};
    const bool exists = ::stat(resolved->c_str(), &info) == 0;
    if (!exists && errno != ENOENT) Refuse(target, ErrorText(errno));
    if (exists && !S_ISREG(info.st_mode)) Refuse(target, NotRegularText(info.st_mode));
    // Replacing needs only the folder's permission; writing the file in place would need the
    // file's, and a file its owner made read-only stays as it is.
    if (exists && ::access(resolved->c_str(), W_OK) != 0) Refuse(target, ErrorText(errno));
    const std::string name = resolved->substr(resolved->rfind('/') + 1);
    std::string temporary = Parent(*resolved) + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        Refuse(target, "no new file can be made beside it: " + std::string(std::strerror(errno)));
    ReplacementFile file(target, *resolved, std::move(temporary), fd);
    if (exists) {
        if (::fchmod(fd, info.st_mode & 07777) != 0)
            Refuse(target, "its permissions cannot be kept: " + std::string(std::strerror(errno)));
        struct stat made {};
        if (::fstat(fd, &made) != 0 ||
            ((made.st_uid != info.st_uid || made.st_gid != info.st_gid) &&
             ::fchown(fd, info.st_uid, info.st_gid) != 0))
            Refuse(target, "its owner cannot be kept");
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            Refuse(target, "cannot be written: " + std::string(std::strerror(errno)));
    }
    return file;
}

void ReplacementFile::Write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) Fail("cannot be written");
    std::string why;
    if (!WriteAll(fd_, bytes, why)) Fail(why);
    Flush();
}

void ReplacementFile::StartWriteback() const {
#ifdef __linux__
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void ReplacementFile::Flush() {
    if (fd_ < 0 || ::fsync(fd_) != 0)
        Fail("cannot be written: " + std::string(std::strerror(errno)));
}

void ReplacementFile::Commit() {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) != 0) Fail("cannot be written");
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        Fail("cannot be replaced: " + std::string(std::strerror(errno)));
    temporary_.clear();
    // The rename itself reaches the disk with the folder.
    const Descriptor folder(::open(Parent(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

void ReplacementFile::Fail(const std::string& why) const {
    throw ToolError(shown_ + ": " + why);
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        const Descriptor in(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (in.get() < 0)
            Refuse(path, errno == ENXIO ? "is a FIFO that no one reads" : ErrorText(errno));
        if (const int flags = ::fcntl(in.get(), F_GETFL); flags >= 0)
            ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
        std::string why;
        if (!WriteAll(in.get(), bytes, why)) Refuse(path, why);
        return;
    }
    ReplacementFile file = ReplacementFile::Create(path);
    file.Write(bytes);
    file.Commit();
}

} // namespace kpf
