#pragma once

#include <stdexcept>
#include <string>

namespace kpf {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A failure reported to the user: main prints "kpf: <message>" and exits with the code.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, int exitCode = kExitFailure)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

} // namespace kpf
