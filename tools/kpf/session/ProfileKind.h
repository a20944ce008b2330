#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kpf {

// The header's version word names the kind of profile.
enum class ProfileKind { Display, Printer, Link };

// CMS_KIND_DISPLAY, CMS_KIND_PRINTER or CMS_KIND_LINK.
std::int32_t LibraryKindOf(ProfileKind kind);
// "display", "printer" or "link", as the command line spells them.
std::string_view KindName(ProfileKind kind);
std::optional<ProfileKind> KindFromName(std::string_view name);

} // namespace kpf
