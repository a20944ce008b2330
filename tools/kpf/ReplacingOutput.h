#pragma once

#include <string>

namespace kpf {

// A new file written beside its target under a temporary name and renamed over the target
// only by Commit, so that a failed or interrupted write never leaves a partial file at the
// target and keeps whatever was there. Destruction without Commit removes the temporary file,
// and so does SIGINT, SIGTERM or SIGHUP while it exists.
class ReplacingOutput {
public:
    // Throws a ToolError (naming `command`) when no file can be created beside `target`.
    ReplacingOutput(const std::string& target, const std::string& command);
    ~ReplacingOutput();
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    // Where to write: the temporary file, already created and empty.
    const std::string& path() const { return temporary_; }
    // Flushes the written file to disk, gives it the target's permissions (or the usual ones
    // for a new file) and renames it over the target. Throws a ToolError on failure.
    void Commit();

private:
    std::string target_;
    std::string command_;
    std::string temporary_;
    bool committed_ = false;
};

} // namespace kpf
