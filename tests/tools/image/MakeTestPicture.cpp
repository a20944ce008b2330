// kpf_test_picture WIDTH HEIGHT OUT.tif: the tests' pattern as an uncompressed 8-bit RGB TIFF.
// kpf_test_picture --libpng IN.png OUT.png LEVEL: IN's pixels and metadata written again by libpng
// alone, with its own filters, at zlib's LEVEL: the size kpf's PNGs are held to.
#include "TestPictures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    const bool libpng = argc == 5 && std::strcmp(argv[1], "--libpng") == 0;
    if (argc != 4 && !libpng) {
        std::fprintf(stderr, "usage: kpf_test_picture WIDTH HEIGHT OUT.tif\n"
                             "       kpf_test_picture --libpng IN.png OUT.png LEVEL\n");
        return 2;
    }
    try {
        if (libpng) {
            test_pictures::WritePng(argv[3], test_pictures::ReadPng(argv[2]), false,
                                    test_pictures::ReadExtras(argv[2]), std::atoi(argv[4]));
            return 0;
        }
        const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
        const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        test_pictures::TiffOptions options;
        options.rowsPerStrip = 16;
        test_pictures::WriteTiff(argv[3], test_pictures::MakePattern(width, height, 3, false, 8),
                                 options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kpf_test_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
