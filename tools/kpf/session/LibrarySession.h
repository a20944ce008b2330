#pragma once

#include "session/ProfileKind.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kpf {

// The library's engine for the lifetime of one command: started on construction, shut down
// (with every transform) on destruction.
class LibrarySession {
public:
    LibrarySession();
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // CmsLoadProfile for a UTF-8 path; the status it returns.
    std::int32_t Load(ProfileKind kind, const std::string& path);
    // Loads a user's file (noted as an input of the run) or throws a ToolError naming it and
    // the status.
    void LoadOrThrow(ProfileKind kind, const std::string& path);
    // CmsLoadProfile of a profile's bytes, through a memory file; the status it returns.
    std::int32_t LoadBytes(ProfileKind kind, std::span<const std::uint8_t> bytes);
    // Loads the bytes or throws a ToolError naming them as `shownPath` with the status.
    void LoadBytesOrThrow(ProfileKind kind, std::span<const std::uint8_t> bytes,
                          const std::string& shownPath);
};

// "PATH: the library refuses it as a KIND profile: status 268 CMS_E_BAD_TAG (what that means)".
std::string LoadRefusal(ProfileKind kind, const std::string& path, std::int32_t status);

// Saves the display description the running engine holds as the profile `target`, which a
// failure at any step leaves as it was: the library writes the new file beside the target,
// verify(path) checks that file and throws when it is not what was meant, and only then does the
// file take the target's place. Throws a ToolError ("TARGET: why") when a step fails.
void SaveVerifiedDisplayProfile(const std::string& target,
                                const std::function<void(const std::string& written)>& verify);

} // namespace kpf
