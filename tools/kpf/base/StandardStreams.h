#pragma once

#include "base/MemoryFile.h"
#include <cstdint>

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kpf {

// Standard output goes through a buffer of kpf's own, attached to std::cout at start, so that a
// failed write (a full disk, /dev/full, a pipe whose reader has gone: kpf ignores SIGPIPE) is
// known with its cause. After the first failure the rest is dropped.
void AttachStandardOutput();
// Flushes; throws a ToolError "standard output cannot be written: CAUSE" once a write has
// failed. For commands that write as they go, so that they stop at the first failure.
void CheckStandardOutput();
// Flushes and closes standard output at exit: the failure not yet thrown by
// CheckStandardOutput, in its words, or empty.
std::string FinishStandardOutput();

// A file in the temporary folder that has no name: gone however kpf ends, SIGKILL included.
// A picture for standard output is written to one first, since it must be complete before any
// of it is sent. path() opens it again.
class UnnamedTemporaryFile {
public:
    UnnamedTemporaryFile();
    ~UnnamedTemporaryFile();
    UnnamedTemporaryFile(const UnnamedTemporaryFile&) = delete;
    UnnamedTemporaryFile& operator=(const UnnamedTemporaryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// Standard input as a file, for the codecs, which read files: itself when it is a regular file
// (noted as an input), else a copy in a memory file, each piece offered first to `claim`, which
// throws to stop the copy (at a memory limit).
class StandardInputFile {
public:
    explicit StandardInputFile(const std::function<void(std::uint64_t bytes)>& claim);
    const std::string& path() const { return copy_ ? copy_->path() : path_; }

private:
    std::optional<MemoryFile> copy_;
    std::string path_ = "/proc/self/fd/0";
};

// The whole of a file (an UnnamedTemporaryFile's path()) to standard output. Throws a ToolError.
void CopyToStandardOutput(const std::string& path);

} // namespace kpf
