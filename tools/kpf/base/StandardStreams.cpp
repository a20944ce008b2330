#include "base/StandardStreams.h"

#include "base/FileBytes.h"
#include "base/ToolError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>
#include <vector>

namespace kpf {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 16;

std::string WriteFailure(int error) {
    return "standard output cannot be written: " +
           std::string(error == EPIPE ? "its reader has closed the pipe" : std::strerror(error));
}

// Writes all of it to a descriptor; the errno of the failure, or 0.
int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// std::cout's buffer: sent when full, on flush, and on a terminal at each line's end. The first
// failure is kept with its errno; what follows it is dropped. The stream's own put area stays
// empty, so that every character comes through these functions, under one lock: pictures side
// by side report from their threads, and std::cerr, tied to std::cout, flushes it from any.
class OutputBuffer final : public std::streambuf {
public:
    OutputBuffer() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

    // The buffer first, then `data`, straight.
    bool Send(const char* data, std::size_t size) {
        const std::lock_guard lock(mutex_);
        if (Drain()) error_ = WriteAll(STDOUT_FILENO, data, size);
        return error_ == 0;
    }
    int error() const {
        const std::lock_guard lock(mutex_);
        return error_;
    }
    bool reported = false; // the failure has been thrown as a ToolError

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
        const char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::lock_guard lock(mutex_);
        const auto size = static_cast<std::size_t>(n);
        if (used_ + size > buffer_.size() && !Drain()) return 0;
        if (size >= buffer_.size()) {
            error_ = WriteAll(STDOUT_FILENO, s, size);
        } else {
            std::memcpy(buffer_.data() + used_, s, size);
            used_ += size;
            if (terminal_ && std::memchr(s, '\n', size) != nullptr) Drain();
        }
        return error_ == 0 ? n : 0;
    }
    int sync() override {
        const std::lock_guard lock(mutex_);
        return Drain() ? 0 : -1;
    }

private:
    // Under the lock.
    bool Drain() {
        if (error_ == 0 && used_ > 0) error_ = WriteAll(STDOUT_FILENO, buffer_.data(), used_);
        used_ = 0;
        return error_ == 0;
    }

    mutable std::mutex mutex_;
    std::array<char, kPiece> buffer_{};
    std::size_t used_ = 0;
    bool terminal_;
    int error_ = 0;
};

// Never destroyed: std::cout is flushed once more after every static object is gone.
OutputBuffer& Output() {
    static OutputBuffer* const buffer = new OutputBuffer;
    return *buffer;
}

[[noreturn]] void ThrowWriteFailure() {
    Output().reported = true;
    throw ToolError(WriteFailure(Output().error()));
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != 0 ? folder : "/tmp";
}

// A new file in the temporary folder that has no name from the start, or (where the file system
// cannot make one) loses it as soon as it is made.
int OpenUnnamedTemporaryFile() {
    const std::string folder = TemporaryFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + "/kpf-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw ToolError(folder +
                        ": a temporary file cannot be made there: " + std::strerror(errno));
    ::unlink(pattern.c_str());
    return fd;
}

} // namespace

void AttachStandardOutput() {
    // The C++ streams on their own buffers (std::cin's reads as fast as std::cout's writes), and
    // std::cout on ours; nothing in kpf writes standard output through C's stdio.
    std::ios::sync_with_stdio(false);
    std::cout.rdbuf(&Output());
}

void CheckStandardOutput() {
    std::cout.flush();
    if (Output().error() != 0) ThrowWriteFailure();
}

std::string FinishStandardOutput() {
    std::cout.flush();
    // A file system may report a failed write only when the file is closed.
    if (Output().error() == 0 && ::close(STDOUT_FILENO) != 0 && errno != EBADF)
        return WriteFailure(errno);
    if (Output().error() == 0 || Output().reported) return {};
    return WriteFailure(Output().error());
}

UnnamedTemporaryFile::UnnamedTemporaryFile()
    : fd_(OpenUnnamedTemporaryFile()), path_("/proc/self/fd/" + std::to_string(fd_)) {}

UnnamedTemporaryFile::~UnnamedTemporaryFile() {
    ::close(fd_);
}

StandardInputFile::StandardInputFile(const std::function<void(std::uint64_t bytes)>& claim) {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0)
        throw ToolError("standard input", std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISREG(info.st_mode)) {
        NoteInputFile(path_, "standard input");
        return;
    }
    MemoryFile& copy = copy_.emplace();
    std::vector<std::uint8_t> buffer(kPiece);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw ToolError("standard input",
                            std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0) break;
        claim(static_cast<std::uint64_t>(got));
        copy.Append(std::span(buffer).first(static_cast<std::size_t>(got)));
    }
}

void CopyToStandardOutput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(path, std::string("cannot be read: ") + std::strerror(errno));
    std::vector<char> buffer(kPiece);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int error = got < 0 ? errno : 0;
            ::close(fd);
            if (error != 0)
                throw ToolError(path, std::string("cannot be read: ") + std::strerror(error));
            break;
        }
        if (!Output().Send(buffer.data(), static_cast<std::size_t>(got))) {
            ::close(fd);
            ThrowWriteFailure();
        }
    }
}

} // namespace kpf
