#include "picture/ReplacingOutput.h"

#include "base/ToolError.h"

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <utility>

namespace kpf {
namespace {

// The new files a signal handler removes, one slot for each picture written at the same time
// (as many as kpf image has threads), and only C strings for the handler's sake (unlink is
// async-signal-safe).
constexpr std::size_t kPendingSlots = 1024;
std::atomic<const char*> pendingFiles[kPendingSlots];
std::atomic<int> watching{0};

extern "C" void RemovePendingAndDie(int signal) {
    for (std::atomic<const char*>& slot : pendingFiles)
        if (const char* path = slot.load()) unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The handlers are in place while at least one new file is.
void WatchSignals(bool on) {
    if (on ? watching.fetch_add(1) != 0 : watching.fetch_sub(1) != 1) return;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, on ? RemovePendingAndDie : SIG_DFL);
}

std::atomic<const char*>* TakeSlot(const char* path) {
    for (std::atomic<const char*>& slot : pendingFiles) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return &slot;
    }
    return nullptr; // more at once than kpf ever writes: this one is left on a signal
}

ReplacementFile CreateOrThrow(const std::string& target) {
    try {
        return ReplacementFile::Create(target);
    } catch (const ToolError& e) {
        throw ToolError(std::string(e.what()) + "; not replaced");
    }
}

} // namespace

ReplacingOutput::ReplacingOutput(const std::string& target)
    : file_(CreateOrThrow(target)), slot_(TakeSlot(file_.path().c_str())) {
    WatchSignals(true);
}

ReplacingOutput::~ReplacingOutput() {
    Unwatch();
}

void ReplacingOutput::Unwatch() {
    if (!watched_) return;
    watched_ = false;
    if (slot_ != nullptr) slot_->store(nullptr);
    WatchSignals(false);
}

void ReplacingOutput::Commit() {
    file_.Flush();
    file_.Commit();
    Unwatch();
}

} // namespace kpf
