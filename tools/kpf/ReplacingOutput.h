#pragma once

#include <string>

namespace kpf {

// A new file written beside its target under a temporary name and renamed over the target
// only by Commit, so that a failed or interrupted write never leaves a partial file at the
// target and keeps whatever was there. Destruction without Commit removes the temporary file,
// and so does SIGINT, SIGTERM or SIGHUP while it exists. A target that is a symbolic link is
// followed: the file it names is replaced.
class ReplacingOutput {
public:
    // Throws a ToolError (naming `command`) when no file can be created beside `target`.
    ReplacingOutput(const std::string& target, const std::string& command);
    ~ReplacingOutput();
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    // Where to write: the temporary file, already created and empty.
    const std::string& path() const { return temporary_; }
    // Starts writing what has been written so far to disk, without waiting, so that Commit's
    // flush has little left to wait for. Call it now and then while the file grows.
    void StartWriteback() const;
    // Flushes the written file to disk, gives it the target's permissions (or the usual ones
    // for a new file) and renames it over the target. Throws a ToolError on failure.
    void Commit();

private:
    std::string target_; // the link followed
    std::string shown_;  // as the user gave it
    std::string command_;
    std::string temporary_;
    int descriptor_ = -1; // of the temporary file, for the flushes
    bool committed_ = false;
};

} // namespace kpf
