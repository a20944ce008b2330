/*
 * Maps a profile kind to the library's constant and to its command-line word, and maps that word
 * back to the kind.
 */
#include "session/ProfileKind.h"

#include "dezirir.h"

namespace kpf {

std::int32_t LibraryKindOf(ProfileKind kind) {
    switch (kind) {
    case ProfileKind::Display:
        return CMS_KIND_DISPLAY;
    case ProfileKind::Printer:
        return CMS_KIND_PRINTER;
    case ProfileKind::Link:
        break;
    }
    // Link leaves the switch to return here, as would a value outside the enumerators.
    return CMS_KIND_LINK;
}

std::string_view KindName(ProfileKind kind) {
    switch (kind) {
    case ProfileKind::Display:
        return "display";
    case ProfileKind::Printer:
        return "printer";
    case ProfileKind::Link:
        break;
    }
    return "link";
}

// The match is exact, so "Display" or an empty name gives nullopt.
std::optional<ProfileKind> KindFromName(std::string_view name) {
    if (name == "display") return ProfileKind::Display;
    if (name == "printer") return ProfileKind::Printer;
    if (name == "link") return ProfileKind::Link;
    return std::nullopt;
}

} // namespace kpf
