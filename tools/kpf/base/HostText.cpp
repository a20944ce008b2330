/*
 * Converts between UTF-8 and the library's UTF-16 one code point at a time, through two append
 * helpers that choose the encoded length from the value. Neither direction fails: malformed input
 * turns into U+FFFD and decoding goes on behind it.
 */
#include "base/HostText.h"

#include <cstdint>

namespace kpf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(HostString& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<CmsChar16>(c));
        return;
    }
    // The 20 bits left after the subtraction are split over a surrogate pair: U+1F600 leaves
    // 0xF600, which gives 0xD83D and 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<CmsChar16>(0xD800 + (c >> 10)));
    out.push_back(static_cast<CmsChar16>(0xDC00 + (c & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t c) {
    auto put = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

} // namespace

HostString ToHost(std::string_view utf8) {
    HostString out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            minimum = 0x10000;
        }
        // A stray continuation byte or a lead from 0xF8 up leaves length 0. A sequence cut off by
        // the end of the text is invalid here, before a byte past the end is read.
        bool valid = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (next & 0x3F);
        }
        // The minimum rejects overlong forms: 0xC0 0x80 decodes to 0, which is below 0x80.
        if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) valid = false;
        if (!valid) {
            AppendUtf16(out, kReplacement);
            // Only one byte is skipped, so that a valid character right after a broken lead is
            // still decoded.
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += length;
    }
    return out;
}

std::string FromHost(const CmsChar16* text) {
    std::string out;
    if (text == nullptr) return out;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        const char32_t unit = static_cast<char32_t>(text[i]);
        // Reading text[i + 1] stays within the string: unit is not zero, so the terminator comes
        // at i + 1 at the earliest.
        if (unit >= 0xD800 && unit < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            const char32_t low = static_cast<char32_t>(text[i + 1]);
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

} // namespace kpf
