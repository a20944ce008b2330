#include "base/FileBytes.h"

#include "base/ToolError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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

// Reading opens are non-blocking, so they never wait (and are never interrupted): on a regular
// file the flag changes nothing. Writing goes through CFile, which opens a FIFO the same way.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

// Why CFile refused to write `target`, in kpf's words. error: errno right after the refusal;
// inPlace: whether a FIFO or a device would have been written in place.
std::string WriteRefusal(const std::string& target, int error, bool inPlace) {
    if (target.empty()) return "an empty file name";
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        if (errno == ELOOP) return "too many levels of symbolic links";
        if (errno != ENOENT) return ErrorText(errno);
    } else {
        if (S_ISDIR(info.st_mode)) return "is a folder";
        if (!S_ISREG(info.st_mode)) {
            if (!inPlace) return NotRegularText(info.st_mode);
            return error == ENXIO ? "is a FIFO that no one reads" : ErrorText(error);
        }
        // Replacing needs only the folder's permission, but a file its owner made read-only
        // stays as it is.
        if (::access(target.c_str(), W_OK) != 0) return ErrorText(errno);
    }
    return "no new file can be made beside it: " + std::string(std::strerror(error));
}

std::unique_ptr<CFile> OpenForWriting(const std::string& target, bool inPlace) {
    auto file = std::make_unique<CFile>();
    std::uint32_t mode = CFile::kModeCreate | CFile::kModeWrite;
    if (!inPlace) mode |= CFile::kModeReplaceOnly;
    errno = 0;
    if (!file->OpenNative(target.c_str(), mode))
        Refuse(target, WriteRefusal(target, errno, inPlace));
    return file;
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno != 0 ? errno : EIO);
}

void WriteAll(CFile& file, std::span<const std::uint8_t> bytes, const std::string& shown) {
    // CFile takes 32-bit counts.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < bytes.size(); done += kPiece) {
        const std::size_t count = std::min(kPiece, bytes.size() - done);
        errno = 0;
        if (!file.Write(bytes.data() + done, static_cast<std::uint32_t>(count)))
            Refuse(shown, SystemError("cannot be written"));
    }
}

void CommitOrThrow(CFile& file, const std::string& shown) {
    errno = 0;
    if (!file.Commit()) Refuse(shown, SystemError("cannot be replaced"));
}

// The new files a signal handler removes: C strings for the handler's sake (unlink is
// async-signal-safe), as many at a time as kpf image writes pictures side by side (one for
// each of its threads at most).
std::array<std::atomic<const char*>, 1024> pendingFiles{};
int watching = 0;
std::mutex pendingMutex; // over `watching` and the handlers' installation, never in a handler

extern "C" void RemovePendingAndDie(int signal) {
    for (const std::atomic<const char*>& pending : pendingFiles)
        if (const char* path = pending.load()) ::unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Every signal whose default ends the process, but SIGKILL, which no handler sees: what it
// leaves is the hidden ".dezirir-XXXXXXXXXXXXXXXX.tmp" beside the target. (kpf ignores SIGXFSZ
// and SIGPIPE, so that a file-size limit or a closed pipe fails the write and is reported.)
void WatchSignals(bool on) {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        std::signal(s, on ? RemovePendingAndDie : SIG_DFL);
}

void Pending(const char* path, bool on) {
    if (path == nullptr) return;
    const std::lock_guard lock(pendingMutex);
    for (std::atomic<const char*>& pending : pendingFiles) {
        const char* expected = on ? nullptr : path;
        if (pending.compare_exchange_strong(expected, on ? path : nullptr)) {
            if (on && watching++ == 0) WatchSignals(true);
            if (!on && --watching == 0) WatchSignals(false);
            return;
        }
    }
}

// The inputs noted so far: their identity and the name they were given. Pictures side by side
// note theirs from several threads.
struct InputFile {
    dev_t device;
    ino_t inode;
    std::string shown;
};
std::vector<InputFile> inputFiles;
std::mutex inputMutex;

void NoteInput(const struct stat& info, const std::string& shown) {
    if (!S_ISREG(info.st_mode)) return;
    const std::lock_guard lock(inputMutex);
    for (const InputFile& known : inputFiles)
        if (known.device == info.st_dev && known.inode == info.st_ino) return;
    inputFiles.push_back({info.st_dev, info.st_ino, shown});
}

} // namespace

void NoteInputFile(const std::string& path, const std::string& shown) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) NoteInput(info, shown.empty() ? path : shown);
}

void RefuseInputAsOutput(const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const std::lock_guard lock(inputMutex);
    for (const InputFile& known : inputFiles)
        if (known.device == info.st_dev && known.inode == info.st_ino)
            Refuse(target,
                   (known.shown == target ? std::string("is an input of this run")
                                          : "is the input " + known.shown + " (the same file)") +
                       ", which no output replaces");
}

std::string UnreadableReason(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ErrorText(errno);
    if (!S_ISREG(info.st_mode)) return NotRegularText(info.st_mode);
    const int fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0) return ErrorText(errno);
    ::close(fd);
    return {};
}

namespace {

// A regular file's bytes; `input`: noted as one of the run's inputs.
FileContents ReadRegularFile(const std::string& path, std::uintmax_t limit, bool input) {
    // Looked at before the open, so that no FIFO or device is ever opened, then again on the
    // descriptor in case the name changed hands in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) Refuse(path, ErrorText(errno));
    if (!S_ISREG(info.st_mode)) Refuse(path, NotRegularText(info.st_mode));
    const Descriptor file(::open(path.c_str(), kReadFlags));
    if (file.get() < 0) Refuse(path, ErrorText(errno));
    if (::fstat(file.get(), &info) != 0) Refuse(path, ErrorText(errno));
    if (!S_ISREG(info.st_mode)) Refuse(path, NotRegularText(info.st_mode));
    if (input) NoteInput(info, path);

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

} // namespace

FileContents ReadFileBytes(const std::string& path, std::uintmax_t limit) {
    return ReadRegularFile(path, limit, true);
}

FileContents ReplacementFile::ReadBack(std::uintmax_t limit) const {
    return ReadRegularFile(temporary_, limit, false);
}

ReplacementFile::ReplacementFile(std::string shown, std::unique_ptr<CFile> file,
                                 std::string temporary)
    : shown_(std::move(shown)), file_(std::move(file)), temporary_(std::move(temporary)) {
    Pending(file_->TemporaryPath(), true);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : shown_(std::move(other.shown_)), file_(std::move(other.file_)),
      temporary_(std::move(other.temporary_)) {}

ReplacementFile::~ReplacementFile() {
    if (file_) Pending(file_->TemporaryPath(), false);
}

namespace {

// "-" is standard output to kpf, never a file of that name: a command that takes it handles it
// before it comes here.
void RefuseStandardOutputName(const std::string& target) {
    if (target == "-")
        throw ToolError("-o -: this command writes files only, not standard output (./- names a "
                        "file called -)",
                        kExitUsage);
}

} // namespace

ReplacementFile ReplacementFile::Create(const std::string& target) {
    RefuseStandardOutputName(target);
    RefuseInputAsOutput(target);
    std::unique_ptr<CFile> file = OpenForWriting(target, false);
    std::string temporary = file->TemporaryPath();
    return ReplacementFile(target, std::move(file), std::move(temporary));
}

void ReplacementFile::Write(std::span<const std::uint8_t> bytes) {
    WriteAll(*file_, bytes, shown_);
}

void ReplacementFile::StartWriteback() const {
    file_->StartWriteback();
}

void ReplacementFile::Commit() {
    Pending(file_->TemporaryPath(), false);
    CommitOrThrow(*file_, shown_);
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    RefuseStandardOutputName(path);
    RefuseInputAsOutput(path);
    const std::unique_ptr<CFile> file = OpenForWriting(path, true);
    WriteAll(*file, bytes, path);
    Pending(file->TemporaryPath(), true);
    try {
        CommitOrThrow(*file, path);
    } catch (...) {
        Pending(file->TemporaryPath(), false);
        throw;
    }
}

} // namespace kpf
