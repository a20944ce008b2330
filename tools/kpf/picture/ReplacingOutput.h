#pragma once

#include "base/FileBytes.h"

#include <atomic>
#include <string>

namespace kpf {

// A ReplacementFile for outputs that a codec writes through its own handle: the same rules
// (written beside the target, renamed over it only by Commit, links followed, permissions and
// owner kept, read-only targets refused), with failures thrown as ToolErrors.
// SIGINT, SIGTERM or SIGHUP while the new file exists remove it, since a large picture takes
// long enough to be interrupted.
class ReplacingOutput {
public:
    // Throws a ToolError when the target cannot be replaced.
    explicit ReplacingOutput(const std::string& target);
    ~ReplacingOutput();
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    // Where to write: the new file, already created and empty.
    const std::string& path() const { return file_.path(); }
    // Call now and then while the file grows, so that Commit's flush has little left to wait for.
    void StartWriteback() const { file_.StartWriteback(); }
    // Flushes the new file and renames it over the target. Throws a ToolError on failure.
    void Commit();

private:
    void Unwatch();
    ReplacementFile file_;
    std::atomic<const char*>* slot_; // where the signal handler finds the new file's name
    bool watched_ = true;
};

} // namespace kpf
