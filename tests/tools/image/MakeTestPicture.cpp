// kpf_test_picture WIDTH HEIGHT OUT.tif: the tests' pattern as an uncompressed 8-bit RGB TIFF.
#include "TestPictures.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

// Exit status 2 means a wrong argument count, 1 an exception thrown while making or writing the
// picture, and 0 success.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kpf_test_picture WIDTH HEIGHT OUT.tif\n");
        return 2;
    }
    try {
        const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
        const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        test_pictures::TiffOptions options;
        // Sixteen rows go into each strip, so a picture 40 rows high is stored as strips of 16, 16
        // and 8 rows.
        options.rowsPerStrip = 16;
        test_pictures::WriteTiff(argv[3], test_pictures::MakePattern(width, height, 3, false, 8),
                                 options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kpf_test_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
