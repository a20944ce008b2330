/*
 * Assembles a profile file in memory from queued tags. Tag and ValueTag only queue items and
 * return the builder for chaining; Bytes then works out sizes and offsets, and can be called again
 * because it changes nothing. Words and Filled make byte vectors that can be handed to Tag.
 */
#include "fuzz/ProfileBuilder.h"

#include <utility>

namespace {

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

} // namespace

ProfileBuilder& ProfileBuilder::Tag(std::uint32_t tag, std::vector<std::uint8_t> data) {
    items_.push_back({tag, 0, false, std::move(data)});
    return *this;
}

ProfileBuilder& ProfileBuilder::ValueTag(std::uint32_t tag, std::uint32_t value) {
    items_.push_back({tag, value, true, {}});
    return *this;
}

std::vector<std::uint8_t> ProfileBuilder::Bytes() const {
    static constexpr char kMagic[] = "HOBCMS00";
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    PutWord(out, 20);
    PutWord(out, version_);
    PutWord(out, static_cast<std::uint32_t>(items_.size()));
    // Data starts after the 20-byte header and 12 bytes per entry: with two tags, at 20 + 24 = 44.
    auto offset = static_cast<std::uint32_t>(20 + 12 * items_.size());
    for (const Item& item : items_) {
        PutWord(out, item.tag);
        PutWord(out, static_cast<std::uint32_t>(item.data.size()));
        PutWord(out, item.inEntry ? item.value : offset);
        // A ValueTag item has no data, so it leaves the next tag's offset as it was.
        offset += static_cast<std::uint32_t>(item.data.size());
    }
    for (const Item& item : items_)
        out.insert(out.end(), item.data.begin(), item.data.end());
    return out;
}

std::vector<std::uint8_t> ProfileBuilder::Words(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t word : words)
        PutWord(out, word);
    return out;
}

std::vector<std::uint8_t> ProfileBuilder::Filled(std::initializer_list<std::uint32_t> words,
                                                 std::size_t extra, std::uint8_t first,
                                                 std::uint8_t step) {
    std::vector<std::uint8_t> out = Words(words);
    std::uint8_t value = first;
    // The fill wraps at 256: first 250 with step 10 gives 250, 4, 14.
    for (std::size_t i = 0; i < extra; ++i, value = static_cast<std::uint8_t>(value + step))
        out.push_back(value);
    return out;
}
