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
class MemoryBudget;   // picture/MemoryBudget.h

struct PictureLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colours = 3;    // 1 grey, 3 RGB, 4 CMYK (written only)
    bool alpha = false; // one unassociated alpha sample after the colours
    int bits = 8;       // 8 or 16
    const PictureFormat* format = nullptr;
    // How the rows are meant to be shown, as TIFF's Orientation tag and EXIF number it: 1 for
    // the first row at the top and the first column at the left, up to 8. The rows travel as
    // stored; the orientation travels with them into the output.
    std::uint16_t orientation = 1;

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
    // Why the ICC profile the file carries cannot be read, empty when it can or there is none:
    // a damaged profile matters only to a conversion that uses it.
    const std::string& embeddedIccProblem() const { return iccProblem_; }
    // The next `rows` rows, RowBytes() each. Throws a ToolError naming the file when the
    // picture turns out truncated or corrupt.
    virtual void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) = 0;
    // Checks what follows the last row (a missing end is a truncated file).
    virtual void Finish() {}

protected:
    friend std::unique_ptr<PictureReader> OpenPicture(const std::string& path,
                                                      MemoryBudget& budget);
    PictureLayout layout_;
    std::vector<std::uint8_t> icc_;
    std::string iccProblem_;
};

// Opens a picture of any format of the codec table, told apart by its first bytes: only a
// regular file, and never in a way that waits. Its decoding buffers count against `budget`.
// Throws a ToolError naming the file and, for layouts its reader does not take, the layout.
std::unique_ptr<PictureReader> OpenPicture(const std::string& path, MemoryBudget& budget);

class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // Threads the writer may code on at once (1 unless told); a format coded as one stream
    // ignores it.
    virtual void SetThreads(unsigned /*threads*/) {}
    // `rows` rows of RowBytes() each.
    virtual void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) = 0;
    // Completes the file; throws a ToolError when it cannot be written in full.
    virtual void Finish() = 0;
};

enum class PictureCompression { None, Lzw, Deflate };

// Writes to `path` (a temporary file; `shownName` is what messages call it) in the layout's
// format, which must have a writer and hold the layout. Its encoding buffers count against
// `budget`; a layout the format cannot hold is refused here, before any conversion.
std::unique_ptr<PictureWriter> CreatePictureWriter(const std::string& path,
                                                   const std::string& shownName,
                                                   const PictureLayout& layout,
                                                   PictureCompression compression,
                                                   MemoryBudget& budget);

// Whether a TIFF of this layout and compression could pass classic TIFF's 4 GB of offsets: a
// compressor can make data larger than it was (LZW's codes up to half again), so BigTIFF is
// chosen from the largest the file could become, before any row is converted.
bool TiffNeedsBigTiff(const PictureLayout& layout, PictureCompression compression);

} // namespace kpf
