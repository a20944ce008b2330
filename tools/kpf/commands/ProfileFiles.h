#pragma once

// Files named where a profile is expected: .kpf profiles, and what else users give there (an
// ICC profile, a picture), told apart by their first bytes so that the message says what the
// file is and what takes it.

#include "session/LibrarySession.h"
#include "session/ProfileKind.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// For commands that take ICC profiles where profiles go: the kind of profile in the file, from
// a .kpf header or from an ICC profile's colour space (RGB display, CMYK printer); none when
// neither says. Pictures and other ICC profiles are refused with what they are.
std::optional<ProfileKind> ProfileOrIccKind(const std::string& path);

// The bytes of a .kpf profile file, for an export to carry; empty for an ICC profile or a file
// too large to be a profile.
std::vector<std::uint8_t> KpfProfileBytes(const std::string& path);

// Loads the printer profile a CMYK ICC profile carries (kKpfProfileTag), as it is; false when
// it carries none. `name` names the ICC profile in messages.
bool LoadCarriedPrinter(LibrarySession& session, std::span<const std::uint8_t> icc,
                        const std::string& name);

// The paper's colour a printer profile file states, XYZ as measured under D50 with the
// illuminant's Y 1: a .kpf's lightest ink slot (ink 7, the paper), a CMYK ICC profile's media
// white, or that of the .kpf it carries. None when the file states none.
std::optional<std::array<double, 3>> PrinterPaper(std::span<const std::uint8_t> file);
std::optional<std::array<double, 3>> PrinterPaperOfFile(const std::string& path);

// Loads a CMYK ICC profile as a printer: the .kpf it carries when it carries one, else fitted to
// samples of it as "kpf icc import" fits it, with the import's figures as notes.
void LoadIccPrinter(LibrarySession& session, std::span<const std::uint8_t> icc,
                    const std::string& name);

// Loads the file as `kind`: a .kpf through the library, an ICC profile imported in memory as
// "kpf icc import" imports it (an RGB display, or a CMYK printer fitted to samples of it), with
// the import's warnings and what it costs given as notes.
void LoadProfileOrIcc(LibrarySession& session, ProfileKind kind, const std::string& path);

} // namespace kpf
