#pragma once

// Pictures for the kpf image tests and benchmark: made from a pattern, written and read back
// with libpng, libtiff and libjpeg directly (whole pictures at once, unlike kpf).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_pictures {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colours = 3; // 1 grey, 3 RGB, 4 CMYK
    bool alpha = false;
    int bits = 8;
    std::vector<std::uint16_t> samples; // interleaved, colour then alpha

    int Samples() const { return colours + (alpha ? 1 : 0); }
    std::uint16_t& At(std::uint32_t x, std::uint32_t y, int s) {
        return samples[(std::size_t{y} * width + x) * static_cast<std::size_t>(Samples()) +
                       static_cast<std::size_t>(s)];
    }
    std::uint16_t At(std::uint32_t x, std::uint32_t y, int s) const {
        return const_cast<Picture*>(this)->At(x, y, s);
    }
};

// Gradients across the picture with a pseudo-random texture, the extremes 0 and max at the
// first pixels, and an alpha that varies independently of the colour.
Picture MakePattern(std::uint32_t width, std::uint32_t height, int colours, bool alpha, int bits);

// The rows as bytes, as kpf's codecs take them: 16-bit samples in host order.
std::vector<std::uint8_t> SampleBytes(const Picture& p);

// What a picture carries besides its pixels, as its codec's own fields hold it.
struct Extras {
    std::vector<std::uint8_t> icc;
    // Pixels per unit; unit 0 none, 1 inch, 2 centimetre (PNG: per metre, unit 1).
    double xResolution = 0.0;
    double yResolution = 0.0;
    int resolutionUnit = 0;
    std::vector<std::uint8_t> exif; // a TIFF header and its IFDs, as PNG and JPEG hold EXIF
    std::vector<std::uint8_t> xmp;
    bool adobe = false; // JPEG: Adobe's APP14 marker
    bool operator==(const Extras&) const = default;
};

// Every field of Extras the file's format holds, read back with the codec.
Extras ReadExtras(const std::filesystem::path& path);

struct TiffOptions {
    std::uint32_t tileSize = 0; // 0: strips
    std::uint32_t rowsPerStrip = 5;
    bool planar = false;
    std::uint16_t compression = 1; // COMPRESSION_NONE
    // Written in place of what the picture would get.
    std::optional<std::uint16_t> photometric;
    std::uint16_t sampleFormat = 0;
    std::uint16_t extraSample = 2; // EXTRASAMPLE_UNASSALPHA
    std::vector<std::uint8_t> icc;
    // A palette TIFF's colour map: index i is (i, 255 - i, 7i mod 256) x 257.
    std::uint16_t resolutionUnit = 0; // 0: no resolution tags
    float xResolution = 0.0F;
    float yResolution = 0.0F;
    std::uint16_t jpegQuality = 90; // with COMPRESSION_JPEG
    std::vector<std::uint8_t> xmp;
    std::uint16_t orientation = 0; // 0: no Orientation tag
    std::uint16_t inkSet = 0;      // 0: no InkSet tag
};

// The RGB that a palette TIFF of these indices shows (TiffOptions' colour map).
Picture PaletteColours(const Picture& indices);

// With libpng's own choices of filters, and its deflate level unless `zlibLevel` is 0 to 9.
void WritePng(const std::filesystem::path& path, const Picture& picture, bool interlaced = false,
              const Extras& extras = {}, int zlibLevel = -1);
// An 8-bit palette PNG of the picture's colours (at most 256, RGB or RGBA: alpha goes to tRNS).
void WritePalettePng(const std::filesystem::path& path, const Picture& picture);
void WriteTiff(const std::filesystem::path& path, const Picture& picture,
               const TiffOptions& options = {});
// CMYK with extras.adobe is stored inverted, as Adobe's marker says; without it, plain.
void WriteJpeg(const std::filesystem::path& path, const Picture& picture, bool cmyk = false,
               const Extras& extras = {});

// Throw std::runtime_error when the file cannot be read.
Picture ReadPng(const std::filesystem::path& path);
Picture ReadJpeg(const std::filesystem::path& path);

struct TiffPicture {
    Picture picture;
    std::uint16_t photometric = 0;
    std::uint16_t inkSet = 0;
    std::uint16_t inks = 0;
    std::uint16_t planar = 0;
    std::uint16_t sampleFormat = 0;
    std::vector<std::uint16_t> extraSamples;
};
TiffPicture ReadTiff(const std::filesystem::path& path);
// What libtiff's own RGBA conversion makes of the file, as 8-bit RGB (or grey when `grey`),
// with alpha when it has some (premultiplied, as libtiff gives it).
Picture ReadTiffRgba(const std::filesystem::path& path, bool grey);

} // namespace test_pictures
