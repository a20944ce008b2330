#pragma once

// Pictures read and written a band of rows at a time, through Debian's libpng, libtiff and
// libjpeg. Rows travel as the codecs give and take them: samples interleaved, colour first and
// alpha last, one byte each at 8 bits and one host-order 16-bit word each at 16 bits.

#include "base/WorkPool.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kpf {

struct PictureFormat; // a row of the codec table (picture/PictureFormats.h)
class MemoryBudget;   // picture/MemoryBudget.h

struct PictureLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colours = 3;    // 1 grey, 3 RGB, 4 CMYK
    bool alpha = false; // one unassociated alpha sample after the colours
    // The file stores the colours multiplied by alpha: its codec divides them on the way in and
    // multiplies them again on the way out, so that rows always travel unassociated.
    bool premultiplied = false;
    int bits = 8; // 8 or 16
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

// Pixels per unit, as the file states them.
struct PictureResolution {
    enum class Unit { None, Inch, Centimetre }; // None: only the aspect ratio is known
    double x = 0.0;
    double y = 0.0;
    Unit unit = Unit::None;
    bool operator==(const PictureResolution&) const = default;
};

// What a picture carries besides its pixels, copied as it is from input to output where both
// formats hold it.
struct PictureMetadata {
    std::vector<std::uint8_t> icc; // an embedded ICC profile
    std::optional<PictureResolution> resolution;
    // EXIF as PNG's eXIf chunk and JPEG's APP1 segment hold it: a TIFF header and its IFDs.
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> xmp; // the XMP packet, UTF-8 XML
    // IPTC's datasets (IIM) as TIFF's tag 33723 holds them; JPEG and PNG wrap them in
    // Photoshop's image resources.
    std::vector<std::uint8_t> iptc;
};

class PictureReader {
public:
    virtual ~PictureReader() = default;
    const PictureLayout& layout() const { return layout_; }
    // The ICC profile the file carries, empty when none.
    const std::vector<std::uint8_t>& embeddedIcc() const { return metadata_.icc; }
    const PictureMetadata& metadata() const { return metadata_; }
    // Why the ICC profile the file carries cannot be read, empty when it can or there is none:
    // a damaged profile matters only to a conversion that uses it.
    const std::string& embeddedIccProblem() const { return iccProblem_; }
    // The next `rows` rows, RowBytes() each. Throws a ToolError naming the file when the
    // picture turns out truncated or corrupt.
    virtual void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) = 0;
    // Checks what follows the last row (a missing end is a truncated file).
    virtual void Finish() {}
    // Threads the reader may decode on at once (1 unless told), before the first row; a format
    // decoded as one stream ignores it.
    virtual void SetThreads(unsigned /*threads*/) {}
    // The run's threads, to decode pieces side by side on (without it, a reader starts threads
    // of its own); before SetThreads.
    virtual void UsePool(WorkPool& pool) { pool_ = &pool; }

protected:
    friend std::unique_ptr<PictureReader> OpenPicture(const std::string& path,
                                                      MemoryBudget& budget);
    PictureLayout layout_;
    PictureMetadata metadata_;
    WorkPool* pool_ = nullptr;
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
    // The run's threads, for a writer that codes pieces side by side (without it, it starts
    // threads of its own or codes them on the thread that writes); before the first row.
    void UsePool(WorkPool& pool) { pool_ = &pool; }
    // `rows` rows of RowBytes() each.
    virtual void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) = 0;
    // Completes the file; throws a ToolError when it cannot be written in full.
    virtual void Finish() = 0;

protected:
    WorkPool* pool_ = nullptr;
};

// A writer that passes CMYK rows of `layout` on to `writer` and keeps in `largest` the largest
// total of a pixel's four inks, in percent (400 for all four solid).
std::unique_ptr<PictureWriter> MeasureInkTotals(PictureWriter& writer, const PictureLayout& layout,
                                                double& largest);

// A reader of `reader`'s picture without its alpha: every pixel laid over `background` (red,
// green and blue as fractions of the maximum; a grey picture takes their mean; CMYK the paper)
// as its alpha covers it, for formats that hold no alpha. A picture without alpha is returned as it
// is.
std::unique_ptr<PictureReader> FlattenAlpha(std::unique_ptr<PictureReader> reader,
                                            const std::array<double, 3>& background);

// Divides the colours of `rows` rows of `layout` by their alpha (0 where alpha is 0), or
// multiplies them by it: for codecs whose files store premultiplied colours.
void UnpremultiplyRows(const PictureLayout& layout, std::uint32_t rows, std::uint8_t* bytes);
void PremultiplyRows(const PictureLayout& layout, std::uint32_t rows, std::uint8_t* bytes);

enum class PictureCompression { None, Lzw, Deflate };

struct PictureWriteOptions {
    PictureCompression compression = PictureCompression::None;
    int quality = 90; // 1 to 100, for a lossy format
    int pngLevel = 6; // zlib's level, 0 (stored) to 9, for PNG
    // Written as far as the format holds it (PictureCapacity says how far).
    PictureMetadata metadata;
};

// Writes to `path` (a temporary file; `shownName` is what messages call it) in the layout's
// format, which must have a writer and hold the layout. Its encoding buffers count against
// `budget`; a layout the format cannot hold is refused here, before any conversion.
std::unique_ptr<PictureWriter> CreatePictureWriter(const std::string& path,
                                                   const std::string& shownName,
                                                   const PictureLayout& layout,
                                                   const PictureWriteOptions& options,
                                                   MemoryBudget& budget);

// Whether a TIFF of this layout and compression could pass classic TIFF's 4 GB of offsets: a
// compressor can make data larger than it was (LZW's codes up to half again), so BigTIFF is
// chosen from the largest the file could become, before any row is converted.
bool TiffNeedsBigTiff(const PictureLayout& layout, PictureCompression compression);

} // namespace kpf
