/*
 * Walks the first TIFF directory of an EXIF block for its orientation, and builds a 26-byte block
 * that the same walk can read back. Reads go through Number in the byte order the header declares,
 * and a malformed block or value falls back to 1.
 */
#include "picture/ExifOrientation.h"

namespace kpf {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShort = 3;

// Does no bounds check, so the caller must first know that at + size lies within the data. The
// bytes 01 12 give 0x0112 big-endian and 0x1201 little-endian.
std::uint32_t Number(std::span<const std::uint8_t> bytes, std::size_t at, int size,
                     bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const std::uint32_t byte = bytes[at + static_cast<std::size_t>(i)];
        value |= bigEndian ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
    }
    return value;
}

} // namespace

std::uint16_t ExifOrientation(std::span<const std::uint8_t> exif) {
    if (exif.size() < 8) return 1;
    const bool big = exif[0] == 'M' && exif[1] == 'M';
    if (!big && !(exif[0] == 'I' && exif[1] == 'I')) return 1;
    if (Number(exif, 2, 2, big) != 42) return 1;
    // Held in 64 bits so that an offset near 0xFFFFFFFF cannot wrap in the sum below and pass the
    // size check.
    const std::uint64_t directory = Number(exif, 4, 4, big);
    if (directory + 2 > exif.size()) return 1;
    const std::uint32_t entries = Number(exif, static_cast<std::size_t>(directory), 2, big);
    std::uint64_t at = directory + 2;
    // The declared count may exceed the data, so the walk also stops after the last whole 12-byte
    // entry.
    for (std::uint32_t e = 0; e < entries && at + 12 <= exif.size(); ++e, at += 12) {
        const std::size_t entry = static_cast<std::size_t>(at);
        if (Number(exif, entry, 2, big) != kOrientationTag) continue;
        if (Number(exif, entry + 2, 2, big) != kShort || Number(exif, entry + 4, 4, big) != 1)
            return 1;
        // A SHORT fills the first two bytes of the four-byte value field in either byte order.
        const std::uint32_t value = Number(exif, entry + 8, 2, big);
        return value >= 1 && value <= 8 ? static_cast<std::uint16_t>(value) : 1;
    }
    return 1;
}

// The value is not checked here; ExifOrientation reads one outside 1 to 8 back as 1.
std::vector<std::uint8_t> ExifOfOrientation(std::uint16_t orientation) {
    // Big-endian: the header, one directory of one entry, and no next directory.
    return {'M',
            'M',
            0,
            42,
            0,
            0,
            0,
            8,
            0,
            1,
            static_cast<std::uint8_t>(kOrientationTag >> 8),
            static_cast<std::uint8_t>(kOrientationTag & 0xFF),
            0,
            kShort,
            0,
            0,
            0,
            1,
            static_cast<std::uint8_t>(orientation >> 8),
            static_cast<std::uint8_t>(orientation & 0xFF),
            0,
            0,
            0,
            0,
            0,
            0};
}

} // namespace kpf
