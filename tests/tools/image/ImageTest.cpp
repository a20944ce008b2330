// kpf image as a user runs it: pictures made here, converted by the real executable, read back
// with the codecs and compared, sample for sample, with the library's own conversion of the
// same values.
#include "TestPictures.h"
#include "base/Diagnostics.h"
#include "icc/IccImport.h"
#include "picture/PictureFormats.h"
#include "support/TestFiles.h"

#include "dezirir.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_pictures::Picture;
namespace fs = std::filesystem;

const std::string kKpf = KPF_EXECUTABLE;
const fs::path kProfiles = fs::path(EXAMPLES_DIR) / "profiles";
const std::string kWideGamut = (kProfiles / "display/wide-gamut.kpf").string();
const std::string kCoated = (kProfiles / "printer/coated.kpf").string();
const std::string kWarm = (kProfiles / "link/warm.kpf").string();

struct KpfRun {
    int exit = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

KpfRun RunKpf(const fs::path& folder, const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(folder.string()) + " && " + Quote(kKpf) + " image";
    for (const std::string& a : args)
        command.append(" ").append(Quote(a));
    const fs::path out = folder.parent_path() / (folder.filename().string() + ".out");
    const fs::path err = folder.parent_path() / (folder.filename().string() + ".err");
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    KpfRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
}

// ---- what the output must hold: the library's conversion of the same values ----

enum class Route { Printer, Display, Link, Proof };

struct RouteCase {
    const char* name;
    Route route;
    std::vector<std::string> args; // besides the input, -o and -j
    const char* extension;
    int bits; // 0: those of the input
};

const RouteCase kRoutes[] = {
    {"printer8", Route::Printer, {"-s", kWideGamut, "-d", kCoated}, ".tif", 8},
    {"printer16", Route::Printer, {"-d", kCoated, "--bits", "16"}, ".tif", 16},
    {"display_png", Route::Display, {"-d", kWideGamut}, ".png", 0},
    {"builtin", Route::Display, {}, ".png", 0},
    {"display_tiff", Route::Display, {"-s", kWideGamut}, ".tif", 0},
    {"link", Route::Link, {"-d", kWarm}, ".png", 0},
    {"display_lzw", Route::Display, {"-s", kWideGamut, "--compression", "lzw"}, ".tif", 0},
    {"printer_deflate16", Route::Printer, {"-d", kCoated, "--compression", "deflate"}, ".tif", 16},
    {"proof",
     Route::Proof,
     {"-s", kWideGamut, "--proof", kCoated, "--gamut-warning", "#00FF00"},
     ".png",
     0},
    // JPEG is lossy: its outputs are held to the conversion within kJpegTolerance.
    {"display_jpeg", Route::Display, {"-s", kWideGamut, "--quality", "100", "--bits", "8"}, ".jpg",
     8},
    {"printer_jpeg", Route::Printer, {"-d", kCoated, "--quality", "100", "--bits", "8"}, ".jpg",
     8},
};

constexpr int kJpegTolerance = 12;

const RouteCase& RouteNamed(std::string_view name) {
    for (const RouteCase& r : kRoutes)
        if (r.name == name) return r;
    throw std::logic_error("no route");
}

// A library session of the test's own, converting as the route says.
class Expectation {
public:
    Expectation() { EXPECT_EQ(CmsStartup(1), 1); }
    ~Expectation() { CmsShutdown(); }

    std::int32_t Make(std::int32_t kind, const std::string* path) {
        const testing_support::HostString host =
            path != nullptr ? testing_support::HostPath(*path) : testing_support::HostString();
        EXPECT_EQ(CmsLoadProfile(kind, path != nullptr ? host.c_str() : nullptr), CMS_OK);
        const std::int32_t handle = CmsCreateTransform(kind);
        EXPECT_NE(handle, 0);
        return handle;
    }

    std::vector<ColorRecord> Convert(std::int32_t handle, std::int32_t direction,
                                     const std::vector<ColorRecord>& in) {
        std::vector<ColorRecord> out(in.size(), ColorRecord{0, 0, 0, 0});
        EXPECT_EQ(CmsConvertColors(handle, direction, static_cast<std::int32_t>(in.size()),
                                   in.data(), out.data()),
                  1);
        return out;
    }
};

std::uint16_t Quantised(double v, double max) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return static_cast<std::uint16_t>(max);
    return static_cast<std::uint16_t>(std::floor(v * max + 0.5));
}

// `sourceIcc`: the source display is this ICC profile, imported as kpf icc import does.
Picture Expected(const Picture& in, const RouteCase& route,
                 const std::vector<std::uint8_t>* sourceIcc = nullptr) {
    const double inMax = in.bits == 16 ? 65535.0 : 255.0;
    const std::size_t pixels = std::size_t{in.width} * in.height;
    std::vector<ColorRecord> rgb(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint16_t* s = &in.samples[i * static_cast<std::size_t>(in.Samples())];
        const int g = in.colours == 1 ? 0 : 1;
        const int b = in.colours == 1 ? 0 : 2;
        rgb[i] = ColorRecord{s[0] / inMax, s[g] / inMax, s[b] / inMax, 0.0};
    }
    const std::string* source = nullptr;
    const std::string* destination = nullptr;
    for (std::size_t a = 0; a + 1 < route.args.size(); ++a) {
        if (route.args[a] == "-s") source = &route.args[a + 1];
        if (route.args[a] == "-d") destination = &route.args[a + 1];
    }
    Expectation library;
    std::vector<ColorRecord> result;
    std::vector<bool> clipped(pixels, false);
    if (route.route == Route::Link) {
        result = library.Convert(library.Make(CMS_KIND_LINK, destination), 0, rgb);
    } else {
        std::int32_t display = 0;
        if (sourceIcc != nullptr) {
            const kpf::CollectedWarnings warnings;
            const DisplaySettings imported = kpf::ImportIccDisplay(*sourceIcc, "source.icc");
            EXPECT_EQ(CmsSetDisplaySettings(&imported), CMS_OK);
            display = CmsCreateTransform(CMS_KIND_DISPLAY);
        } else {
            display = library.Make(CMS_KIND_DISPLAY, source);
        }
        const std::vector<ColorRecord> xyz = library.Convert(display, 0, rgb);
        if (route.route == Route::Display) {
            result = library.Convert(library.Make(CMS_KIND_DISPLAY, destination), 1, xyz);
        } else {
            const std::int32_t printer = library.Make(CMS_KIND_PRINTER, &kCoated);
            result = library.Convert(printer, 1, xyz);
            if (route.route == Route::Proof) {
                const std::int32_t shown = library.Make(CMS_KIND_DISPLAY, nullptr);
                result = library.Convert(shown, 1, library.Convert(printer, 0, result));
                // The printer clips where its intermediate RGB, the built-in display's, does.
                const std::vector<ColorRecord> back =
                    library.Convert(shown, 0, library.Convert(shown, 1, xyz));
                for (std::size_t i = 0; i < pixels; ++i)
                    clipped[i] = std::fabs(back[i].c0 - xyz[i].c0) > 1e-6 ||
                                 std::fabs(back[i].c1 - xyz[i].c1) > 1e-6 ||
                                 std::fabs(back[i].c2 - xyz[i].c2) > 1e-6;
            }
        }
    }
    Picture out{in.width,
                in.height,
                route.route == Route::Printer ? 4 : 3,
                in.alpha,
                route.bits != 0 ? route.bits : in.bits,
                {}};
    out.samples.resize(pixels * static_cast<std::size_t>(out.Samples()));
    const double outMax = out.bits == 16 ? 65535.0 : 255.0;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint16_t* o = &out.samples[i * static_cast<std::size_t>(out.Samples())];
        const double v[4] = {result[i].c0, result[i].c1, result[i].c2, result[i].c3};
        for (int c = 0; c < out.colours; ++c)
            o[c] = clipped[i] ? (c == 1 ? static_cast<std::uint16_t>(outMax) : 0)
                              : Quantised(v[c], outMax);
        if (in.alpha) {
            const std::uint16_t a = in.samples[i * static_cast<std::size_t>(in.Samples()) +
                                               static_cast<std::size_t>(in.colours)];
            o[out.colours] = in.bits == out.bits ? a
                             : in.bits == 8      ? static_cast<std::uint16_t>(a * 257)
                                                 : Quantised(a / 65535.0, 255.0);
        }
    }
    return out;
}

void ExpectSamePixels(const Picture& actual, const Picture& expected, int tolerance = 0) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.colours, expected.colours);
    ASSERT_EQ(actual.alpha, expected.alpha);
    ASSERT_EQ(actual.bits, expected.bits);
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    for (std::size_t i = 0; i < actual.samples.size(); ++i) {
        if (std::abs(actual.samples[i] - expected.samples[i]) <= tolerance) continue;
        const std::size_t pixel = i / static_cast<std::size_t>(actual.Samples());
        FAIL() << "pixel (" << pixel % actual.width << ", " << pixel / actual.width << ") sample "
               << i % static_cast<std::size_t>(actual.Samples()) << ": " << actual.samples[i]
               << ", expected " << expected.samples[i];
    }
}

// ---- golden pictures: each input layout through a route ----

enum class Writer { Png, InterlacedPng, PalettePng, Tiff, Jpeg };

// What the reader must make of the picture as written.
enum class Decoded {
    AsWritten,
    Palette,       // grey indices into TiffOptions' colour map
    WhiteIsZero,   // grey, 0 white
    LibtiffRgb,    // what libtiff's RGBA conversion gives (YCbCr, JPEG-compressed)
    Premultiplied, // colours stored multiplied by alpha, and written back so into TIFF
};

struct GoldenCase {
    const char* name;
    Picture picture;
    Writer writer;
    test_pictures::TiffOptions tiff;
    const char* route;
    const char* threads = "3";
    Decoded decoded = Decoded::AsWritten;
};

test_pictures::TiffOptions Strips(std::uint16_t compression = COMPRESSION_NONE,
                                  bool planar = false) {
    test_pictures::TiffOptions o;
    o.compression = compression;
    o.planar = planar;
    return o;
}

test_pictures::TiffOptions Tiles(bool planar) {
    test_pictures::TiffOptions o;
    o.tileSize = 16;
    o.planar = planar;
    return o;
}

test_pictures::TiffOptions Photometric(std::uint16_t photometric) {
    test_pictures::TiffOptions o;
    o.photometric = photometric;
    return o;
}

test_pictures::TiffOptions YCbCrJpeg(std::uint32_t tileSize) {
    test_pictures::TiffOptions o = Photometric(PHOTOMETRIC_YCBCR);
    o.compression = COMPRESSION_JPEG;
    o.rowsPerStrip = 16; // whole blocks of the subsampled chroma
    o.tileSize = tileSize;
    return o;
}

test_pictures::TiffOptions Associated() {
    test_pictures::TiffOptions o;
    o.extraSample = EXTRASAMPLE_ASSOCALPHA;
    return o;
}

std::uint16_t Max(const Picture& p) {
    return p.bits == 16 ? 65535 : 255;
}

// Each colour sample of every pixel through `f(colour, alpha, max)`.
template <typename F> Picture EachColour(Picture p, F f) {
    const std::size_t samples = static_cast<std::size_t>(p.Samples());
    for (std::size_t i = 0; i < p.samples.size(); i += samples)
        for (int c = 0; c < p.colours; ++c) {
            std::uint16_t& v = p.samples[i + static_cast<std::size_t>(c)];
            const std::uint32_t a = p.alpha ? p.samples[i + static_cast<std::size_t>(p.colours)]
                                            : Max(p);
            v = static_cast<std::uint16_t>(f(std::uint32_t{v}, a, std::uint32_t{Max(p)}));
        }
    return p;
}

// Rounded to nearest both ways, 0 where alpha is.
Picture Premultiply(const Picture& p) {
    return EachColour(p, [](std::uint32_t v, std::uint32_t a, std::uint32_t max) {
        return (v * a + max / 2) / max;
    });
}

Picture Unpremultiply(const Picture& p) {
    return EachColour(p, [](std::uint32_t v, std::uint32_t a, std::uint32_t max) {
        return a == 0 ? 0 : std::min(max, (v * max + a / 2) / a);
    });
}

Picture WithoutAlpha(const Picture& p) {
    Picture opaque = p;
    opaque.alpha = false;
    opaque.samples.clear();
    const std::size_t samples = static_cast<std::size_t>(p.Samples());
    for (std::size_t i = 0; i < p.samples.size(); i += samples)
        for (int c = 0; c < p.colours; ++c)
            opaque.samples.push_back(p.samples[i + static_cast<std::size_t>(c)]);
    return opaque;
}

// Premultiplied colours, each no more than its alpha.
Picture PremultipliedPattern(std::uint32_t width, std::uint32_t height, int bits) {
    return Premultiply(test_pictures::MakePattern(width, height, 3, true, bits));
}

// At most 256 colours, for a palette.
Picture FewColours(std::uint32_t width, std::uint32_t height, bool alpha) {
    Picture p = test_pictures::MakePattern(width, height, 3, alpha, 8);
    for (std::uint16_t& s : p.samples)
        s = static_cast<std::uint16_t>(s / 64 * 85);
    return p;
}

std::vector<GoldenCase> GoldenCases() {
    using test_pictures::MakePattern;
    return {
        {"png8_rgb", MakePattern(16, 16, 3, false, 8), Writer::Png, {}, "printer8"},
        {"png16_rgba", MakePattern(32, 24, 3, true, 16), Writer::Png, {}, "printer16"},
        {"png8_grey_alpha", MakePattern(20, 20, 1, true, 8), Writer::Png, {}, "display_png"},
        {"png16_grey", MakePattern(24, 16, 1, false, 16), Writer::Png, {}, "link"},
        {"png_palette_rgba", FewColours(16, 16, true), Writer::PalettePng, {}, "display_tiff"},
        {"tiff8_strips_lzw", MakePattern(40, 36, 3, false, 8), Writer::Tiff,
         Strips(COMPRESSION_LZW), "printer8"},
        {"tiff16_planar_rgba", MakePattern(33, 17, 3, true, 16), Writer::Tiff,
         Strips(COMPRESSION_ADOBE_DEFLATE, true), "display_tiff"},
        {"tiff8_tiles_rgba", MakePattern(40, 36, 3, true, 8), Writer::Tiff, Tiles(false),
         "printer16"},
        {"tiff16_tiles_planar", MakePattern(48, 40, 3, false, 16), Writer::Tiff, Tiles(true),
         "proof"},
        {"tiff8_grey", MakePattern(16, 16, 1, false, 8), Writer::Tiff, Strips(), "link"},
        {"jpeg_rgb", MakePattern(64, 48, 3, false, 8), Writer::Jpeg, {}, "printer8"},
        {"jpeg_grey", MakePattern(32, 32, 1, false, 8), Writer::Jpeg, {}, "proof"},
        {"png8_interlaced_rgba", MakePattern(37, 29, 3, true, 8), Writer::InterlacedPng, {},
         "display_tiff"},
        {"png16_interlaced_grey", MakePattern(20, 17, 1, false, 16), Writer::InterlacedPng, {},
         "printer16"},
        {"tiff_palette", MakePattern(24, 20, 1, false, 8), Writer::Tiff,
         Photometric(PHOTOMETRIC_PALETTE), "display_png", "3", Decoded::Palette},
        {"tiff16_white_is_zero", MakePattern(24, 20, 1, false, 16), Writer::Tiff,
         Photometric(PHOTOMETRIC_MINISWHITE), "printer16", "3", Decoded::WhiteIsZero},
        {"tiff_ycbcr_jpeg_strips", MakePattern(48, 40, 3, false, 8), Writer::Tiff, YCbCrJpeg(0),
         "display_tiff", "3", Decoded::LibtiffRgb},
        {"tiff_ycbcr_jpeg_tiles", MakePattern(40, 36, 3, false, 8), Writer::Tiff, YCbCrJpeg(16),
         "printer8", "2", Decoded::LibtiffRgb},
        {"tiff8_premultiplied", PremultipliedPattern(30, 20, 8), Writer::Tiff, Associated(),
         "display_tiff", "3", Decoded::Premultiplied},
        {"tiff16_premultiplied_to_png", PremultipliedPattern(30, 20, 16), Writer::Tiff,
         Associated(), "display_png", "3", Decoded::Premultiplied},
        {"png_to_jpeg", MakePattern(40, 30, 3, false, 8), Writer::Png, {}, "display_jpeg"},
        {"tiff16_to_cmyk_jpeg", MakePattern(40, 30, 3, false, 16), Writer::Tiff, {},
         "printer_jpeg"},
        // Two slots of rows (512 Ki pixels each), on one thread and on several.
        {"many_rows_one_thread",
         MakePattern(1200, 480, 3, true, 8),
         Writer::Png,
         {},
         "printer8",
         "1"},
        {"many_rows", MakePattern(1200, 480, 3, false, 8), Writer::Tiff, Strips(), "proof", "5"},
        // Compressed strips of many rows, coded on several threads, one strip begun in one slot
        // and ended in the next.
        {"many_rows_lzw", MakePattern(1200, 480, 3, false, 8), Writer::Png, {}, "display_lzw",
         "4"},
        {"deflate16_alpha", MakePattern(700, 300, 3, true, 16), Writer::Png, {},
         "printer_deflate16", "3"},
    };
}

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(ImageGolden, EveryPixelIsTheLibrarysConversion) {
    const GoldenCase& c = GetParam();
    const RouteCase& route = RouteNamed(c.route);
    testing_support::TempDir dir;
    const fs::path input = dir / (std::string("in") + (c.writer == Writer::Jpeg   ? ".jpg"
                                                       : c.writer == Writer::Tiff ? ".tif"
                                                                                  : ".png"));
    Picture source = c.picture;
    switch (c.writer) {
    case Writer::Png:
    case Writer::InterlacedPng:
        test_pictures::WritePng(input, source, c.writer == Writer::InterlacedPng);
        break;
    case Writer::PalettePng:
        test_pictures::WritePalettePng(input, source);
        break;
    case Writer::Tiff:
        test_pictures::WriteTiff(input, source, c.tiff);
        break;
    case Writer::Jpeg:
        test_pictures::WriteJpeg(input, source);
        source = test_pictures::ReadJpeg(input); // what the decoder makes of it goes in
        break;
    }
    switch (c.decoded) {
    case Decoded::AsWritten:
        break;
    case Decoded::Palette:
        source = test_pictures::PaletteColours(source);
        break;
    case Decoded::WhiteIsZero:
        source = EachColour(source, [](std::uint32_t v, std::uint32_t, std::uint32_t max) {
            return max - v;
        });
        break;
    case Decoded::LibtiffRgb:
        source = test_pictures::ReadTiffRgba(input, false);
        break;
    case Decoded::Premultiplied:
        source = Unpremultiply(source);
        break;
    }
    const fs::path output = dir / (std::string("out") + route.extension);
    std::vector<std::string> args = {input.string(), "-o", output.string(), "-j", c.threads};
    args.insert(args.end(), route.args.begin(), route.args.end());
    const KpfRun run = RunKpf(dir.path(), args);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "");

    Picture expected = Expected(source, route);
    const std::string extension = route.extension;
    if (extension == ".png") {
        ExpectSamePixels(test_pictures::ReadPng(output), expected);
        return;
    }
    if (extension == ".jpg") {
        ExpectSamePixels(test_pictures::ReadJpeg(output), WithoutAlpha(expected), kJpegTolerance);
        return;
    }
    const bool premultiplied = c.decoded == Decoded::Premultiplied;
    if (premultiplied) expected = Premultiply(expected);
    const test_pictures::TiffPicture tiff = test_pictures::ReadTiff(output);
    ExpectSamePixels(tiff.picture, expected);
    EXPECT_EQ(tiff.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(tiff.sampleFormat, SAMPLEFORMAT_UINT);
    if (route.route == Route::Printer) {
        EXPECT_EQ(tiff.photometric, PHOTOMETRIC_SEPARATED);
        EXPECT_EQ(tiff.inkSet, INKSET_CMYK);
        EXPECT_EQ(tiff.inks, source.alpha ? 0 : 4); // libtiff counts the alpha among the inks
    } else {
        EXPECT_EQ(tiff.photometric, PHOTOMETRIC_RGB);
    }
    const std::uint16_t alpha = premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    EXPECT_EQ(tiff.extraSamples,
              source.alpha ? std::vector<std::uint16_t>{alpha} : std::vector<std::uint16_t>{});
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImageGolden, testing::ValuesIn(GoldenCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- damaged and unsupported pictures: a clear error, exit 1, the old output kept ----

std::vector<std::uint8_t> Bytes(const fs::path& path) {
    return testing_support::ReadFile(path);
}

void Truncate(const fs::path& path, std::size_t keep) {
    std::vector<std::uint8_t> bytes = Bytes(path);
    bytes.resize(keep);
    testing_support::WriteFile(path, bytes);
}

struct BadCase {
    const char* name;
    std::function<void(const fs::path&)> make; // writes the input
    const char* message;                       // looked for in standard error
};

Picture Small() {
    return test_pictures::MakePattern(24, 20, 3, false, 8);
}

Picture Float() {
    Picture p = Small();
    p.bits = 32;
    return p;
}

std::vector<BadCase> BadCases() {
    using namespace test_pictures;
    auto tiff = [](TiffOptions o, Picture p = Small()) {
        return [o, p](const fs::path& path) { WriteTiff(path, p, o); };
    };
    TiffOptions cmyk;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    TiffOptions lab;
    lab.photometric = PHOTOMETRIC_CIELAB;
    TiffOptions floats;
    floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
    return {
        {"empty", [](const fs::path& p) { testing_support::WriteFile(p, {}); },
         "is empty, not a picture"},
        {"not_a_picture",
         [](const fs::path& p) {
             testing_support::WriteFile(p, std::vector<std::uint8_t>(100, 'x'));
         },
         "is not a PNG, TIFF or JPEG picture"},
        {"png_cut_in_header",
         [](const fs::path& p) {
             WritePng(p, Small());
             Truncate(p, 20);
         },
         "not a complete PNG picture"},
        {"png_cut_in_pixels",
         [](const fs::path& p) {
             WritePng(p, Small());
             Truncate(p, Bytes(p).size() / 2);
         },
         "not a complete PNG picture"},
        {"png_without_end",
         [](const fs::path& p) {
             WritePng(p, Small());
             Truncate(p, Bytes(p).size() - 12);
         },
         "not a complete PNG picture"},
        {"png_bad_checksum",
         [](const fs::path& p) {
             WritePng(p, Small());
             std::vector<std::uint8_t> b = Bytes(p);
             b[29] ^= 0xFF; // the header chunk's CRC
             testing_support::WriteFile(p, b);
         },
         "not a complete PNG picture: IHDR: CRC error"},
        {"tiff_cut",
         [](const fs::path& p) {
             WriteTiff(p, Small());
             Truncate(p, 100);
         },
         "not a readable TIFF picture"},
        {"tiff_corrupt_pixels",
         [](const fs::path& p) {
             WriteTiff(p, Small(), Strips(COMPRESSION_ADOBE_DEFLATE));
             std::vector<std::uint8_t> b = Bytes(p);
             for (std::size_t i = 8; i < 200; ++i)
                 b[i] = 0xA5; // the compressed strips, right after the header
             testing_support::WriteFile(p, b);
         },
         "not a complete TIFF picture: row 0 cannot be read"},
        {"tiff_cmyk", tiff(cmyk, MakePattern(8, 8, 4, false, 8)),
         "CMYK \\(separated\\) TIFF is not supported"},
        {"tiff_lab", tiff(lab, MakePattern(8, 8, 3, false, 8)),
         "CIE L\\*a\\*b\\* TIFF is not supported"},
        {"tiff_float", tiff(floats, Float()), "32-bit floating-point TIFF is not supported"},
        {"jpeg_cut",
         [](const fs::path& p) {
             WriteJpeg(p, MakePattern(64, 64, 3, false, 8));
             Truncate(p, Bytes(p).size() * 2 / 3);
         },
         "not a complete JPEG picture: Premature end of JPEG file"},
        {"jpeg_cmyk", [](const fs::path& p) { WriteJpeg(p, MakePattern(8, 8, 4, false, 8), true); },
         "8-bit CMYK, JPEG is not converted: the source is a display"},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(ImageRefuses, WithAClearErrorAndNoOutput) {
    const BadCase& c = GetParam();
    testing_support::TempDir dir;
    const fs::path input = dir / "in";
    c.make(input);
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    testing_support::WriteFile(dir / "out.tif", old);
    const KpfRun run = RunKpf(dir.path(), {"in", "-o", "out.tif", "-d", kCoated});
    EXPECT_EQ(run.exit, 1);
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex("^kpf: image: in: [^\n]*" + std::string(c.message))))
        << run.err;
    EXPECT_EQ(Bytes(dir / "out.tif"), old);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"in", "out.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageRefuses, testing::ValuesIn(BadCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- what else the user sees ----

// An ICC display profile embedded in a TIFF: reported and left alone, or with --source-icc the
// picture's source.
class EmbeddedIcc : public testing::Test {
protected:
    void SetUp() override {
        icc_ = testing_support::ReadFile(kAdobeRgb);
        test_pictures::TiffOptions o;
        o.icc = icc_;
        test_pictures::WriteTiff(dir_ / "in.tif", picture_, o);
    }

    static constexpr const char* kAdobeRgb = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
    testing_support::TempDir dir_;
    Picture picture_ = test_pictures::MakePattern(24, 20, 3, false, 16);
    std::vector<std::uint8_t> icc_;
};

TEST_F(EmbeddedIcc, IsReportedAndNotUsed) {
    const KpfRun run = RunKpf(dir_.path(), {"in.tif", "-o", "out.png"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.err,
        std::regex("^kpf: image: note: in.tif carries an ICC profile, version [^\n]*RGB[^\n]* \\(" +
                   std::to_string(icc_.size()) +
                   " bytes\\); it is not used: the source is the built-in display "
                   "\\(--source-icc would use it\\)\n$")))
        << run.err;
    ExpectSamePixels(test_pictures::ReadPng(dir_ / "out.png"),
                     Expected(picture_, RouteNamed("builtin")));
}

TEST_F(EmbeddedIcc, IsTheSourceWhenAsked) {
    const KpfRun run =
        RunKpf(dir_.path(), {"in.tif", "-o", "out.tif", "--source-icc", "-d", kCoated});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("the ICC profile of in.tif to printer"), std::string::npos) << run.out;
    ExpectSamePixels(test_pictures::ReadTiff(dir_ / "out.tif").picture,
                     Expected(picture_, RouteNamed("printer16"), &icc_));
}

TEST_F(EmbeddedIcc, IsRequiredBySourceIcc) {
    test_pictures::WritePng(dir_ / "plain.png", picture_);
    const KpfRun run = RunKpf(dir_.path(), {"plain.png", "-o", "out.png", "--source-icc"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "kpf: image: plain.png: --source-icc: the picture carries no ICC profile\n");
}

TEST(Image, SaysWhatItWroteAndCountsTheClippedPixels) {
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", Small());
    const KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "proof.png", "-s", kWideGamut, "--proof",
                                           kCoated, "--gamut-warning", "magenta", "-j", "2"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex("^proof.png: 24x20, 8-bit RGB, PNG, from in.png \\(8-bit RGB, PNG\\): "
                   "display .*wide-gamut.kpf through printer .*coated.kpf to the built-in "
                   "display \\(soft proof\\); ICC 2.4 profile of the display embedded; "
                   "2 threads\n[0-9]+ of 480 pixels \\([0-9.]+%\\) "
                   "lie outside the printer's gamut, painted #FF00FF\n$")))
        << run.out;
}

// A bar on a terminal for a picture of several megapixels, and nothing when stderr is a file.
TEST(Image, ShowsProgressOnlyOnATerminal) {
    testing_support::TempDir dir;
    test_pictures::WriteTiff(dir / "big.tif", test_pictures::MakePattern(2100, 2000, 3, false, 8));
    const KpfRun quiet = RunKpf(dir.path(), {"big.tif", "-o", "out.tif", "-d", kCoated});
    ASSERT_EQ(quiet.exit, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(kKpf.c_str(), "kpf", "image", "big.tif", "-o", "out.tif", "-d", kCoated.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("kpf: image: [########################################] 100%"),
              std::string::npos)
        << shown;
}

} // namespace

// The soft proofs docs/kpf.md shows are what kpf makes of the chart today.
TEST(Image, ShippedProofsAreCurrent) {
    const fs::path pictures = fs::path(EXAMPLES_DIR) / "pictures";
    testing_support::TempDir dir;
    for (const bool warning : {false, true}) {
        const std::string name = warning ? "hues-gamut.png" : "hues-proof.png";
        std::vector<std::string> args = {
            (pictures / "hues.png").string(), "-o", name, "-s", kWideGamut, "--proof", kCoated};
        if (warning) args.insert(args.end(), {"--gamut-warning", "#808080"});
        const KpfRun run = RunKpf(dir.path(), args);
        ASSERT_EQ(run.exit, 0) << run.err;
        SCOPED_TRACE(name);
        ExpectSamePixels(test_pictures::ReadPng(dir / name),
                         test_pictures::ReadPng(pictures / name));
    }
}

// The output replaces the file a link names, keeping the link and the file's permissions.
TEST(Image, ReplacesTheFileALinkNamesWithItsPermissions) {
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", Small());
    testing_support::WriteFile(dir / "real.png", std::vector<std::uint8_t>{'o', 'l', 'd'});
    fs::permissions(dir / "real.png",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.png", dir / "link.png");
    const KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "link.png"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(fs::status(dir / "real.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ExpectSamePixels(test_pictures::ReadPng(dir / "real.png"),
                     Expected(Small(), RouteNamed("builtin")));
}

// Each format's sniffer claims its own files and no other format's, whatever order the table
// lists them in, and an output's name picks its writer by the extension alone, in any case.
TEST(CodecTable, SniffsEachFormatAloneAndPicksWritersByExtension) {
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "png", Small());
    test_pictures::WriteTiff(dir / "tiff", Small());
    test_pictures::WriteJpeg(dir / "jpeg", Small());
    for (const auto& [file, name] : {std::pair{"png", "PNG"}, {"tiff", "TIFF"}, {"jpeg", "JPEG"}}) {
        SCOPED_TRACE(file);
        std::vector<std::uint8_t> head = testing_support::ReadFile(dir / file);
        head.resize(kpf::kSniffedBytes);
        for (const kpf::PictureFormat& format : kpf::PictureFormats())
            EXPECT_EQ(format.sniff(head), format.name == name) << format.name;
        EXPECT_EQ(kpf::OpenPicture((dir / file).string())->layout().format->name, name);
    }
    const std::pair<const char*, std::string_view> outputs[] = {
        {"out.png", "PNG"}, {"OUT.TIFF", "TIFF"}, {"a.b.Tif", "TIFF"},
        {"out.jpg", ""},    {"dir.png/out", ""},  {"png", ""}};
    for (const auto& [output, name] : outputs) {
        const kpf::PictureFormat* format = kpf::FormatForOutput(output);
        EXPECT_EQ(format == nullptr ? std::string_view() : format->name, name) << output;
    }
}
