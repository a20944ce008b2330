/*
 * Makes a repeatable pattern and carries pictures between memory and PNG, TIFF and JPEG files
 * through libpng, libtiff and libjpeg. In memory the samples are 16-bit values, interleaved and
 * row by row, whatever the file's depth; SampleBytes and FromBytes convert between them and packed
 * bytes. libpng and libjpeg report errors by longjmp, so their calls sit behind a setjmp, the
 * library's structures are released on both paths, and only then is a std::runtime_error thrown.
 * libtiff returns a status instead, which is likewise turned into an exception after TIFFClose.
 * ReadExtras picks its library by the file's first byte and brings the metadata of all three
 * formats into one structure.
 */
#include "TestPictures.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace test_pictures {
namespace {

// Lets a unique_ptr close the file on every way out, exceptions included. The deleter is not
// called for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::filesystem::path& path, const char* mode) {
    File file(std::fopen(path.c_str(), mode));
    if (!file) throw std::runtime_error("cannot open " + path.string());
    return file;
}

// Scrambles the bits so that neighbouring inputs give unrelated outputs. Each step can be undone
// modulo 2^32 (both factors are odd), so different inputs give different results, and zero stays
// zero. Being fixed arithmetic, it gives the same picture on every run.
std::uint32_t Hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

// Grey gives 0, RGB 2, grey with alpha 4 and RGBA 6. Any number of colours other than three counts
// as grey.
int PngColourType(const Picture& p) {
    return (p.colours == 3 ? PNG_COLOR_MASK_COLOR : 0) | (p.alpha ? PNG_COLOR_MASK_ALPHA : 0);
}

// Unpacks `count` samples into p.samples from `index` on, both counted in samples, not bytes. The
// array must already be large enough, and 16-bit values must already be in the host's byte order.
// At any depth but 16, one byte is taken per sample.
void FromBytes(Picture& p, const std::uint8_t* bytes, std::size_t index, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (p.bits == 16)
            std::memcpy(&p.samples[index + i], bytes + 2 * i, 2);
        else
            p.samples[index + i] = bytes[i];
    }
}

// Returns false when libpng jumps back with an error. The file, the rows and the copied metadata
// all belong to the caller, so the jump skips no destructor in this function and the caller can
// clean up and throw.
bool WritePngRows(png_structp png, png_infop info, std::FILE* file, const Picture& p,
                  bool interlaced, png_bytepp rows, Extras& extras, int zlibLevel) {
    // Must come before the other libpng calls, because an error in any of them jumps here.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // A negative level leaves libpng's default in place.
    if (zlibLevel >= 0) png_set_compression_level(png, zlibLevel);
    png_set_IHDR(png, info, p.width, p.height, p.bits, PngColourType(p),
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!extras.icc.empty())
        png_set_iCCP(png, info, "icc", 0, extras.icc.data(),
                     static_cast<png_uint_32>(extras.icc.size()));
    // The values are written as pixels per metre, cut to whole numbers, whatever non-zero unit is
    // given; nothing is converted.
    if (extras.resolutionUnit != 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(extras.xResolution),
                     static_cast<png_uint_32>(extras.yResolution), PNG_RESOLUTION_METER);
    if (!extras.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(extras.exif.size()), extras.exif.data());
    // Only the pointers are handed over, so the row bytes must stay alive until the picture is
    // written.
    png_set_rows(png, info, rows);
    // PNG stores 16-bit samples high byte first, while the rows hold them in the little-endian
    // host's order; without the swap each value would have its bytes exchanged.
    png_write_png(png, info, p.bits == 16 ? PNG_TRANSFORM_SWAP_ENDIAN : 0, nullptr);
    return true;
}

} // namespace

// Packs the samples without padding between rows: one byte each at 8 bits, two in the host's order
// at 16. At 8 bits only the low byte of each value is kept.
std::vector<std::uint8_t> SampleBytes(const Picture& p) {
    std::vector<std::uint8_t> bytes(p.samples.size() * static_cast<std::size_t>(p.bits / 8));
    if (p.bits == 16)
        std::memcpy(bytes.data(), p.samples.data(), bytes.size());
    else
        for (std::size_t i = 0; i < p.samples.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(p.samples[i]);
    return bytes;
}

// Adds noise to smooth ramps, so that the picture is neither trivial to compress nor pure noise.
// The result depends on the arguments alone, so a test can make the same picture again.
Picture MakePattern(std::uint32_t width, std::uint32_t height, int colours, bool alpha, int bits) {
    Picture p{width, height, colours, alpha, bits, {}};
    p.samples.resize(std::size_t{width} * height * static_cast<std::size_t>(p.Samples()));
    const std::uint32_t max = bits == 16 ? 65535 : 255;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t i = y * width + x;
            for (int c = 0; c < p.Samples(); ++c) {
                // Even channels rise from left to right, odd ones from top to bottom. With width 5
                // at 8 bits, x = 2 gives 2 * 255 / 4 = 127. The max() avoids dividing by zero when
                // a side is one pixel long.
                const std::uint32_t ramp = c % 2 == 0 ? x * max / std::max(1u, width - 1)
                                                      : y * max / std::max(1u, height - 1);
                // Multiplying the pixel number by 5 gives each sample of a pixel its own hash
                // input, for up to five samples. At 8 bits the noise runs from 0 to 63.
                const std::uint32_t noise =
                    Hash(i * 5 + static_cast<std::uint32_t>(c)) % (max / 4 + 1);
                // At 8 bits the ramp adds at most 191 and the noise 63, 254 together, so the sum
                // stays below the maximum and the remainder does not wrap it.
                std::uint32_t v = (ramp * 3 / 4 + noise) % (max + 1);
                // The first two pixels are set to the extremes, since the sum above never reaches
                // the maximum and need not reach zero.
                if (i == 0) v = 0;
                if (i == 1) v = max;
                p.At(x, y, c) = static_cast<std::uint16_t>(v);
            }
        }
    return p;
}

// Writes through libpng alone. The picture needs at least one row, as the stride comes from
// dividing by the height.
void WritePng(const std::filesystem::path& path, const Picture& picture, bool interlaced,
              const Extras& given, int zlibLevel) {
    Extras extras = given; // libpng takes its blocks as writable
    std::vector<std::uint8_t> bytes = SampleBytes(picture);
    std::vector<png_bytep> rows(picture.height);
    const std::size_t stride = bytes.size() / picture.height;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        rows[y] = bytes.data() + y * stride;
    File file = Open(path, "wb");
    // With no handlers given, libpng keeps its own, which prints the message and jumps to the
    // point set by setjmp.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok =
        WritePngRows(png, info, file.get(), picture, interlaced, rows.data(), extras, zlibLevel);
    // Released before the throw, so a failed write leaks neither structure.
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Writes an 8-bit palette PNG whose entries stand in the order their colours first appear. The
// picture must have three colours of 8 bits, with or without alpha; pixels that differ only in
// alpha get separate entries.
void WritePalettePng(const std::filesystem::path& path, const Picture& picture) {
    std::map<std::uint32_t, std::uint8_t> index;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::vector<std::uint8_t> bytes(std::size_t{picture.width} * picture.height);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint16_t* s = &picture.samples[i * static_cast<std::size_t>(picture.Samples())];
        // Packs the pixel into one number, red lowest and alpha highest: 10, 20, 30 without alpha
        // gives 0xFF1E140A.
        const std::uint32_t key =
            s[0] | s[1] << 8 | s[2] << 16 | (picture.alpha ? s[3] : 255u) << 24;
        // emplace leaves an existing entry alone and returns it, so a known colour keeps its index
        // and `added` is false.
        auto [at, added] = index.emplace(key, static_cast<std::uint8_t>(palette.size()));
        if (added) {
            // A full palette here means that this is the 257th colour. Its index has already
            // wrapped to 0 in the cast, but the exception comes before it is used.
            if (palette.size() == 256) throw std::runtime_error("more than 256 colours");
            palette.push_back(png_color{static_cast<png_byte>(s[0]), static_cast<png_byte>(s[1]),
                                        static_cast<png_byte>(s[2])});
            // Kept in step with the palette: entry n of one belongs to entry n of the other, as
            // the tRNS chunk expects.
            alphas.push_back(static_cast<png_byte>(key >> 24));
        }
        bytes[i] = at->second;
    }
    std::vector<png_bytep> rows(picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        rows[y] = bytes.data() + y * picture.width;
    File file = Open(path, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Volatile because it is changed after setjmp and read after a possible longjmp; an ordinary
    // local would have an indeterminate value then.
    volatile bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file.get());
        png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (picture.alpha)
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        png_set_rows(png, info, rows.data());
        png_write_png(png, info, 0, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Reads the whole picture at the file's own depth and channel count. The byte swap is the only
// transformation asked for, so samples can be compared with those written, bit for bit.
Picture ReadPng(const std::filesystem::path& path) {
    File file = Open(path, "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Picture p;
    p.samples.reserve(1 << 20);
    volatile bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file.get());
        png_read_png(png, info, PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
        ok = true;
    }
    if (ok) {
        p.width = png_get_image_width(png, info);
        p.height = png_get_image_height(png, info);
        p.bits = png_get_bit_depth(png, info);
        const int type = png_get_color_type(png, info);
        // The colour type is a set of bits: type 6 has both and gives three colours with alpha,
        // type 4 gives grey with alpha.
        p.colours = (type & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
        p.alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
        p.samples.resize(std::size_t{p.width} * p.height * static_cast<std::size_t>(p.Samples()));
        // The rows belong to libpng and go with its structures, so they are copied out before
        // those are destroyed.
        png_bytepp rows = png_get_rows(png, info);
        const std::size_t rowSamples = std::size_t{p.width} * static_cast<std::size_t>(p.Samples());
        for (std::uint32_t y = 0; y < p.height; ++y)
            FromBytes(p, rows[y], y * rowSamples, rowSamples);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) throw std::runtime_error("cannot read " + path.string());
    return p;
}

// Writes strips or tiles, contiguous or in separate planes, as the options ask. Where an optional
// number is zero or a block is empty, its tag is left out. Failures are gathered in `ok` and
// thrown only once the file is closed.
void WriteTiff(const std::filesystem::path& path, const Picture& p, const TiffOptions& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) throw std::runtime_error("cannot write " + path.string());
    const std::uint16_t samples = static_cast<std::uint16_t>(p.Samples());
    // An explicit choice wins; otherwise four colours mean separated inks, three RGB, and any
    // other number grey with black as zero.
    const std::uint16_t photometric = o.photometric    ? *o.photometric
                                      : p.colours == 4 ? PHOTOMETRIC_SEPARATED
                                      : p.colours == 3 ? PHOTOMETRIC_RGB
                                                       : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Must come before the JPEG quality and colour mode further down, because libtiff knows those
    // tags only once the JPEG codec is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    if (o.sampleFormat != 0) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, o.sampleFormat);
    if (o.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    if (o.inkSet != 0) TIFFSetField(t, TIFFTAG_INKSET, o.inkSet);
    if (p.alpha) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &o.extraSample);
    if (!o.icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(o.icc.size()), o.icc.data());
    if (photometric == PHOTOMETRIC_PALETTE) {
        // One entry for each value a sample can take, 256 at 8 bits.
        const std::size_t entries = std::size_t{1} << p.bits;
        std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            // TIFF colour maps hold 16-bit values, and 257 stretches 0..255 over the whole range:
            // 255 * 257 = 65535. Index 100 gets 100, 155 and 188, each times 257; PaletteColours
            // uses the same formulas without the factor, so the two must change together.
            red[i] = static_cast<std::uint16_t>(i * 257);
            green[i] = static_cast<std::uint16_t>((255 - i % 256) * 257);
            blue[i] = static_cast<std::uint16_t>(i * 7 % 256 * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (!o.xmp.empty())
        TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(o.xmp.size()), o.xmp.data());
    if (o.resolutionUnit != 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, o.xResolution);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, o.yResolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, o.resolutionUnit);
    }
    if (o.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, static_cast<int>(o.jpegQuality));
        // Lets the caller hand over RGB rows, which the codec converts to YCbCr and back itself.
        if (photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    const std::size_t size = static_cast<std::size_t>(p.bits / 8);
    // Separate planes hold one sample per pixel and are written one after the other; a contiguous
    // picture is a single plane holding all of them.
    const std::size_t planes = o.planar ? samples : 1;
    const std::size_t perPixel = o.planar ? 1 : samples;
    // The samples of plane `plane` (all of them when contiguous) of rows y0.., columns x0..
    auto gather = [&](std::vector<std::uint8_t>& out, std::uint32_t x0, std::uint32_t y0,
                      std::uint32_t w, std::uint32_t h, std::size_t plane) {
        // Tiles at the right and bottom edges reach beyond the picture. Clearing first leaves
        // zeros there, not samples of the tile before.
        std::fill(out.begin(), out.end(), 0);
        for (std::uint32_t y = 0; y < h && y0 + y < p.height; ++y)
            for (std::uint32_t x = 0; x < w && x0 + x < p.width; ++x)
                for (std::size_t s = 0; s < perPixel; ++s) {
                    const std::uint16_t v =
                        p.At(x0 + x, y0 + y, static_cast<int>(o.planar ? plane : s));
                    // In a contiguous 8-bit RGB tile 16 wide, sample 1 at x = 3, y = 2 goes to
                    // byte (2 * 16 + 3) * 3 + 1 = 106.
                    std::uint8_t* to =
                        out.data() + ((std::size_t{y} * w + x) * perPixel + s) * size;
                    if (size == 4) { // floating point: the value as a fraction
                        // Sample 255 becomes 1.0 and 0 stays 0.0.
                        const float f = static_cast<float>(v) / 255.0f;
                        std::memcpy(to, &f, 4);
                    } else {
                        std::memcpy(to, &v, size); // little-endian host: the low byte first
                    }
                }
    };
    bool ok = true;
    if (o.tileSize != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tileSize);
        TIFFSetField(t, TIFFTAG_TILELENGTH, o.tileSize);
        // Every tile is full size, even at an edge: a picture 100 wide with tiles of 64 has a
        // second column with 36 columns of picture and 28 of zeros.
        std::vector<std::uint8_t> tile(std::size_t{o.tileSize} * o.tileSize * perPixel * size);
        for (std::size_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < p.height; y += o.tileSize)
                for (std::uint32_t x = 0; x < p.width; x += o.tileSize) {
                    gather(tile, x, y, o.tileSize, o.tileSize, plane);
                    // After the first failure no more tiles are written, and `ok` stays false
                    // until it is checked after the close.
                    ok = ok && TIFFWriteTile(t, tile.data(), x, y, 0,
                                             static_cast<std::uint16_t>(plane)) >= 0;
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip);
        std::vector<std::uint8_t> row(std::size_t{p.width} * perPixel * size);
        // The plane is the outer loop, so all rows of one plane are written before the next
        // begins.
        for (std::size_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < p.height; ++y) {
                gather(row, 0, y, p.width, 1, plane);
                ok = ok &&
                     TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
            }
    }
    // Closing also writes out the directory and what is still buffered, and frees the handle
    // before the exception.
    TIFFClose(t);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Reads contiguous strips only; a tiled or planar file ends in an exception. The tags come back
// beside the samples so that tests can check them too.
TiffPicture ReadTiff(const std::filesystem::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) throw std::runtime_error("cannot read " + path.string());
    TiffPicture r;
    Picture& p = r.picture;
    // libtiff stores these tags through pointers to 16-bit values, so they are read into locals of
    // that size and then widened into the picture's fields.
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r.photometric);
    TIFFGetField(t, TIFFTAG_INKSET, &r.inkSet);
    TIFFGetField(t, TIFFTAG_NUMBEROFINKS, &r.inks);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &r.planar);
    // Without the tag this gives TIFF's default, unsigned integers.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &r.sampleFormat);
    std::uint16_t extras = 0;
    std::uint16_t* kinds = nullptr;
    // The array belongs to libtiff and must be copied before the file is closed.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds) != 0)
        r.extraSamples.assign(kinds, kinds + extras);
    p.bits = bits;
    p.alpha = !r.extraSamples.empty();
    // The samples per pixel include the extra ones: five samples with one extra leave four
    // colours.
    p.colours = samples - static_cast<int>(r.extraSamples.size());
    const std::size_t rowSamples = std::size_t{p.width} * samples;
    p.samples.resize(rowSamples * p.height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    // Checked before the first row, because the loop reads each row as all samples of its pixels
    // side by side.
    bool ok = r.planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t);
    for (std::uint32_t y = 0; ok && y < p.height; ++y) {
        // libtiff gives 16-bit samples in the host's byte order, as FromBytes needs them.
        ok = TIFFReadScanline(t, row.data(), y, 0) >= 0;
        FromBytes(p, row.data(), y * rowSamples, rowSamples);
    }
    TIFFClose(t);
    if (!ok) throw std::runtime_error("cannot read " + path.string());
    return r;
}

namespace {

// libjpeg's error manager with a place to jump to. The manager must stay the first member, since
// OnJpegError casts a pointer to it back to the whole structure.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's own handler, which would end the process. It must not return, as
// libjpeg does not expect to go on after an error.
[[noreturn]] void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

} // namespace

// Writes 8-bit samples at quality 90, with the metadata given. The picture has no alpha: the row
// length counts the colours alone.
void WriteJpeg(const std::filesystem::path& path, const Picture& picture, bool cmyk,
               const Extras& extras) {
    File file = Open(path, "wb");
    jpeg_compress_struct info{};
    JpegErrors errors{};
    // The error manager is set before the compressor is created, because creating it can already
    // fail.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    std::vector<JSAMPLE> bytes(picture.samples.begin(), picture.samples.end());
    // CMYK files with an Adobe marker hold inverted values by convention, so no ink is stored as
    // 255. ReadJpeg turns them back.
    if (cmyk && extras.adobe)
        for (JSAMPLE& b : bytes)
            b = static_cast<JSAMPLE>(255 - b);
    volatile bool ok = false;
    if (!setjmp(errors.jump)) {
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file.get());
        info.image_width = picture.width;
        info.image_height = picture.height;
        info.input_components = picture.colours;
        info.in_color_space = cmyk ? JCS_CMYK : picture.colours == 3 ? JCS_RGB : JCS_GRAYSCALE;
        // Takes the input colour space into account, so that must be set first; it also resets the
        // other parameters, so quality, marker and density come after it.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        info.write_Adobe_marker = cmyk && extras.adobe ? TRUE : FALSE;
        // The unit goes into the JFIF header as it is, where 1 means dots per inch and 2 dots per
        // centimetre.
        if (extras.resolutionUnit != 0) {
            info.write_JFIF_header = TRUE;
            info.density_unit = static_cast<UINT8>(extras.resolutionUnit);
            info.X_density = static_cast<UINT16>(extras.xResolution);
            info.Y_density = static_cast<UINT16>(extras.yResolution);
        }
        // Extra markers may only be written after this call and before the first row.
        jpeg_start_compress(&info, TRUE);
        if (!extras.exif.empty()) {
            // An EXIF block in a JPEG starts with these six bytes; the caller's data comes without
            // them.
            std::vector<JOCTET> segment = {'E', 'x', 'i', 'f', 0, 0};
            segment.insert(segment.end(), extras.exif.begin(), extras.exif.end());
            jpeg_write_marker(&info, JPEG_APP0 + 1, segment.data(),
                              static_cast<unsigned int>(segment.size()));
        }
        if (!extras.icc.empty())
            jpeg_write_icc_profile(&info, extras.icc.data(),
                                   static_cast<unsigned int>(extras.icc.size()));
        // libjpeg moves next_scanline on with each row written, which is what ends the loop.
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = bytes.data() + std::size_t{info.next_scanline} * picture.width *
                                              static_cast<std::size_t>(picture.colours);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        ok = true;
    }
    jpeg_destroy_compress(&info);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Reads grey, colour or CMYK samples as 8-bit values, with Adobe's inverted CMYK turned back so
// that it matches what was given to WriteJpeg, within JPEG's loss.
Picture ReadJpeg(const std::filesystem::path& path) {
    File file = Open(path, "rb");
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    Picture p;
    std::vector<JSAMPLE> row(1 << 16);
    volatile bool ok = false;
    volatile bool inverted = false;
    if (!setjmp(errors.jump)) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file.get());
        jpeg_read_header(&info, TRUE);
        const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        // YCCK is CMYK with three channels transformed; asking for CMYK makes libjpeg undo that.
        // Other files keep the output space libjpeg chose from the header.
        if (cmyk) info.out_color_space = JCS_CMYK;
        jpeg_start_decompress(&info);
        inverted = cmyk && info.saw_Adobe_marker;
        // The output size and component count are final only once decompression has started.
        p.width = info.output_width;
        p.height = info.output_height;
        p.colours = info.output_components;
        p.samples.resize(std::size_t{p.width} * p.height * static_cast<std::size_t>(p.colours));
        const std::size_t rowSamples = std::size_t{p.width} * static_cast<std::size_t>(p.colours);
        while (info.output_scanline < info.output_height) {
            // Taken before the read, which moves output_scanline on to the next row.
            const std::size_t y = info.output_scanline;
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
            std::copy_n(row.data(), rowSamples,
                        p.samples.begin() + static_cast<long>(y * rowSamples));
        }
        jpeg_finish_decompress(&info);
        ok = true;
    }
    jpeg_destroy_decompress(&info);
    if (!ok) throw std::runtime_error("cannot read " + path.string());
    // 255 - s is its own inverse, so a sample stored as 255 becomes 0 again.
    if (inverted)
        for (std::uint16_t& s : p.samples)
            s = static_cast<std::uint16_t>(255 - s);
    return p;
}

// Gives the RGB picture that WriteTiff's palette makes of 8-bit indices: index 100 becomes 100,
// 155, 188.
Picture PaletteColours(const Picture& indices) {
    Picture p{indices.width, indices.height, 3, false, 8, {}};
    for (std::uint16_t i : indices.samples)
        p.samples.insert(p.samples.end(), {i, static_cast<std::uint16_t>(255 - i),
                                           static_cast<std::uint16_t>(i * 7 % 256)});
    return p;
}

// Reads the file through libtiff's own conversion to 8-bit RGBA, whatever its layout or
// photometric kind, as a second opinion on how it looks. With `grey`, only the red channel is
// kept.
Picture ReadTiffRgba(const std::filesystem::path& path, bool grey) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) throw std::runtime_error("cannot read " + path.string());
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t extras = 0;
    std::uint16_t* kinds = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    // libtiff's plain call puts the bottom row first; asking for top left gives the row order that
    // Picture uses.
    const bool ok =
        TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 0;
    TIFFClose(t);
    if (!ok) throw std::runtime_error("libtiff cannot read " + path.string() + " as RGBA");
    // libtiff fills in an opaque alpha where the file has none, so alpha is kept only if the file
    // declares an extra sample.
    Picture p{width, height, grey ? 1 : 3, extras > 0, 8, {}};
    for (std::uint32_t v : raster) {
        p.samples.push_back(static_cast<std::uint16_t>(TIFFGetR(v)));
        if (!grey)
            p.samples.insert(p.samples.end(), {static_cast<std::uint16_t>(TIFFGetG(v)),
                                               static_cast<std::uint16_t>(TIFFGetB(v))});
        if (p.alpha) p.samples.push_back(static_cast<std::uint16_t>(TIFFGetA(v)));
    }
    return p;
}

// Collects profile, EXIF, XMP and resolution where the format's branch looks for them; whatever is
// absent keeps its default. The resolution is not converted: pixels per metre from a PNG, and per
// inch or centimetre from the others.
Extras ReadExtras(const std::filesystem::path& path) {
    // The length is given because the identifier ends in a zero byte that belongs to it: 28
    // characters and the zero make 29. Taken from the bare literal, the view would stop short of
    // it.
    static constexpr std::string_view kXmp{"http://ns.adobe.com/xap/1.0/\0", 29};
    Extras e;
    std::array<unsigned char, 4> head{};
    {
        // The inner scope closes this handle before the file is opened again from its start.
        File file = Open(path, "rb");
        if (std::fread(head.data(), 1, head.size(), file.get()) != head.size())
            throw std::runtime_error("too short: " + path.string());
    }
    if (head[0] == 0x89) { // PNG
        File file = Open(path, "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        volatile bool ok = false;
        if (!setjmp(png_jmpbuf(png))) {
            png_init_io(png, file.get());
            // Reads only up to the image data, so chunks that stand after it are not seen.
            png_read_info(png, info);
            png_charp name = nullptr;
            int compression = 0;
            png_bytep data = nullptr;
            png_uint_32 size = 0;
            // The block belongs to libpng's info structure, so it is copied out here.
            if (png_get_iCCP(png, info, &name, &compression, &data, &size) != 0)
                e.icc.assign(data, data + size);
            if (png_get_eXIf_1(png, info, &size, &data) != 0) e.exif.assign(data, data + size);
            png_textp texts = nullptr;
            const int count = png_get_text(png, info, &texts, nullptr);
            // XMP sits in an iTXt chunk under this keyword, and libpng gives the length of such a
            // text in itxt_length.
            for (int t = 0; t < count; ++t)
                if (std::string_view(texts[t].key) == "XML:com.adobe.xmp")
                    e.xmp.assign(texts[t].text, texts[t].text + texts[t].itxt_length);
            png_uint_32 x = 0;
            png_uint_32 y = 0;
            int unit = 0;
            if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
                e.xResolution = x;
                e.yResolution = y;
                // 1 stands for pixels per metre here, which is enough for WritePng to write the
                // same values back; 0 means the file gives only a pixel ratio.
                e.resolutionUnit = unit == PNG_RESOLUTION_METER ? 1 : 0;
            }
            ok = true;
        }
        png_destroy_read_struct(&png, &info, nullptr);
        if (!ok) throw std::runtime_error("cannot read " + path.string());
    } else if (head[0] == 0xFF) { // JPEG
        File file = Open(path, "rb");
        jpeg_decompress_struct info{};
        JpegErrors errors{};
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = OnJpegError;
        volatile bool ok = false;
        if (!setjmp(errors.jump)) {
            jpeg_create_decompress(&info);
            jpeg_stdio_src(&info, file.get());
            // libjpeg drops these markers unless told to keep them before the header is read.
            // 0xFFFF keeps them at full length; APP1 carries EXIF and XMP, APP2 the ICC profile.
            jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
            jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
            jpeg_read_header(&info, TRUE);
            JOCTET* icc = nullptr;
            unsigned int size = 0;
            // Joins a profile that was split over several markers. The buffer comes from malloc
            // and is the caller's to free.
            if (jpeg_read_icc_profile(&info, &icc, &size)) {
                e.icc.assign(icc, icc + size);
                std::free(icc);
            }
            // EXIF and XMP share the marker APP1, so the leading identifier tells them apart; it
            // is cut off, and a marker with nothing after it is skipped.
            for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
                if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
                    std::memcmp(m->data, "Exif\0\0", 6) == 0)
                    e.exif.assign(m->data + 6, m->data + m->data_length);
                else if (m->marker == JPEG_APP0 + 1 && m->data_length > kXmp.size() &&
                         std::memcmp(m->data, kXmp.data(), kXmp.size()) == 0)
                    e.xmp.assign(m->data + kXmp.size(), m->data + m->data_length);
            // Density unit 0 gives only the pixels' shape, not a resolution, so the defaults are
            // left.
            if (info.saw_JFIF_marker && info.density_unit != 0) {
                e.xResolution = info.X_density;
                e.yResolution = info.Y_density;
                e.resolutionUnit = info.density_unit;
            }
            e.adobe = info.saw_Adobe_marker != 0;
            ok = true;
        }
        jpeg_destroy_decompress(&info);
        if (!ok) throw std::runtime_error("cannot read " + path.string());
    } else { // TIFF
        TIFF* t = TIFFOpen(path.c_str(), "r");
        if (t == nullptr) throw std::runtime_error("cannot read " + path.string());
        std::uint32_t size = 0;
        void* data = nullptr;
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &size, &data) != 0)
            e.icc.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        if (TIFFGetField(t, TIFFTAG_XMLPACKET, &size, &data) != 0)
            e.xmp.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        float x = 0.0F;
        float y = 0.0F;
        std::uint16_t unit = 0;
        // A resolution counts only if both directions are present.
        if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) != 0 &&
            TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) != 0) {
            // A file without the unit tag gets TIFF's default, inches.
            TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
            e.xResolution = x;
            e.yResolution = y;
            // TIFF's own codes, 2 for inches and 3 for centimetres, become the 1 and 2 that JFIF
            // uses, so both formats can be compared directly.
            e.resolutionUnit = unit == RESUNIT_INCH ? 1 : unit == RESUNIT_CENTIMETER ? 2 : 0;
        }
        TIFFClose(t);
    }
    return e;
}

} // namespace test_pictures
