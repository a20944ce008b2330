#pragma once

#include <stdexcept>
#include <string>

namespace kpf {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A failure reported to the user, worded without the command that met it: main's dispatcher
// prints "kpf: COMMAND: <message>" and exits with the code.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, int exitCode = kExitFailure)
        : std::runtime_error(message), reason_(message), exitCode_(exitCode) {}
    // "SUBJECT: REASON", the reason kept apart for reports that show it beside the subject.
    ToolError(const std::string& subject, const std::string& reason)
        : std::runtime_error(subject + ": " + reason), reason_(reason), exitCode_(kExitFailure) {}
    int exitCode() const { return exitCode_; }
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
    int exitCode_;
};

} // namespace kpf
