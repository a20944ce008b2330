/*
 * Chooses a codec for a picture file and describes a layout in words. Reading goes by the file's
 * first bytes, so a wrong extension does not matter, while writing goes by the format stored in
 * the layout.
 */
#include "picture/Picture.h"

#include "base/ToolError.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace kpf {

// The colour count indexes the names directly, so it must be 0 to 4, and only 1, 3 and 4 have a
// name. 16 bits, 3 colours and alpha in PNG give "16-bit RGB with alpha, PNG".
std::string DescribeLayout(const PictureLayout& layout) {
    static constexpr const char* kColours[] = {"", "grey", "", "RGB", "CMYK"};
    static constexpr const char* kFormats[] = {"PNG", "TIFF", "JPEG"};
    std::string text = std::to_string(layout.bits) + "-bit " + kColours[layout.colours];
    if (layout.alpha) text += " with alpha";
    return text + ", " + kFormats[static_cast<int>(layout.format)];
}

std::unique_ptr<PictureReader> OpenPicture(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw ToolError(path, std::string("cannot be read: ") + std::strerror(errno));
    std::array<unsigned char, 8> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file);
    // Closed before a codec is chosen, since the codecs are given the path and not this handle.
    std::fclose(file);
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && std::memcmp(head.data(), kPng, 8) == 0) return OpenPngPicture(path);
    // TIFF starts with its byte order, II for little-endian or MM for big-endian, then 42 in that
    // order, or 43 for BigTIFF. This is why the zero byte changes sides.
    if (got >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return OpenTiffPicture(path);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return OpenJpegPicture(path);
    throw ToolError(path,
                    got == 0 ? "is empty, not a picture" : "is not a PNG, TIFF or JPEG picture");
}

std::unique_ptr<PictureWriter> CreatePictureWriter(const std::string& path,
                                                   const std::string& shownName,
                                                   const PictureLayout& layout,
                                                   TiffCompression compression, unsigned threads) {
    // Compression and thread count reach only the TIFF writer, which takes every format other than
    // PNG.
    if (layout.format == PictureFormat::Png) return CreatePngWriter(path, shownName, layout);
    return CreateTiffWriter(path, shownName, layout, compression, threads);
}

} // namespace kpf
