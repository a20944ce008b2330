/*
 * Collects tags in memory and serialises them into a profile container in one pass over the
 * directory and one over the data.
 */
#include "ProfileBuilder.h"

namespace kpf {

void ProfileBuilder::AddTag(std::uint32_t tag, std::vector<std::uint8_t> data) {
    tags_.push_back({tag, std::move(data), false, 0});
}

void ProfileBuilder::AddValueInEntry(std::uint32_t tag, std::uint32_t value) {
    tags_.push_back({tag, {}, true, value});
}

std::vector<std::uint8_t> ProfileBuilder::Build() const {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    AppendWord(out, static_cast<std::uint32_t>(kHeaderSize));
    AppendWord(out, VersionOf(kind_));
    AppendWord(out, static_cast<std::uint32_t>(tags_.size()));
    // Data begins right behind the directory: with two tags at 20 + 2 * 12 = 44, so if the first
    // holds 100 bytes, the second starts at 144. A value kept in its entry has no data and moves
    // nothing.
    std::size_t offset = kHeaderSize + kEntrySize * tags_.size();
    for (const Tag& t : tags_) {
        AppendWord(out, t.number);
        AppendWord(out, t.valueInEntry ? 0u : static_cast<std::uint32_t>(t.data.size()));
        AppendWord(out, t.valueInEntry ? t.value : static_cast<std::uint32_t>(offset));
        offset += t.data.size();
    }
    for (const Tag& t : tags_)
        out.insert(out.end(), t.data.begin(), t.data.end());
    return out;
}

} // namespace kpf
