#pragma once

// Files named where a profile is expected: .kpf profiles, and what else users give there (an
// ICC profile, a picture), told apart by their first bytes so that the message says what the
// file is and what takes it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kpf {

// What a file that is no .kpf profile is ("an ICC profile", "a PNG picture") and what to use
// instead; none for anything else, damaged profiles included.
struct ForeignFile {
    std::string what;
    std::string use;
};
std::optional<ForeignFile> ForeignFileOf(std::span<const std::uint8_t> head);

// The picture format whose file starts with `head` ("PNG"), or empty; empty always in a kpf
// built without pictures.
std::string_view PictureFormatOf(std::span<const std::uint8_t> head);

// Throws "PATH: WHAT, not a .kpf profile (USE)" for an ICC profile or a picture; returns for
// anything else, which the library then judges.
void RefuseForeignProfile(const std::string& path);

// The paper's colour a printer profile file states, XYZ as measured under D50 with the
// illuminant's Y 1: a .kpf's lightest ink slot (ink 7, the paper), a CMYK ICC profile's media
// white, or that of the .kpf it carries. None when the file states none.
std::optional<std::array<double, 3>> PrinterPaper(std::span<const std::uint8_t> file);

} // namespace kpf
