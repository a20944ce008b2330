// kpf's PNG writer, which deflates its rows in pieces on several threads, against libpng: the
// pixels read back bit for bit, the rows are filtered as libpng filters them, and the file is
// within 2 % of libpng's own at the same level.
#include "TestPictures.h"
#include "picture/MemoryBudget.h"
#include "picture/Picture.h"
#include "picture/PictureFormats.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

using test_pictures::Picture;
namespace fs = std::filesystem;

// Writes the picture through kpf's writer on `threads` threads, handing it `band` rows at a time.
void WriteWithKpf(const fs::path& path, const Picture& p, int level, unsigned threads,
                  std::uint32_t band) {
    kpf::PictureLayout layout;
    layout.width = p.width;
    layout.height = p.height;
    layout.colours = p.colours;
    layout.alpha = p.alpha;
    layout.bits = p.bits;
    layout.format = kpf::FormatNamed("png");
    kpf::PictureWriteOptions options;
    options.pngLevel = level;
    // One budget serves the whole write, and it is declared before the writer that is given it so
    // that it outlives it.
    kpf::MemoryBudget budget(256e6, "");
    const auto writer =
        kpf::CreatePictureWriter(path.string(), path.string(), layout, options, budget);
    // The thread count is set before the first rows are handed over, as the pieces are deflated on
    // those threads.
    writer->SetThreads(threads);
    const std::vector<std::uint8_t> bytes = test_pictures::SampleBytes(p);
    // All rows are equally long, so the division is exact: 1200 pixels of three 8-bit samples make
    // 3600 bytes. A height of zero would divide by zero.
    const std::size_t rowBytes = bytes.size() / p.height;
    // The last band may be shorter: 30 rows in bands of 7 go out as 7, 7, 7, 7 and 2.
    for (std::uint32_t y = 0; y < p.height; y += band) {
        const std::uint32_t rows = std::min(band, p.height - y);
        writer->WriteRows(rows, std::span(bytes).subspan(y * rowBytes, rows * rowBytes));
    }
    writer->Finish();
}

// What the comparison with libpng needs: `compressed` counts the IDAT payloads alone, without
// chunk headers, checksums or other chunks.
struct PngData {
    std::size_t compressed = 0;
    std::vector<std::uint8_t> filtered; // the IDAT chunks' stream, inflated
};

// The file's IDAT chunks joined and inflated by zlib, which checks their Adler-32.
PngData ReadPngData(const fs::path& path) {
    const std::vector<std::uint8_t> file = testing_support::ReadFile(path);
    std::vector<std::uint8_t> stream;
    // The first chunk follows the 8-byte signature. Each chunk has 12 bytes around its data:
    // length, type and CRC, four bytes each.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        // PNG lengths are big-endian: the bytes 00 01 00 00 give 65536.
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    PngData data{stream.size(), {}};
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t chunk[65536];
    int status = Z_OK;
    // Each pass yields up to 64 KiB. A stream that is cut short ends the loop too, since inflate
    // then returns an error for lack of progress instead of Z_OK.
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        data.filtered.insert(data.filtered.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    // Input left over after the end of the stream also counts as failure, so pieces that were each
    // a zlib stream of their own would be caught here.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) throw std::runtime_error(path.string() + ": the image data is not one zlib stream");
    return data;
}

// One picture to test. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct Shape {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int colours;
    bool alpha;
    int bits;
};

// A piece is about 256 KiB of rows, and a batch two pieces per thread.
constexpr Shape kShapes[] = {
    {"OneRow", 3000, 1, 3, false, 8},
    {"FewerRowsThanAPiece", 120, 30, 3, false, 8},
    {"ManyPiecesInSeveralBatches", 1200, 900, 3, false, 8},
    {"SixteenBit", 500, 300, 3, false, 16},
    {"Alpha", 700, 250, 3, true, 8},
    {"Grey", 900, 400, 1, false, 8},
    {"GreyAlphaSixteenBit", 333, 222, 1, true, 16},
    {"OnePixelWide", 1, 500, 1, false, 8},
};

class PngPieces : public ::testing::TestWithParam<std::tuple<Shape, int>> {};

TEST_P(PngPieces, ReadBackBitExactlyFilteredAsLibpngAndAsSmall) {
    const auto& [shape, level] = GetParam();
    const Picture picture = test_pictures::MakePattern(shape.width, shape.height, shape.colours,
                                                       shape.alpha, shape.bits);
    testing_support::TempDir dir;
    // Threads and band size both differ between the two files, 4 threads with 7 rows against 1
    // thread with 64, so a dependence on either shows up when their bytes are compared.
    WriteWithKpf(dir / "four.png", picture, level, 4, 7);
    WriteWithKpf(dir / "one.png", picture, level, 1, 64);
    test_pictures::WritePng(dir / "libpng.png", picture, false, {}, level);

    const Picture back = test_pictures::ReadPng(dir / "four.png");
    EXPECT_EQ(back.colours, picture.colours);
    EXPECT_EQ(back.alpha, picture.alpha);
    EXPECT_EQ(back.bits, picture.bits);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the sample arrays.
    EXPECT_TRUE(back.samples == picture.samples);
    // The pieces follow from the rows alone.
    EXPECT_EQ(testing_support::ReadFile(dir / "four.png"),
              testing_support::ReadFile(dir / "one.png"));
    // The inflated streams hold a filter byte before each row, so equality proves the same choice
    // of filter as well as the same filtered bytes.
    const PngData ours = ReadPngData(dir / "four.png");
    const PngData libpng = ReadPngData(dir / "libpng.png");
    EXPECT_TRUE(ours.filtered == libpng.filtered);
    // The 64 bytes keep the limit workable for tiny files, where 2 % is next to nothing: 100 bytes
    // from libpng allow 166.
    EXPECT_LE(static_cast<double>(ours.compressed),
              1.02 * static_cast<double>(libpng.compressed) + 64)
        << "libpng's: " << libpng.compressed;
}

// Each of the eight shapes runs at each of the four levels, 32 tests in all; level 0 stores the
// rows without compressing them.
INSTANTIATE_TEST_SUITE_P(LevelsAndShapes, PngPieces,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::Values(0, 1, 6, 9)),
                         [](const auto& test) {
                             // Gives names such as OneRowLevel0.
                             return std::string(std::get<0>(test.param).name) + "Level" +
                                    std::to_string(std::get<1>(test.param));
                         });

// vips and Pillow read the pieces as the one stream they make, and give back every sample.
TEST(PngPieces, AreReadByVipsAndPillow) {
    const std::string vips = VIPS;
    ASSERT_FALSE(vips.empty() || vips.ends_with("NOTFOUND"))
        << "the tests need libvips-tools (scripts/install-build-deps.sh)";
    // The command goes through the shell: the single quotes keep the Python program one argument,
    // and the two paths appended later become argv[1] and argv[2].
    const std::string pillow = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                               "Image.open(sys.argv[1]).save(sys.argv[2])' ";
    const Picture pictures[] = {test_pictures::MakePattern(1200, 900, 3, false, 8),
                                test_pictures::MakePattern(500, 700, 1, false, 16)};
    testing_support::TempDir dir;
    for (const Picture& picture : pictures) {
        WriteWithKpf(dir / "kpf.png", picture, 6, 4, 16);
        const std::string in = (dir / "kpf.png").string();
        for (const std::string& copy : {vips + " copy " + in + " " + (dir / "peer.png").string(),
                                        pillow + in + " " + (dir / "peer.png").string()}) {
            // Both tools write to the same name. Without the removal, a tool that wrote nothing
            // could pass on the file the one before it left.
            fs::remove(dir / "peer.png");
            ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
            EXPECT_TRUE(test_pictures::ReadPng(dir / "peer.png").samples == picture.samples)
                << copy;
        }
    }
}

// A writer handed fewer rows than the picture has says so, and so does one handed more.
TEST(PngPieces, RefusesTheWrongNumberOfRows) {
    const Picture picture = test_pictures::MakePattern(40, 10, 3, false, 8);
    testing_support::TempDir dir;
    kpf::PictureLayout layout;
    layout.width = 40;
    layout.height = 10;
    layout.format = kpf::FormatNamed("png");
    kpf::MemoryBudget budget(256e6, "");
    const std::vector<std::uint8_t> bytes = test_pictures::SampleBytes(picture);
    const auto shortWriter =
        kpf::CreatePictureWriter((dir / "short.png").string(), "short.png", layout, {}, budget);
    // A row is 40 pixels of 3 bytes, 120 in all, so this hands over 1080 of the 1200 bytes.
    shortWriter->WriteRows(9, std::span(bytes).first(9 * 120));
    // Turns the outcome into text, so a call that throws nothing fails the comparison as "no
    // error".
    auto messageOf = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The missing row can only be noticed at the end. The message carries the writer's second
    // argument, the short name, not the full path.
    EXPECT_EQ(messageOf([&] { shortWriter->Finish(); }),
              "short.png: cannot be written: fewer rows than the picture has");
    const auto longWriter =
        kpf::CreatePictureWriter((dir / "long.png").string(), "long.png", layout, {}, budget);
    // All ten rows fit; the row handed over next is the eleventh and must be refused at once,
    // without waiting for Finish.
    longWriter->WriteRows(10, bytes);
    EXPECT_EQ(messageOf([&] { longWriter->WriteRows(1, std::span(bytes).first(120)); }),
              "long.png: cannot be written: more rows than the picture has");
}

} // namespace
