#include "base/Diagnostics.h"

#include "base/TextFormat.h"

#include <iostream>
#include <utility>

namespace kpf {
namespace {

std::string runningCommand;
CollectedWarnings* collector = nullptr;

} // namespace

CommandScope::CommandScope(std::string_view name)
    : outer_(std::exchange(runningCommand, std::string(name))) {}

CommandScope::~CommandScope() {
    runningCommand = std::move(outer_);
}

std::ostream& Diagnostic() {
    std::cerr << "kpf: ";
    if (!runningCommand.empty()) std::cerr << runningCommand << ": ";
    return std::cerr;
}

void ReportError(std::string_view message) {
    // Results written so far come first, so that a terminal shows the two streams in order.
    std::cout.flush();
    Diagnostic() << TerminalText(message) << '\n';
}

void Warn(std::string_view subject, std::string_view text) {
    if (collector != nullptr) {
        collector->texts_.emplace_back(text);
        return;
    }
    Diagnostic() << TerminalText(subject) << ": warning: " << TerminalText(text) << '\n';
}

void Note(std::string_view text) {
    Diagnostic() << "note: " << TerminalText(text) << '\n';
}

CollectedWarnings::CollectedWarnings() : outer_(std::exchange(collector, this)) {}

CollectedWarnings::~CollectedWarnings() {
    collector = outer_;
}

} // namespace kpf
