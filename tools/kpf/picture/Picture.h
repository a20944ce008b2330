#pragma once

// Pictures read and written a band of rows at a time, through Debian's libpng, libtiff and
// libjpeg. Rows travel as the codecs give and take them: samples interleaved, colour first and
// alpha last, one byte each at 8 bits and one host-order 16-bit word each at 16 bits.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kpf {

struct PictureFormat; // a row of the codec table (picture/PictureFormats.h)

struct PictureLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colours = 3;    // 1 grey, 3 RGB, 4 CMYK (written only)
    bool alpha = false; // one unassociated alpha sample after the colours
    int bits = 8;       // 8 or 16
    const PictureFormat* format = nullptr;

    int Samples() const { return colours + (alpha ? 1 : 0); }
    std::size_t RowSamples() const {
        return std::size_t{width} * static_cast<std::size_t>(Samples());
    }
    std::size_t RowBytes() const { return RowSamples() * static_cast<std::size_t>(bits / 8); }
};

// "8-bit RGB with alpha, PNG", for messages.
std::string DescribeLayout(const PictureLayout& layout);

class PictureReader {
public:
    virtual ~PictureReader() = default;
    const PictureLayout& layout() const { return layout_; }
    // The ICC profile the file carries, empty when none.
    const std::vector<std::uint8_t>& embeddedIcc() const { return icc_; }
    // The next `rows` rows, RowBytes() each. Throws a ToolError naming the file when the
    // picture turns out truncated or corrupt.
    virtual void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) = 0;
    // Checks what follows the last row (a missing end is a truncated file).
    virtual void Finish() {}

protected:
    friend std::unique_ptr<PictureReader> OpenPicture(const std::string& path);
    PictureLayout layout_;
    std::vector<std::uint8_t> icc_;
};

// Opens a picture of any format of the codec table, told apart by its first bytes. Throws a
// ToolError naming the file and, for layouts its reader does not take, the layout.
std::unique_ptr<PictureReader> OpenPicture(const std::string& path);

class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // `rows` rows of RowBytes() each.
    virtual void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) = 0;
    // Completes the file; throws a ToolError when it cannot be written in full.
    virtual void Finish() = 0;
};

enum class PictureCompression { None, Lzw, Deflate };

// Writes to `path` (a temporary file; `shownName` is what messages call it) in the layout's
// format, which must have a writer and hold the layout.
std::unique_ptr<PictureWriter> CreatePictureWriter(const std::string& path,
                                                   const std::string& shownName,
                                                   const PictureLayout& layout,
                                                   PictureCompression compression);

} // namespace kpf
