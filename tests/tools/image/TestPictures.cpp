#include "TestPictures.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace test_pictures {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::filesystem::path& path, const char* mode) {
    File file(std::fopen(path.c_str(), mode));
    if (!file) throw std::runtime_error("cannot open " + path.string());
    return file;
}

std::uint32_t Hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

int PngColourType(const Picture& p) {
    return (p.colours == 3 ? PNG_COLOR_MASK_COLOR : 0) | (p.alpha ? PNG_COLOR_MASK_ALPHA : 0);
}

// Rows as bytes, 16-bit samples in host order (libpng swaps them on the way).
std::vector<std::uint8_t> Bytes(const Picture& p) {
    std::vector<std::uint8_t> bytes(p.samples.size() * static_cast<std::size_t>(p.bits / 8));
    if (p.bits == 16)
        std::memcpy(bytes.data(), p.samples.data(), bytes.size());
    else
        for (std::size_t i = 0; i < p.samples.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(p.samples[i]);
    return bytes;
}

void FromBytes(Picture& p, const std::uint8_t* bytes, std::size_t index, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (p.bits == 16)
            std::memcpy(&p.samples[index + i], bytes + 2 * i, 2);
        else
            p.samples[index + i] = bytes[i];
    }
}

bool WritePngRows(png_structp png, png_infop info, std::FILE* file, const Picture& p,
                  bool interlaced, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, p.width, p.height, p.bits, PngColourType(p),
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, p.bits == 16 ? PNG_TRANSFORM_SWAP_ENDIAN : 0, nullptr);
    return true;
}

} // namespace

Picture MakePattern(std::uint32_t width, std::uint32_t height, int colours, bool alpha, int bits) {
    Picture p{width, height, colours, alpha, bits, {}};
    p.samples.resize(std::size_t{width} * height * static_cast<std::size_t>(p.Samples()));
    const std::uint32_t max = bits == 16 ? 65535 : 255;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t i = y * width + x;
            for (int c = 0; c < p.Samples(); ++c) {
                const std::uint32_t ramp = c % 2 == 0 ? x * max / std::max(1u, width - 1)
                                                      : y * max / std::max(1u, height - 1);
                const std::uint32_t noise =
                    Hash(i * 5 + static_cast<std::uint32_t>(c)) % (max / 4 + 1);
                std::uint32_t v = (ramp * 3 / 4 + noise) % (max + 1);
                if (i == 0) v = 0;
                if (i == 1) v = max;
                p.At(x, y, c) = static_cast<std::uint16_t>(v);
            }
        }
    return p;
}

void WritePng(const std::filesystem::path& path, const Picture& picture, bool interlaced) {
    std::vector<std::uint8_t> bytes = Bytes(picture);
    std::vector<png_bytep> rows(picture.height);
    const std::size_t stride = bytes.size() / picture.height;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        rows[y] = bytes.data() + y * stride;
    File file = Open(path, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = WritePngRows(png, info, file.get(), picture, interlaced, rows.data());
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

void WritePalettePng(const std::filesystem::path& path, const Picture& picture) {
    std::map<std::uint32_t, std::uint8_t> index;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::vector<std::uint8_t> bytes(std::size_t{picture.width} * picture.height);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint16_t* s = &picture.samples[i * static_cast<std::size_t>(picture.Samples())];
        const std::uint32_t key =
            s[0] | s[1] << 8 | s[2] << 16 | (picture.alpha ? s[3] : 255u) << 24;
        auto [at, added] = index.emplace(key, static_cast<std::uint8_t>(palette.size()));
        if (added) {
            if (palette.size() == 256) throw std::runtime_error("more than 256 colours");
            palette.push_back(png_color{static_cast<png_byte>(s[0]), static_cast<png_byte>(s[1]),
                                        static_cast<png_byte>(s[2])});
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
        p.colours = (type & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
        p.alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
        p.samples.resize(std::size_t{p.width} * p.height * static_cast<std::size_t>(p.Samples()));
        png_bytepp rows = png_get_rows(png, info);
        const std::size_t rowSamples = std::size_t{p.width} * static_cast<std::size_t>(p.Samples());
        for (std::uint32_t y = 0; y < p.height; ++y)
            FromBytes(p, rows[y], y * rowSamples, rowSamples);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) throw std::runtime_error("cannot read " + path.string());
    return p;
}

void WriteTiff(const std::filesystem::path& path, const Picture& p, const TiffOptions& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) throw std::runtime_error("cannot write " + path.string());
    const std::uint16_t samples = static_cast<std::uint16_t>(p.Samples());
    const std::uint16_t photometric = o.photometric != 0 ? o.photometric
                                      : p.colours == 4   ? PHOTOMETRIC_SEPARATED
                                      : p.colours == 3   ? PHOTOMETRIC_RGB
                                                         : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    if (o.sampleFormat != 0) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, o.sampleFormat);
    if (o.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    if (p.alpha) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &o.extraSample);
    if (!o.icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(o.icc.size()), o.icc.data());
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> map(std::size_t{1} << p.bits);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    const std::size_t size = static_cast<std::size_t>(p.bits / 8);
    const std::size_t planes = o.planar ? samples : 1;
    const std::size_t perPixel = o.planar ? 1 : samples;
    // The samples of plane `plane` (all of them when contiguous) of rows y0.., columns x0..
    auto gather = [&](std::vector<std::uint8_t>& out, std::uint32_t x0, std::uint32_t y0,
                      std::uint32_t w, std::uint32_t h, std::size_t plane) {
        std::fill(out.begin(), out.end(), 0);
        for (std::uint32_t y = 0; y < h && y0 + y < p.height; ++y)
            for (std::uint32_t x = 0; x < w && x0 + x < p.width; ++x)
                for (std::size_t s = 0; s < perPixel; ++s) {
                    const std::uint16_t v =
                        p.At(x0 + x, y0 + y, static_cast<int>(o.planar ? plane : s));
                    std::uint8_t* to =
                        out.data() + ((std::size_t{y} * w + x) * perPixel + s) * size;
                    if (size == 4) { // floating point: the value as a fraction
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
        std::vector<std::uint8_t> tile(std::size_t{o.tileSize} * o.tileSize * perPixel * size);
        for (std::size_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < p.height; y += o.tileSize)
                for (std::uint32_t x = 0; x < p.width; x += o.tileSize) {
                    gather(tile, x, y, o.tileSize, o.tileSize, plane);
                    ok = ok && TIFFWriteTile(t, tile.data(), x, y, 0,
                                             static_cast<std::uint16_t>(plane)) >= 0;
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip);
        std::vector<std::uint8_t> row(std::size_t{p.width} * perPixel * size);
        for (std::size_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < p.height; ++y) {
                gather(row, 0, y, p.width, 1, plane);
                ok = ok &&
                     TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
            }
    }
    TIFFClose(t);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

TiffPicture ReadTiff(const std::filesystem::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) throw std::runtime_error("cannot read " + path.string());
    TiffPicture r;
    Picture& p = r.picture;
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
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &r.sampleFormat);
    std::uint16_t extras = 0;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extras, &kinds) != 0)
        r.extraSamples.assign(kinds, kinds + extras);
    p.bits = bits;
    p.alpha = !r.extraSamples.empty();
    p.colours = samples - static_cast<int>(r.extraSamples.size());
    const std::size_t rowSamples = std::size_t{p.width} * samples;
    p.samples.resize(rowSamples * p.height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    bool ok = r.planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t);
    for (std::uint32_t y = 0; ok && y < p.height; ++y) {
        ok = TIFFReadScanline(t, row.data(), y, 0) >= 0;
        FromBytes(p, row.data(), y * rowSamples, rowSamples);
    }
    TIFFClose(t);
    if (!ok) throw std::runtime_error("cannot read " + path.string());
    return r;
}

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

} // namespace

void WriteJpeg(const std::filesystem::path& path, const Picture& picture, bool cmyk) {
    File file = Open(path, "wb");
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    std::vector<JSAMPLE> bytes(picture.samples.begin(), picture.samples.end());
    volatile bool ok = false;
    if (!setjmp(errors.jump)) {
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file.get());
        info.image_width = picture.width;
        info.image_height = picture.height;
        info.input_components = picture.colours;
        info.in_color_space = cmyk ? JCS_CMYK : picture.colours == 3 ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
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

Picture ReadJpeg(const std::filesystem::path& path) {
    File file = Open(path, "rb");
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    Picture p;
    std::vector<JSAMPLE> row(1 << 16);
    volatile bool ok = false;
    if (!setjmp(errors.jump)) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file.get());
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        p.width = info.output_width;
        p.height = info.output_height;
        p.colours = info.output_components;
        p.samples.resize(std::size_t{p.width} * p.height * static_cast<std::size_t>(p.colours));
        const std::size_t rowSamples = std::size_t{p.width} * static_cast<std::size_t>(p.colours);
        while (info.output_scanline < info.output_height) {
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
    return p;
}

} // namespace test_pictures
