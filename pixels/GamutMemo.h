#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Whether each 8-bit RGB triple is out of the printer's gamut, learnt on first sight: the gamut
// check is a function of the source colour alone, so a picture pays its round trip once per
// distinct colour. Two bits per triple (known, clipped) in one word, set together by a single
// atomic OR, so threads share the memo without locks: a reader that sees the known bit sees
// the clipped bit written with it. 4 MiB for all 2^24 triples.
class GamutMemo {
public:
    // Null when the memory is not there.
    static std::unique_ptr<GamutMemo> Create();

    static std::uint32_t Triple(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
    }
    // 1 clipped, 0 in gamut, -1 not yet known.
    int Look(std::uint32_t triple) const {
        const std::uint64_t word = words_[triple >> 5].load(std::memory_order_relaxed);
        const unsigned bits = static_cast<unsigned>(word >> (2 * (triple & 31))) & 3u;
        return (bits & 1u) != 0 ? static_cast<int>(bits >> 1) : -1;
    }
    void Record(std::uint32_t triple, bool clipped) {
        const std::uint64_t bits = clipped ? 3u : 1u;
        words_[triple >> 5].fetch_or(bits << (2 * (triple & 31)), std::memory_order_relaxed);
    }

private:
    static constexpr std::size_t kWords = (std::size_t{1} << 24) / 32;
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
};
