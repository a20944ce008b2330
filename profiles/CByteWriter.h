#pragma once

#include "profiles/ProfileEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Writes little-endian words and raw bytes one after the other into a buffer the caller owns,
// for a file assembled in memory and written in one piece. What would run past the end of the
// buffer is dropped and marks the writer as overrun, so a layout that disagrees with its buffer
// is found by the caller rather than written over the stack.
class CByteWriter {
public:
    explicit CByteWriter(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

    void Word(std::uint32_t word) {
        if (std::uint8_t* at = Take(4)) StoreWord(at, word);
    }
    void Raw(const void* bytes, std::size_t size) {
        if (std::uint8_t* at = Take(size)) std::memcpy(at, bytes, size);
    }

    // Bytes written so far.
    std::size_t Position() const { return position_; }
    // True when every byte asked for was written and the buffer is full.
    bool Complete() const { return !overrun_ && position_ == buffer_.size(); }

private:
    std::uint8_t* Take(std::size_t size) {
        if (overrun_ || size > buffer_.size() - position_) {
            overrun_ = true;
            return nullptr;
        }
        std::uint8_t* at = buffer_.data() + position_;
        position_ += size;
        return at;
    }

    std::span<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};
