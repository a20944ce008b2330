#pragma once

// Pictures for the kpf image tests and benchmark: made from a pattern, written and read back
// with libpng, libtiff and libjpeg directly (whole pictures at once, unlike kpf).

#include <cstdint>
#include <filesystem>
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

struct TiffOptions {
    std::uint32_t tileSize = 0; // 0: strips
    std::uint32_t rowsPerStrip = 5;
    bool planar = false;
    std::uint16_t compression = 1; // COMPRESSION_NONE
    // Written in place of what the picture would get: 0 means "as the picture says".
    std::uint16_t photometric = 0;
    std::uint16_t sampleFormat = 0;
    std::uint16_t extraSample = 2; // EXTRASAMPLE_UNASSALPHA
    std::vector<std::uint8_t> icc;
    std::uint16_t orientation = 0; // 0: no Orientation tag
};

void WritePng(const std::filesystem::path& path, const Picture& picture, bool interlaced = false);
// An 8-bit palette PNG of the picture's colours (at most 256, RGB or RGBA: alpha goes to tRNS).
void WritePalettePng(const std::filesystem::path& path, const Picture& picture);
void WriteTiff(const std::filesystem::path& path, const Picture& picture,
               const TiffOptions& options = {});
void WriteJpeg(const std::filesystem::path& path, const Picture& picture, bool cmyk = false);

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

} // namespace test_pictures
