#pragma once

#include "ProfileFormat.h"

#include <cstdint>
#include <vector>

namespace kpf {

// Assembles a profile container: the header, the directory right after it at offset 20, then
// each tag's data in the order the tags were added.
class ProfileBuilder {
public:
    explicit ProfileBuilder(ProfileKind kind) : kind_(kind) {}

    void AddTag(std::uint32_t tag, std::vector<std::uint8_t> data);
    // A tag without data whose value sits in the entry's offset field (the user value).
    void AddValueInEntry(std::uint32_t tag, std::uint32_t value);
    std::vector<std::uint8_t> Build() const;

private:
    struct Tag {
        std::uint32_t number;
        std::vector<std::uint8_t> data;
        bool valueInEntry;
        std::uint32_t value;
    };
    ProfileKind kind_;
    std::vector<Tag> tags_;
};

} // namespace kpf
