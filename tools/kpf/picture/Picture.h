#pragma once

// Pictures read and written a band of rows at a time, through Debian's libpng, libtiff and
// libjpeg. Rows travel as the codecs give and take them: samples interleaved, colour first and
// alpha last, one byte each at 8 bits and one host-order 16-bit word each at 16 bits.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kpf {

enum class PictureFormat { Png, Tiff, Jpeg };

struct PictureLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colours = 3;    // 1 grey, 3 RGB, 4 CMYK (written only)
    bool alpha = false; // one unassociated alpha sample after the colours
    int bits = 8;       // 8 or 16
    PictureFormat format = PictureFormat::Png;
    // How the rows are meant to be shown, as TIFF's Orientation tag and EXIF give it: 1 for the
    // first row at the top and the first column at the left, up to 8. The rows travel as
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

// libpng's own limit of pixels across and down, for reading and writing alike.
inline constexpr std::uint32_t kPngMaxSide = 1'000'000;

// The memory a conversion may hold: the readers, the writers and the conversion count what
// they will allocate for a picture before they allocate it, so that a picture whose layout
// needs more is refused before any work, whatever its header declares.
class MemoryBudget {
public:
    // `hint` ends the refusal's message (how to raise the limit).
    MemoryBudget(double limitBytes, std::string hint)
        : limit_(limitBytes), hint_(std::move(hint)) {}
    // Counts `bytes` more; when the total would pass the limit, throws a ToolError naming
    // `subject` (a file) and `what` needs the memory.
    void Claim(double bytes, const std::string& subject, const std::string& what);
    // Counts `bytes` more only if they fit.
    bool TryClaim(double bytes);
    double remaining() const { return limit_ - claimed_; }

private:
    double limit_;
    double claimed_ = 0;
    std::string hint_;
};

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
    PictureLayout layout_;
    std::vector<std::uint8_t> icc_;
    std::string iccProblem_;
};

// Opens a PNG, TIFF or JPEG picture, told apart by its first bytes; only a regular file, and
// never in a way that waits. Its decoding buffers count against `budget`. Throws a ToolError
// naming the file and, for layouts this reader does not take, the layout.
std::unique_ptr<PictureReader> OpenPicture(const std::string& path, MemoryBudget& budget);

class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // `rows` rows of RowBytes() each.
    virtual void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) = 0;
    // Completes the file; throws a ToolError when it cannot be written in full.
    virtual void Finish() = 0;
};

enum class TiffCompression { None, Lzw, Deflate };

// Whether a TIFF of this layout and compression could pass classic TIFF's 4 GB of offsets: a
// compressor can make data larger than it was (LZW's codes up to half again), so BigTIFF is
// chosen from the largest the file could become, before any row is converted.
bool TiffNeedsBigTiff(const PictureLayout& layout, TiffCompression compression);

// Writes to `path` (a temporary file; `shownName` is what messages call it). PNG takes 1 or 3
// colours, TIFF 3 (RGB) or 4 (CMYK, written as separated with the CMYK ink set). Its encoding
// buffers count against `budget`; a layout the format cannot hold is refused here, before any
// conversion.
std::unique_ptr<PictureWriter>
CreatePictureWriter(const std::string& path, const std::string& shownName,
                    const PictureLayout& layout, TiffCompression compression, MemoryBudget& budget);

// Readers and writers of each format (PngPicture.cpp, TiffPicture.cpp, JpegPicture.cpp).
std::unique_ptr<PictureReader> OpenPngPicture(const std::string& path, MemoryBudget& budget);
std::unique_ptr<PictureReader> OpenTiffPicture(const std::string& path, MemoryBudget& budget);
std::unique_ptr<PictureReader> OpenJpegPicture(const std::string& path, MemoryBudget& budget);
std::unique_ptr<PictureWriter> CreatePngWriter(const std::string& path,
                                               const std::string& shownName,
                                               const PictureLayout& layout, MemoryBudget& budget);
std::unique_ptr<PictureWriter> CreateTiffWriter(const std::string& path,
                                                const std::string& shownName,
                                                const PictureLayout& layout,
                                                TiffCompression compression, MemoryBudget& budget);

// The orientation (1 to 8) an EXIF block gives (a TIFF header and its first directory, as a
// JPEG's APP1 marker holds after "Exif\0\0" and a PNG's eXIf chunk holds), 1 when it gives none.
std::uint16_t ExifOrientation(std::span<const std::uint8_t> exif);
// An EXIF block that gives only the orientation.
std::vector<std::uint8_t> ExifOfOrientation(std::uint16_t orientation);

// "image: IN: not a complete PNG picture: <what the codec said>".
[[noreturn]] void ThrowPictureError(const std::string& path, const std::string& what);

} // namespace kpf
