#pragma once

// Profile files built byte by byte, for the programs beside the library: the tests' fixtures,
// the fuzzers' seeds and sessions, the benchmark's profiles and the files kpf make writes. Not
// part of the library, which writes its one file with its own writer.

#include "ProfileArithmetic.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace profile_format {

using Bytes = std::vector<std::uint8_t>;

// Fixed-point words (ToFixed), thrown out of range: for exact or out-of-range words, write the
// word itself.
std::uint32_t Fixed428(double value);
std::uint32_t Fixed824(double value);
std::uint32_t Fixed1616(double value);

// A packed colour: channel k in byte k (red, green, blue; or cyan, magenta, yellow, black).
constexpr std::uint32_t Pack(std::uint8_t c0, std::uint8_t c1, std::uint8_t c2,
                             std::uint8_t c3 = 0) {
    return std::uint32_t{c0} | std::uint32_t{c1} << 8 | std::uint32_t{c2} << 16 |
           std::uint32_t{c3} << 24;
}

// Little-endian words of a file already built, for patching and for checking.
void PutWord(Bytes& bytes, std::size_t offset, std::uint32_t word);
std::uint32_t GetWord(std::span<const std::uint8_t> bytes, std::size_t offset);

// Tag data, appended field by field.
class ByteWriter {
public:
    ByteWriter& Word(std::uint32_t word);
    ByteWriter& Words(std::initializer_list<std::uint32_t> words);
    ByteWriter& Words(std::span<const std::uint32_t> words);
    ByteWriter& Raw(std::span<const std::uint8_t> bytes);
    // count bytes first, first + step, first + 2 step, ... (modulo 256).
    ByteWriter& Ramp(std::size_t count, std::uint8_t first, std::uint8_t step);
    // text in a field of width bytes, padded with zeros (cut at width).
    ByteWriter& Text(std::string_view text, std::size_t width = kTextSize);
    // Three 4.28 words (an XYZ triple) or three 8.24 words (an xyY triple).
    ByteWriter& Xyz(double X, double Y, double Z);
    ByteWriter& XyY(double x, double y, double Y);

    const Bytes& bytes() const { return bytes_; }
    operator Bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// The data of the tags every kind may carry.
Bytes DateStamp(const std::array<std::uint8_t, kDateStampSize>& stamp);
Bytes Text32(std::string_view text);
Bytes WordData(std::uint32_t word);

// Colour values: encoding word, then the payload.
Bytes XyzValue(double X, double Y, double Z);
Bytes XyYValue(double x, double y, double Y);
Bytes TemperatureValue(double kelvin);

// Colour sets: encoding word, then one triple per colour (n = 3 for primaries, 9 for inks).
struct Triple {
    double a, b, c;
};
Bytes XyzSet(std::span<const Triple> colours);
Bytes XyYSet(std::span<const Triple> colours);
// Any encoding word, with the triples encoded as xyY.
Bytes ColourSet(std::uint32_t encoding, std::span<const Triple> colours);

// Display gammas: three 8.24 words.
Bytes Gammas(double red, double green, double blue);

// Printer curves: the stored 256 bytes, or a 16.16 exponent; the pair (kTagBlackCurves) holds
// two of each.
Bytes CurveTable(std::span<const std::uint8_t, kCurveSize> table);
Bytes CurveExponent(double exponent);
Bytes CurvePairTables(std::span<const std::uint8_t, kCurveSize> ucr,
                      std::span<const std::uint8_t, kCurveSize> black);
Bytes CurvePairExponents(double first, double second);
// The 256 bytes 0, 1, ..., 255.
std::array<std::uint8_t, kCurveSize> IdentityCurve();

// A corner table (printer kTagCornerTable, link cube): word 0 the exponent in 8.24, word 1 the
// number of entries, word 2 a zero, then the packed entries. CornerTableWords writes every word as
// given, for tables whose words disagree with their entries.
Bytes CornerTable(double exponent, std::span<const std::uint32_t> entries);
Bytes CornerTableWords(std::uint32_t word0, std::uint32_t count, std::uint32_t word2,
                       std::span<const std::uint32_t> entries);
// The eight corners of the unit RGB cube, packed, in the order red varies fastest:
// (0,0,0), (255,0,0), (0,255,0), (255,255,0), (0,0,255), ...
std::vector<std::uint32_t> UnitCubeCorners();

// The printer lookup cube (kTagLookupCube): words 0 and 2 zero, word 1 the count, then the entries.
Bytes LookupCube(std::span<const std::uint32_t> entries);
// kCubeEntries nodes, node (r, g, b) for r, g, b in 0..15 at r + 16 g + 256 b.
std::vector<std::uint32_t> CubeNodes(const std::function<std::uint32_t(int r, int g, int b)>& node);

// A whole profile file. By default: the header, the directory right after it, then each tag's
// data in the order the tags were added. Every header field can be overridden to build damaged
// files.
class ProfileBuilder {
public:
    explicit ProfileBuilder(std::uint32_t version);

    // An entry whose data is stored in the file; its size is the data's, unless claimedSize
    // says otherwise (a short or overlong claim).
    ProfileBuilder& Tag(std::uint32_t tag, Bytes data,
                        std::optional<std::uint32_t> claimedSize = std::nullopt);
    // An entry with the size and offset given and no data of its own.
    ProfileBuilder& Entry(std::uint32_t tag, std::uint32_t size, std::uint32_t offset);
    // The user value in the entry itself (size 0).
    ProfileBuilder& UserValueInEntry(std::uint32_t value);
    // The descriptive tags as the library's writer lays them out: the date stamp, the user value
    // in its entry, the two texts.
    ProfileBuilder& DescriptiveTags(const std::array<std::uint8_t, kDateStampSize>& stamp,
                                    std::uint32_t userValue, std::string_view text1,
                                    std::string_view text2);

    ProfileBuilder& Magic(std::string_view magic);
    ProfileBuilder& Version(std::uint32_t version);
    // The tag count written in the header, whatever the directory holds.
    ProfileBuilder& TagCount(std::uint32_t count);
    // The directory offset written in the header; the directory stays where it would be.
    ProfileBuilder& DirectoryOffset(std::uint32_t offset);
    // The directory after all tag data instead of right after the header.
    ProfileBuilder& DirectoryAfterData();
    // Zeros appended until the file is length bytes long.
    ProfileBuilder& PadTo(std::size_t length);

    Bytes Build() const;
    // Where Build puts the data of the index-th entry added.
    std::uint32_t DataOffset(std::size_t index) const;
    std::uint32_t ActualDirectoryOffset() const;

private:
    struct PendingEntry {
        std::uint32_t tag;
        std::uint32_t size;
        std::optional<std::uint32_t> offset; // absent: the data below, placed by Build
        Bytes data;
    };
    std::uint32_t version_;
    std::vector<PendingEntry> entries_;
    std::array<std::uint8_t, kProfileMagic.size()> magic_;
    std::optional<std::uint32_t> tagCount_;
    std::optional<std::uint32_t> directoryOffset_;
    bool directoryAfterData_ = false;
    std::size_t padTo_ = 0;

    std::size_t DataSize() const;
};

// The first length bytes of a file (a truncated copy).
Bytes Truncated(Bytes bytes, std::size_t length);

} // namespace profile_format
