#pragma once

// The numbers of the profile file format, in one place: the readers and the writer take them
// from here, and so do kpf, the tests, the fuzzers and the benchmark. Plain constants only, no
// library type, so that a program built on the public header alone may include it.
//
// A file: a 20-byte header, a directory of 12-byte entries (tag, size, offset), and the tags'
// data anywhere in the file. Every word is an unsigned 32-bit little-endian value. Values that
// stand in words, and the file's offsets and lengths, are 32-bit here; sizes of the parts a
// program handles in memory are std::size_t.

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::string_view kProfileMagic = "HOBCMS00";

// Header: the magic, then the words at these offsets.
inline constexpr std::uint32_t kHeaderDirectoryOffsetAt = 8;
inline constexpr std::uint32_t kHeaderVersionAt = 12;
inline constexpr std::uint32_t kHeaderTagCountAt = 16;
inline constexpr std::uint32_t kProfileHeaderSize = 20;
inline constexpr std::size_t kTagEntrySize = 12;

// The lengths a reader accepts, and the longest tag it reads (through its one work buffer).
inline constexpr std::uint32_t kMinProfileLength = 12;
inline constexpr std::uint32_t kMaxProfileLength = 0x10000;
inline constexpr std::size_t kMaxTagSize = 4096;

// The kinds of profile, as a container's version names them.
enum ProfileVersion : std::uint32_t {
    kDisplayProfileVersion = 256,
    kPrinterProfileVersion = 257,
    kLinkProfileVersion = 259,
};

// Tag numbers of the three tag sets; each set knows some of them and skips the rest.
enum ProfileTag : std::uint32_t {
    kTagDateStamp = 0x1000,
    kTagUserValue = 0x1001,
    kTagText1 = 0x1002,
    kTagText2 = 0x1003,
    kTagWhite = 0x1004,
    kTagInks = 0x1005,
    kTagCyanCurve = 0x1006,
    kTagMagentaCurve = 0x1007,
    kTagYellowCurve = 0x1008,
    kTagBlackCurves = 0x1009,
    kTagOutputCurve = 0x100A,
    kTagGammas = 0x100B,
    kTagPrimaries = 0x100C,
    kTagCornerTable = 0x100F,
    kTagLookupCube = 0x1010,
};

// Encoding words of colour values and colour sets.
enum ColourEncoding : std::uint32_t {
    kEncodingXyz = 1,
    kEncodingXyY = 2,
    kEncodingTemperature = 3,
};

// Encoding words of curves: the stored bytes, or a 16.16 exponent.
enum CurveEncoding : std::uint32_t {
    kCurveStored = 1,
    kCurveExponent = 2,
};

// Fraction bits of the fixed-point words: 4.28 (XYZ), 8.24 (xyY, gammas, the corner exponent),
// 16.16 (temperatures, curve exponents).
inline constexpr int kFractionBits428 = 28;
inline constexpr int kFractionBits824 = 24;
inline constexpr int kFractionBits1616 = 16;

// Sizes of the tags' parts. The unit is the little-endian 32-bit word, which also opens every
// encoded tag with its encoding.
inline constexpr std::size_t kWordSize = 4;
inline constexpr std::size_t kDateStampSize = 8;
inline constexpr std::size_t kTextSize = 32;
inline constexpr std::size_t kColourTripleSize = 12;
inline constexpr std::size_t kPrimaryCount = 3;
inline constexpr std::size_t kInkCount = 9;
inline constexpr std::size_t kCurveSize = 256;
// Words 0 to 2 of a corner table and of the lookup cube, before their entries.
inline constexpr std::size_t kTableHeaderSize = 12;
// The entry counts a printer corner table may have; a link's cube has the first.
inline constexpr std::uint32_t kCornerCounts[] = {8, 16, 625};
inline constexpr std::uint32_t kLinkCornerCount = kCornerCounts[0];
// 16 × 16 × 16 nodes.
inline constexpr std::size_t kCubeEntries = 4096;
