/*
 * Makes the memo with its whole table allocated up front.
 */
#include "GamutMemo.h"

#include <new>

std::unique_ptr<GamutMemo> GamutMemo::Create() {
    std::unique_ptr<GamutMemo> memo(new (std::nothrow) GamutMemo);
    if (!memo) return nullptr;
    // The trailing () zeroes the words, so every triple starts unknown.
    memo->words_.reset(new (std::nothrow) std::atomic<std::uint64_t>[kWords]());
    if (!memo->words_) return nullptr;
    return memo;
}
