#include "picture/ReplacingOutput.h"

#include "base/ToolError.h"

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <utility>

namespace kpf {
namespace {

// The new file a signal handler removes: one at a time, and only a C string for the handler's
// sake (unlink is async-signal-safe).
std::atomic<const char*> pendingFile{nullptr};

extern "C" void RemovePendingAndDie(int signal) {
    if (const char* path = pendingFile.load()) unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void WatchSignals(bool on) {
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, on ? RemovePendingAndDie : SIG_DFL);
}

ReplacementFile CreateOrThrow(const std::string& target, const std::string& command) {
    std::string why;
    std::optional<ReplacementFile> file = ReplacementFile::Create(target, why);
    if (!file) throw ToolError(command + ": " + target + ": " + why + "; not replaced");
    return std::move(*file);
}

} // namespace

ReplacingOutput::ReplacingOutput(const std::string& target, const std::string& command)
    : shown_(target), command_(command), file_(CreateOrThrow(target, command)) {
    pendingFile.store(file_.path().c_str());
    WatchSignals(true);
}

ReplacingOutput::~ReplacingOutput() {
    WatchSignals(false);
    pendingFile.store(nullptr);
}

void ReplacingOutput::Commit() {
    std::string why;
    if (!file_.Flush(why) || !file_.Commit(why))
        throw ToolError(command_ + ": " + shown_ + ": " + why);
    WatchSignals(false);
    pendingFile.store(nullptr);
}

} // namespace kpf
