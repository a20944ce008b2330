/*
 * Puts together standard-error lines from a fixed prefix, the running command and the message,
 * using state shared by the whole file. Command scopes and warning collectors nest: each saves the
 * value it displaces and restores it when destroyed, so they must end in reverse order of
 * creation. Errors, notes and printed warnings run the clearing hook before their prefix; a direct
 * call to Diagnostic does not.
 */
#include "base/Diagnostics.h"

#include "base/TextFormat.h"

#include <iostream>
#include <utility>

namespace kpf {
namespace {

std::string runningCommand;
CollectedWarnings* collector = nullptr;
std::function<void()> beforeLine;
bool notesShown = true;

// A line of diagnostics starts here.
std::ostream& DiagnosticLine() {
    if (beforeLine) beforeLine();
    return Diagnostic();
}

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
    DiagnosticLine() << TerminalText(message) << '\n';
}

void Warn(std::string_view subject, std::string_view text) {
    // Only the innermost collector gets the text; the subject is dropped and the hook does not
    // run.
    if (collector != nullptr) {
        collector->texts_.emplace_back(text);
        return;
    }
    DiagnosticLine() << TerminalText(subject) << ": warning: " << TerminalText(text) << '\n';
}

void Note(std::string_view text) {
    if (notesShown) DiagnosticLine() << "note: " << TerminalText(text) << '\n';
}

void SetBeforeDiagnosticLine(std::function<void()> clear) {
    beforeLine = std::move(clear);
}

void SetNotesShown(bool shown) {
    notesShown = shown;
}

CollectedWarnings::CollectedWarnings() : outer_(std::exchange(collector, this)) {}

CollectedWarnings::~CollectedWarnings() {
    collector = outer_;
}

} // namespace kpf
