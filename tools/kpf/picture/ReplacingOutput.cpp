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

ReplacementFile CreateOrThrow(const std::string& target) {
    try {
        return ReplacementFile::Create(target);
    } catch (const ToolError& e) {
        throw ToolError(std::string(e.what()) + "; not replaced");
    }
}

} // namespace

ReplacingOutput::ReplacingOutput(const std::string& target) : file_(CreateOrThrow(target)) {
    pendingFile.store(file_.path().c_str());
    WatchSignals(true);
}

ReplacingOutput::~ReplacingOutput() {
    WatchSignals(false);
    pendingFile.store(nullptr);
}

void ReplacingOutput::Commit() {
    file_.Flush();
    file_.Commit();
    WatchSignals(false);
    pendingFile.store(nullptr);
}

} // namespace kpf
