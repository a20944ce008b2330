/*
 * Builds profile files in memory, well formed or deliberately inconsistent. ByteWriter and the
 * free functions make the data of single tags; ProfileBuilder collects these as pending entries,
 * and Build lays out header, directory and data. Sizes, offsets and the tag count are worked out
 * from the entries unless the caller has set them, and a value set by the caller is written as
 * given without moving any bytes. Nothing is laid out before Build, so the setters can be called
 * in any order, while the order of the tags is kept in the file.
 */
#include "ProfileBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace profile_format {

namespace {

// Throws instead of wrapping: 16.0 in 4.28 would need 2^32, one more than a word holds. To store
// such a word on purpose, pass it to ByteWriter::Word.
std::uint32_t Fixed(double value, int fractionBits) {
    const std::optional<std::uint32_t> word = ToFixed(value, fractionBits);
    if (!word) throw std::out_of_range("fixed-point value out of range; write the word itself");
    return *word;
}

// The flag alone picks the fixed-point format, 4.28 for XYZ or 8.24 for xyY, so it has to agree
// with the encoding word.
Bytes ColourValue(std::uint32_t encoding, const Triple& t, bool xyz) {
    ByteWriter w;
    w.Word(encoding);
    xyz ? w.Xyz(t.a, t.b, t.c) : w.XyY(t.a, t.b, t.c);
    return w;
}

} // namespace

std::uint32_t Fixed428(double value) {
    return Fixed(value, kFractionBits428);
}
std::uint32_t Fixed824(double value) {
    return Fixed(value, kFractionBits824);
}
std::uint32_t Fixed1616(double value) {
    return Fixed(value, kFractionBits1616);
}

void PutWord(Bytes& bytes, std::size_t offset, std::uint32_t word) {
    // The buffer only grows when the word does not fit, and any gap before offset is filled with
    // zeros. An offset equal to the size therefore appends, and a smaller one overwrites.
    if (bytes.size() < offset + kWordSize) bytes.resize(offset + kWordSize);
    StoreWord(bytes.data() + offset, word);
}

std::uint32_t GetWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The caller must make sure that offset + 4 lies within bytes; subspan does not check it.
    return LoadWord(bytes.subspan(offset, kWordSize).data());
}

ByteWriter& ByteWriter::Word(std::uint32_t word) {
    PutWord(bytes_, bytes_.size(), word);
    return *this;
}

ByteWriter& ByteWriter::Words(std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t word : words)
        Word(word);
    return *this;
}

ByteWriter& ByteWriter::Words(std::span<const std::uint32_t> words) {
    for (std::uint32_t word : words)
        Word(word);
    return *this;
}

ByteWriter& ByteWriter::Raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::Ramp(std::size_t count, std::uint8_t first, std::uint8_t step) {
    // Values wrap at 256: first 250 with step 3 gives 250, 253, 0, 3.
    for (std::size_t i = 0; i < count; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(first + step * i));
    return *this;
}

ByteWriter& ByteWriter::Text(std::string_view text, std::size_t width) {
    const std::size_t start = bytes_.size();
    // The field always takes width bytes: "abc" in a width of 5 is followed by two zeros, and a
    // longer text is cut without a closing zero.
    bytes_.resize(start + width, 0);
    std::memcpy(bytes_.data() + start, text.data(), std::min(width, text.size()));
    return *this;
}

ByteWriter& ByteWriter::Xyz(double X, double Y, double Z) {
    return Words({Fixed428(X), Fixed428(Y), Fixed428(Z)});
}

ByteWriter& ByteWriter::XyY(double x, double y, double Y) {
    return Words({Fixed824(x), Fixed824(y), Fixed824(Y)});
}

Bytes DateStamp(const std::array<std::uint8_t, kDateStampSize>& stamp) {
    return Bytes(stamp.begin(), stamp.end());
}
Bytes Text32(std::string_view text) {
    return ByteWriter().Text(text);
}
Bytes WordData(std::uint32_t word) {
    return ByteWriter().Word(word);
}

Bytes XyzValue(double X, double Y, double Z) {
    return ColourValue(kEncodingXyz, {X, Y, Z}, true);
}
Bytes XyYValue(double x, double y, double Y) {
    return ColourValue(kEncodingXyY, {x, y, Y}, false);
}
Bytes TemperatureValue(double kelvin) {
    return ByteWriter().Word(kEncodingTemperature).Word(Fixed1616(kelvin));
}

// Cannot go through ColourSet, which writes its triples as 8.24 words where XYZ needs 4.28.
Bytes XyzSet(std::span<const Triple> colours) {
    ByteWriter w;
    w.Word(kEncodingXyz);
    for (const Triple& t : colours)
        w.Xyz(t.a, t.b, t.c);
    return w;
}

Bytes XyYSet(std::span<const Triple> colours) {
    return ColourSet(kEncodingXyY, colours);
}

// The encoding word is written unchecked, so a set can carry one that the readers refuse; the
// triples are 8.24 whatever it says.
Bytes ColourSet(std::uint32_t encoding, std::span<const Triple> colours) {
    ByteWriter w;
    w.Word(encoding);
    for (const Triple& t : colours)
        w.XyY(t.a, t.b, t.c);
    return w;
}

// Unlike the colour values, this data has no encoding word in front.
Bytes Gammas(double red, double green, double blue) {
    return ByteWriter().Words({Fixed824(red), Fixed824(green), Fixed824(blue)});
}

Bytes CurveTable(std::span<const std::uint8_t, kCurveSize> table) {
    return ByteWriter().Word(kCurveStored).Raw(table);
}

Bytes CurveExponent(double exponent) {
    return ByteWriter().Word(kCurveExponent).Word(Fixed1616(exponent));
}

Bytes CurvePairTables(std::span<const std::uint8_t, kCurveSize> ucr,
                      std::span<const std::uint8_t, kCurveSize> black) {
    return ByteWriter().Word(kCurveStored).Raw(ucr).Raw(black);
}

Bytes CurvePairExponents(double first, double second) {
    // The printer reader keeps only the whole part of each exponent, so 1.8 written here is read
    // as 1.
    return ByteWriter().Words({kCurveExponent, Fixed1616(first), Fixed1616(second)});
}

std::array<std::uint8_t, kCurveSize> IdentityCurve() {
    std::array<std::uint8_t, kCurveSize> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint8_t>(i);
    return table;
}

Bytes CornerTable(double exponent, std::span<const std::uint32_t> entries) {
    return CornerTableWords(Fixed824(exponent), static_cast<std::uint32_t>(entries.size()), 0,
                            entries);
}

// The count is separate from entries.size(), which allows a header that disagrees with the data
// after it.
Bytes CornerTableWords(std::uint32_t word0, std::uint32_t count, std::uint32_t word2,
                       std::span<const std::uint32_t> entries) {
    return ByteWriter().Words({word0, count, word2}).Words(entries);
}

std::vector<std::uint32_t> UnitCubeCorners() {
    std::vector<std::uint32_t> corners;
    // Bits 0, 1 and 2 of i switch the three channels in turn: i = 5 gives Pack(255, 0, 255).
    for (int i = 0; i < 8; ++i)
        corners.push_back(Pack(i & 1 ? 255 : 0, i & 2 ? 255 : 0, i & 4 ? 255 : 0));
    return corners;
}

// Shares the corner table's header layout, with 0 in the word that holds the exponent there.
Bytes LookupCube(std::span<const std::uint32_t> entries) {
    return CornerTableWords(0, static_cast<std::uint32_t>(entries.size()), 0, entries);
}

std::vector<std::uint32_t>
CubeNodes(const std::function<std::uint32_t(int r, int g, int b)>& node) {
    std::vector<std::uint32_t> nodes;
    nodes.reserve(kCubeEntries);
    // r runs fastest, so a node lies at r + 16 × g + 256 × b: node (1, 2, 3) is entry 1 + 32 + 768
    // = 801.
    for (int b = 0; b < 16; ++b)
        for (int g = 0; g < 16; ++g)
            for (int r = 0; r < 16; ++r)
                nodes.push_back(node(r, g, b));
    return nodes;
}

ProfileBuilder::ProfileBuilder(std::uint32_t version) : version_(version) {
    std::memcpy(magic_.data(), kProfileMagic.data(), magic_.size());
}

ProfileBuilder& ProfileBuilder::Tag(std::uint32_t tag, Bytes data,
                                    std::optional<std::uint32_t> claimedSize) {
    // The size must be taken before data is moved away below. A claimed size changes only the
    // directory entry; the data is still stored whole.
    const auto size = claimedSize.value_or(static_cast<std::uint32_t>(data.size()));
    entries_.push_back({tag, size, std::nullopt, std::move(data)});
    return *this;
}

ProfileBuilder& ProfileBuilder::Entry(std::uint32_t tag, std::uint32_t size, std::uint32_t offset) {
    // With no data of its own, the entry adds nothing to the data area, and its offset is written
    // just as given.
    entries_.push_back({tag, size, offset, {}});
    return *this;
}

ProfileBuilder& ProfileBuilder::UserValueInEntry(std::uint32_t value) {
    // The value travels in the entry's offset field, with size 0 and no data anywhere in the file.
    return Entry(kTagUserValue, 0, value);
}

ProfileBuilder&
ProfileBuilder::DescriptiveTags(const std::array<std::uint8_t, kDateStampSize>& stamp,
                                std::uint32_t userValue, std::string_view text1,
                                std::string_view text2) {
    return Tag(kTagDateStamp, DateStamp(stamp))
        .UserValueInEntry(userValue)
        .Tag(kTagText1, Text32(text1))
        .Tag(kTagText2, Text32(text2));
}

ProfileBuilder& ProfileBuilder::Magic(std::string_view magic) {
    // Clearing first keeps the tail of the old magic from showing behind a shorter one; a longer
    // one is cut.
    magic_.fill(0);
    std::memcpy(magic_.data(), magic.data(), std::min(magic.size(), magic_.size()));
    return *this;
}

ProfileBuilder& ProfileBuilder::Version(std::uint32_t version) {
    version_ = version;
    return *this;
}

ProfileBuilder& ProfileBuilder::TagCount(std::uint32_t count) {
    tagCount_ = count;
    return *this;
}

ProfileBuilder& ProfileBuilder::DirectoryOffset(std::uint32_t offset) {
    directoryOffset_ = offset;
    return *this;
}

ProfileBuilder& ProfileBuilder::DirectoryAfterData() {
    directoryAfterData_ = true;
    return *this;
}

ProfileBuilder& ProfileBuilder::PadTo(std::size_t length) {
    padTo_ = length;
    return *this;
}

std::size_t ProfileBuilder::DataSize() const {
    std::size_t size = 0;
    // Counts the bytes really stored, not the claimed sizes, because the layout depends on them.
    for (const PendingEntry& e : entries_)
        size += e.data.size();
    return size;
}

std::uint32_t ProfileBuilder::ActualDirectoryOffset() const {
    return static_cast<std::uint32_t>(kProfileHeaderSize + (directoryAfterData_ ? DataSize() : 0));
}

// Adds up the data of the entries before index. With two tags and 8 bytes in the first, the second
// starts 2 × 12 + 8 bytes after the header, or 8 bytes after it when the directory comes last.
std::uint32_t ProfileBuilder::DataOffset(std::size_t index) const {
    std::size_t offset =
        kProfileHeaderSize + (directoryAfterData_ ? 0 : entries_.size() * kTagEntrySize);
    for (std::size_t i = 0; i < index; ++i)
        offset += entries_.at(i).data.size();
    return static_cast<std::uint32_t>(offset);
}

Bytes ProfileBuilder::Build() const {
    Bytes file(magic_.begin(), magic_.end());
    // These three words also extend the file from the magic to the full header. DataOffset and
    // ActualDirectoryOffset count on that length being kProfileHeaderSize. An offset set by the
    // caller changes this word only, not where the directory is placed.
    PutWord(file, kHeaderDirectoryOffsetAt, directoryOffset_.value_or(ActualDirectoryOffset()));
    PutWord(file, kHeaderVersionAt, version_);
    PutWord(file, kHeaderTagCountAt,
            tagCount_.value_or(static_cast<std::uint32_t>(entries_.size())));

    Bytes directory;
    Bytes data;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const PendingEntry& e = entries_[i];
        // Taking the size before the three writes makes them append one entry, in the order tag,
        // size, offset that TagEntry expects.
        const std::size_t at = directory.size();
        PutWord(directory, at, e.tag);
        PutWord(directory, at + 4, e.size);
        PutWord(directory, at + 8, e.offset.value_or(DataOffset(i)));
        data.insert(data.end(), e.data.begin(), e.data.end());
    }
    // This order must match the one assumed by ActualDirectoryOffset and DataOffset, or the
    // offsets already written would point at the wrong bytes.
    const Bytes& first = directoryAfterData_ ? data : directory;
    const Bytes& second = directoryAfterData_ ? directory : data;
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), second.begin(), second.end());
    // Padding only lengthens the file; a smaller padTo_ cuts nothing off.
    if (file.size() < padTo_) file.resize(padTo_, 0);
    return file;
}

Bytes Truncated(Bytes bytes, std::size_t length) {
    // The minimum keeps resize from growing the buffer when length exceeds its size.
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
}

} // namespace profile_format
