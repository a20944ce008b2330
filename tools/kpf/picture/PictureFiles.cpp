#include "picture/Picture.h"

#include "base/FileBytes.h"
#include "base/ToolError.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kpf {

std::string DescribeLayout(const PictureLayout& layout) {
    static constexpr const char* kColours[] = {"", "grey", "", "RGB", "CMYK"};
    static constexpr const char* kFormats[] = {"PNG", "TIFF", "JPEG"};
    std::string text = std::to_string(layout.bits) + "-bit " + kColours[layout.colours];
    if (layout.alpha) text += " with alpha";
    return text + ", " + kFormats[static_cast<int>(layout.format)];
}

void ThrowPictureError(const std::string& path, const std::string& what) {
    throw ToolError("image: " + path + ": " + what);
}

void MemoryBudget::Claim(double bytes, const std::string& subject, const std::string& what) {
    if (TryClaim(bytes)) return;
    const auto megabytes = [](double b) {
        return std::to_string(std::llround(std::ceil(b / 1048576.0)));
    };
    ThrowPictureError(subject, what + ": the conversion needs " + megabytes(claimed_ + bytes) +
                                   " MB, more than the memory limit of " + megabytes(limit_) +
                                   " MB" + hint_);
}

bool MemoryBudget::TryClaim(double bytes) {
    if (!(claimed_ + bytes <= limit_)) return false;
    claimed_ += bytes;
    return true;
}

std::unique_ptr<PictureReader> OpenPicture(const std::string& path, MemoryBudget& budget) {
    // Looked at first, so that no FIFO or device is opened (a FIFO would wait for a writer) and
    // the readers, which open the file again, see what was looked at here.
    if (const std::string why = UnreadableReason(path); !why.empty()) ThrowPictureError(path, why);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        ThrowPictureError(path, std::string("cannot be read: ") + std::strerror(errno));
    std::array<unsigned char, 8> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && std::memcmp(head.data(), kPng, 8) == 0) return OpenPngPicture(path, budget);
    if (got >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return OpenTiffPicture(path, budget);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return OpenJpegPicture(path, budget);
    ThrowPictureError(path,
                      got == 0 ? "is empty, not a picture" : "is not a PNG, TIFF or JPEG picture");
}

std::unique_ptr<PictureWriter> CreatePictureWriter(const std::string& path,
                                                   const std::string& shownName,
                                                   const PictureLayout& layout,
                                                   TiffCompression compression,
                                                   MemoryBudget& budget) {
    if (layout.format == PictureFormat::Png)
        return CreatePngWriter(path, shownName, layout, budget);
    return CreateTiffWriter(path, shownName, layout, compression, budget);
}

namespace {

constexpr std::uint16_t kExifOrientationTag = 0x0112;
constexpr std::uint16_t kExifShort = 3;

std::uint32_t ExifNumber(std::span<const std::uint8_t> bytes, std::size_t at, int size,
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
    if (ExifNumber(exif, 2, 2, big) != 42) return 1;
    const std::uint64_t directory = ExifNumber(exif, 4, 4, big);
    if (directory + 2 > exif.size()) return 1;
    const std::uint32_t entries = ExifNumber(exif, directory, 2, big);
    for (std::uint64_t e = 0, at = directory + 2; e < entries && at + 12 <= exif.size();
         ++e, at += 12) {
        if (ExifNumber(exif, at, 2, big) != kExifOrientationTag) continue;
        if (ExifNumber(exif, at + 2, 2, big) != kExifShort || ExifNumber(exif, at + 4, 4, big) != 1)
            return 1;
        const std::uint32_t value = ExifNumber(exif, at + 8, 2, big);
        return value >= 1 && value <= 8 ? static_cast<std::uint16_t>(value) : 1;
    }
    return 1;
}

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
            static_cast<std::uint8_t>(kExifOrientationTag >> 8),
            static_cast<std::uint8_t>(kExifOrientationTag & 0xFF),
            0,
            kExifShort,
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
