#pragma once

// The codec table: every picture format kpf reads or writes is one row, and everything that
// depends on the format asks the table. A new format is its codec's file and a row here.

#include "picture/Picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kpf {

// What kpf takes in a file of the format.
struct PictureCapacity {
    bool eightBits = false, sixteenBits = false; // sample depths, read and written
    bool cmyk = false;          // CMYK is written (separations); grey and RGB every format takes
    bool alpha = false;         // an unassociated alpha sample, read and written
    bool premultiplied = false; // alpha is also written premultiplied, as it came
    // What of a picture's metadata is read and written.
    bool icc = false;        // an embedded ICC profile
    bool resolution = false; // pixels per inch or centimetre
    bool exif = false;       // EXIF's first, EXIF and GPS directories
    bool exifWhole = false;  // and the rest of the block as it came: maker notes, thumbnail
    bool xmp = false;        // an XMP packet
    bool iptc = false;       // IPTC datasets
    bool quality = false;    // lossy: takes a quality
    bool zlibLevel = false;  // deflated at a level chosen from 0 to 9
};

// The first bytes of a file, enough for every sniffer.
inline constexpr std::size_t kSniffedBytes = 8;

struct PictureFormat {
    std::string_view name = {}; // "PNG", for messages
    // What the name of a file written in the format ends in: lower case, with the dot.
    std::span<const std::string_view> extensions = {};
    // Whether a file that starts with these bytes (kSniffedBytes, or all of a shorter file) is
    // one of this format.
    bool (*sniff)(std::span<const std::uint8_t> head) = nullptr;
    std::unique_ptr<PictureReader> (*open)(const std::string& path, MemoryBudget& budget) = nullptr;
    // Null for a format that is only read.
    std::unique_ptr<PictureWriter> (*create)(const std::string& path, const std::string& shownName,
                                             const PictureLayout& layout,
                                             const PictureWriteOptions& options,
                                             MemoryBudget& budget) = nullptr;
    PictureCapacity holds;
    bool compresses = false; // takes a compression other than none
};

std::span<const PictureFormat> PictureFormats();

// Whether the layout's format holds its depth, colours and alpha.
bool FormatHolds(const PictureLayout& layout);

// The format written to a file with this name's extension (any case); empty when none is.
const PictureFormat* FormatForOutput(const std::string& path);
// The written format of this name ("tiff", any case), or of this extension without its dot;
// empty when none is.
const PictureFormat* FormatNamed(std::string_view name);

// The metadata kinds ("EXIF", "XMP", ...) that `from` carries and `to` cannot hold.
std::vector<std::string> MetadataDropped(const PictureMetadata& from, const PictureFormat& to);

// The names of the formats for which `which` holds, as a sentence takes them ("PNG, TIFF or
// JPEG"), each with its extensions when `withExtensions` ("TIFF (.tif or .tiff)").
std::string FormatNames(bool (*which)(const PictureFormat&), bool withExtensions = false);
// The extensions of every format written, the same way: ".png, .tif or .tiff".
std::string OutputExtensions();

} // namespace kpf
