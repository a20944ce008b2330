#pragma once

// The tool's own reading of a profile file, for showing it: every step bounds-checked, nothing
// assumed about the bytes. It follows the readers' rules for what each tag means and notes what
// would make a reader refuse the file, but it never stops early: a damaged file is shown as far
// as it can be.

#include "format/ProfileFormat.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kpf {

// One decoded piece of a tag: shown as "label  text" and in JSON as "key": json. An empty text
// keeps the field out of the text form, a null json out of the JSON form.
struct Field {
    std::string key;
    std::string text;
    nlohmann::ordered_json json;
    std::string label; // the text form's label when it differs from key
};

struct DirectoryEntry {
    std::uint32_t tag = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

struct TagReport {
    std::size_t index = 0; // position in the directory
    DirectoryEntry entry;
    std::string name; // empty when the kind's reader skips the tag
    std::vector<Field> fields;
    std::vector<std::string> notes;
    std::vector<std::string> problems; // what makes a reader refuse the entry
    // An entry with the tag, offset and size of an earlier one reads the same data the same
    // way: it is decoded once, and the repeat only names that entry.
    std::optional<std::size_t> sameAs;
};

struct ProfileReport {
    std::uintmax_t fileSize = 0;
    bool headerComplete = false;
    std::string magic; // escaped for display
    bool magicValid = false;
    std::uint32_t directoryOffset = 0;
    std::uint32_t version = 0;
    std::uint32_t tagCount = 0;
    std::optional<ProfileKind> kind;
    std::vector<DirectoryEntry> directory; // the entries that lie within the file
    std::vector<TagReport> tags;           // one per directory entry, when the kind is known
    std::vector<std::string> problems;     // problems of the file as a whole
};

// A file larger than a profile can be has only its header decoded: the readers take none of it,
// and its directory could be millions of entries.
ProfileReport DecodeProfile(std::span<const std::uint8_t> file);

// The report of the profile file at `path`; empty when the file cannot be read or is larger
// than any profile. For a command that looks inside before the library has its say.
std::optional<ProfileReport> PeekProfile(const std::string& path);

} // namespace kpf
