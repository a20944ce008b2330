#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kpf {

// v with a fixed number of decimals; a negative zero prints as zero.
std::string Fixed(double v, int decimals);
// "0x" and at least `digits` upper-case hexadecimal digits.
std::string Hex(std::uint32_t v, int digits = 4);
// Bytes as upper-case hexadecimal pairs, separated by `separator`.
std::string HexBytes(std::span<const std::uint8_t> bytes, std::string_view separator = " ");
// Text bytes for a terminal: printable ASCII as is, \\ and \" escaped, everything else \xNN.
std::string EscapeBytes(std::span<const std::uint8_t> bytes);
// "#RRGGBB" of a packed RGB word (red in bits 0-7).
std::string PackedRgb(std::uint32_t word);
// Choices as a sentence takes them: "a", "a or b", "a, b or c".
std::string Alternatives(std::span<const std::string> choices);

} // namespace kpf
