#pragma once

#include <string>
#include <utility>

namespace kpf {

// The memory a picture's conversion may hold: the readers, the writers and the conversion
// count what they will allocate for a picture before they allocate it, so that a picture
// whose layout needs more is refused before any work, whatever its header declares.
class MemoryBudget {
public:
    // `hint` ends the refusal's message (how to raise the limit).
    MemoryBudget(double limitBytes, std::string hint)
        : limit_(limitBytes), hint_(std::move(hint)) {}
    // Counts `bytes` more; when the total would pass the limit, throws a ToolError naming
    // `subject` (a file) and what needs the memory.
    void Claim(double bytes, const std::string& subject, const std::string& what);
    // Throws the refusal Claim throws, for `what` that has been found to need more than is left.
    [[noreturn]] void Refuse(const std::string& subject, const std::string& what) const;
    // Counts `bytes` more only if they fit.
    bool TryClaim(double bytes);
    double remaining() const { return limit_ - claimed_; }

private:
    double limit_;
    double claimed_ = 0;
    std::string hint_;
};

} // namespace kpf
