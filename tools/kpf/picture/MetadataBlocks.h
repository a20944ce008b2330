#pragma once

// The metadata blocks the codecs take out of a file and put into one, read and made by exiv2.
// The codecs find the blocks (JPEG's segments, PNG's chunks); exiv2 sees only those blocks, of a
// bounded size, and of a TIFF the file itself, mapped read-only once libtiff has read it as one:
// never a file of unknown kind.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kpf {

struct PictureMetadata; // picture/Picture.h

// Keeps exiv2's own messages off the terminal: what it cannot read is reported here.
void QuietExiv2();

// An EXIF block (a TIFF header and its directories) when exiv2 reads it; empty, with
// `problem` saying why, when it cannot.
std::vector<std::uint8_t> CheckedExif(std::span<const std::uint8_t> exif, std::string& problem);

// IPTC datasets (IIM, as TIFF's tag 33723 holds them) when exiv2 reads them; empty, with
// `problem` saying why, when it cannot.
std::vector<std::uint8_t> CheckedIptc(std::span<const std::uint8_t> iptc, std::string& problem);
// The IPTC datasets of Photoshop's image resources (what a JPEG's APP13 holds after its
// "Photoshop 3.0" signature); empty when they hold none, with `problem` set when they are
// damaged.
std::vector<std::uint8_t> IptcOfPhotoshop(std::span<const std::uint8_t> resources,
                                          std::string& problem);
// Photoshop's image resources holding only these IPTC datasets.
std::vector<std::uint8_t> PhotoshopOfIptc(std::span<const std::uint8_t> iptc);
// IPTC datasets as they come in PNG's "Raw profile type iptc" (the datasets themselves, or
// Photoshop's resources holding them).
std::vector<std::uint8_t> IptcOfRawProfile(std::span<const std::uint8_t> bytes,
                                           std::string& problem);

// What the TIFF file at `path` carries in its directories as EXIF and IPTC, read by exiv2 from
// the file's bytes mapped read-only (memory follows what it reads): the EXIF without the tags that
// describe the file's structure (sizes, strips, compression, resolution, which travel otherwise or
// not at all).
struct TiffFileMetadata {
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> iptc;
};
TiffFileMetadata MetadataOfTiffFile(const std::string& path, std::string& problem);

// The first directory's descriptive text tags (Make, Model, DateTime, Artist, Copyright,
// ImageDescription; not Software, which names what wrote the file) an EXIF block gives, as TIFF tag
// numbers and their text.
std::vector<std::pair<std::uint16_t, std::string>>
ExifDescriptiveTags(std::span<const std::uint8_t> exif);

// An entry of EXIF's own directory (camera settings, dates, lens) or of its GPS directory, as a
// TIFF writer sets it: its text, or its values as numbers (a rational as its quotient, bytes one
// by one).
struct ExifEntry {
    std::uint16_t tag = 0;
    bool text = false;
    std::string ascii;
    std::vector<double> numbers;
};
enum class ExifDirectory { Exif, Gps };
// The entries of one of `exif`'s directories, without the pointers and maker notes that only
// make sense at their old offsets.
std::vector<ExifEntry> ExifDirectoryEntries(std::span<const std::uint8_t> exif,
                                            ExifDirectory directory);
// Whether `exif` holds more than its first, EXIF and GPS directories: maker notes, a
// thumbnail, interoperability tags.
bool ExifHoldsMoreThanItsDirectories(std::span<const std::uint8_t> exif);

// The bytes of a "Raw profile type ..." text ("\nname\n  length\nhex digits"),
// the form common tools keep binary metadata in PNG's text chunks; empty when it is not one.
std::vector<std::uint8_t> BytesOfRawProfile(std::string_view text);
// That text for `bytes`, named `name` ("iptc").
std::string RawProfileOf(std::string_view name, std::span<const std::uint8_t> bytes);

// Warns, naming `path`, that its `kind` ("EXIF") is left out, when `problem` says why.
void WarnUnreadable(const std::string& path, std::string_view kind, const std::string& problem);
// Leaves out, with that warning, the EXIF and IPTC a reader took from `path` that exiv2
// cannot read.
void CheckExifAndIptc(const std::string& path, PictureMetadata& metadata);

} // namespace kpf
