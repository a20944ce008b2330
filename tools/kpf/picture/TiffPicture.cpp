// TIFF through libtiff: strips row by row, tiles a row of tiles at a time. Separate planes are
// read through one handle per plane, so that each handle decodes its strips in order.
#include "base/ToolError.h"
#include "picture/MemoryBudget.h"
#include "picture/MetadataBlocks.h"
#include "picture/Picture.h"
#include "picture/TaskCrew.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

namespace kpf {
namespace {

// libtiff's messages for one handle, kept for the error that follows them.
struct TiffMessages {
    std::string last;
};

int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<TiffMessages*>(user);
    messages->last = module != nullptr && *module != 0 ? std::string(module) + ": " + text : text;
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // unknown tags and the like: nothing to say about the pixels
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle OpenTiff(const std::string& path, const char* mode, TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &messages);
    TIFF* tiff = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tiff);
}

std::string PhotometricName(std::uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        return "white-is-zero grey";
    case PHOTOMETRIC_PALETTE:
        return "palette (colour-mapped)";
    case PHOTOMETRIC_MASK:
        return "transparency mask";
    case PHOTOMETRIC_SEPARATED:
        return "CMYK (separated)";
    case PHOTOMETRIC_YCBCR:
        return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return "CIE L*a*b*";
    default:
        return "photometric interpretation " + std::to_string(photometric);
    }
}

// libtiff's RGBA conversion, ended however the reader ends, its construction included.
struct RgbaConversion {
    TIFFRGBAImage image{};
    bool begun = false;

    RgbaConversion() = default;
    RgbaConversion(const RgbaConversion&) = delete;
    RgbaConversion& operator=(const RgbaConversion&) = delete;
    ~RgbaConversion() {
        if (begun) TIFFRGBAImageEnd(&image);
    }
};

class TiffReader final : public PictureReader {
public:
    TiffReader(const std::string& path, MemoryBudget& budget) : path_(path), budget_(budget) {
        handles_.push_back(OpenTiff(path, "rm", messages_));
        TIFF* tiff = handles_[0].get();
        if (tiff == nullptr) Fail("not a readable TIFF picture");
        CheckLayout(tiff);
        if (rgba_) {
            // libtiff's RGBA conversion decodes a whole strip (or tile) at a time, of the size
            // the file declares.
            const double unit = static_cast<double>(TIFFIsTiled(tiff) != 0 ? TIFFTileSize64(tiff)
                                                                           : TIFFStripSize64(tiff));
            // Its result comes a strip's (or a row of tiles') rows at a time, 4 bytes a pixel.
            std::uint32_t unitRows = 0;
            TIFFGetFieldDefaulted(
                tiff, TIFFIsTiled(tiff) != 0 ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP,
                &unitRows);
            rgbaRows_ = std::clamp<std::uint32_t>(unitRows, 1, layout_.height);
            budget.Claim(unit + 4.0 * layout_.width * rgbaRows_, path_,
                         "libtiff's conversion of it, a strip or tile at a time");
            return;
        }
        // Every buffer is counted before it exists; contiguous strips decode straight into the
        // caller's rows and need none of their own.
        if (tiled_) {
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth_);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight_);
            if (tileWidth_ == 0 || tileHeight_ == 0)
                Fail("not a readable TIFF picture: tiles of no size");
            const double tile = static_cast<double>(TIFFTileSize64(tiff));
            const double band =
                static_cast<double>(tileHeight_) * static_cast<double>(layout_.RowBytes());
            budget.Claim(tile + band, path_,
                         "its tiles of " + std::to_string(tileWidth_) + " x " +
                             std::to_string(tileHeight_) + " pixels, a row of them at a time");
            if (tile == 0) Fail("not a readable TIFF picture: tiles of no size");
            tile_.resize(static_cast<std::size_t>(tile));
            band_.resize(static_cast<std::size_t>(band));
        } else if (planar_) {
            const double scanline = static_cast<double>(TIFFScanlineSize64(tiff));
            budget.Claim(scanline, path_, "its rows of separate planes");
            scanline_.resize(static_cast<std::size_t>(scanline));
        }
        if (planar_)
            for (int s = 1; s < layout_.Samples(); ++s) {
                handles_.push_back(OpenTiff(path, "rm", messages_));
                if (handles_.back() == nullptr) Fail("not a readable TIFF picture");
            }
    }

    void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) override {
        if (rgba_) {
            ReadRgbaRows(rows, bytes.data());
        } else {
            const std::size_t rowBytes = layout_.RowBytes();
            for (std::uint32_t r = 0; r < rows; ++r, ++row_) {
                std::uint8_t* out = bytes.data() + r * rowBytes;
                if (tiled_)
                    ReadTiledRow(out);
                else
                    ReadStripRow(out);
                if (whiteIsZero_) InvertColours(out);
            }
        }
        if (layout_.premultiplied && !rgba_) UnpremultiplyRows(layout_, rows, bytes.data());
    }

    // Compressed strips of interleaved samples are decoded a few at a time, one per thread,
    // each thread through a handle of its own on the file, with libtiff's own codecs; as many
    // threads as the budget holds their strips for, up to eight.
    void SetThreads(unsigned threads) override {
        TIFF* tiff = handles_[0].get();
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        std::uint32_t stripRows = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &stripRows);
        stripRows = std::clamp<std::uint32_t>(stripRows, 1, layout_.height);
        const std::uint32_t strips = (layout_.height + stripRows - 1) / stripRows;
        if (rgba_ || tiled_ || planar_ || compression == COMPRESSION_NONE || !strips_.empty() ||
            row_ != 0 || TIFFNumberOfStrips(tiff) != strips)
            return;
        // Each thread holds a decoded strip and libtiff's copy of the largest coded one.
        std::uint64_t* coded = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &coded) == 0 || coded == nullptr) return;
        const double strip = static_cast<double>(TIFFStripSize64(tiff));
        const double perThread =
            strip + static_cast<double>(*std::max_element(coded, coded + strips));
        // At most a quarter of what is left, so that the conversion's bands still fit.
        unsigned slots = std::min({threads, 8u, strips});
        while (slots > 1 && perThread * slots > budget_.remaining() / 4)
            --slots;
        if (slots < 2 || !budget_.TryClaim(perThread * slots)) return;
        stripRows_ = stripRows;
        strips_.resize(slots);
        for (DecodedStrip& d : strips_) {
            d.tiff = OpenTiff(path_, "rm", d.messages);
            if (d.tiff == nullptr) {
                messages_.last = d.messages.last;
                Fail("not a readable TIFF picture");
            }
            d.bytes.resize(static_cast<std::size_t>(strip));
        }
        crew_ = std::make_unique<TaskCrew>(slots, pool_);
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw ToolError(path_, messages_.last.empty() ? what : what + ": " + messages_.last);
    }

    void CheckLayout(TIFF* tiff) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t bits = 1;
        std::uint16_t samples = 1;
        std::uint16_t format = SAMPLEFORMAT_UINT;
        std::uint16_t photometric = 0;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 0)
            Fail("not a readable TIFF picture: no photometric interpretation");
        ReadMetadata(tiff);
        if (width == 0 || height == 0) Fail("not a readable TIFF picture: no pixels");
        if (format == SAMPLEFORMAT_IEEEFP)
            Unsupported(std::to_string(bits) + "-bit floating-point TIFF");
        if (format != SAMPLEFORMAT_UINT) Unsupported("signed-integer TIFF");
        layout_.width = width;
        layout_.height = height;
        // libtiff's RGBA conversion (below) turns the rows to the top-left orientation itself.
        layout_.orientation =
            orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT ? orientation
                                                                                     : 1;

        const bool grey =
            photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        // Palettes, YCbCr (JPEG-compressed or not) and grey of fewer than 8 bits go through
        // libtiff's own conversion to 8-bit RGBA.
        if (photometric == PHOTOMETRIC_PALETTE || photometric == PHOTOMETRIC_YCBCR ||
            (grey && bits < 8)) {
            StartRgba(tiff, grey ? 1 : 3, PhotometricName(photometric));
            return;
        }
        int colours = 0;
        if (photometric == PHOTOMETRIC_RGB)
            colours = 3;
        else if (grey)
            colours = 1;
        else if (photometric == PHOTOMETRIC_SEPARATED)
            colours = SeparatedColours(tiff);
        else
            Unsupported(PhotometricName(photometric) + " TIFF");
        if (bits != 8 && bits != 16) Unsupported(std::to_string(bits) + "-bit TIFF");
        if (samples < colours || samples > colours + 1)
            Unsupported("TIFF with " + std::to_string(samples) + " samples per pixel");
        if (samples == colours + 1) {
            std::uint16_t extras = 0;
            std::uint16_t* kinds = nullptr;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
            const std::uint16_t kind =
                extras == 1 && kinds != nullptr ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
            if (kind != EXTRASAMPLE_UNASSALPHA && kind != EXTRASAMPLE_ASSOCALPHA)
                Unsupported("TIFF with an extra sample that is not alpha");
            layout_.premultiplied = kind == EXTRASAMPLE_ASSOCALPHA;
        }
        whiteIsZero_ = photometric == PHOTOMETRIC_MINISWHITE;
        layout_.colours = colours;
        layout_.alpha = samples == colours + 1;
        layout_.bits = bits;
        planar_ = planar == PLANARCONFIG_SEPARATE && samples > 1;
        tiled_ = TIFFIsTiled(tiff) != 0;
    }

    [[noreturn]] void Unsupported(const std::string& layout) {
        throw ToolError(path_, layout + " is not supported (RGB, grey or CMYK of 8 or 16 bits, "
                                        "with or without alpha; palette, YCbCr and grey of fewer "
                                        "bits)");
    }

    // Separated pixels are taken as cyan, magenta, yellow and black only when the InkSet says
    // so (its default) with four inks: other inks have no colour the printer models know.
    int SeparatedColours(TIFF* tiff) {
        std::uint16_t inkSet = INKSET_CMYK;
        std::uint16_t inks = 4;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_NUMBEROFINKS, &inks);
        if (inkSet != INKSET_CMYK || inks != 4)
            Unsupported("separated TIFF of " + std::to_string(inks) +
                        (inkSet == INKSET_CMYK ? " inks" : " inks other than CMYK"));
        return 4;
    }

    void ReadMetadata(TIFF* tiff) {
        std::uint32_t size = 0;
        void* data = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) != 0 && data != nullptr)
            metadata_.icc.assign(static_cast<const std::uint8_t*>(data),
                                 static_cast<const std::uint8_t*>(data) + size);
        if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &size, &data) != 0 && data != nullptr)
            metadata_.xmp.assign(static_cast<const std::uint8_t*>(data),
                                 static_cast<const std::uint8_t*>(data) + size);
        // EXIF and IPTC are read by exiv2, from the file's bytes, where libtiff saw them.
        std::uint64_t exifAt = 0;
        char* text = nullptr;
        bool tagged = TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifAt) != 0 ||
                      TIFFGetField(tiff, TIFFTAG_GPSIFD, &exifAt) != 0 ||
                      TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &size, &data) != 0;
        for (const ttag_t tag : {TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                 TIFFTAG_COPYRIGHT, TIFFTAG_IMAGEDESCRIPTION})
            tagged = tagged || TIFFGetField(tiff, tag, &text) != 0;
        if (tagged) {
            std::string problem;
            TiffFileMetadata blocks = MetadataOfTiffFile(path_, problem);
            WarnUnreadable(path_, "EXIF and IPTC", problem);
            metadata_.exif = std::move(blocks.exif);
            metadata_.iptc = std::move(blocks.iptc);
        }
        float x = 0.0F;
        float y = 0.0F;
        std::uint16_t unit = RESUNIT_INCH;
        if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 0 &&
            TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 0 && x > 0.0F && y > 0.0F) {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
            metadata_.resolution =
                PictureResolution{x, y,
                                  unit == RESUNIT_CENTIMETER ? PictureResolution::Unit::Centimetre
                                  : unit == RESUNIT_INCH     ? PictureResolution::Unit::Inch
                                                             : PictureResolution::Unit::None};
        }
    }

    void StartRgba(TIFF* tiff, int colours, const std::string& name) {
        char message[1024] = {};
        if (TIFFRGBAImageOK(tiff, message) == 0 ||
            TIFFRGBAImageBegin(&rgbaImage_, tiff, 0, message) == 0)
            Unsupported(name + " TIFF (" + message + ")");
        rgba_ = true;
        rgbaConversion_.begun = true;
        rgbaImage_.req_orientation = ORIENTATION_TOPLEFT;
        layout_.orientation = 1;
        layout_.colours = colours;
        layout_.alpha = rgbaImage_.alpha != 0;
        // libtiff hands alpha out premultiplied whatever the file holds.
        layout_.premultiplied = rgbaImage_.alpha == EXTRASAMPLE_ASSOCALPHA;
        layout_.bits = 8;
    }

    // A strip's (or a row of tiles') rows at a time, as the raster counted holds them.
    void ReadRgbaRows(std::uint32_t rows, std::uint8_t* out) {
        const std::size_t rowBytes = layout_.RowBytes();
        for (std::uint32_t done = 0; done < rows;) {
            const std::uint32_t now = std::min(rgbaRows_, rows - done);
            ReadRgbaChunk(now, out + std::size_t{done} * rowBytes);
            done += now;
        }
    }

    void ReadRgbaChunk(std::uint32_t rows, std::uint8_t* out) {
        const std::size_t pixels = std::size_t{layout_.width} * rows;
        raster_.resize(pixels);
        rgbaImage_.row_offset = static_cast<int>(row_);
        rgbaImage_.col_offset = 0;
        if (TIFFRGBAImageGet(&rgbaImage_, raster_.data(), layout_.width, rows) == 0) FailRow();
        row_ += rows;
        const std::size_t samples = static_cast<std::size_t>(layout_.Samples());
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t p = raster_[i];
            std::uint8_t* o = out + i * samples;
            o[0] = static_cast<std::uint8_t>(TIFFGetR(p));
            if (layout_.colours == 3) {
                o[1] = static_cast<std::uint8_t>(TIFFGetG(p));
                o[2] = static_cast<std::uint8_t>(TIFFGetB(p));
            }
            if (layout_.alpha) o[layout_.colours] = static_cast<std::uint8_t>(TIFFGetA(p));
        }
        if (layout_.alpha) {
            PictureLayout associated = layout_;
            associated.premultiplied = true;
            UnpremultiplyRows(associated, rows, out);
        }
    }

    // White-is-zero grey: 0 is white.
    void InvertColours(std::uint8_t* row) const {
        const std::size_t samples = static_cast<std::size_t>(layout_.Samples());
        for (std::size_t x = 0; x < layout_.width; ++x) {
            if (layout_.bits == 8) {
                row[x * samples] = static_cast<std::uint8_t>(255 - row[x * samples]);
            } else {
                std::uint8_t* at = row + x * samples * 2;
                std::uint16_t v = 0;
                std::memcpy(&v, at, 2);
                v = static_cast<std::uint16_t>(65535 - v);
                std::memcpy(at, &v, 2);
            }
        }
    }

    [[noreturn]] void FailRow() {
        Fail("not a complete TIFF picture: row " + std::to_string(row_) + " cannot be read");
    }

    // Copies `count` samples of one plane into every `samples`th sample of `out`.
    void Interleave(const std::uint8_t* plane, std::size_t count, std::uint8_t* out,
                    std::size_t samples) const {
        const std::size_t size = static_cast<std::size_t>(layout_.bits / 8);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(out + i * samples * size, plane + i * size, size);
    }

    void ReadStripRow(std::uint8_t* out) {
        if (!planar_) {
            if (!strips_.empty() && ReadDecodedRow(out)) return;
            if (TIFFReadScanline(handles_[0].get(), out, row_, 0) < 0) FailRow();
            return;
        }
        const std::size_t samples = static_cast<std::size_t>(layout_.Samples());
        const std::size_t size = static_cast<std::size_t>(layout_.bits / 8);
        for (std::size_t s = 0; s < samples; ++s) {
            if (TIFFReadScanline(handles_[s].get(), scanline_.data(), row_,
                                 static_cast<std::uint16_t>(s)) < 0)
                FailRow();
            Interleave(scanline_.data(), layout_.width, out + s * size, samples);
        }
    }

    // Row row_ from the strips decoded side by side, decoding the next few first when it lies
    // past them; false when its strip did not decode whole, which the scanline reader then
    // reads as it always has, failing at the row it fails at.
    bool ReadDecodedRow(std::uint8_t* out) {
        const std::uint32_t strip = row_ / stripRows_;
        if (strip < firstStrip_ || strip >= firstStrip_ + strips_.size()) DecodeStripsFrom(strip);
        const DecodedStrip& d = strips_[strip - firstStrip_];
        if (!d.whole) return false;
        const std::size_t rowBytes = layout_.RowBytes();
        std::memcpy(out, d.bytes.data() + std::size_t{row_ % stripRows_} * rowBytes, rowBytes);
        return true;
    }

    void DecodeStripsFrom(std::uint32_t first) {
        firstStrip_ = first;
        const std::uint32_t strips = (layout_.height + stripRows_ - 1) / stripRows_;
        const std::size_t rowBytes = layout_.RowBytes();
        crew_->Run(strips_.size(), [&](std::size_t k) {
            DecodedStrip& d = strips_[k];
            const std::uint32_t strip = first + static_cast<std::uint32_t>(k);
            d.whole = false;
            if (strip >= strips) return;
            const std::size_t rows = std::min(stripRows_, layout_.height - strip * stripRows_);
            d.whole = TIFFReadEncodedStrip(d.tiff.get(), strip, d.bytes.data(),
                                           static_cast<tmsize_t>(d.bytes.size())) >=
                      static_cast<tmsize_t>(rows * rowBytes);
        });
    }

    void ReadTiledRow(std::uint8_t* out) {
        const std::uint32_t inBand = row_ % tileHeight_;
        if (inBand == 0) ReadTileRow(row_);
        const std::size_t rowBytes = layout_.RowBytes();
        std::memcpy(out, band_.data() + inBand * rowBytes, rowBytes);
    }

    // Decodes the row of tiles that starts at `top` into band_.
    void ReadTileRow(std::uint32_t top) {
        const std::size_t samples = static_cast<std::size_t>(layout_.Samples());
        const std::size_t size = static_cast<std::size_t>(layout_.bits / 8);
        const std::size_t pixelBytes = samples * size;
        const std::size_t rowBytes = layout_.RowBytes();
        const std::size_t planes = planar_ ? samples : 1;
        const std::uint32_t rows = std::min(tileHeight_, layout_.height - top);
        for (std::uint32_t left = 0; left < layout_.width; left += tileWidth_) {
            const std::uint32_t columns = std::min(tileWidth_, layout_.width - left);
            for (std::size_t p = 0; p < planes; ++p) {
                if (TIFFReadTile(handles_[0].get(), tile_.data(), left, top, 0,
                                 static_cast<std::uint16_t>(p)) < 0)
                    Fail("not a complete TIFF picture: the tile at " + std::to_string(left) + ", " +
                         std::to_string(top) + " cannot be read");
                for (std::uint32_t y = 0; y < rows; ++y) {
                    std::uint8_t* out = band_.data() + y * rowBytes + left * pixelBytes;
                    if (planar_)
                        Interleave(tile_.data() + std::size_t{y} * tileWidth_ * size, columns,
                                   out + p * size, samples);
                    else
                        std::memcpy(out, tile_.data() + std::size_t{y} * tileWidth_ * pixelBytes,
                                    columns * pixelBytes);
                }
            }
        }
    }

    std::string path_;
    TiffMessages messages_;
    std::vector<TiffHandle> handles_; // one per plane when the planes are separate
    bool rgba_ = false;               // through libtiff's RGBA conversion
    RgbaConversion rgbaConversion_;   // after the handles: it ends before they close
    TIFFRGBAImage& rgbaImage_ = rgbaConversion_.image;
    std::vector<std::uint32_t> raster_;
    std::uint32_t rgbaRows_ = 1;
    bool whiteIsZero_ = false;
    bool planar_ = false;
    bool tiled_ = false;
    std::uint32_t row_ = 0;
    std::uint32_t tileWidth_ = 0;
    std::uint32_t tileHeight_ = 0;
    std::vector<std::uint8_t> scanline_;
    std::vector<std::uint8_t> tile_;
    std::vector<std::uint8_t> band_; // a row of tiles, interleaved
    // Strips decoded side by side, one per thread, each through its own handle.
    struct DecodedStrip {
        TiffMessages messages;
        TiffHandle tiff;
        std::vector<std::uint8_t> bytes;
        bool whole = false;
    };
    MemoryBudget& budget_;
    std::vector<DecodedStrip> strips_;
    std::uint32_t firstStrip_ = std::numeric_limits<std::uint32_t>::max(); // none decoded yet
    std::uint32_t stripRows_ = 1;
    std::unique_ptr<TaskCrew> crew_;
};

constexpr std::uint16_t CompressionTag(PictureCompression compression) {
    switch (compression) {
    case PictureCompression::Lzw:
        return COMPRESSION_LZW;
    case PictureCompression::Deflate:
        return COMPRESSION_ADOBE_DEFLATE;
    default:
        return COMPRESSION_NONE;
    }
}

// Rows of a strip: about this many bytes of samples, so that coding a strip is worth a thread
// and its per-strip costs vanish, while a band of rows still makes a few dozen strips to share
// among the threads and a reader's strip buffer stays small.
constexpr std::size_t kStripBytes = 64 * 1024;

// A TIFF in memory, for libtiff's client interface: a strip is coded in one of these, on its own
// thread, and its coded bytes are then copied into the file.
struct MemoryTiff {
    std::vector<std::uint8_t>& bytes;
    std::uint64_t at = 0;

    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size) {
        auto* file = static_cast<MemoryTiff*>(handle);
        const std::size_t end = static_cast<std::size_t>(file->at) + static_cast<std::size_t>(size);
        if (end > file->bytes.size()) file->bytes.resize(end);
        std::memcpy(file->bytes.data() + file->at, data, static_cast<std::size_t>(size));
        file->at = end;
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
        auto* file = static_cast<MemoryTiff*>(handle);
        const std::uint64_t base = whence == SEEK_CUR   ? file->at
                                   : whence == SEEK_END ? file->bytes.size()
                                                        : 0;
        file->at = base + offset;
        return file->at;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes.size(); }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

// The tags that make a strip's coding: the file's and the memory copies' alike.
bool SetCodingTags(TIFF* t, const PictureLayout& layout, std::uint32_t height,
                   std::uint32_t stripRows, PictureCompression compression) {
    const std::uint16_t samples = static_cast<std::uint16_t>(layout.Samples());
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width) != 0 &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) != 0 &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits) != 0 &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) != 0 &&
              TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != 0 &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0 &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, CompressionTag(compression)) != 0 &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, stripRows) != 0;
    if (compression != PictureCompression::None)
        ok = ok && TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) != 0;
    return ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                              layout.colours == 4   ? PHOTOMETRIC_SEPARATED
                              : layout.colours == 3 ? PHOTOMETRIC_RGB
                                                    : PHOTOMETRIC_MINISBLACK) != 0;
}

// A strip being coded: its rows' copy, the memory TIFF it is coded into, and where in that its
// coded bytes lie.
struct StripCoding {
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> file;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string error;
};

} // namespace

bool TiffNeedsBigTiff(const PictureLayout& layout, PictureCompression compression) {
    // The most each compressor can make of the data: LZW's codes grow to 12 bits for 8-bit
    // samples, deflate stores what it cannot shrink with a few bytes a block.
    const double growth = compression == PictureCompression::Lzw       ? 1.51
                          : compression == PictureCompression::Deflate ? 1.01
                                                                       : 1.0;
    const double data = static_cast<double>(layout.RowBytes()) * layout.height;
    // With each strip's two table entries, and the directory; classic TIFF's offsets reach
    // 4 GiB, and 4.0e9 leaves room below that.
    return data * growth + 16.0 * layout.height + 1e6 > 4.0e9;
}

namespace {

// Strips of several rows, coded on up to `threads` threads at once and written in order; the
// rows of a strip not yet complete wait in a buffer of one strip.
class TiffWriter final : public PictureWriter {
public:
    TiffWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
               const PictureWriteOptions& options, MemoryBudget& budget)
        : shownName_(shownName), layout_(layout), compression_(options.compression) {
        const PictureCompression compression = options.compression;
        rowBytes_ = layout.RowBytes();
        stripRows_ = static_cast<std::uint32_t>(
            std::clamp<std::size_t>(kStripBytes / rowBytes_, 1, layout.height));
        // The strip whose rows are not all there yet (the copies a band is coded in are the
        // conversion's to count).
        budget.Claim(static_cast<double>(stripRows_) * static_cast<double>(rowBytes_), shownName,
                     "encoding its strips of " + std::to_string(stripRows_) +
                         (stripRows_ == 1 ? " row" : " rows"));
        tiff_ = OpenTiff(path, TiffNeedsBigTiff(layout, compression) ? "w8" : "w", messages_);
        if (tiff_ == nullptr) Fail();
        TIFF* t = tiff_.get();
        // EXIF's own directory and its GPS directory go first, so that the picture's points to
        // them when written.
        const std::uint64_t exifAt =
            WriteExifDirectory(t, options.metadata.exif, ExifDirectory::Exif);
        const std::uint64_t gpsAt =
            WriteExifDirectory(t, options.metadata.exif, ExifDirectory::Gps);
        bool ok = SetCodingTags(t, layout, layout.height, stripRows_, compression) &&
                  (exifAt == 0 || TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt) != 0) &&
                  (gpsAt == 0 || TIFFSetField(t, TIFFTAG_GPSIFD, gpsAt) != 0) &&
                  TIFFSetField(t, TIFFTAG_ORIENTATION, layout.orientation) != 0 &&
                  TIFFSetField(t, TIFFTAG_SOFTWARE, "kpf " KPF_VERSION) != 0;
        // libtiff wants NumberOfInks to count every sample: it is left out beside alpha.
        if (layout.colours == 4)
            ok = ok && TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK) != 0 &&
                 (layout.alpha || TIFFSetField(t, TIFFTAG_NUMBEROFINKS, 4) != 0);
        if (layout.alpha) {
            const std::uint16_t kind =
                layout.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
            ok = ok && TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind) != 0;
        }
        ok = ok && WriteMetadata(t, options.metadata);
        if (!ok) Fail();
        pending_.resize(stripRows_ * rowBytes_);
    }

    void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) override {
        if (layout_.premultiplied) {
            // Rows travel unassociated; the file keeps its colours multiplied by alpha.
            premultiplied_.assign(bytes.begin(), bytes.begin() + rows * rowBytes_);
            PremultiplyRows(layout_, rows, premultiplied_.data());
            bytes = premultiplied_;
        }
        const std::uint8_t* at = bytes.data();
        // First the strip begun by an earlier call.
        if (pendingRows_ > 0) {
            const std::uint32_t n = std::min(rows, stripRows_ - pendingRows_);
            std::memcpy(pending_.data() + pendingRows_ * rowBytes_, at, n * rowBytes_);
            pendingRows_ += n;
            rows -= n;
            at += n * rowBytes_;
            if (pendingRows_ == StripRowsAt(received_)) {
                WriteStrips(pending_.data(), 1);
                received_ += pendingRows_;
                pendingRows_ = 0;
            }
        }
        // Then every strip complete in these rows, straight from them.
        std::size_t strips = 0;
        std::uint32_t covered = 0;
        while (covered < rows && StripRowsAt(received_ + covered) <= rows - covered) {
            covered += StripRowsAt(received_ + covered);
            ++strips;
        }
        if (strips > 0) WriteStrips(at, strips);
        received_ += covered;
        at += covered * rowBytes_;
        rows -= covered;
        if (rows > 0) {
            std::memcpy(pending_.data(), at, rows * rowBytes_);
            pendingRows_ = rows;
        }
    }

    // Each coding thread holds a compressor's state and a strip's buffers (about 0.5 MiB):
    // eight of them keep memory bounded whatever the conversion's threads, and more would gain
    // little beside the conversion.
    void SetThreads(unsigned threads) override { threads_ = std::clamp(threads, 1u, 8u); }

    void Finish() override {
        if (pendingRows_ > 0) Fail(); // fewer rows than the picture has
        // TIFFClose flushes but reports nothing: flush first to learn of a failure.
        errno = 0;
        if (TIFFFlush(tiff_.get()) == 0) {
            if (errno != 0)
                messages_.last +=
                    std::string(messages_.last.empty() ? "" : ": ") + std::strerror(errno);
            Fail();
        }
        tiff_.reset();
        if (!messages_.last.empty()) Fail();
    }

private:
    // One entry as libtiff's definition of its tag takes it: a text, one number, or a count
    // and an array of the size it stores. An entry of a type it does not define is left out.
    static bool SetExifEntry(TIFF* t, const ExifEntry& e) {
        const TIFFField* field = TIFFFindField(t, e.tag, TIFF_ANY);
        if (field == nullptr || TIFFFieldIsAnonymous(field) != 0) return true;
        const TIFFDataType type = TIFFFieldDataType(field);
        if (type == TIFF_ASCII) return !e.text || TIFFSetField(t, e.tag, e.ascii.c_str()) != 0;
        if (e.text || e.numbers.empty()) return true;
        const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                          type == TIFF_DOUBLE;
        const int size = TIFFFieldSetGetSize(field);
        const int writeCount = TIFFFieldWriteCount(field);
        const bool passCount = TIFFFieldPassCount(field) != 0;
        // The file may store the tag as another type than libtiff's, or signed: a value the
        // definition's type cannot hold leaves the entry out rather than wrapping it.
        if (!real) {
            if (size != 1 && size != 2 && size != 4) return true;
            const bool isSigned = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG;
            const double most = std::ldexp(1.0, 8 * size - (isSigned ? 1 : 0)) - 1;
            const double least = isSigned ? -most - 1 : 0.0;
            for (const double v : e.numbers)
                if (!(v >= least && v <= most)) return true;
        }
        // Whole numbers in range, so converted through 64 bits to the stored size exactly.
        const auto whole = [](double v) { return static_cast<std::int64_t>(v); };
        if (!passCount && writeCount == 1) {
            const double v = e.numbers.front();
            if (real) return TIFFSetField(t, e.tag, v) != 0;
            if (size == 4) return TIFFSetField(t, e.tag, static_cast<std::uint32_t>(whole(v))) != 0;
            return TIFFSetField(t, e.tag, static_cast<int>(whole(v))) != 0;
        }
        if (!passCount && static_cast<std::size_t>(writeCount) != e.numbers.size()) return true;
        std::vector<std::uint8_t> values(e.numbers.size() * static_cast<std::size_t>(size));
        for (std::size_t i = 0; i < e.numbers.size(); ++i) {
            std::uint8_t* at = values.data() + i * static_cast<std::size_t>(size);
            const double v = e.numbers[i];
            if (real && size == 4) {
                const float f = static_cast<float>(v);
                std::memcpy(at, &f, 4);
            } else if (real && size == 8) {
                std::memcpy(at, &v, 8);
            } else if (size == 1) {
                *at = static_cast<std::uint8_t>(whole(v));
            } else if (size == 2) {
                const auto n = static_cast<std::uint16_t>(whole(v));
                std::memcpy(at, &n, 2);
            } else if (size == 4) {
                const auto n = static_cast<std::uint32_t>(whole(v));
                std::memcpy(at, &n, 4);
            } else {
                return true;
            }
        }
        if (!passCount) return TIFFSetField(t, e.tag, values.data()) != 0;
        if (TIFFFieldSetGetCountSize(field) == 4)
            return TIFFSetField(t, e.tag, static_cast<std::uint32_t>(e.numbers.size()),
                                values.data()) != 0;
        return TIFFSetField(t, e.tag, static_cast<int>(e.numbers.size()), values.data()) != 0;
    }

    // Writes one of EXIF's directories through libtiff's own definitions of its tags, then
    // starts the picture's; its offset, or 0 when `exif` has none.
    std::uint64_t WriteExifDirectory(TIFF* t, std::span<const std::uint8_t> exif,
                                     ExifDirectory directory) {
        const std::vector<ExifEntry> entries = ExifDirectoryEntries(exif, directory);
        if (entries.empty()) return 0;
        std::uint64_t at = 0;
        if ((directory == ExifDirectory::Exif ? TIFFCreateEXIFDirectory(t)
                                              : TIFFCreateGPSDirectory(t)) != 0)
            Fail();
        for (const ExifEntry& e : entries)
            if (!SetExifEntry(t, e)) Fail();
        if (TIFFWriteCustomDirectory(t, &at) == 0) Fail();
        TIFFFreeDirectory(t);
        if (TIFFCreateDirectory(t) != 0) Fail();
        return at;
    }

    static bool WriteMetadata(TIFF* t, const PictureMetadata& metadata) {
        bool ok = true;
        if (!metadata.icc.empty())
            ok =
                TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc.size()),
                             metadata.icc.data()) != 0;
        if (!metadata.xmp.empty())
            ok = ok &&
                 TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()),
                              metadata.xmp.data()) != 0;
        if (!metadata.iptc.empty())
            ok = ok && TIFFSetField(t, TIFFTAG_RICHTIFFIPTC,
                                    static_cast<std::uint32_t>(metadata.iptc.size()),
                                    metadata.iptc.data()) != 0;
        for (const auto& [tag, text] : ExifDescriptiveTags(metadata.exif))
            ok = ok && TIFFSetField(t, tag, text.c_str()) != 0;
        if (const auto& r = metadata.resolution) {
            const std::uint16_t unit = r->unit == PictureResolution::Unit::Inch ? RESUNIT_INCH
                                       : r->unit == PictureResolution::Unit::Centimetre
                                           ? RESUNIT_CENTIMETER
                                           : RESUNIT_NONE;
            ok = ok && TIFFSetField(t, TIFFTAG_XRESOLUTION, r->x) != 0 &&
                 TIFFSetField(t, TIFFTAG_YRESOLUTION, r->y) != 0 &&
                 TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit) != 0;
        }
        return ok;
    }

    [[noreturn]] void Fail() {
        throw ToolError(shownName_ + ": cannot be written" +
                        (messages_.last.empty() ? std::string() : ": " + messages_.last));
    }

    // Rows of the strip that starts at `row`: the last one may be shorter.
    std::uint32_t StripRowsAt(std::uint32_t row) const {
        return std::min(stripRows_, layout_.height - row);
    }

    // `strips` consecutive strips of rows at `data`, the first starting at row received_.
    void WriteStrips(const std::uint8_t* data, std::size_t strips) {
        const std::uint32_t first = received_ / stripRows_;
        auto rowsOf = [&](std::size_t s) {
            return StripRowsAt(static_cast<std::uint32_t>((first + s) * stripRows_));
        };
        if (compression_ == PictureCompression::None) {
            for (std::size_t s = 0; s < strips; ++s)
                WriteRaw(first + static_cast<std::uint32_t>(s), data + s * stripRows_ * rowBytes_,
                         rowsOf(s) * rowBytes_);
            return;
        }
        // Rounds of one strip per thread of the run's pool, each round written in order once
        // coded: memory holds one coded strip per thread, and each slot's buffers are kept from
        // call to call, so their pages are touched once.
        const std::size_t threads = pool_ == nullptr ? 1 : std::min<std::size_t>(threads_, strips);
        if (coding_.size() < threads) coding_.resize(threads);
        for (std::size_t round = 0; round * threads < strips; ++round) {
            const std::size_t start = round * threads;
            const unsigned count = static_cast<unsigned>(std::min(threads, strips - start));
            auto code = [&](unsigned w) {
                const std::size_t s = start + w;
                CodeStrip(data + s * stripRows_ * rowBytes_, rowsOf(s), coding_[w]);
            };
            if (pool_ == nullptr)
                code(0);
            else
                pool_->Run(count, code);
            for (unsigned w = 0; w < count; ++w) {
                const StripCoding& c = coding_[w];
                if (!c.error.empty()) {
                    messages_.last = c.error;
                    Fail();
                }
                WriteRaw(first + static_cast<std::uint32_t>(start + w), c.file.data() + c.offset,
                         c.size);
            }
        }
    }

    void WriteRaw(std::uint32_t strip, const std::uint8_t* bytes, std::size_t size) {
        if (!WriteRawOrSay(strip, bytes, size)) Fail();
    }

    // False, with messages_.last saying why, when the strip cannot be written: libtiff names
    // the strip, and the system's reason (a full disk, a file-size limit) follows.
    bool WriteRawOrSay(std::uint32_t strip, const std::uint8_t* bytes, std::size_t size) {
        errno = 0;
        if (TIFFWriteRawStrip(tiff_.get(), strip, const_cast<std::uint8_t*>(bytes),
                              static_cast<tmsize_t>(size)) >= 0)
            return true;
        if (messages_.last.empty()) messages_.last = "a strip cannot be written";
        if (errno != 0) messages_.last += std::string(": ") + std::strerror(errno);
        return false;
    }

    // Codes `count` rows as a one-strip TIFF in memory, whose strip is then `size` bytes at
    // `offset` of `file`; or says why not in `error`. A predictor rewrites the rows it is
    // given: it gets a copy.
    void CodeStrip(const std::uint8_t* rows, std::uint32_t count, StripCoding& c) const {
        c.error.clear();
        c.file.clear();
        TiffMessages messages;
        MemoryTiff file{c.file};
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) {
            c.error = "out of memory";
            return;
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &messages);
        TiffHandle tiff(TIFFClientOpenExt("strip", "w", &file, MemoryTiff::Read, MemoryTiff::Write,
                                          MemoryTiff::Seek, MemoryTiff::Close, MemoryTiff::Size,
                                          MemoryTiff::Map, MemoryTiff::Unmap, options));
        TIFFOpenOptionsFree(options);
        const std::size_t size = count * rowBytes_;
        c.scratch.assign(rows, rows + size);
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        if (tiff == nullptr || !SetCodingTags(tiff.get(), layout_, count, count, compression_) ||
            TIFFWriteEncodedStrip(tiff.get(), 0, c.scratch.data(), static_cast<tmsize_t>(size)) <
                0 ||
            TIFFGetField(tiff.get(), TIFFTAG_STRIPOFFSETS, &offsets) == 0 ||
            TIFFGetField(tiff.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) == 0 || offsets == nullptr ||
            counts == nullptr || offsets[0] + counts[0] > c.file.size()) {
            c.error = messages.last.empty() ? "a strip cannot be coded" : messages.last;
            return;
        }
        c.offset = static_cast<std::size_t>(offsets[0]);
        c.size = static_cast<std::size_t>(counts[0]);
    }

    std::string shownName_;
    PictureLayout layout_;
    PictureCompression compression_;
    unsigned threads_ = 1;
    TiffMessages messages_;
    TiffHandle tiff_;
    std::size_t rowBytes_ = 0;
    std::uint32_t stripRows_ = 1;
    std::uint32_t received_ = 0;    // rows written as whole strips
    std::uint32_t pendingRows_ = 0; // rows of the next strip, in pending_
    std::vector<std::uint8_t> pending_;
    std::vector<StripCoding> coding_; // one per thread
    std::vector<std::uint8_t> premultiplied_;
};

} // namespace

bool IsTiffPicture(std::span<const std::uint8_t> head) {
    // Classic TIFF (42) and BigTIFF (43), little- or big-endian.
    return head.size() >= 4 &&
           ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) &&
             head[3] == 0) ||
            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

std::unique_ptr<PictureReader> OpenTiffPicture(const std::string& path, MemoryBudget& budget) {
    return std::make_unique<TiffReader>(path, budget);
}

std::unique_ptr<PictureWriter>
CreateTiffWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
                 const PictureWriteOptions& options, MemoryBudget& budget) {
    return std::make_unique<TiffWriter>(path, shownName, layout, options, budget);
}

} // namespace kpf
