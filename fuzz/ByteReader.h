#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Reads a fuzzer's input as a stream of choices. Once the bytes run out every read gives 0, so
// any input, however short, is a complete program.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool Empty() const { return position_ >= bytes_.size(); }
    std::uint8_t Byte();
    std::uint32_t Word();
    std::int32_t Int() { return static_cast<std::int32_t>(Word()); }
    // 0 to count - 1; count must not be 0.
    std::size_t Pick(std::size_t count) { return Byte() % count; }
    // Mostly raw bit patterns (every NaN and infinity among them); sometimes a value chosen
    // from the ones conversions treat specially.
    double Double();
    // Up to count bytes, fewer at the end of the input.
    std::span<const std::uint8_t> Take(std::size_t count);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};
