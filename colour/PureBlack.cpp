#include "colour/PureBlack.h"

#include <atomic>

namespace {

// Atomic so that a conversion on one thread never races with another thread's conversions;
// no ordering with other memory is needed.
std::atomic<std::int32_t> pureBlack{0};

} // namespace

void SetPureBlack(std::int32_t value) {
    pureBlack.store(value, std::memory_order_relaxed);
}

std::int32_t PureBlack() {
    return pureBlack.load(std::memory_order_relaxed);
}
