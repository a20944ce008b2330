/*
 * Keeps a running total of the bytes claimed for a conversion and turns a claim that would pass
 * the limit into an error. Nothing here gives bytes back, so the total only grows.
 */
#include "picture/MemoryBudget.h"

#include "base/ToolError.h"

#include <cmath>

namespace kpf {

namespace {

std::string Megabytes(double bytes) {
    // Rounded up, so a total one byte over a limit of 100 MB reads as 101.
    return std::to_string(std::llround(std::ceil(bytes / 1048576.0)));
}

} // namespace

void MemoryBudget::Claim(double bytes, const std::string& subject, const std::string& what) {
    if (TryClaim(bytes)) return;
    throw ToolError(subject, what + ": the conversion needs " + Megabytes(claimed_ + bytes) +
                                 " MB, more than the memory limit of " + Megabytes(limit_) + " MB" +
                                 hint_);
}

void MemoryBudget::Refuse(const std::string& subject, const std::string& what) const {
    throw ToolError(subject, what + ": the conversion needs more than the memory limit of " +
                                 Megabytes(limit_) + " MB" + hint_);
}

bool MemoryBudget::TryClaim(double bytes) {
    // Written as a negation so that a NaN is refused too; a refused claim leaves the total as it
    // was.
    if (!(claimed_ + bytes <= limit_)) return false;
    claimed_ += bytes;
    return true;
}

} // namespace kpf
