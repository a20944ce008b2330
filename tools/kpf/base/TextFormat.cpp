/*
 * Turns numbers, bytes and lists of choices into text for output and messages. The functions keep
 * no state, and snprintf cuts what does not fit a fixed buffer rather than running over it.
 */
#include "base/TextFormat.h"

#include <cstdio>

namespace kpf {

std::string Fixed(double v, int decimals) {
    if (v == 0.0) v = 0.0; // drops the sign of a negative zero
    // The largest double has 309 digits before the point; with a sign, the point and 17 decimals
    // that makes 328 characters.
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string out = text;
    // A value that rounds to zero prints without its minus sign too.
    if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

// The digit count is a minimum: 0x12345 with 4 digits still prints as 0x12345.
std::string Hex(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(v));
    return text;
}

std::string HexBytes(std::span<const std::uint8_t> bytes, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        if (i != 0) out += separator;
        out += pair;
    }
    return out;
}

std::string EscapeBytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        // Escaping the backslash too keeps a literal \x0A in the text apart from an escaped byte
        // 0x0A.
        if (b == '\\' || b == '"') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(b));
            out += escape;
        }
    }
    return out;
}

// Red is the lowest byte, so the word 0x0000FF gives #FF0000. Seven characters and the terminator
// fill the buffer exactly.
std::string PackedRgb(std::uint32_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(word & 0xFF),
                  static_cast<unsigned>((word >> 8) & 0xFF),
                  static_cast<unsigned>((word >> 16) & 0xFF));
    return text;
}

std::string Alternatives(std::span<const std::string> choices) {
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i];
    }
    return text;
}

} // namespace kpf
