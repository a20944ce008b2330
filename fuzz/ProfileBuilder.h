#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// Builds a profile file: the header, a directory right after it, and each tag's data after the
// directory in the order the tags were added.
class ProfileBuilder {
public:
    explicit ProfileBuilder(std::uint32_t version) : version_(version) {}

    ProfileBuilder& Tag(std::uint32_t tag, std::vector<std::uint8_t> data);
    // A tag without data whose value stands in the entry's offset field.
    ProfileBuilder& ValueTag(std::uint32_t tag, std::uint32_t value);
    std::vector<std::uint8_t> Bytes() const;

    // Little-endian words, and words followed by raw bytes, as tag data.
    static std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words);
    static std::vector<std::uint8_t> Filled(std::initializer_list<std::uint32_t> words,
                                            std::size_t extra, std::uint8_t first,
                                            std::uint8_t step);

private:
    struct Item {
        std::uint32_t tag;
        std::uint32_t value;
        bool inEntry;
        std::vector<std::uint8_t> data;
    };
    std::uint32_t version_;
    std::vector<Item> items_;
};
