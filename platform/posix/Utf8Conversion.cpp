/*
 * Converts strictly between zero-terminated UTF-16 and counted UTF-8, with one pass that checks
 * and measures and a second that writes. ToUtf8 runs both passes itself through ForEachCodePoint
 * and hands the caller a buffer to own. In the other direction the caller runs them: Utf16Length
 * first, then ToUtf16 into room for that many units. Both of these decode through DecodeUtf8, so
 * they agree on what is valid and how long it is.
 */
#include "platform/posix/Utf8Conversion.h"

#include <cstdint>
#include <new>

namespace platform::posix {

namespace {

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Walks zero-terminated UTF-16 one code point at a time; false at an unpaired surrogate.
template <class Visit> bool ForEachCodePoint(const CmsChar16* text, Visit visit) {
    for (std::size_t i = 0; text[i] != 0; ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(text[i]);
        if (IsHighSurrogate(code)) {
            // At worst this reads the terminator, which is no low surrogate, so a lone high
            // surrogate at the end is refused without overrunning.
            const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (!IsLowSurrogate(low)) return false;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (IsLowSurrogate(code)) {
            return false;
        }
        visit(code);
    }
    return true;
}

std::size_t Utf8Length(std::uint32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Decodes one code point of UTF-8 at text[0..length); returns the bytes it takes, 0 if invalid.
std::size_t DecodeUtf8(const unsigned char* text, std::size_t length, std::uint32_t& code) {
    // Needs at least one byte; both callers loop only while i < length.
    const unsigned char lead = text[0];
    std::size_t size = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        size = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut short never reads past
    // length.
    if (size > length) return 0;
    for (std::size_t k = 1; k < size; ++k) {
        if ((text[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (text[k] & 0x3F);
    }
    // The minimum catches overlong forms: C1 81 would decode to 0x41, below 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return size;
}

} // namespace

std::unique_ptr<char[]> ToUtf8(const CmsChar16* text) noexcept {
    if (text == nullptr) return nullptr;
    std::size_t length = 0;
    if (!ForEachCodePoint(text, [&](std::uint32_t code) { length += Utf8Length(code); }))
        return nullptr;
    std::unique_ptr<char[]> out(new (std::nothrow) char[length + 1]);
    if (!out) return nullptr;
    auto* p = reinterpret_cast<unsigned char*>(out.get());
    // The result can be ignored, since the measuring pass accepted the same text; text must not
    // change in between, or the writes could overrun out.
    ForEachCodePoint(text, [&](std::uint32_t code) {
        switch (Utf8Length(code)) {
        case 1:
            *p++ = static_cast<unsigned char>(code);
            break;
        case 2:
            *p++ = static_cast<unsigned char>(0xC0 | (code >> 6));
            *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
            break;
        // 0x20AC becomes E2 82 AC.
        case 3:
            *p++ = static_cast<unsigned char>(0xE0 | (code >> 12));
            *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
            break;
        default:
            *p++ = static_cast<unsigned char>(0xF0 | (code >> 18));
            *p++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
            break;
        }
    });
    *p = 0;
    return out;
}

std::size_t Utf16Length(const char* text, std::size_t length) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t units = 0;
    // Only length ends the loop: a zero byte counts as one unit, and an empty text gives 0.
    for (std::size_t i = 0; i < length;) {
        std::uint32_t code = 0;
        const std::size_t size = DecodeUtf8(bytes + i, length - i, code);
        if (size == 0) return npos;
        units += code >= 0x10000 ? 2 : 1;
        i += size;
    }
    return units;
}

void ToUtf16(const char* text, std::size_t length, CmsChar16* out) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        std::uint32_t code = 0;
        const std::size_t size = DecodeUtf8(bytes + i, length - i, code);
        // Stops at invalid input, leaving the rest of out unwritten.
        if (size == 0) return;
        i += size;
        if (code >= 0x10000) {
            // 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower ten 0x200 give D83D DE00.
            code -= 0x10000;
            *out++ = static_cast<CmsChar16>(0xD800 + (code >> 10));
            *out++ = static_cast<CmsChar16>(0xDC00 + (code & 0x3FF));
        } else {
            *out++ = static_cast<CmsChar16>(code);
        }
    }
}

} // namespace platform::posix
