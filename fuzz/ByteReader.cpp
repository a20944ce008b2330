/*
 * Turns a span of bytes into numbers and smaller spans while one shared position moves forward.
 * Words and doubles are built from single bytes, so an input that ends inside one fills the
 * remaining bytes with zeros.
 */
#include "fuzz/ByteReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

std::uint8_t ByteReader::Byte() {
    return Empty() ? 0 : bytes_[position_++];
}

std::uint32_t ByteReader::Word() {
    std::uint32_t word = 0;
    // The lowest byte comes first whatever the host's own order: 01 02 00 00 gives 0x201, which is
    // 513.
    for (int i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return word;
}

double ByteReader::Double() {
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();
    static constexpr std::array<double, 16> kSpecial = {
        0.0,       1.0,       0.5,        -0.0,
        -1.0,      2.0,       1e-10,      0.00009,
        0.0001,    1e300,     -1e300,     1.0 / 15,
        16.0 / 15, kInfinity, -kInfinity, std::numeric_limits<double>::quiet_NaN()};
    const std::uint8_t selector = Byte();
    // The 96 selectors cover the 16 values six times each; an exhausted input selects 0 and so
    // gives 0.0.
    if (selector < 96) return kSpecial[selector % kSpecial.size()];
    if (selector < 160) return static_cast<double>(Byte()) / 255.0;
    std::uint64_t bits = Word();
    bits |= static_cast<std::uint64_t>(Word()) << 32;
    return std::bit_cast<double>(bits);
}

std::span<const std::uint8_t> ByteReader::Take(std::size_t count) {
    const std::size_t available = Empty() ? 0 : bytes_.size() - position_;
    const std::span<const std::uint8_t> part =
        bytes_.subspan(position_, std::min(count, available));
    position_ += part.size();
    return part;
}
