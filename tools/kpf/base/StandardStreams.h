#pragma once

#include <cstdint>
#include <functional>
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

// A file of kpf's own that has no name: gone however kpf ends, SIGKILL included. Standard input
// is held in one, since the codecs read files, and a picture for standard output is written to
// one first, since it must be complete before any of it is sent. path() opens it again.
class AnonymousFile {
public:
    // In memory (for what is counted against a memory limit) or in the temporary folder.
    enum class Where { Memory, TemporaryFolder };
    explicit AnonymousFile(Where where);
    // Standard input itself when it is a regular file: nothing is copied.
    static AnonymousFile StandardInput();
    AnonymousFile(AnonymousFile&& other) noexcept;
    AnonymousFile& operator=(AnonymousFile&&) = delete;
    ~AnonymousFile();
    const std::string& path() const { return path_; }

private:
    explicit AnonymousFile(int fd, bool own);
    int fd_ = -1;
    bool own_ = true;
    std::string path_;
};

// Standard input, as a file: itself when it is a regular file, else copied into memory, each
// piece offered first to `claim` (which throws to stop the copy, say at a memory limit).
AnonymousFile ReadStandardInput(const std::function<void(std::uint64_t bytes)>& claim);

// The whole of a file (an AnonymousFile's path()) to standard output. Throws a ToolError.
void CopyToStandardOutput(const std::string& path);

} // namespace kpf
