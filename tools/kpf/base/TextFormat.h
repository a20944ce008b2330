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
// Text bound for a terminal that may hold bytes from a file: control characters (but line breaks
// and tabs), DEL and bytes that are no UTF-8 become \xNN, C1 controls \u00NN, so that no escape
// sequence a file carries can move the cursor, clear the screen or set the title. Well-formed
// UTF-8 is kept.
std::string TerminalText(std::string_view text);
// "#RRGGBB" of a packed RGB word (red in bits 0-7).
std::string PackedRgb(std::uint32_t word);
// Choices as a sentence takes them: "a", "a or b", "a, b or c".
std::string Alternatives(std::span<const std::string> choices);

} // namespace kpf
