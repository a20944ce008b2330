/*
 * Turns numbers, raw bytes and text of unknown content into strings for messages and result lines.
 * Each function builds its string from its arguments alone and shares no state, so the calls need
 * no order. Numbers and escapes are formatted by snprintf into small local arrays, which cuts text
 * that is too long rather than running past the end. TerminalText walks its input by whole UTF-8
 * sequences, as measured by Utf8Length, and falls back to single bytes where none begins.
 */
#include "base/TextFormat.h"

#include <cstdio>

namespace kpf {

std::string Fixed(double v, int decimals) {
    if (v == 0.0) v = 0.0; // drops the sign of a negative zero
    // The largest finite double has 309 digits before the point, so this leaves room for 200
    // decimals beside sign, point and terminator.
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    // -0.004 with 2 decimals is "-0.00" here, which the next step cuts to "0.00"; "-0.01" keeps
    // its sign.
    std::string out = text;
    // A value that rounds to zero prints without its minus sign too.
    if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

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

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    // C0 and C1 could only encode ASCII the long way, and F5 upwards lies past U+10FFFF, so
    // neither starts a sequence; nor does a continuation byte, 80 to BF.
    const std::size_t length = b < 0x80                ? 1
                               : b >= 0xC2 && b < 0xE0 ? 2
                               : b >= 0xE0 && b < 0xF0 ? 3
                               : b >= 0xF0 && b < 0xF5 ? 4
                                                       : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    return length;
}

} // namespace

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        char escape[8];
        if (length == 1 && (b >= 0x20 || b == '\n' || b == '\t') && b != 0x7F) {
            out += static_cast<char>(b);
        } else if (length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // C1 controls, U+0080 to U+009F
            std::snprintf(escape, sizeof escape, "\\u%04X",
                          static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])));
            out += escape;
        } else if (length > 1) {
            out.append(text.substr(i, length));
        } else {
            // Only this one byte is consumed, so a sequence that starts right after a stray byte
            // is still recognised.
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(b));
            out += escape;
            i += 1;
            continue;
        }
        i += length;
    }
    return out;
}

std::string PackedRgb(std::uint32_t word) {
    char text[8];
    // The lowest byte is printed first: 0x00112233 gives "#332211". Bits 24 to 31 are ignored.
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
