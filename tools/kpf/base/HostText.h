#pragma once

#include "dezirir.h"

#include <string>
#include <string_view>

namespace kpf {

using HostString = std::basic_string<CmsChar16>;

// File names as the library takes them: UTF-16. Bytes that are not UTF-8 become U+FFFD.
HostString ToHost(std::string_view utf8);
// A zero-terminated UTF-16 string from the library as UTF-8; a lone surrogate becomes U+FFFD.
std::string FromHost(const CmsChar16* text);

} // namespace kpf
