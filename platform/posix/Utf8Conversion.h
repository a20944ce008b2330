#pragma once

#include "dezirir.h"

#include <cstddef>
#include <memory>

namespace platform::posix {

// The file names of POSIX systems are bytes, read here as UTF-8; the library's are UTF-16.
// Both conversions are strict, so that a name always converts back to the bytes it came from,
// and allocate without raising: null means the text cannot be converted (or no memory).

// text: zero-terminated UTF-16. Null when it holds an unpaired surrogate.
std::unique_ptr<char[]> ToUtf8(const CmsChar16* text) noexcept;

// The length of the UTF-16 form of length bytes of UTF-8, or npos when they are not UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);
std::size_t Utf16Length(const char* text, std::size_t length) noexcept;
// Writes the UTF-16 form of length bytes that Utf16Length accepted; no terminator.
void ToUtf16(const char* text, std::size_t length, CmsChar16* out) noexcept;

} // namespace platform::posix
