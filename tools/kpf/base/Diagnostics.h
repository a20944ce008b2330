#pragma once

// What kpf says on standard error besides its results, worded in one place: "kpf: COMMAND: "
// and the message. Only main's dispatcher names the command; every other layer reports without
// knowing which command it serves, and raises a ToolError (base/ToolError.h) for a failure.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kpf {

// Names the running command ("info", "icc import") for as long as it lives.
class CommandScope {
public:
    explicit CommandScope(std::string_view name);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    std::string outer_;
};

// Standard error with "kpf: COMMAND: " written (or "kpf: " outside any command), for a line
// that goes on after it.
std::ostream& Diagnostic();

// A failure reported on its own line: by main's dispatcher for the ToolError that ends a
// command, and by a command that goes on after it (one refused file among several).
void ReportError(std::string_view message);
// "SUBJECT: warning: TEXT": done, but not quite as asked.
void Warn(std::string_view subject, std::string_view text);
// "note: TEXT": what the user may not expect.
void Note(std::string_view text);

// Run before every line of diagnostics while set (null to unset): a progress display on the
// terminal clears itself there, so that the line stands on a line of its own.
void SetBeforeDiagnosticLine(std::function<void()> clear);
// Whether notes are given (not with --quiet); warnings and errors always are.
void SetNotesShown(bool shown);

// Keeps the texts of the warnings given while it lives instead of printing them.
class CollectedWarnings {
public:
    CollectedWarnings();
    ~CollectedWarnings();
    CollectedWarnings(const CollectedWarnings&) = delete;
    CollectedWarnings& operator=(const CollectedWarnings&) = delete;
    const std::vector<std::string>& texts() const { return texts_; }

private:
    friend void Warn(std::string_view, std::string_view);
    CollectedWarnings* outer_;
    std::vector<std::string> texts_;
};

} // namespace kpf
