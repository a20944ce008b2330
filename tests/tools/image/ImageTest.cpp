// kpf image as a user runs it: pictures made here, converted by the real executable, read back
// with the codecs and compared, sample for sample, with the library's own conversion of the
// same values.
#include "TestPictures.h"
#include "base/Diagnostics.h"
#include "icc/IccImport.h"
#include "picture/ExifOrientation.h"
#include "picture/MemoryBudget.h"
#include "picture/PictureFormats.h"
#include "support/TestFiles.h"

#include "dezirir.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <nlohmann/json.hpp>

#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_pictures::Picture;
namespace fs = std::filesystem;

// KPF_EXECUTABLE and EXAMPLES_DIR are macros the build must define. These strings are built at
// program start, in the order they stand here. The tables further down copy them or keep their
// addresses, so they have to stay above kRoutes and kProfileCases in this same file.
const std::string kKpf = KPF_EXECUTABLE;
const fs::path kProfiles = fs::path(EXAMPLES_DIR) / "profiles";
const std::string kWideGamut = (kProfiles / "display/wide-gamut.kpf").string();
const std::string kCoated = (kProfiles / "printer/coated.kpf").string();
const std::string kFogra39 = (kProfiles / "printer/fogra39-coated.kpf").string();
const std::string kFogra29 = (kProfiles / "printer/fogra29-uncoated.kpf").string();
const std::string kWarm = (kProfiles / "link/warm.kpf").string();

// What one run of the executable left behind. The texts are complete, since they are read after
// the process has ended, so tests can compare them whole as well as search them.
struct KpfRun {
    // Stays -1 where the shell did not exit normally, for instance when a signal ended it. A
    // comparison with 0, 1 or 2 then fails instead of passing by chance.
    int exit = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, not an error: the stream buffer has nothing
// to hand over. Binary mode keeps the bytes as they are, so exact comparisons of messages hold.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes one shell word of any argument. Inside single quotes the shell takes everything literally
// but the quote itself, so each one closes the word, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'. Without this, paths with spaces or an argument such as #00FF00 would be
// read as shell syntax.
std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs "kpf image" with the folder as working directory, so tests can pass bare file names and
// find those same names in the messages. Each argument is quoted on its own. If the folder cannot
// be entered, the && keeps kpf from running and the shell's failure becomes the exit code.
KpfRun RunKpf(const fs::path& folder, const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(folder.string()) + " && " + Quote(kKpf) + " image";
    for (const std::string& a : args)
        command.append(" ").append(Quote(a));
    // The captured streams go beside the folder, not into it. Several tests list the folder
    // afterwards to prove that nothing but the expected files is there, and a capture file inside
    // would break them.
    const fs::path out = folder.parent_path() / (folder.filename().string() + ".out");
    const fs::path err = folder.parent_path() / (folder.filename().string() + ".err");
    // Standard input is empty, so a run that tried to read it meets the end at once and cannot
    // hang the test.
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    // std::system gives a wait status, not an exit code: an exit with 1 usually arrives as 256.
    // The macros on the next line take it apart.
    const int status = std::system(command.c_str());
    // The members of a braced list are evaluated from left to right, and both files are read here
    // before they are removed below.
    KpfRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
}

// ---- what the output must hold: the library's conversion of the same values ----

// Preview and Reseparate take CMYK pictures: to a display, and to another printer.
enum class Route { Printer, Display, Link, Proof, Preview, Reseparate };

// One way through kpf, described twice: as arguments for the executable, and as the kind of
// conversion that Expected rebuilds with library calls. The two descriptions have to agree, since
// a test compares their results.
struct RouteCase {
    const char* name;
    Route route;
    std::vector<std::string> args; // besides the input, -o and -j
    const char* extension;
    // The depth Expected gives its result; it is not passed to kpf. It must match what the
    // arguments lead to: "printer8" names no --bits, so the golden cases that use it are 8-bit
    // pictures, and "printer_deflate16" serves a 16-bit one.
    int bits; // 0: those of the input
};

// GoldenCase refers to these entries by name through RouteNamed, so a name changed here must be
// changed there too. The Printer and Proof entries have to use kCoated as their printer, because
// Expected takes that constant for them and does not look at the argument.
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
    {"display_jpeg",
     Route::Display,
     {"-s", kWideGamut, "--quality", "100", "--bits", "8"},
     ".jpg",
     8},
    {"printer_jpeg", Route::Printer, {"-d", kCoated, "--quality", "100", "--bits", "8"}, ".jpg", 8},
    {"preview", Route::Preview, {"-s", kCoated}, ".png", 0},
    {"preview16", Route::Preview, {"-s", kCoated, "-d", kWideGamut, "--bits", "16"}, ".tif", 16},
    {"reseparate", Route::Reseparate, {"-s", kCoated, "-d", kFogra29}, ".tif", 0},
    // Red's complement: magenta and yellow, no cyan or black.
    {"reseparate_warning",
     Route::Reseparate,
     {"-s", kFogra39, "-d", kFogra29, "--gamut-warning", "red"},
     ".tif",
     0},
};

// In steps of 255, per sample. Both JPEG routes write at quality 100, so this covers the coding
// loss at its smallest; a route with a lower quality would need a wider margin.
constexpr int kJpegTolerance = 12;

// Returns a reference into kRoutes, which lives as long as the program, so tests may keep it. A
// misspelt name throws, and the test that asked for it fails with the exception instead of running
// some other route.
const RouteCase& RouteNamed(std::string_view name) {
    for (const RouteCase& r : kRoutes)
        if (r.name == name) return r;
    throw std::logic_error("no route");
}

// A library session of the test's own, converting as the route says.
class Expectation {
public:
    // The startup call must return 1 before any profile is loaded. The destructor ends the
    // session, so transform handles made through this object are not to be used once it has gone;
    // Expected keeps them all within its own body.
    Expectation() { EXPECT_EQ(CmsStartup(1), 1); }
    ~Expectation() { CmsShutdown(); }

    // Loads first and creates second, because the transform is made from what was last loaded for
    // that kind. A null path goes on to the library as null, which is how routes without -s or -d
    // get the built-in display. A handle stays in use after a later load: the proof route makes
    // the printer, then a display, and then converts with the printer again.
    std::int32_t Make(std::int32_t kind, const std::string* path) {
        // Kept in a variable so that the pointer from c_str() below stays valid during the call.
        const testing_support::HostString host =
            path != nullptr ? testing_support::HostPath(*path) : testing_support::HostString();
        EXPECT_EQ(CmsLoadProfile(kind, path != nullptr ? host.c_str() : nullptr), CMS_OK);
        const std::int32_t handle = CmsCreateTransform(kind);
        EXPECT_NE(handle, 0);
        return handle;
    }

    // Direction 0 runs from device values to XYZ and direction 1 from XYZ to device values, as
    // Expected uses displays and printers; a link is called with 0 and gives its output colours
    // directly. The count is the input's, one record a pixel. If the library reports a failure the
    // test is marked failed and the zeros filled in above are returned.
    std::vector<ColorRecord> Convert(std::int32_t handle, std::int32_t direction,
                                     const std::vector<ColorRecord>& in) {
        std::vector<ColorRecord> out(in.size(), ColorRecord{0, 0, 0, 0});
        EXPECT_EQ(CmsConvertColors(handle, direction, static_cast<std::int32_t>(in.size()),
                                   in.data(), out.data()),
                  1);
        return out;
    }
};

// Turns a value of 0 to 1 into a sample, rounding to nearest with halves upwards: 0.5 at 8 bits is
// 127.5, plus 0.5 is 128. The first test is written as "not greater than 0" so that a NaN also
// becomes 0; converting it to an integer would be undefined. Values of 1 and above stop at the
// maximum.
std::uint16_t Quantised(double v, double max) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return static_cast<std::uint16_t>(max);
    return static_cast<std::uint16_t>(std::floor(v * max + 0.5));
}

// `sourceIcc`: the source display is this ICC profile, imported as kpf icc import does.
Picture Expected(const Picture& in, const RouteCase& route,
                 const std::vector<std::uint8_t>* sourceIcc = nullptr) {
    // The conversion is done on fractions of full scale, so 8-bit and 16-bit pictures take the
    // same path: a sample of 51 at 8 bits and one of 13107 at 16 bits both become 0.2.
    const double inMax = in.bits == 16 ? 65535.0 : 255.0;
    const std::size_t pixels = std::size_t{in.width} * in.height;
    std::vector<ColorRecord> rgb(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Samples are interleaved and Samples() counts the alpha, so the step from pixel to pixel
        // includes it although the conversion leaves it out. Alpha is dealt with at the end.
        const std::uint16_t* s = &in.samples[i * static_cast<std::size_t>(in.Samples())];
        // A grey picture has a single colour sample; using index 0 for the green and blue as well
        // gives equal red, green and blue. For CMYK the first three indices are cyan, magenta and
        // yellow, and black goes into the fourth component.
        const int g = in.colours == 1 ? 0 : 1;
        const int b = in.colours == 1 ? 0 : 2;
        rgb[i] = ColorRecord{s[0] / inMax, s[g] / inMax, s[b] / inMax,
                             in.colours == 4 ? s[3] / inMax : 0.0};
    }
    const std::string* source = nullptr;
    const std::string* destination = nullptr;
    // An option's value follows it, so the search stops one short of the end; written as a + 1 <
    // size it also holds for an empty list, where size - 1 would wrap round. The pointers refer to
    // strings inside the route. An option that is not there leaves null, the built-in display.
    for (std::size_t a = 0; a + 1 < route.args.size(); ++a) {
        if (route.args[a] == "-s") source = &route.args[a + 1];
        if (route.args[a] == "-d") destination = &route.args[a + 1];
    }
    Expectation library;
    std::vector<ColorRecord> result;
    // One flag a pixel, set by checkGamut alone. Routes that never call it keep all flags false
    // and so paint nothing.
    std::vector<bool> clipped(pixels, false);
    // Out of gamut: the trip through the printer moves the colour by more than ΔE2000 2, Little
    // CMS's ΔE2000 in CIELAB relative to the D65 white.
    const auto checkGamut = [&](std::int32_t printer, const std::vector<ColorRecord>& xyz) {
        // Direction 1 takes the colours to inks and direction 0 brings the inks back to XYZ, so
        // the difference from the input is what the press cannot reproduce.
        const std::vector<ColorRecord> back =
            library.Convert(printer, 0, library.Convert(printer, 1, xyz));
        // XYZ of the white from its chromaticity x 0.3127, y 0.3290 at Y = 1: X is 0.3127 /
        // 0.3290, about 0.9505, and Z is 0.3583 / 0.3290, about 1.0891. Both Lab conversions below
        // must use the same white, or the difference would include the shift between two whites.
        const cmsCIEXYZ white{0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};
        for (std::size_t i = 0; i < pixels; ++i) {
            const cmsCIEXYZ a{xyz[i].c0, xyz[i].c1, xyz[i].c2};
            const cmsCIEXYZ b{back[i].c0, back[i].c1, back[i].c2};
            cmsCIELab la, lb;
            cmsXYZ2Lab(&white, &la, &a);
            cmsXYZ2Lab(&white, &lb, &b);
            // The comparison is strict: a colour that moves by exactly 2.0 is not painted.
            clipped[i] = cmsCIE2000DeltaE(&la, &lb, 1, 1, 1) > 2.0;
        }
    };
    // Looked at for CMYK input only. The proof branch checks the gamut without asking, since the
    // one proof route in the table has the warning on.
    const bool warned =
        std::find(route.args.begin(), route.args.end(), "--gamut-warning") != route.args.end();
    if (route.route == Route::Link) {
        // A link goes from device to device in one step, so there is no XYZ in between and no
        // gamut to check.
        result = library.Convert(library.Make(CMS_KIND_LINK, destination), 0, rgb);
    } else if (route.route == Route::Preview || route.route == Route::Reseparate) {
        // The inks are first taken to XYZ through the printer they were made for, then from there
        // to the new device. This transform is finished with before the next profile is loaded,
        // which matters when both are printers and are loaded under the same kind.
        const std::vector<ColorRecord> xyz =
            library.Convert(library.Make(CMS_KIND_PRINTER, source), 0, rgb);
        const std::int32_t to = library.Make(
            route.route == Route::Preview ? CMS_KIND_DISPLAY : CMS_KIND_PRINTER, destination);
        // The gamut check below compares with xyz, the colours of the original separation, not
        // with the result, which has already been drawn into the new device's range.
        result = library.Convert(to, 1, xyz);
        if (warned) checkGamut(to, xyz);
    } else {
        std::int32_t display = 0;
        // The settings read from the profile are set directly instead of being loaded from a file,
        // so the transform has to be created right after, before anything else sets the display.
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
            // Shared by the Printer and Proof routes. For a printer the inks are the result; for a
            // proof they are only a stage on the way to the screen.
            const std::int32_t printer = library.Make(CMS_KIND_PRINTER, &kCoated);
            result = library.Convert(printer, 1, xyz);
            if (route.route == Route::Proof) {
                // Null again means the built-in display: a proof is shown there, while -s names
                // the display the picture came from.
                const std::int32_t shown = library.Make(CMS_KIND_DISPLAY, nullptr);
                // Shows the ink values instead of the original colours: inks to XYZ through the
                // printer, then XYZ to the display. The inks pass on as unrounded fractions; the
                // only rounding comes when the samples are written at the end.
                result = library.Convert(shown, 1, library.Convert(printer, 0, result));
                checkGamut(printer, xyz);
            }
        }
    }
    // Decides both the number of channels and the colour of the warning. A preview starts from
    // CMYK but ends on a display, so it does not count as inks.
    const bool inks = route.route == Route::Printer || route.route == Route::Reseparate;
    // The warning: green on a display, red's complement (magenta and yellow) in inks.
    const std::uint16_t warning[4] = {0, 1, static_cast<std::uint16_t>(inks ? 1 : 0), 0};
    // Grey input comes out as three channels, CMYK input as three or four depending on the
    // destination. Alpha is present in the output exactly when it was in the input, and a route
    // depth of 0 keeps the input's.
    Picture out{in.width, in.height, inks ? 4 : 3, in.alpha, route.bits != 0 ? route.bits : in.bits,
                {}};
    out.samples.resize(pixels * static_cast<std::size_t>(out.Samples()));
    const double outMax = out.bits == 16 ? 65535.0 : 255.0;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint16_t* o = &out.samples[i * static_cast<std::size_t>(out.Samples())];
        const double v[4] = {result[i].c0, result[i].c1, result[i].c2, result[i].c3};
        // A painted pixel gets the warning at full strength in each channel that holds a 1: at 8
        // bits in inks that is 0, 255, 255, 0. Its converted value is dropped completely, not
        // mixed in.
        for (int c = 0; c < out.colours; ++c)
            o[c] = clipped[i] ? static_cast<std::uint16_t>(warning[c] * outMax)
                              : Quantised(v[c], outMax);
        if (in.alpha) {
            const std::uint16_t a = in.samples[i * static_cast<std::size_t>(in.Samples()) +
                                               static_cast<std::size_t>(in.colours)];
            // Alpha is not a colour and passes by the conversion, changing depth at most. From 8
            // to 16 bits it is multiplied by 257, which maps 255 to 65535 and 128 to 32896; from
            // 16 to 8 it is rounded, so 32896 returns to 128.
            o[out.colours] = in.bits == out.bits ? a
                             : in.bits == 8      ? static_cast<std::uint16_t>(a * 257)
                                                 : Quantised(a / 65535.0, 255.0);
        }
    }
    return out;
}

// Shape and depth are compared first, so the loop cannot run past either picture and the error
// says what really differs. The assertions leave this function only, not the test that called it.
// With the default tolerance of 0 the samples must be equal.
void ExpectSamePixels(const Picture& actual, const Picture& expected, int tolerance = 0) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.colours, expected.colours);
    ASSERT_EQ(actual.alpha, expected.alpha);
    ASSERT_EQ(actual.bits, expected.bits);
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    for (std::size_t i = 0; i < actual.samples.size(); ++i) {
        // Both samples are promoted to int before the subtraction, so a smaller actual value gives
        // a negative difference and not a wrapped one.
        if (std::abs(actual.samples[i] - expected.samples[i]) <= tolerance) continue;
        // Turns the flat index into a place that can be looked up. In an RGB picture 24 pixels
        // wide, index 100 is pixel 33, so column 9 of row 1, and sample 1, the green. The loop
        // ends at this first difference to keep the output short.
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
    // The samples handed to the writer, or for a JPEG those that decoding the written file gives
    // back.
    AsWritten,
    Palette,       // grey indices into TiffOptions' colour map
    WhiteIsZero,   // grey, 0 white
    LibtiffRgb,    // what libtiff's RGBA conversion gives (YCbCr, JPEG-compressed)
    Premultiplied, // colours stored multiplied by alpha, and written back so into TIFF
};

// A picture, how it is stored, and the route it takes. The writer picks the file format, `tiff`
// counts for the TIFF writer alone, and `decoded` says how to get from the stored samples to the
// colours kpf must see.
struct GoldenCase {
    const char* name;
    Picture picture;
    Writer writer;
    test_pictures::TiffOptions tiff;
    // A name from kRoutes. The route also fixes the output's extension, and through it which
    // checks the test makes.
    const char* route;
    // Text, because it goes to -j as it is. The result may not depend on it, which is why the
    // large pictures are run with different numbers.
    const char* threads = "3";
    Decoded decoded = Decoded::AsWritten;
};

// The options for a picture stored in strips, chunky unless planar is asked for. The rows per
// strip stay at the default of TiffOptions.
test_pictures::TiffOptions Strips(std::uint16_t compression = COMPRESSION_NONE,
                                  bool planar = false) {
    test_pictures::TiffOptions o;
    o.compression = compression;
    o.planar = planar;
    return o;
}

// The TIFF format wants tile sides in multiples of 16. The pictures stored this way are 40 x 36
// and 48 x 40, so tiles at the bottom are partly outside the picture, and in the narrower ones
// those at the right as well.
test_pictures::TiffOptions Tiles(bool planar) {
    test_pictures::TiffOptions o;
    o.tileSize = 16;
    o.planar = planar;
    return o;
}

// Changes the tag alone. The samples are written as they are, so for a palette or white-is-zero
// picture the test works out the colours they now stand for through GoldenCase's `decoded`.
test_pictures::TiffOptions Photometric(std::uint16_t photometric) {
    test_pictures::TiffOptions o;
    o.photometric = photometric;
    return o;
}

// A tile size of 0 gives strips, as the case named for strips uses it. JPEG compression works in
// blocks and loses detail, so these cases are compared with what libtiff decodes and not with the
// pattern.
test_pictures::TiffOptions YCbCrJpeg(std::uint32_t tileSize) {
    test_pictures::TiffOptions o = Photometric(PHOTOMETRIC_YCBCR);
    o.compression = COMPRESSION_JPEG;
    o.rowsPerStrip = 16; // whole blocks of the subsampled chroma
    o.tileSize = tileSize;
    return o;
}

// Declares the colours to be multiplied by alpha but does not multiply them; the picture passed
// along must already be so, as PremultipliedPattern makes it.
test_pictures::TiffOptions Associated() {
    test_pictures::TiffOptions o;
    o.extraSample = EXTRASAMPLE_ASSOCALPHA;
    return o;
}

// Full scale for the depths used here: 16 bits, or else 8. A picture of another depth would be
// taken for 8-bit.
std::uint16_t Max(const Picture& p) {
    return p.bits == 16 ? 65535 : 255;
}

// Each colour sample of every pixel through `f(colour, alpha, max)`.
template <typename F> Picture EachColour(Picture p, F f) {
    // The picture was passed by value, so the caller's stays untouched and this copy is changed
    // and returned. The loop goes pixel by pixel and stops before the alpha, which is read for
    // each colour but never written.
    const std::size_t samples = static_cast<std::size_t>(p.Samples());
    for (std::size_t i = 0; i < p.samples.size(); i += samples)
        for (int c = 0; c < p.colours; ++c) {
            std::uint16_t& v = p.samples[i + static_cast<std::size_t>(c)];
            // Without an alpha sample the pixel counts as fully opaque, so f receives the maximum
            // and multiplying by alpha changes nothing.
            const std::uint32_t a =
                p.alpha ? p.samples[i + static_cast<std::size_t>(p.colours)] : Max(p);
            v = static_cast<std::uint16_t>(f(std::uint32_t{v}, a, std::uint32_t{Max(p)}));
        }
    return p;
}

// Rounded to nearest both ways, 0 where alpha is.
Picture Premultiply(const Picture& p) {
    // Half the divisor is added to round to nearest: at 8 bits a colour of 200 under alpha 128
    // gives 25600 + 127, divided by 255, so 100. At 16 bits the largest sum is 65535 x 65535 +
    // 32767 = 4294868992, which still fits 32 unsigned bits.
    return EachColour(p, [](std::uint32_t v, std::uint32_t a, std::uint32_t max) {
        return (v * a + max / 2) / max;
    });
}

Picture Unpremultiply(const Picture& p) {
    // The reverse loses what the rounding took: 100 under alpha 128 gives 25500 + 64, divided by
    // 128, so 199 and not the 200 it came from. Alpha 0 has no colour to recover and would divide
    // by zero. The minimum holds back a colour stored larger than its alpha, which would otherwise
    // exceed full scale.
    return EachColour(p, [](std::uint32_t v, std::uint32_t a, std::uint32_t max) {
        return a == 0 ? 0 : std::min(max, (v * max + a / 2) / a);
    });
}

// Drops the alpha samples and leaves the colours as they are; nothing is blended with a
// background. A picture that has no alpha comes out with the same samples, which is the case for
// the golden pictures written as JPEG.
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
    // Integer division leaves four levels: 0 to 63 become 0, then 85, 170 and 255. Four levels in
    // three channels are 64 colours, and with alpha, which is reduced in the same way, 256, just
    // what a PNG palette can hold.
    Picture p = test_pictures::MakePattern(width, height, 3, alpha, 8);
    for (std::uint16_t& s : p.samples)
        s = static_cast<std::uint16_t>(s / 64 * 85);
    return p;
}

// The case names become parts of test names, so they must be unique and consist of letters, digits
// and underscores. The sizes are chosen for what they leave over: 37 x 29 does not divide evenly
// into interlace passes, 203 rows end in a short strip, and 1200 x 480 is 576000 pixels against
// the 524288 of one slot.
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
        {"png8_interlaced_rgba",
         MakePattern(37, 29, 3, true, 8),
         Writer::InterlacedPng,
         {},
         "display_tiff"},
        {"png16_interlaced_grey",
         MakePattern(20, 17, 1, false, 16),
         Writer::InterlacedPng,
         {},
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
        {"tiff16_to_cmyk_jpeg",
         MakePattern(40, 30, 3, false, 16),
         Writer::Tiff,
         {},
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
        {"many_rows_lzw", MakePattern(1200, 480, 3, false, 8), Writer::Png, {}, "display_lzw", "4"},
        // Compressed strips decoded side by side, in several rounds, the last strip short.
        {"tiff16_deflate_strips_rgba", MakePattern(300, 203, 3, true, 16), Writer::Tiff,
         Strips(COMPRESSION_ADOBE_DEFLATE), "display_png", "4"},
        {"deflate16_alpha",
         MakePattern(700, 300, 3, true, 16),
         Writer::Png,
         {},
         "printer_deflate16",
         "3"},
        // Separated pictures: CMYK in.
        {"cmyk8_strips", MakePattern(40, 36, 4, false, 8), Writer::Tiff, Strips(COMPRESSION_LZW),
         "preview"},
        {"cmyk16_planar_alpha", MakePattern(33, 17, 4, true, 16), Writer::Tiff,
         Strips(COMPRESSION_ADOBE_DEFLATE, true), "preview16"},
        {"cmyk8_tiles_alpha", MakePattern(40, 36, 4, true, 8), Writer::Tiff, Tiles(false),
         "reseparate"},
        {"cmyk16_tiles_planar", MakePattern(48, 40, 4, false, 16), Writer::Tiff, Tiles(true),
         "reseparate_warning"},
        {"cmyk8_many_rows", MakePattern(1200, 480, 4, false, 8), Writer::Tiff, Strips(),
         "reseparate_warning", "5"},
    };
}

// Found by GoogleTest through the argument's namespace. Without it a failing case would be shown
// as a dump of the struct's bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageGolden : public testing::TestWithParam<GoldenCase> {};

// Writes the picture, works out which colours a correct reader must get from it, runs kpf, and
// compares with the library's own conversion of those colours. For TIFF output the tags are
// checked too, since right samples under a wrong tag would still show wrong colours.
TEST_P(ImageGolden, EveryPixelIsTheLibrarysConversion) {
    const GoldenCase& c = GetParam();
    const RouteCase& route = RouteNamed(c.route);
    testing_support::TempDir dir;
    const fs::path input = dir / (std::string("in") + (c.writer == Writer::Jpeg   ? ".jpg"
                                                       : c.writer == Writer::Tiff ? ".tif"
                                                                                  : ".png"));
    // Starts as the picture written and is then turned into what the reader should see. The two
    // switches run in this order because some of the second one's steps rely on the file being
    // there.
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
        // The stored samples are indices, so the expectation needs the colours they point to: one
        // grey channel becomes three.
        source = test_pictures::PaletteColours(source);
        break;
    case Decoded::WhiteIsZero:
        // Stored the other way round, at 16 bits 0 is white and 65535 black, so the reader must
        // hand on the maximum minus the sample.
        source = EachColour(
            source, [](std::uint32_t v, std::uint32_t, std::uint32_t max) { return max - v; });
        break;
    case Decoded::LibtiffRgb:
        source = test_pictures::ReadTiffRgba(input, false);
        break;
    case Decoded::Premultiplied:
        // Taken from the samples as stored, not from the pattern before multiplication, so the
        // expectation has the same rounding that kpf meets in the file.
        source = Unpremultiply(source);
        break;
    }
    const fs::path output = dir / (std::string("out") + route.extension);
    std::vector<std::string> args = {input.string(), "-o", output.string(), "-j", c.threads};
    args.insert(args.end(), route.args.begin(), route.args.end());
    const KpfRun run = RunKpf(dir.path(), args);
    ASSERT_EQ(run.exit, 0) << run.err;
    // These conversions lose nothing the user must be told of, so a warning or note is itself a
    // failure, as is a progress bar when standard error is a file.
    EXPECT_EQ(run.err, "");

    // The conversion works on the colours as the reader sees them, so for premultiplied input this
    // result is still not multiplied by alpha. A PNG is compared with it in that state, because
    // PNG stores plain colours.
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
    // A TIFF with associated alpha is written back in the same way, so the expected colours are
    // multiplied by alpha again. This comes after conversion and rounding to the output's depth,
    // and doing it earlier would give different last digits.
    if (premultiplied) expected = Premultiply(expected);
    const test_pictures::TiffPicture tiff = test_pictures::ReadTiff(output);
    ExpectSamePixels(tiff.picture, expected);
    EXPECT_EQ(tiff.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(tiff.sampleFormat, SAMPLEFORMAT_UINT);
    // Both ink routes must be marked as separated CMYK whatever the picture was before. The others
    // end on a display or in RGB and are marked so.
    if (route.route == Route::Printer || route.route == Route::Reseparate) {
        EXPECT_EQ(tiff.photometric, PHOTOMETRIC_SEPARATED);
        EXPECT_EQ(tiff.inkSet, INKSET_CMYK);
        EXPECT_EQ(tiff.inks, source.alpha ? 0 : 4); // libtiff counts the alpha among the inks
    } else {
        EXPECT_EQ(tiff.photometric, PHOTOMETRIC_RGB);
    }
    // The kind of alpha tells a reader whether to divide the colours by it. It must stay the one
    // the input had; with no alpha the list of extra samples has to be empty.
    const std::uint16_t alpha = premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    EXPECT_EQ(tiff.extraSamples,
              source.alpha ? std::vector<std::uint16_t>{alpha} : std::vector<std::uint16_t>{});
}

// Names each test after its case, so that one of them can be run by a filter such as *png16_rgba.
INSTANTIATE_TEST_SUITE_P(Layouts, ImageGolden, testing::ValuesIn(GoldenCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- damaged and unsupported pictures: a clear error, exit 1, the old output kept ----

std::vector<std::uint8_t> Bytes(const fs::path& path) {
    return testing_support::ReadFile(path);
}

// Keeps the first bytes of the file. `keep` has to be at most the file's size, since a larger
// number would lengthen it with zeros instead.
void Truncate(const fs::path& path, std::size_t keep) {
    std::vector<std::uint8_t> bytes = Bytes(path);
    bytes.resize(keep);
    testing_support::WriteFile(path, bytes);
}

// A recipe for an unusable file and the words kpf must refuse it with. The function gets the path
// only when the test runs, so building the list touches no files.
struct BadCase {
    const char* name;
    std::function<void(const fs::path&)> make; // writes the input
    // Part of a regular expression, not plain text, so characters such as the asterisks in "CIE
    // L*a*b*" are escaped where a case needs them literally.
    const char* message;                       // looked for in standard error
};

// 24 x 20 is 480 pixels. Messages checked further down contain "24x20" and "480 pixels", so its
// size cannot change without them.
Picture Small() {
    return test_pictures::MakePattern(24, 20, 3, false, 8);
}

// Changes the stated depth alone; the samples remain those of Small. That is enough for a case
// which looks at the refusal and never at pixels.
Picture Float() {
    Picture p = Small();
    p.bits = 32;
    return p;
}

// Three groups: files cut short, files with bytes overwritten, and whole files of a kind that is
// not supported. The expected words differ between them, so a damaged file must not be reported as
// an unsupported one or the other way round.
std::vector<BadCase> BadCases() {
    using namespace test_pictures;
    // Returns a function that writes the picture later. Options and picture are captured by value
    // because the local variables below are gone by the time the tests call it.
    auto tiff = [](TiffOptions o, Picture p = Small()) {
        return [o, p](const fs::path& path) { WriteTiff(path, p, o); };
    };
    TiffOptions cmyk;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    // Starts from the separated options and changes the ink set, so this case differs from the
    // CMYK one in that tag alone and shows that it is looked at.
    TiffOptions inks = cmyk;
    inks.inkSet = INKSET_MULTIINK;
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
             // A PNG starts with an 8-byte signature, then 8 bytes of chunk length and type, then
             // 13 bytes of header data. Keeping 20 bytes cuts inside that data, after the width.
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
             // The last chunk has no data: 4 bytes of length, 4 of type and 4 of checksum. Taking
             // away those 12 leaves the pixels whole, and the picture must be refused all the
             // same.
             Truncate(p, Bytes(p).size() - 12);
         },
         "not a complete PNG picture"},
        {"png_bad_checksum",
         [](const fs::path& p) {
             WritePng(p, Small());
             std::vector<std::uint8_t> b = Bytes(p);
             // Offset 29 is 8 for the signature, 4 for the length, 4 for the type and 13 for the
             // header data. Flipping all bits of that byte is sure to change it, while the header
             // values themselves stay plausible.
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
             // The first 8 bytes are kept so that the file is still recognised as TIFF. A zlib
             // stream names its method in the low four bits of its first byte, where 8 is deflate;
             // 0xA5 has 5 there, so decoding fails at the very first row.
             for (std::size_t i = 8; i < 200; ++i)
                 b[i] = 0xA5; // the compressed strips, right after the header
             testing_support::WriteFile(p, b);
         },
         "not a complete TIFF picture: row 0 cannot be read"},
        // Strips decoded side by side: the rows before the damaged one come out, and the error
        // names its first row, as one thread reading row after row says.
        {"tiff_corrupt_third_strip",
         [](const fs::path& p) {
             WriteTiff(p, Small(), Strips(COMPRESSION_ADOBE_DEFLATE));
             std::uint64_t offset = 0;
             std::uint64_t size = 0;
             {
                 // Opened in a block of its own so that the file is closed again before its bytes
                 // are read and rewritten. The two arrays belong to the TIFF handle, which is why
                 // the values are copied out before the block ends.
                 const std::unique_ptr<TIFF, void (*)(TIFF*)> file(TIFFOpen(p.c_str(), "r"),
                                                                   TIFFClose);
                 std::uint64_t* offsets = nullptr;
                 std::uint64_t* sizes = nullptr;
                 TIFFGetField(file.get(), TIFFTAG_STRIPOFFSETS, &offsets);
                 TIFFGetField(file.get(), TIFFTAG_STRIPBYTECOUNTS, &sizes);
                 // Index 2 is the third strip. The message expects row 10, which means two strips
                 // of 5 rows come before it; another default for the rows per strip would move
                 // that number.
                 offset = offsets[2];
                 size = sizes[2];
             }
             std::vector<std::uint8_t> b = Bytes(p);
             // Overwrites exactly the strip's own bytes. Its neighbours and the directory stay
             // intact, so the rows before it can still be decoded.
             for (std::uint64_t i = 0; i < size; ++i)
                 b[offset + i] = 0xA5;
             testing_support::WriteFile(p, b);
         },
         "not a complete TIFF picture: row 10 cannot be read"},
        {"tiff_cmyk_untagged", tiff(cmyk, MakePattern(8, 8, 4, false, 8)),
         "a CMYK picture with no ICC profile: a printer profile is needed"},
        {"tiff_other_inks", tiff(inks, MakePattern(8, 8, 4, false, 8)),
         "separated TIFF of 4 inks other than CMYK is not supported"},
        {"tiff_separated_rgb", tiff(cmyk, MakePattern(8, 8, 3, false, 8)),
         "TIFF with 3 samples per pixel is not supported"},
        {"tiff_lab", tiff(lab, MakePattern(8, 8, 3, false, 8)),
         "CIE L\\*a\\*b\\* TIFF is not supported"},
        {"tiff_float", tiff(floats, Float()), "32-bit floating-point TIFF is not supported"},
        {"jpeg_cut",
         [](const fs::path& p) {
             // Larger than the other small pictures, so that two thirds of the file reach past the
             // headers and into the coded pixels. The words looked for after the colon are the
             // JPEG decoder's own.
             WriteJpeg(p, MakePattern(64, 64, 3, false, 8));
             Truncate(p, Bytes(p).size() * 2 / 3);
         },
         "not a complete JPEG picture: Premature end of JPEG file"},
        {"jpeg_cmyk", [](const fs::path& p) { WriteJpeg(p, MakePattern(8, 8, 4, false, 8), true); },
         "a CMYK picture with no ICC profile: a printer profile is needed"},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageRefuses : public testing::TestWithParam<BadCase> {};

// Covers four promises at once: exit code 1, a message that begins with the picture's name, an
// older output that keeps its content, and no temporary file left behind.
TEST_P(ImageRefuses, WithAClearErrorAndNoOutput) {
    const BadCase& c = GetParam();
    testing_support::TempDir dir;
    const fs::path input = dir / "in";
    c.make(input);
    // Something has to be there beforehand, or a run that deleted the output could not be told
    // from one that left it alone.
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    testing_support::WriteFile(dir / "out.tif", old);
    // The input has no extension, so its format can be recognised by content alone. The relative
    // name is the one the message must repeat.
    const KpfRun run = RunKpf(dir.path(), {"in", "-o", "out.tif", "-d", kCoated});
    EXPECT_EQ(run.exit, 1);
    // The part between the prefix and the expected words may not contain a line break, so both
    // must be on the same line.
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex("^kpf: image: in: [^\n]*" + std::string(c.message))))
        << run.err;
    EXPECT_EQ(Bytes(dir / "out.tif"), old);
    // Directory entries come in no fixed order and are sorted before the comparison. A
    // half-written file under another name would show up here.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"in", "out.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageRefuses, testing::ValuesIn(BadCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- what else the user sees ----

// An ICC display profile embedded in a TIFF: the picture's source, unless --ignore-embedded
// takes the default source, as before.
class EmbeddedIcc : public testing::Test {
protected:
    // The fixture's picture and folder are ready by now, as members are set up before SetUp runs.
    // The file carries 16-bit samples, so the conversions are compared at full depth.
    void SetUp() override {
        icc_ = testing_support::ReadFile(kAdobeRgb);
        test_pictures::TiffOptions o;
        o.icc = icc_;
        test_pictures::WriteTiff(dir_ / "in.tif", picture_, o);
    }

    // Installed with the system's colour profiles. The tests of this fixture read it at the start
    // and cannot work without it.
    static constexpr const char* kAdobeRgb = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
    testing_support::TempDir dir_;
    Picture picture_ = test_pictures::MakePattern(24, 20, 3, false, 16);
    std::vector<std::uint8_t> icc_;
};

// The byte count in the expected note is that of the profile read in SetUp, which shows the
// message is about this profile and not a fixed text. The pixels must then equal the "builtin"
// route's, as though the tag were absent.
TEST_F(EmbeddedIcc, IsReportedAndNotUsedWhenIgnored) {
    const KpfRun run = RunKpf(dir_.path(), {"in.tif", "-o", "out.png", "--ignore-embedded"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.err,
        std::regex("^kpf: image: note: in.tif carries an ICC profile, version [^\n]*RGB[^\n]* \\(" +
                   std::to_string(icc_.size()) +
                   " bytes\\); it is not used: the source is the built-in display "
                   "\\(--ignore-embedded\\)\n$")))
        << run.err;
    ExpectSamePixels(test_pictures::ReadPng(dir_ / "out.png"),
                     Expected(picture_, RouteNamed("builtin")));
}

// The second round has no source option at all, --strict not being one, so it stands for the
// default. Both must name the profile by the description stored inside it. The second run replaces
// the first one's output.
TEST_F(EmbeddedIcc, IsTheSourceByDefaultAndWhenAsked) {
    for (const char* asked : {"--source-icc", "--strict"}) {
        const KpfRun run = RunKpf(dir_.path(), {"in.tif", "-o", "out.tif", asked, "-d", kCoated});
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_NE(run.out.find("the ICC profile of in.tif (\"Compatible with Adobe RGB (1998)\") "
                               "to printer"),
                  std::string::npos)
            << run.out;
    }
}

// The same samples in a PNG without a profile. The option is a demand and not a preference, so the
// run ends with an error instead of falling back on the built-in display.
TEST_F(EmbeddedIcc, IsRequiredBySourceIcc) {
    test_pictures::WritePng(dir_ / "plain.png", picture_);
    const KpfRun run = RunKpf(dir_.path(), {"plain.png", "-o", "out.png", "--source-icc"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "kpf: image: plain.png: --source-icc: the picture carries no ICC profile\n");
}

// The report is matched from the first character to the last, so an extra line fails the test. The
// number of clipped pixels and the percentage are left open because they depend on the profiles;
// the total of 480 is fixed by the picture. The colour was given by name and must be reported as
// its hexadecimal value.
TEST(Image, SaysWhatItWroteAndCountsTheClippedPixels) {
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", Small());
    const KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "proof.png", "-s", kWideGamut, "--proof",
                                           kCoated, "--gamut-warning", "magenta", "-j", "2"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("^proof.png: 24x20, 8-bit RGB, PNG, from in.png \\(8-bit RGB, PNG\\): "
                            "display .*wide-gamut.kpf through printer .*coated.kpf to the built-in "
                            "display \\(soft proof\\); ICC 2.4 profile of the display embedded; "
                            "2 threads\n[0-9]+ of 480 pixels \\([0-9.]+%\\) "
                            "lie outside the printer's gamut, painted #FF00FF\n$")))
        << run.out;
}

// --png-compression reaches zlib: level 0 stores the rows, and the default deflates them.
TEST(Image, PngCompressionIsZlibsLevel) {
    testing_support::TempDir dir;
    // 200 x 150 RGB pixels are 90000 bytes at 8 bits. That makes the number of samples a lower
    // bound for the stored file, which adds a filter byte to each row and the chunks around them.
    const Picture picture = test_pictures::MakePattern(200, 150, 3, false, 8);
    test_pictures::WritePng(dir / "in.png", picture);
    ASSERT_EQ(RunKpf(dir.path(), {"in.png", "-o", "stored.png", "--png-compression", "0"}).exit, 0);
    ASSERT_EQ(RunKpf(dir.path(), {"in.png", "-o", "default.png"}).exit, 0);
    const auto stored = fs::file_size(dir / "stored.png");
    EXPECT_GT(stored, picture.samples.size());
    EXPECT_LT(fs::file_size(dir / "default.png"), stored);
    // The level may change the size of the file and nothing else, so both must decode to the same
    // samples.
    ExpectSamePixels(test_pictures::ReadPng(dir / "stored.png"),
                     test_pictures::ReadPng(dir / "default.png"));
}

// --gamut-report counts what --gamut-warning paints, one line naming each picture, and writes
// nothing.
TEST(Image, GamutReportCountsWhatTheWarningPaints) {
    // The painted run supplies the number, and the report has to repeat it for each of two
    // identical pictures.
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "a.png", Small());
    test_pictures::WritePng(dir / "b.png", Small());
    const KpfRun painted = RunKpf(dir.path(), {"a.png", "-o", "proof.png", "-s", kWideGamut,
                                               "--proof", kCoated, "--gamut-warning", "red"});
    ASSERT_EQ(painted.exit, 0) << painted.err;
    std::smatch count;
    // The line break in front ties the match to the start of a line, so the number is captured
    // with all its digits.
    ASSERT_TRUE(std::regex_search(painted.out, count, std::regex("\n([0-9]+ of 480 pixels)")));
    // With nothing out of gamut the comparison below would hold for a report that counted nothing.
    ASSERT_NE(count[1].str(), "0 of 480 pixels");
    // Removed so that the folder holds just the two inputs. The count of 2 at the end then shows
    // that the report wrote no picture.
    std::filesystem::remove(dir / "proof.png");
    const KpfRun report = RunKpf(
        dir.path(), {"a.png", "b.png", "-s", kWideGamut, "--proof", kCoated, "--gamut-report"});
    ASSERT_EQ(report.exit, 0) << report.err;
    // The captured text goes into a regular expression as it stands, which works because it
    // consists of digits, letters and spaces.
    const std::string line = count[1].str() + " \\([0-9.]+%\\) lie outside the printer's gamut\n";
    EXPECT_TRUE(std::regex_match(report.out, std::regex("a.png: " + line + "b.png: " + line)))
        << report.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

// A bar on a terminal for a picture of several megapixels, and nothing when stderr is a file.
TEST(Image, ShowsProgressOnlyOnATerminal) {
    // 2100 x 2000 is 4.2 million pixels, enough work for the bar to be shown. The same command
    // runs twice, and only what standard error is connected to differs.
    testing_support::TempDir dir;
    test_pictures::WriteTiff(dir / "big.tif", test_pictures::MakePattern(2100, 2000, 3, false, 8));
    const KpfRun quiet = RunKpf(dir.path(), {"big.tif", "-o", "out.tif", "-d", kCoated});
    ASSERT_EQ(quiet.exit, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    int terminal = -1;
    // Gives the child a new terminal as its standard input, output and error, and this process the
    // other end of it. That is the simplest way to make kpf see a real terminal.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves with _exit, not exit, so that it does not run the test program's own
        // cleanup or print its buffered output a second time. 127 is what shells use for a command
        // that could not be started.
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        // Returns only if it fails. The closing null is cast because a variadic call does not
        // convert it to a pointer by itself.
        execl(kKpf.c_str(), "kpf", "image", "big.tif", "-o", "out.tif", "-d", kCoated.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    // Reads until the child has closed its end, which Linux reports on a terminal as an error and
    // not as end of file; the loop ends on either. It has to come before waitpid, as a child with
    // more output than the terminal buffers would otherwise wait for a reader for ever.
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // Looks for the finished bar, so that a run which stopped drawing part of the way fails.
    // Earlier states of the bar are also in the text, which is why it is searched and not
    // compared.
    EXPECT_NE(shown.find("kpf: image: [########################################] 100%"),
              std::string::npos)
        << shown;
}

} // namespace

// The gamut warning through the printer fitted to FOGRA39L, on sRGB colours: the saturated
// primaries lie beyond a coated press, the neutrals and skin tones within it (and within
// ΔE2000 2 of their trip through it), at the default threshold and at a stricter one.
TEST(Image, GamutWarningFlagsSaturatedColoursNotNeutralsOrSkin) {
    // One colour and whether the press is expected to miss it.
    struct Case {
        std::uint8_t r, g, b;
        bool flagged;
    };
    static const Case kCases[] = {
        {0, 0, 255, true},      {0, 255, 0, true},      {255, 0, 0, true},   // primaries
        {0, 64, 255, true},     {40, 200, 40, true},    {255, 0, 128, true}, // near them
        {128, 128, 128, false}, {230, 230, 230, false}, {60, 60, 60, false}, // neutrals
        {255, 224, 189, false}, {224, 172, 105, false}, {198, 134, 66, false},
        {141, 85, 36, false}, // skin tones, light to dark
    };
    // A single row with one pixel for each colour, so that column x of the output belongs to
    // kCases[x]. The samples start empty and are added in the same order.
    test_pictures::Picture picture{std::size(kCases), 1, 3, false, 8, {}};
    for (const Case& c : kCases)
        picture.samples.insert(picture.samples.end(), {c.r, c.g, c.b});
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", picture);
    const KpfRun run = RunKpf(
        dir.path(), {"in.png", "-o", "out.png", "--proof", kFogra39, "--gamut-warning", "#00FF00"});
    ASSERT_EQ(run.exit, 0) << run.err;
    test_pictures::Picture out = test_pictures::ReadPng(dir / "out.png");
    for (std::uint32_t x = 0; x < out.width; ++x) {
        const Case& c = kCases[x];
        SCOPED_TRACE(std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b));
        // The warning colour exactly: 0, 255, 0. A proofed colour that is merely green does not
        // count as painted.
        const bool painted = out.At(x, 0, 0) == 0 && out.At(x, 0, 1) == 255 && out.At(x, 0, 2) == 0;
        EXPECT_EQ(painted, c.flagged);
    }
    // A threshold no trip reaches: nothing, since sRGB lies inside the printer's RGB cube.
    const KpfRun loose =
        RunKpf(dir.path(), {"in.png", "-o", "loose.png", "--proof", kFogra39, "--gamut-warning",
                            "#00FF00", "--gamut-threshold", "100"});
    ASSERT_EQ(loose.exit, 0) << loose.err;
    // The line break before the 0 makes it the whole number; without it "10 of 13 pixels" would
    // match too.
    EXPECT_NE(loose.out.find("\n0 of " + std::to_string(std::size(kCases)) + " pixels"),
              std::string::npos)
        << loose.out;
}

// The soft proofs docs/kpf.md shows are what kpf makes of the chart today.
TEST(Image, ShippedProofsAreCurrent) {
    // The shipped pictures are read here and never written: the output names are relative, so they
    // land in the temporary folder. When a change to the conversion is intended, both files in the
    // examples have to be made again.
    const fs::path pictures = fs::path(EXAMPLES_DIR) / "pictures";
    testing_support::TempDir dir;
    for (const bool warning : {false, true}) {
        const std::string name = warning ? "hues-gamut.png" : "hues-proof.png";
        std::vector<std::string> args = {
            (pictures / "hues.png").string(), "-o", name, "-s", kWideGamut, "--proof", kFogra39};
        // The two runs are the same but for the warning, just as the two shipped pictures are.
        if (warning) args.insert(args.end(), {"--gamut-warning", "#808080"});
        const KpfRun run = RunKpf(dir.path(), args);
        ASSERT_EQ(run.exit, 0) << run.err;
        SCOPED_TRACE(name);
        // No tolerance is given, so a change of one step in one sample is enough to fail.
        ExpectSamePixels(test_pictures::ReadPng(dir / name),
                         test_pictures::ReadPng(pictures / name));
    }
}

// The output replaces the file a link names, keeping the link and the file's permissions.
TEST(Image, ReplacesTheFileALinkNamesWithItsPermissions) {
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", Small());
    testing_support::WriteFile(dir / "real.png", std::vector<std::uint8_t>{'o', 'l', 'd'});
    // Read and write for the owner, read for the group, nothing for others. A new file made under
    // the usual settings would be readable by others as well, so replacing the file without
    // copying its permissions would be noticed.
    fs::permissions(dir / "real.png",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target is relative and is resolved from the link's own folder, which is also where kpf
    // runs.
    fs::create_symlink("real.png", dir / "link.png");
    const KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "link.png"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // Writing a new file over the link's name would pass the pixel check but turn the link into an
    // ordinary file; this and the reading of real.png below rule that out.
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(fs::status(dir / "real.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ExpectSamePixels(test_pictures::ReadPng(dir / "real.png"),
                     Expected(Small(), RouteNamed("builtin")));
}

// Each format's sniffer claims its own files and no other format's, whatever order the table
// lists them in, and an output's name picks its writer by the extension alone, in any case.
TEST(CodecTable, SniffsEachFormatAloneAndPicksWritersByExtension) {
    // The files are named without extensions, so that nothing but their bytes can tell the formats
    // apart.
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "png", Small());
    test_pictures::WriteTiff(dir / "tiff", Small());
    test_pictures::WriteJpeg(dir / "jpeg", Small());
    for (const auto& [file, name] : {std::pair{"png", "PNG"}, {"tiff", "TIFF"}, {"jpeg", "JPEG"}}) {
        SCOPED_TRACE(file);
        std::vector<std::uint8_t> head = testing_support::ReadFile(dir / file);
        // The sniffers get exactly the number of bytes the constant states, no more, so one that
        // needed to look further into the file would fail here.
        head.resize(kpf::kSniffedBytes);
        // Asks each format about each file. Exactly the one with the expected name must say yes,
        // so the order in which they are tried cannot matter.
        for (const kpf::PictureFormat& format : kpf::PictureFormats())
            EXPECT_EQ(format.sniff(head), format.name == name) << format.name;
        kpf::MemoryBudget budget(1e9, "");
        EXPECT_EQ(kpf::OpenPicture((dir / file).string(), budget)->layout().format->name, name);
    }
    // An empty name stands for no format. The last two are the traps: a dot in a folder's name is
    // not the file's extension, and "png" without a dot is a name and not an extension.
    const std::pair<const char*, std::string_view> outputs[] = {
        {"out.png", "PNG"}, {"OUT.TIFF", "TIFF"}, {"a.b.Tif", "TIFF"}, {"out.jpg", "JPEG"},
        {"x.JPEG", "JPEG"}, {"dir.png/out", ""},  {"png", ""}};
    for (const auto& [output, name] : outputs) {
        const kpf::PictureFormat* format = kpf::FormatForOutput(output);
        // A null result is turned into an empty string, so that "no format" can be compared in the
        // same way as a name.
        EXPECT_EQ(format == nullptr ? std::string_view() : format->name, name) << output;
    }
}

namespace {

using test_pictures::Extras;

// Returns what the command printed, errors included, and adds a line "(exit N)" when it did not
// end with 0. An empty result therefore means success and silence at once. Where a command already
// ends in >/dev/null its errors go there too, since 2>&1 comes after it, and the exit line is what
// remains to judge it by.
std::string Shell(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot run " + command;
    char buffer[4096];
    // The pipe is read to its end before pclose waits for the command, which could otherwise block
    // on a full pipe.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "\n(exit " + std::to_string(WEXITSTATUS(status)) + ")";
    return out;
}

// The tools beside kpf, found when the tests were configured.
std::string Tool(const char* path, const char* package) {
    // The build leaves an empty path or one ending in NOTFOUND when a program is missing. This
    // marks the test as failed and says what to install, but does not stop it, so the command that
    // follows fails as well.
    if (std::string(path).empty() || std::string(path).ends_with("NOTFOUND"))
        ADD_FAILURE() << "the tests need " << package << " (scripts/install-build-deps.sh)";
    return path;
}

// ---- embedded profiles: each kind of output carries what it holds, as icc export writes it ----

struct ProfileCase {
    // The arguments for one output and what its embedded profile must be. A version of 0 means
    // that no profile may be there, and the fields before it are then not looked at.
    const char* name;
    std::vector<std::string> args;
    const char* output;
    // Points to one of the constants at the top of the file, or is null where there is no profile
    // file to export for comparison, as for the built-in display.
    const std::string* exported;          // the profile kpf icc export must give the same bytes of
    cmsProfileClassSignature deviceClass; // 0: no profile
    cmsColorSpaceSignature space;
    int version;
};

// A proof holds display colours, so its entries expect the display's RGB profile although a
// printer takes part. A link names no colour space for its output that a profile could describe,
// so it is listed with none.
const ProfileCase kProfileCases[] = {
    {"display_png",
     {"-d", kWideGamut},
     "out.png",
     &kWideGamut,
     cmsSigDisplayClass,
     cmsSigRgbData,
     2},
    {"builtin_jpeg", {}, "out.jpg", nullptr, cmsSigDisplayClass, cmsSigRgbData, 2},
    {"printer_tiff", {"-d", kCoated}, "out.tif", &kCoated, cmsSigOutputClass, cmsSigCmykData, 2},
    {"printer_jpeg", {"-d", kCoated}, "out.jpg", &kCoated, cmsSigOutputClass, cmsSigCmykData, 2},
    {"proof_tiff",
     {"--proof", kCoated, "-d", kWideGamut},
     "out.tif",
     &kWideGamut,
     cmsSigDisplayClass,
     cmsSigRgbData,
     2},
    {"display_v4_tiff",
     {"-d", kWideGamut, "--icc-version", "4"},
     "out.tif",
     &kWideGamut,
     cmsSigDisplayClass,
     cmsSigRgbData,
     4},
    {"printer_v4_png_proof",
     {"--proof", kCoated, "--icc-version", "4"},
     "out.png",
     nullptr,
     cmsSigDisplayClass,
     cmsSigRgbData,
     4},
    {"link_png", {"-d", kWarm}, "out.png", nullptr, {}, {}, 0},
    {"no_profile", {"-d", kCoated, "--no-profile"}, "out.tif", nullptr, {}, {}, 0},
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

// The bytes but the header's creation date, which tells two exports apart, and v4's profile
// ID, an MD5 over the bytes that the date is part of: two exports a second apart differ there.
std::vector<std::uint8_t> Undated(std::vector<std::uint8_t> icc) {
    // In an ICC header the date takes bytes 24 to 35 and the profile ID bytes 84 to 99. The sizes
    // are checked first, so a block too short to hold a field is returned with that field
    // untouched and the comparison reports the difference.
    if (icc.size() >= 36) std::fill(icc.begin() + 24, icc.begin() + 36, 0);
    if (icc.size() >= 100) std::fill(icc.begin() + 84, icc.begin() + 100, 0);
    return icc;
}

class EmbeddedProfile : public testing::TestWithParam<ProfileCase> {};

// Looks at the embedded profile in three ways: its header through Little CMS, its bytes against
// what "kpf icc export" writes, and for version 2 its structure through a second reader.
TEST_P(EmbeddedProfile, IsWhatTheOutputHolds) {
    const ProfileCase& c = GetParam();
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", Small());
    std::vector<std::string> args = {"in.png", "-o", c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const KpfRun run = RunKpf(dir.path(), args);
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::vector<std::uint8_t> icc = test_pictures::ReadExtras(dir / c.output).icc;
    // The report must also say that there is no profile. A file without one and a report that
    // claims one would be worse than either alone.
    if (c.version == 0) {
        EXPECT_TRUE(icc.empty());
        EXPECT_NE(run.out.find("; no ICC profile ("), std::string::npos) << run.out;
        return;
    }
    ASSERT_FALSE(icc.empty());
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetDeviceClass(profile), c.deviceClass);
    EXPECT_EQ(cmsGetColorSpace(profile), c.space);
    // The major version is in the top byte of the encoded number: version 2.4 is 0x02400000, and
    // shifting it by 24 bits leaves 2.
    EXPECT_EQ(cmsGetEncodedICCversion(profile) >> 24, static_cast<unsigned>(c.version));
    cmsCloseProfile(profile);
    testing_support::WriteFile(dir / "embedded.icc", icc);
    if (c.exported != nullptr) {
        const std::string exported = (dir / "exported.icc").string();
        // The export is asked for the same version, since the two versions store their data
        // differently. The regular output is thrown away, so an empty result means that the
        // command succeeded.
        ASSERT_EQ(Shell(Quote(kKpf) + " icc export " + Quote(*c.exported) + " --icc-version " +
                        std::to_string(c.version) + " -o " + Quote(exported) + " >/dev/null"),
                  "");
        EXPECT_EQ(Undated(icc), Undated(testing_support::ReadFile(exported)));
    }
    // Argyll's reader, independent of the Little CMS that wrote it, reads v2 only.
    if (c.version == 2) {
        // The exit code is not enough, as a dump can go through and still complain about a tag.
        // Its whole text is searched for words of complaint.
        const std::string dump = Shell(Quote(Tool(ICCDUMP, "argyll")) + " -v 3 " +
                                       Quote((dir / "embedded.icc").string()));
        EXPECT_FALSE(std::regex_search(dump, std::regex("[Ww]arning|[Ee]rror|Unable|Unknown")))
            << dump;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, EmbeddedProfile, testing::ValuesIn(kProfileCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- other programs read the outputs through their embedded profiles as kpf converts ----

enum class Peer { Tificc, ImageMagick, Vips };

// One program reading one kind of file. `printer` chooses both what kpf writes and how kpf makes
// its own picture to compare with.
struct PeerCase {
    const char* name;
    Peer peer;
    const char* extension;
    bool printer;      // CMYK through the printer's profile, else RGB through the display's
    int tolerance = 2; // per channel, of 255
};

const PeerCase kPeerCases[] = {
    {"tificc_display_tiff", Peer::Tificc, ".tif", false},
    {"tificc_printer_tiff", Peer::Tificc, ".tif", true},
    {"magick_display_png", Peer::ImageMagick, ".png", false},
    {"magick_display_jpeg", Peer::ImageMagick, ".jpg", false},
    // ImageMagick takes CMYK through Little CMS's precalculated 16-bit grid, whose interpolation
    // misses by up to 4/255 where an RGB channel nears 0 and the display's 2.2 curve is steepest;
    // Little CMS's float path (vips) and tificc's 8-bit one give 2.
    {"magick_printer_tiff", Peer::ImageMagick, ".tif", true, 4},
    {"magick_printer_jpeg", Peer::ImageMagick, ".jpg", true, 4},
    {"vips_display_png", Peer::Vips, ".png", false},
    {"vips_display_tiff", Peer::Vips, ".tif", false},
    {"vips_printer_jpeg", Peer::Vips, ".jpg", true},
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

class PeersRead : public testing::TestWithParam<PeerCase> {};

// kpf writes the picture (RGB of the wide-gamut display, or the printer's CMYK); the peer
// converts it from its embedded profile, given no input profile, to the built-in display's
// profile (relative colorimetric). kpf's own conversion of the same values to the built-in
// display (back from the display, or a soft proof of the printer) must agree within 2/255.
TEST_P(PeersRead, TheEmbeddedProfileAsKpfConverts) {
    const PeerCase& c = GetParam();
    testing_support::TempDir dir;
    const Picture in = test_pictures::MakePattern(48, 40, 3, false, 8);
    test_pictures::WritePng(dir / "in.png", in);
    const std::string out = std::string("out") + c.extension;
    std::vector<std::string> args = {"in.png", "-o", out, "--quality", "100"};
    // The list has five entries and the first three are the input, -o and the output. For other
    // formats than JPEG this cuts off the quality option.
    if (std::string(c.extension) != ".jpg") args.resize(3);
    args.insert(args.end(), {"-d", c.printer ? kCoated : kWideGamut});
    KpfRun run = RunKpf(dir.path(), args);
    ASSERT_EQ(run.exit, 0) << run.err;
    // The built-in display's profile, as kpf embeds it, and kpf's own result.
    run = RunKpf(dir.path(),
                 c.printer ? std::vector<std::string>{"in.png", "-o", "ref.png", "--proof", kCoated}
                           : std::vector<std::string>{out, "-o", "ref.png", "-s", kWideGamut});
    ASSERT_EQ(run.exit, 0) << run.err;
    // Both ways of making ref.png end on the built-in display, so its embedded profile is that
    // display's. The peer is given the same profile as its target, which makes the two results
    // comparable.
    testing_support::WriteFile(dir / "builtin.icc", test_pictures::ReadExtras(dir / "ref.png").icc);

    const std::string from = Quote((dir / out).string());
    const std::string profile = Quote((dir / "builtin.icc").string());
    const std::string to =
        Quote((dir / (c.peer == Peer::Tificc ? "peer.tif" : "peer.png")).string());
    // Each program gets the output profile and the relative colorimetric intent in its own
    // spelling: -t 1 for tificc, and words for the other two. The result is asked for at 8 bits
    // where the program would otherwise choose.
    const std::string command =
        c.peer == Peer::Tificc ? Quote(Tool(TIFICC, "liblcms2-utils")) + " -t 1 -w 8 -o" + profile +
                                     " " + from + " " + to
        : c.peer == Peer::ImageMagick
            ? Quote(Tool(MAGICK, "imagemagick")) + " " + from + " -intent Relative -profile " +
                  profile + " -depth 8 " + to
            : Quote(Tool(VIPS, "libvips-tools")) + " icc_transform " + from + " " + to + " " +
                  profile + " --embedded --intent relative";
    const std::string said = Shell(command);
    // Judged by the exit line alone. These programs may print remarks about a file they have
    // converted well, so the text is shown on failure but not required to be empty.
    ASSERT_EQ(said.find("\n(exit"), std::string::npos) << command << '\n' << said;
    const Picture peer = c.peer == Peer::Tificc ? test_pictures::ReadTiff(dir / "peer.tif").picture
                                                : test_pictures::ReadPng(dir / "peer.png");
    const Picture kpf = test_pictures::ReadPng(dir / "ref.png");
    // Must hold before the loop below, which uses one index for both pictures.
    ASSERT_EQ(peer.samples.size(), kpf.samples.size());
    // The largest difference of one sample counts, not the average, so a single colour read
    // wrongly cannot hide among many good ones.
    int worst = 0;
    for (std::size_t i = 0; i < kpf.samples.size(); ++i)
        worst = std::max(worst, std::abs(peer.samples[i] - kpf.samples[i]));
    RecordProperty("worst", worst); // of 255, for reports
    EXPECT_LE(worst, c.tolerance) << "the peer's colours differ from kpf's by up to " << worst
                                  << "/255";
}

INSTANTIATE_TEST_SUITE_P(Formats, PeersRead, testing::ValuesIn(kPeerCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- CMYK pictures read as the peers read them through the printer's ICC export ----

struct Difference {
    double max = 0; // of 255
    double mean = 0;
};

// Differences are given in steps of 255 at either depth: 514 at 16 bits is divided by 257 and
// counts as 2. The scale comes from the first picture, so both must have the same depth. The size
// check does not stop the function, which is why the loop also watches both ends, and an empty
// picture is divided by 1 and not by 0.
Difference Compare(const Picture& a, const Picture& b) {
    EXPECT_EQ(a.samples.size(), b.samples.size());
    const double scale = a.bits == 16 ? 257.0 : 1.0;
    Difference d;
    for (std::size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) {
        const double e = std::abs(a.samples[i] - b.samples[i]) / scale;
        d.max = std::max(d.max, e);
        d.mean += e;
    }
    d.mean /= static_cast<double>(std::max<std::size_t>(1, a.samples.size()));
    return d;
}

// Goes by the extension in lower case; anything but .png and .jpg is read as TIFF.
Picture ReadAny(const fs::path& path) {
    const std::string e = path.extension().string();
    return e == ".png"   ? test_pictures::ReadPng(path)
           : e == ".jpg" ? test_pictures::ReadJpeg(path)
                         : test_pictures::ReadTiff(path).picture;
}

struct CmykPeerCase {
    const char* name;
    int bits;
    bool jpeg;  // ImageMagick's CMYK JPEG and jpgicc, else kpf's own TIFF and tificc
    bool given; // -s the printer, else the profile the picture carries
};

class CmykPeers : public testing::TestWithParam<CmykPeerCase> {};

// A separation of FOGRA39 back to the built-in display (relative colorimetric) as kpf and the
// peer convert it, each from the printer: kpf through its .kpf (given, or carried in the ICC
// profile), the peer through "kpf icc export"'s ICC profile of it.
TEST_P(CmykPeers, PreviewAsThePeersShowIt) {
    // Makes one CMYK file, takes it back to RGB once with kpf and once with a peer, and compares.
    // Neither result is taken as the truth; the test is that they agree.
    const CmykPeerCase& c = GetParam();
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", test_pictures::MakePattern(96, 64, 3, false, 8));
    // The printer as the peers can read it. kpf itself is never given this file, so the two sides
    // start from different descriptions of the same press.
    ASSERT_EQ(Shell(Quote(kKpf) + " icc export " + Quote(kFogra39) + " -o " +
                    Quote((dir / "printer.icc").string()) + " >/dev/null"),
              "");
    // This picture is made for the profile it carries; its pixels are not used.
    KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "builtin.png"});
    ASSERT_EQ(run.exit, 0) << run.err;
    testing_support::WriteFile(dir / "builtin.icc",
                               test_pictures::ReadExtras(dir / "builtin.png").icc);
    const std::string printer = Quote((dir / "printer.icc").string());
    const std::string builtin = Quote((dir / "builtin.icc").string());
    const std::string cmyk = c.jpeg ? "cmyk.jpg" : "cmyk.tif";
    // Here the separation is made by ImageMagick, so its embedded profile is the exported one and
    // the file has not been through kpf. The intent stands between the two profiles because it
    // must be set before the second is applied.
    if (c.jpeg) {
        const std::string said =
            Shell("cd " + Quote(dir.path().string()) + " && " + Quote(Tool(MAGICK, "imagemagick")) +
                  " in.png -profile " + builtin + " -intent Relative -profile " + printer +
                  " -quality 100 " + cmyk);
        // Unlike the peers' conversions, this step must also be silent.
        ASSERT_EQ(said, "");
    } else {
        run = RunKpf(dir.path(),
                     {"in.png", "-o", cmyk, "-d", kFogra39, "--bits", std::to_string(c.bits)});
        ASSERT_EQ(run.exit, 0) << run.err;
    }
    // The peer writes the depth of its input, so kpf's result has to have it too: 16 bits in a
    // TIFF, 8 in a PNG. Compare relies on that.
    const std::string out = c.bits == 16 ? "back.tif" : "back.png";
    std::vector<std::string> args = {cmyk, "-o", out};
    // With the option the printer comes from the file named; without it from the profile inside
    // the picture. Both have to meet the same limits.
    if (c.given) args.insert(args.end(), {"-s", kFogra39});
    run = RunKpf(dir.path(), args);
    ASSERT_EQ(run.exit, 0) << run.err;

    const std::string from = Quote((dir / cmyk).string());
    const std::string to = Quote((dir / (c.jpeg ? "peer.jpg" : "peer.tif")).string());
    const std::string command = c.jpeg ? Quote(Tool(JPGICC, "liblcms2-utils")) + " -t1 -q100 -i" +
                                             printer + " -o" + builtin + " " + from + " " + to
                                       : Quote(Tool(TIFICC, "liblcms2-utils")) + " -t1 -w" +
                                             std::to_string(c.bits) + " -i" + printer + " -o" +
                                             builtin + " " + from + " " + to;
    const std::string said = Shell(command);
    ASSERT_EQ(said.find("\n(exit"), std::string::npos) << command << '\n' << said;
    const Difference d =
        Compare(ReadAny(dir / out), ReadAny(dir / (c.jpeg ? "peer.jpg" : "peer.tif")));
    RecordProperty("max", std::to_string(d.max));
    RecordProperty("mean", std::to_string(d.mean));
    // The JPEG's own coding comes back twice (jpgicc writes JPEG).
    EXPECT_LE(d.max, c.jpeg ? 4.0 : 3.0);
    // The maximum allows a few steps at single samples; the mean makes sure that they are
    // exceptions and not a shift of the whole picture.
    EXPECT_LE(d.mean, 0.5);
}

const CmykPeerCase kCmykPeerCases[] = {
    {"tiff8_carried", 8, false, false},      {"tiff8_given", 8, false, true},
    {"tiff16_carried", 16, false, false},    {"tiff16_given", 16, false, true},
    {"magick_jpeg_carried", 8, true, false}, {"magick_jpeg_given", 8, true, true},
};
INSTANTIATE_TEST_SUITE_P(Separations, CmykPeers, testing::ValuesIn(kCmykPeerCases),
                         [](const auto& param) { return std::string(param.param.name); });

// --paper-white shows the paper as measured (FOGRA39's: x 0.342482, y 0.355211, Y 87.62 under
// D50), adapted to the display's D65 white with Bradford, where the plain preview and proof show
// the display's white; the paper's unprinted pixel is the same in the proof of white RGB.
TEST(PaperWhite, ShowsThePaperAsMeasured) {
    // The expected colour is worked out by hand from the measurement, so the test does not depend
    // on the library's own adaptation.
    testing_support::TempDir dir;
    // 4 x 2 pixels of four inks are 32 samples, all zero: paper with nothing printed on it. The
    // white picture below has 24 samples at 255 and must lead to the same paper through a proof.
    Picture paper{4, 2, 4, false, 8, std::vector<std::uint16_t>(32, 0)};
    test_pictures::WriteTiff(dir / "paper.tif", paper, {});
    Picture white{4, 2, 3, false, 8, std::vector<std::uint16_t>(24, 255)};
    test_pictures::WritePng(dir / "white.png", white);
    const double x = 0.342482, y = 0.355211, Y = 0.8762;
    // From chromaticity and luminance to XYZ: X is x / y times Y, about 0.845, and Z is (1 - x -
    // y) / y times Y, about 0.746. Next to Y = 0.876 this is a little darker than white and not
    // quite neutral.
    const cmsCIEXYZ measured{x / y * Y, Y, (1 - x - y) / y * Y};
    const cmsCIEXYZ d65{0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};
    cmsCIEXYZ seen;
    // Moves the paper from the light it was measured under to the display's white. Without this
    // step the difference between the two whites would appear as a colour cast.
    ASSERT_TRUE(cmsAdaptToIlluminant(&seen, cmsD50_XYZ(), &d65, &measured));
    // The built-in display: sRGB's matrix, then the 2.2 power.
    const double rgb[3] = {3.2404542 * seen.X - 1.5371385 * seen.Y - 0.4985314 * seen.Z,
                           -0.9692660 * seen.X + 1.8760108 * seen.Y + 0.0415560 * seen.Z,
                           0.0556434 * seen.X - 0.2040259 * seen.Y + 1.0572252 * seen.Z};
    // Both ways of seeing paper, run first without and then with the option. The first run sets
    // the baseline: its sample must be 255, the display's own white, so the change in the second
    // run is due to the option.
    for (const auto& args :
         {std::vector<std::string>{"paper.tif", "-o", "out.png", "-s", kFogra39},
          std::vector<std::string>{"white.png", "-o", "out.png", "--proof", kFogra39}}) {
        SCOPED_TRACE(args[0]);
        KpfRun run = RunKpf(dir.path(), args);
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(test_pictures::ReadPng(dir / "out.png").samples[0], 255);
        // Read now because the next run writes to the same file name.
        const std::vector<std::uint8_t> display = test_pictures::ReadExtras(dir / "out.png").icc;
        std::vector<std::string> paperWhite = args;
        paperWhite.push_back("--paper-white");
        run = RunKpf(dir.path(), paperWhite);
        ASSERT_EQ(run.exit, 0) << run.err;
        const Picture shown = test_pictures::ReadPng(dir / "out.png");
        // Looks at the first pixel, which stands for all since each picture is of one colour. The
        // linear value is raised to 1/2.2 and scaled to 255, and one step is allowed for rounding.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(shown.samples[static_cast<std::size_t>(c)], 255 * std::pow(rgb[c], 1 / 2.2),
                        1.0)
                << c;
        // The display's own profile is what the output carries.
        EXPECT_EQ(Undated(test_pictures::ReadExtras(dir / "out.png").icc), Undated(display));
    }
    // Two uses without meaning: RGB values that are not shown as print, and a separation, which is
    // ink and has no screen to show the paper on. The exit codes differ, 1 for the first and 2 for
    // the second.
    const KpfRun rgb8 = RunKpf(dir.path(), {"white.png", "-o", "out.png", "--paper-white"});
    EXPECT_EQ(rgb8.exit, 1);
    EXPECT_NE(rgb8.err.find("--paper-white without --proof is for CMYK pictures"),
              std::string::npos)
        << rgb8.err;
    const KpfRun printer =
        RunKpf(dir.path(), {"white.png", "-o", "out.tif", "-d", kFogra39, "--paper-white"});
    EXPECT_EQ(printer.exit, 2);
}

// kpf's separations carry their printer: read back with no -s, a picture converts exactly as
// with -s that printer, with no fit of the ICC profile's tables; other readers pass the tag by.
TEST(CarriedPrinter, IsReadBackAsItIs) {
    // The separation is converted twice, once relying on what it carries and once with the printer
    // named.
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", test_pictures::MakePattern(40, 30, 3, false, 8));
    KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "c.tif", "-d", kFogra39, "--bits", "16"});
    ASSERT_EQ(run.exit, 0) << run.err;
    run = RunKpf(dir.path(), {"c.tif", "-o", "carried.png"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // These words would mean that the profile's tables had been used to rebuild a printer. The
    // pictures might still look alike then, so the message is checked as well as the pixels.
    EXPECT_EQ(run.err.find("imported as a printer"), std::string::npos) << run.err;
    run = RunKpf(dir.path(), {"c.tif", "-o", "given.png", "-s", kFogra39});
    ASSERT_EQ(run.exit, 0) << run.err;
    // Equality without tolerance is what shows that the printer came back unchanged; a rebuilt one
    // would differ at least in some last digits.
    EXPECT_EQ(test_pictures::ReadPng(dir / "carried.png").samples,
              test_pictures::ReadPng(dir / "given.png").samples);
    // Little CMS opens the profile and lists the tag, which it has no reader for.
    const std::vector<std::uint8_t> icc = test_pictures::ReadExtras(dir / "c.tif").icc;
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(profile, nullptr);
    // Asks only whether the tag is listed. Its content is not read here; the equal pictures above
    // speak for that.
    EXPECT_TRUE(cmsIsTag(profile, static_cast<cmsTagSignature>(0x647A6B70)));
    cmsCloseProfile(profile);
}

// 16-bit CMYK samples to CIELAB (D50, relative colorimetric) through an ICC profile, by
// Little CMS.
std::vector<cmsCIELab> CmykToLab(const fs::path& icc, const Picture& cmyk) {
    // Needs 16-bit samples with four inks a pixel and no alpha: the transform takes them in steps
    // of four and the output has room for one colour a pixel. The Lab values are doubles, so
    // nothing is rounded on the way out.
    const std::vector<std::uint8_t> bytes = testing_support::ReadFile(icc);
    cmsHPROFILE printer =
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(printer, TYPE_CMYK_16, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    EXPECT_NE(t, nullptr);
    std::vector<cmsCIELab> out(std::size_t{cmyk.width} * cmyk.height);
    // The expectation above does not end the function, so a transform that could not be made is
    // neither used nor deleted. The caller then gets zeros, and the test has already failed.
    if (t != nullptr) {
        std::vector<std::uint16_t> inks(cmyk.samples.begin(), cmyk.samples.end());
        cmsDoTransform(t, inks.data(), out.data(), static_cast<cmsUInt32Number>(out.size()));
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(printer);
    return out;
}

// Coated to uncoated: the colours the uncoated press can print keep their look, as each
// press's ICC export says (mean ΔE2000 of at most 1.5).
TEST(Reseparation, KeepsWhatBothPressesPrint) {
    // Follows each pixel from the coated press to the uncoated one and compares how the two prints
    // look. Pixels that the uncoated press cannot match are left out, as no separation could keep
    // them.
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", test_pictures::MakePattern(96, 64, 3, false, 8));
    // At 16 bits, and the later outputs keep that depth, which CmykToLab needs. It also keeps
    // rounding of the inks out of a comparison that is about colour.
    KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "coated.tif", "-d", kFogra39, "--bits", "16"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // No -s is given, here or below: the separation itself says which printer it was made for.
    run = RunKpf(dir.path(), {"coated.tif", "-o", "uncoated.tif", "-d", kFogra29});
    ASSERT_EQ(run.exit, 0) << run.err;
    // And what the uncoated press cannot print, painted: the same run with a warning.
    run = RunKpf(dir.path(),
                 {"coated.tif", "-o", "warned.tif", "-d", kFogra29, "--gamut-warning", "red"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("lie outside the destination printer's gamut"), std::string::npos)
        << run.out;
    const Picture coated = test_pictures::ReadTiff(dir / "coated.tif").picture;
    const Picture uncoated = test_pictures::ReadTiff(dir / "uncoated.tif").picture;
    const Picture warned = test_pictures::ReadTiff(dir / "warned.tif").picture;
    for (const auto& [name, profile] :
         {std::pair{"coated.icc", kFogra39}, {"uncoated.icc", kFogra29}})
        ASSERT_EQ(Shell(Quote(kKpf) + " icc export " + Quote(profile) + " -o " +
                        Quote((dir / name).string()) + " >/dev/null"),
                  "");
    // Each picture goes through the profile of its own press. The same ink values would mean
    // different colours on the other one.
    const std::vector<cmsCIELab> before = CmykToLab(dir / "coated.icc", coated);
    const std::vector<cmsCIELab> after = CmykToLab(dir / "uncoated.icc", uncoated);
    double sum = 0;
    std::size_t printable = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::uint16_t* w = &warned.samples[4 * i];
        const std::uint16_t* u = &uncoated.samples[4 * i];
        // The two runs differ in nothing but the warning, so a pixel whose four inks are equal in
        // both was not painted. The painted ones are recognised by comparison instead of by
        // looking for the warning's colour.
        if (!std::equal(w, w + 4, u)) continue; // painted: beyond the uncoated press
        sum += cmsCIE2000DeltaE(&before[i], &after[i], 1, 1, 1);
        ++printable;
    }
    // The pattern has 96 x 64 = 6144 pixels, so more than 1536 must be left. This also keeps the
    // division below from being one by zero.
    ASSERT_GT(printable, before.size() / 4); // the pattern is mostly saturated
    EXPECT_LT(printable, before.size());     // the coated press prints more than the uncoated
    RecordProperty("mean", std::to_string(sum / static_cast<double>(printable)));
    EXPECT_LE(sum / static_cast<double>(printable), 1.5);
}

} // namespace

namespace {

using test_pictures::Extras;

// ---- metadata: resolution, EXIF and XMP carried over in each format's own fields ----

// A TIFF-structured EXIF block of one entry, Software "kpf".
const std::vector<std::uint8_t> kExif = {'I', 'I', 42, 0, 8, 0,   0,   0,   1, 0, 0x31, 0x01, 2,
                                         0,   4,   0,  0, 0, 'k', 'p', 'f', 0, 0, 0,    0,    0};
const std::string kXmpText = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
// The bytes of the text without a closing zero, as a packet is stored. It is built from kXmpText
// and therefore has to follow it.
const std::vector<std::uint8_t> kXmp(kXmpText.begin(), kXmpText.end());

// An EXIF block that turns the picture (orientation 6) and carries `size` bytes besides, in a
// maker's note.
std::vector<std::uint8_t> TurningExif(std::uint32_t size) {
    // The block has a fixed part of 38 bytes: 8 of header, 2 for the number of entries, two
    // entries of 12 and 4 for the offset of a next directory. The note's data starts right behind
    // that, so 70000 bytes of it make 70038, the number the warning must name.
    std::vector<std::uint8_t> exif = {'I',  'I',  42, 0, 8, 0, 0, 0, 2, 0, // header, 2 entries
                                      0x12, 1,    3,  0, 1, 0, 0, 0, 6, 0, 0, 0, // orientation 6
                                      0x7C, 0x92, 7,  0};                        // maker's note
    // Three little-endian numbers complete the block: the note's length, its offset 38, and 0 for
    // no further directory. The low byte is written first, so 38 becomes 38, 0, 0, 0.
    for (std::uint32_t v : {size, 38u, 0u})
        for (int shift = 0; shift < 32; shift += 8)
            exif.push_back(static_cast<std::uint8_t>(v >> shift));
    exif.resize(exif.size() + size, 'x');
    return exif;
}

// The unit is 1 for inches and 2 for centimetres in TIFF and JPEG. For PNG, which counts by the
// metre, 1 means that the metre is stated; the same number has another sense there.
Extras Resolution(double x, double y, int unit) {
    Extras e;
    e.xResolution = x;
    e.yResolution = y;
    e.resolutionUnit = unit;
    return e;
}

// Takes the first argument by value and returns it changed, so calls can be nested inside a table.
// Both fields are replaced, and an empty list clears one.
Extras With(Extras e, const std::vector<std::uint8_t>& exif, const std::vector<std::uint8_t>& xmp) {
    e.exif = exif;
    e.xmp = xmp;
    return e;
}

struct MetadataCase {
    const char* name;
    Writer writer; // Png, Tiff or Jpeg
    Extras in;     // PNG: per metre
    const char* output;
    Extras out;
    const char* note; // what cannot be kept (standard error after "kpf: image: "), or empty
};

// PNG counts pixels by the metre in whole numbers: 300 an inch is 300 / 0.0254 = 11811.02, stored
// as 11811, and 72 becomes 2835. On the way back 11811 must be recognised as 300 and 3937 as 100,
// not as the fractions the division gives.
std::vector<MetadataCase> MetadataCases() {
    return {
        {"tiff_to_png", Writer::Tiff, With(Resolution(300, 300, 1), {}, kXmp), "out.png",
         With(Resolution(11811, 11811, 1), {}, kXmp), ""},
        {"tiff_to_jpeg", Writer::Tiff, With(Resolution(300, 150, 1), {}, kXmp), "out.jpg",
         With(Resolution(300, 150, 1), {}, kXmp), ""},
        {"tiff_cm_to_tiff", Writer::Tiff, With(Resolution(118, 118, 2), {}, kXmp), "out.tif",
         With(Resolution(118, 118, 2), {}, kXmp), ""},
        {"png_to_tiff", Writer::Png, With(Resolution(11811, 11811, 1), kExif, {}), "out.tif",
         Resolution(300, 300, 1), ""},
        {"png_to_jpeg", Writer::Png, With(Resolution(3937, 3937, 1), kExif, {}), "out.jpg",
         With(Resolution(100, 100, 1), kExif, {}), ""},
        // More than a JPEG segment holds: the orientation stays all the same.
        {"png_large_exif_to_jpeg", Writer::Png, With({}, TurningExif(70000), {}), "out.jpg",
         With({}, kpf::ExifOfOrientation(6), {}),
         "out.jpg: warning: its EXIF (70038 bytes) is more than a JPEG segment holds; it is left "
         "out but for its orientation, which is kept"},
        // 4000 per metre is 101.6 per inch: kept per centimetre.
        {"png_odd_to_tiff", Writer::Png, Resolution(4000, 4000, 1), "out.tif",
         Resolution(40, 40, 2), ""},
        {"jpeg_to_png", Writer::Jpeg, With(Resolution(72, 72, 1), kExif, {}), "out.png",
         With(Resolution(2835, 2835, 1), kExif, {}), ""},
        {"jpeg_cm_to_tiff", Writer::Jpeg, Resolution(118, 118, 2), "out.tif",
         Resolution(118, 118, 2), ""},
        {"nothing", Writer::Png, {}, "out.jpg", {}, ""},
    };
}

void PrintTo(const MetadataCase& c, std::ostream* os) {
    *os << c.name;
}

class KeptMetadata : public testing::TestWithParam<MetadataCase> {};

// Writes the fields with the codec of the input's format, converts, and reads them back with the
// codec of the output's. The profile is left out so that metadata is all the two files can have
// besides the picture.
TEST_P(KeptMetadata, ReadsBackWithTheCodecs) {
    const MetadataCase& c = GetParam();
    testing_support::TempDir dir;
    const Picture picture = Small();
    std::string input = "in.png";
    if (c.writer == Writer::Png) {
        test_pictures::WritePng(dir / input, picture, false, c.in);
    } else if (c.writer == Writer::Jpeg) {
        input = "in.jpg";
        test_pictures::WriteJpeg(dir / input, picture, false, c.in);
    } else {
        input = "in.tif";
        test_pictures::TiffOptions o;
        // The cases use 1 and 2 for the units; here they become libtiff's constants. With 0 the
        // unit counts as not given.
        o.resolutionUnit =
            static_cast<std::uint16_t>(c.in.resolutionUnit == 1   ? RESUNIT_INCH
                                       : c.in.resolutionUnit == 2 ? RESUNIT_CENTIMETER
                                                                  : 0);
        o.xResolution = static_cast<float>(c.in.xResolution);
        o.yResolution = static_cast<float>(c.in.yResolution);
        o.xmp = c.in.xmp;
        test_pictures::WriteTiff(dir / input, picture, o);
    }
    const KpfRun run = RunKpf(dir.path(), {input, "-o", c.output, "--no-profile"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // Where a case has no note, standard error must be empty. Otherwise the one line must match
    // exactly, prefix and line break included.
    EXPECT_EQ(run.err, *c.note == 0 ? "" : "kpf: image: " + std::string(c.note) + "\n");
    Extras kept = test_pictures::ReadExtras(dir / c.output);
    kept.adobe = false;
    // Compared exactly although they are doubles. The expected values are whole numbers of modest
    // size, which pass through the files' own number types without loss.
    EXPECT_EQ(kept.xResolution, c.out.xResolution);
    EXPECT_EQ(kept.yResolution, c.out.yResolution);
    EXPECT_EQ(kept.resolutionUnit, c.out.resolutionUnit);
    EXPECT_EQ(kept.exif, c.out.exif);
    EXPECT_EQ(kept.xmp, c.out.xmp);
    EXPECT_TRUE(kept.icc.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, KeptMetadata, testing::ValuesIn(MetadataCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- EXIF, XMP and IPTC as another program writes them and reads them back ----

// Camera, title and keywords as exiftool puts them into a picture, the exposure in EXIF's own
// directory and the place in its GPS directory.
constexpr const char* kTagging =
    " -q -m -overwrite_original -Make=Maker -Model=Camera -XMP-dc:Title=Harbour "
    "-IPTC:Keywords=boats -IPTC:Keywords=dusk -ExposureTime=1/125 -GPSLatitude=43.5 "
    "-GPSLatitudeRef=N ";
// Prints bare values, one to a line and in the order asked for, so the expected text is a simple
// list. The # asks for the latitude as a number instead of degrees and minutes. The spaces at both
// ends let the text stand between the program and the file name.
constexpr const char* kReading =
    " -s3 -m -Make -Model -XMP-dc:Title -IPTC:Keywords -ExposureTime -GPSLatitude# ";

// The extension decides the format written, and exiftool then adds its tags in place without
// leaving a backup copy. The assertion at the end leaves this function only; the calling test goes
// on and fails at its own checks.
void WriteTagged(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".png")
        test_pictures::WritePng(path, Small());
    else if (extension == ".jpg")
        test_pictures::WriteJpeg(path, Small());
    else
        test_pictures::WriteTiff(path, Small());
    ASSERT_EQ(
        Shell(Quote(Tool(EXIFTOOL, "libimage-exiftool-perl")) + kTagging + Quote(path.string())),
        "");
}

TEST(TaggedMetadata, SurvivesEveryFormatAsExiftoolReadsIt) {
    struct Case {
        const char* input;
        const char* output;
    };
    const Case cases[] = {{"in.jpg", "out.jpg"}, {"in.jpg", "out.tif"}, {"in.tif", "out.jpg"},
                          {"in.png", "out.jpg"}, {"in.jpg", "out.png"}, {"in.tif", "out.png"},
                          {"in.png", "out.tif"}};
    // Each pair gets a folder of its own, so no file of an earlier round can be read by mistake.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        testing_support::TempDir dir;
        WriteTagged(dir / c.input);
        const KpfRun run = RunKpf(dir.path(), {c.input, "-o", c.output, "--no-profile"});
        ASSERT_EQ(run.exit, 0) << run.err;
        // The tags come from four places: EXIF's main directory, its own and the GPS directory,
        // XMP, and IPTC. One text for all pairs means that the route through another format may
        // not change a value; both keywords appear on one line because exiftool joins a list.
        EXPECT_EQ(Shell(Quote(Tool(EXIFTOOL, "libimage-exiftool-perl")) + kReading +
                        Quote((dir / c.output).string())),
                  "Maker\nCamera\nHarbour\nboats, dusk\n1/125\n43.5\n");
        // A TIFF input's EXIF comes without the tags that laid out its file.
        if (!std::string_view(c.output).ends_with(".tif")) {
            // These describe how the TIFF's own samples were stored. Copied into a JPEG or PNG
            // they would contradict the new file, so an empty answer is wanted.
            EXPECT_EQ(Shell(Quote(Tool(EXIFTOOL, "libimage-exiftool-perl")) +
                            " -s3 -IFD0:BitsPerSample -IFD0:StripOffsets -IFD0:ImageWidth " +
                            Quote((dir / c.output).string())),
                      "");
        }
    }
}

// EXIF entries stored as another type than libtiff defines their tags with: kept where the
// value fits the definition's type, left out where it does not (a count over 16 bits, a negative
// count) rather than wrapped into another value.
TEST(TaggedMetadata, TiffKeepsOnlyEntriesItsTypesHold) {
    // Little-endian: IFD0 with the EXIF directory's offset, then that directory's four entries,
    // each tag, type (4 LONG, 9 SLONG, 7 UNDEFINED), count 1 or 4 and the value itself.
    const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                          std::uint32_t value) {
        // Builds the 12 bytes of an entry from three 32-bit numbers. Tag and type share the first:
        // with the tag in the low half, writing the low byte first puts the tag before the type.
        // An ExposureProgram of 2 becomes 22 88 04 00, 01 00 00 00, 02 00 00 00 in hexadecimal.
        std::vector<std::uint8_t> b;
        for (std::uint32_t v : {std::uint32_t(tag) | std::uint32_t(type) << 16, count, value})
            for (int shift = 0; shift < 32; shift += 8)
                b.push_back(static_cast<std::uint8_t>(v >> shift));
        return b;
    };
    std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
    const auto append = [&](const std::vector<std::uint8_t>& b) {
        exif.insert(exif.end(), b.begin(), b.end());
    };
    append(entry(0x8769, 4, 1, 26)); // the EXIF directory, at 8 + 2 + 12 + 4
    // Four zero bytes end the first directory, as there is no next one. The 4 that follows is at
    // offset 26, where the entry above points, and is the number of entries in the EXIF directory.
    append({0, 0, 0, 0, 4, 0});
    append(entry(0x8822, 4, 1, 2));                 // ExposureProgram (SHORT) as LONG 2: kept
    append(entry(0x8827, 4, 1, 4000000000u));       // ISOSpeedRatings (SHORT): out
    append(entry(0x8830, 9, 1, std::uint32_t(-7))); // SensitivityType (SHORT): out
    append(entry(0x9000, 7, 4, 0x30333230));        // ExifVersion "0230": kept
    // The EXIF directory ends with no next one either.
    append({0, 0, 0, 0});
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", Small(), false, With({}, exif, {}));
    const KpfRun run = RunKpf(dir.path(), {"in.png", "-o", "out.tif", "--no-profile"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // Four tags are asked for and two answers come back: the ISO value and the sensitivity type
    // leave no line at all. 4000000000 does not fit 16 bits, and -7 has no unsigned form. The
    // version is four characters held in one number, whose low byte 0x30 is the first, so it reads
    // 0230.
    EXPECT_EQ(Shell(Quote(Tool(EXIFTOOL, "libimage-exiftool-perl")) +
                    " -s3 -ExposureProgram# -ISO -SensitivityType -ExifVersion " +
                    Quote((dir / "out.tif").string())),
              "2\n0230\n");
}

// What a format cannot hold is named once, however many pictures carry it: a TIFF has no place
// for EXIF's thumbnail.
TEST(TaggedMetadata, NamesWhatIsLeftOutOncePerRun) {
    testing_support::TempDir dir;
    test_pictures::WriteJpeg(dir / "thumbnail.jpg", Small());
    for (const char* name : {"a.jpg", "b.jpg"}) {
        WriteTagged(dir / name);
        // The whole option is quoted because of its < sign, which the shell would take for a
        // redirection. exiftool reads the thumbnail from the file named after it.
        ASSERT_EQ(Shell(Quote(Tool(EXIFTOOL, "libimage-exiftool-perl")) +
                        " -q -m -overwrite_original '-ThumbnailImage<=" +
                        (dir / "thumbnail.jpg").string() + "' " + Quote((dir / name).string())),
                  "");
    }
    const KpfRun run =
        RunKpf(dir.path(), {"a.jpg", "b.jpg", "-o", "out/", "--format", "tiff", "-j", "1"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "kpf: image: note: a.jpg: its EXIF maker notes and thumbnail cannot be kept "
                       "in TIFF (nor any other picture's)\n");
}

// ---- CMYK JPEG in both conventions: Adobe's inverted, and plain ----

TEST(CmykJpeg, IsReadInBothConventions) {
    // Writes the same inks in both ways and expects the reader to give back the same values, ink
    // as ink, whichever was used.
    testing_support::TempDir dir;
    const Picture ink = test_pictures::MakePattern(32, 24, 4, false, 8);
    for (const bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "Adobe's inverted CMYK" : "plain CMYK");
        Extras marked;
        marked.adobe = adobe;
        const fs::path path = dir / "cmyk.jpg";
        test_pictures::WriteJpeg(path, ink, true, marked);
        // Makes sure the file really has the marker or really lacks it. Otherwise both rounds
        // might test the same convention.
        ASSERT_EQ(test_pictures::ReadExtras(path).adobe, adobe);
        kpf::MemoryBudget budget(1e9, "");
        const std::unique_ptr<kpf::PictureReader> reader = kpf::OpenPicture(path.string(), budget);
        ASSERT_EQ(reader->layout().colours, 4);
        // At 8 bits a byte is a sample, so the buffer's index matches that of the samples written.
        // The buffer must hold the full height, since the rows are read in one call.
        std::vector<std::uint8_t> rows(reader->layout().RowBytes() * ink.height);
        reader->ReadRows(ink.height, rows);
        reader->Finish();
        // Lossy: near the ink written, where the other convention would be its complement.
        double error = 0.0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            error += std::abs(rows[i] - ink.samples[i]);
        // An average of less than 6 steps is room enough for the coding loss. Read in the wrong
        // convention, a sample of 0 would come out as 255, and the average would be far above it.
        EXPECT_LT(error / static_cast<double>(rows.size()), 6.0);
    }
}

// ---- many pictures in one run ----

std::vector<std::string> Listing(const fs::path& folder) {
    // Sorted, because a folder gives its entries in no fixed order and the tests compare whole
    // lists.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One damaged picture among good ones: the others are written, it gives one error line and
// leaves nothing, and the run ends with 1. Small pictures share the threads: one each.
TEST(ImageBatch, GoesOnPastADamagedPicture) {
    // Four pictures on four threads, with the damaged one third, so that good ones stand before
    // and after it.
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "a.png", Small());
    test_pictures::WriteTiff(dir / "b.tif", Small());
    test_pictures::WritePng(dir / "c.png", Small());
    Truncate(dir / "c.png", Bytes(dir / "c.png").size() / 2);
    test_pictures::WriteJpeg(dir / "d.jpg", Small());
    // The output argument here is the bare name of a folder that exists. Other tests of this group
    // pass "out/" with the slash and create nothing beforehand.
    fs::create_directory(dir / "out");
    const KpfRun run =
        RunKpf(dir.path(), {"a.png", "b.tif", "c.png", "d.jpg", "-o", "out", "-j", "4"});
    EXPECT_EQ(run.exit, 1);
    // Must match the whole of standard error, so the three good pictures may not add a line of
    // their own.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("kpf: image: c.png: not a complete PNG picture: [^\n]*\n")))
        << run.err;
    // The damaged picture must be missing completely; a partial file or a temporary one would
    // lengthen the list.
    EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"a.png", "b.tif", "d.jpg"}));
    // The lines come in the order of the arguments, although the pictures are converted side by
    // side and may finish in another.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("out/a.png: [^\n]*; 1 thread\n"
                                                     "out/b.tif: [^\n]*; 1 thread\n"
                                                     "out/d.jpg: [^\n]*; 1 thread\n")))
        << run.out;
    ExpectSamePixels(test_pictures::ReadTiff(dir / "out/b.tif").picture,
                     Expected(Small(), RouteNamed("builtin")));
}

TEST(ImageBatch, StrictStopsAtTheFirstFailure) {
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "bad.png", std::vector<std::uint8_t>(64, 'x'));
    test_pictures::WritePng(dir / "good.png", Small());
    // One job and the bad picture first: this makes it certain that nothing has been converted
    // when the failure comes. With more jobs the good one might already be finished.
    const KpfRun run = RunKpf(dir.path(), {"bad.png", "good.png", "-o", "out/", "--strict",
                                           "--format", "tiff", "-j", "1"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "kpf: image: bad.png: is not a PNG, TIFF or JPEG picture\n");
    // Whether the folder is created before the failure is left open; it must just hold nothing.
    EXPECT_TRUE(!fs::exists(dir / "out") || Listing(dir / "out").empty());
}

// --format names the outputs' extension; two inputs of one name cannot share a folder.
TEST(ImageBatch, NamesTheOutputsAfterTheInputs) {
    // a.png and x/a.png both lead to out/a.jpg. The first keeps the name, the second is refused
    // with both inputs named, and b.tiff is still converted, so the list has two files.
    testing_support::TempDir dir;
    fs::create_directory(dir / "x");
    test_pictures::WritePng(dir / "a.png", Small());
    test_pictures::WritePng(dir / "x/a.png", Small());
    test_pictures::WriteTiff(dir / "b.tiff", Small());
    const KpfRun run =
        RunKpf(dir.path(), {"a.png", "b.tiff", "x/a.png", "-o", "out/", "--format", "jpeg"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "kpf: image: x/a.png: out/a.jpg is already the output of a.png\n");
    EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// "-" reads standard input and writes standard output, with the report on standard error.
TEST(ImageBatch, ReadsAndWritesTheStandardStreams) {
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", Small());
    // RunKpf cannot be used, since it ties standard input to /dev/null and captures the output as
    // text. The format must be given because a dash has no extension to take it from.
    const std::string command = "cd " + Quote(dir.path().string()) + " && " + Quote(kKpf) +
                                " image - -o - --format tiff -d " + Quote(kCoated) +
                                " <in.png >out.tif 2>err.txt";
    // A status of 0 means that the shell ended normally with exit code 0, so it needs no taking
    // apart.
    ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(dir / "err.txt");
    EXPECT_TRUE(std::regex_match(
        Slurp(dir / "err.txt"),
        std::regex("kpf: image: standard output: 24x20, 8-bit CMYK, TIFF, from standard input "
                   "\\(8-bit RGB, PNG\\): [^\n]*\n")))
        << Slurp(dir / "err.txt");
    // Not part of kRoutes, as it goes with this command line. The depth of 0 keeps the input's 8
    // bits, and the printer is kCoated, as Expected requires of this kind.
    const RouteCase route{"stream", Route::Printer, {"-d", kCoated}, ".tif", 0};
    ExpectSamePixels(test_pictures::ReadTiff(dir / "out.tif").picture, Expected(Small(), route));
    EXPECT_FALSE(test_pictures::ReadExtras(dir / "out.tif").icc.empty());
}

// The orientation a picture states travels with its rows, which stay as stored: from a TIFF's
// tag into a PNG's EXIF chunk, and from there into a TIFF's tag again.
TEST(Orientation, IsCarriedNotApplied) {
    // Two conversions in a row, so the value has to survive being written into one format and
    // being read from it again.
    testing_support::TempDir dir;
    test_pictures::TiffOptions rotated;
    rotated.orientation = 6; // the first row is the right-hand column
    test_pictures::WriteTiff(dir / "in.tif", Small(), rotated);
    ASSERT_EQ(RunKpf(dir.path(), {"in.tif", "-o", "out.png", "-j", "2"}).exit, 0);
    ASSERT_EQ(RunKpf(dir.path(), {"out.png", "-o", "back.tif", "-j", "2"}).exit, 0);

    // If the rows had been turned, the samples would be in another order. With the orientation
    // kept as well, turning them would make a viewer turn the picture twice.
    EXPECT_EQ(test_pictures::ReadPng(dir / "out.png").samples,
              Expected(Small(), RouteNamed("builtin")).samples);
    std::FILE* file = std::fopen((dir / "out.png").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    const bool carried = png_get_eXIf_1(png, info, &size, &exif) != 0;
    // The bytes belong to the info structure, so they are interpreted before it is destroyed. A
    // picture without the chunk gives 0, which is not an orientation, and the check below fails.
    const std::uint16_t orientationInPng = carried ? kpf::ExifOrientation({exif, size}) : 0;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    EXPECT_EQ(orientationInPng, 6);

    TIFF* tiff = TIFFOpen((dir / "back.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint16_t orientation = 0;
    // The call returns 1 only if the tag is in the file. A missing tag is therefore told apart
    // from one with a wrong value.
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation), 1);
    EXPECT_EQ(orientation, 6);
    TIFFClose(tiff);
}

// BigTIFF is chosen from what the file could grow to: LZW can make a 3.9 GB picture half again
// as large, deflate barely larger.
TEST(BigTiff, IsChosenFromTheLargestTheCompressedFileCouldBe) {
    // No file is written; the function is asked about sizes. Classic TIFF has 32-bit offsets and
    // ends at 4294967296 bytes. The cases place the change between 3.94 GB, which stays classic,
    // and 4.08 GB, which does not, so some room is kept below the limit.
    struct Case {
        std::uint32_t width, height;
        kpf::PictureCompression compression;
        bool big;
    };
    const Case cases[] = {
        {40000, 32500, kpf::PictureCompression::None, false},    // 3.90 GB
        {40000, 32500, kpf::PictureCompression::Lzw, true},      // up to 5.9 GB
        {40000, 32500, kpf::PictureCompression::Deflate, false}, // up to 3.94 GB
        {40000, 34000, kpf::PictureCompression::None, true},     // 4.08 GB
        {40000, 16000, kpf::PictureCompression::Lzw, false},     // up to 2.9 GB
    };
    for (const Case& c : cases) {
        // Width and height are all that is set. The sizes in the table, 40000 x 32500 being 3.90
        // GB, count on the layout's defaults making 3 bytes a pixel.
        kpf::PictureLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        EXPECT_EQ(kpf::TiffNeedsBigTiff(layout, c.compression), c.big)
            << c.width << " x " << c.height << ", compression " << static_cast<int>(c.compression);
    }
}

} // namespace

namespace {

// JPEG holds 8-bit colour and nothing else: deeper pictures come down to 8 bits and alpha is
// laid over the background, each with a note; asking for 16 bits is refused with the way out.
TEST(JpegOutput, TakesAnyPictureNarrowedAndFlattened) {
    // Depth and alpha of the input, and the note it must bring. The note is part of a regular
    // expression, hence the escaped brackets.
    struct Case {
        int bits;
        bool alpha;
        const char* note;
    };
    const Case cases[] = {
        {16, false, "JPEG holds 8-bit samples: written at 8 bits"},
        {8, true, "JPEG holds no alpha: written flattened onto #204080 \\(--background\\)"},
        {16, true,
         "JPEG holds 8-bit samples and no alpha: written at 8 bits, flattened onto "
         "#204080 \\(--background\\)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.alpha ? " bits with alpha" : " bits"));
        testing_support::TempDir dir;
        // Smooth, so that what JPEG loses stays small: colour across, alpha down.
        const std::uint32_t max = c.bits == 16 ? 65535 : 255;
        // Red rises and blue falls across the 32 columns, green stays at half, and alpha rises
        // down the 24 rows. Dividing by 31 and 23 makes the last column and row reach full scale
        // exactly.
        Picture in{32, 24, 3, c.alpha, c.bits, {}};
        in.samples.resize(std::size_t{32} * 24 * static_cast<std::size_t>(in.Samples()));
        for (std::uint32_t y = 0; y < in.height; ++y)
            for (std::uint32_t x = 0; x < in.width; ++x) {
                in.At(x, y, 0) = static_cast<std::uint16_t>(max * x / 31);
                in.At(x, y, 1) = static_cast<std::uint16_t>(max / 2);
                in.At(x, y, 2) = static_cast<std::uint16_t>(max - max * x / 31);
                if (c.alpha) in.At(x, y, 3) = static_cast<std::uint16_t>(max * y / 23);
            }
        test_pictures::WritePng(dir / "in.png", in);
        const KpfRun run = RunKpf(
            dir.path(), {"in.png", "-o", "out.jpg", "--background", "#204080", "--quality", "100"});
        ASSERT_EQ(run.exit, 0) << run.err;
        // One note for each picture, also where two things are given up: the third case wants both
        // in a single line.
        EXPECT_TRUE(std::regex_match(
            run.err, std::regex(std::string("kpf: image: note: in.png: ") + c.note + "\n")))
            << run.err;
        const std::uint32_t background[3] = {0x20, 0x40, 0x80};
        Picture expected{32, 24, 3, false, 8, {}};
        expected.samples.resize(std::size_t{32} * 24 * 3);
        for (std::uint32_t y = 0; y < in.height; ++y)
            for (std::uint32_t x = 0; x < in.width; ++x)
                for (int s = 0; s < 3; ++s) {
                    // The colour counts by its alpha and the background by the rest, on the stored
                    // values and not on linear light. The top row has alpha 0 and becomes the
                    // background, 32, 64, 128; the last pixel of the bottom row is opaque and
                    // stays at 255, 127, 0.
                    const double a = c.alpha ? in.At(x, y, 3) / double(max) : 1.0;
                    const double v =
                        in.At(x, y, s) / double(max) * a + background[s] / 255.0 * (1 - a);
                    expected.At(x, y, s) = static_cast<std::uint16_t>(std::lround(v * 255));
                }
        // A narrower margin than the golden JPEG cases have, which the smooth picture allows.
        // Source and destination are both the built-in display, so the colours themselves should
        // not move.
        ExpectSamePixels(test_pictures::ReadJpeg(dir / "out.jpg"), expected, 4);
    }
    testing_support::TempDir dir;
    test_pictures::WritePng(dir / "in.png", test_pictures::MakePattern(8, 8, 3, false, 16));
    // Here the depth was asked for and not just found in the input. Writing 8 bits with a note
    // would go against the request, so the run fails and leaves no file.
    const KpfRun refused = RunKpf(dir.path(), {"in.png", "-o", "out.jpg", "--bits", "16"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_EQ(refused.err, "kpf: image: out.jpg: 16-bit RGB, JPEG cannot be written: JPEG holds "
                           "8-bit samples (--bits 8, or PNG or TIFF for 16)\n");
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

} // namespace

namespace {

// Tagged pictures of several RGB spaces and an untagged one in one run with no source option:
// each converts as Little CMS converts it (relative colorimetric) into the sRGB profile given,
// whose bytes the outputs embed unchanged.
TEST(TaggedPictures, ConvertAsLittleCmsDoesAndEmbedTheGivenProfile) {
    // The profiles are those the system installs. The test reads them both to tag the pictures and
    // as the reference for Little CMS.
    const std::string colord = "/usr/share/color/icc/colord/";
    const std::string srgb = colord + "sRGB.icc";
    struct Case {
        const char* name;
        const char* profile; // empty: untagged
        int bits;
    };
    const Case cases[] = {{"srgb", "sRGB.icc", 8},
                          {"adobe", "AdobeRGB1998.icc", 8},
                          {"prophoto", "ProPhotoRGB.icc", 8},
                          {"prophoto16", "ProPhotoRGB.icc", 16},
                          {"rec709", "Rec709.icc", 8},
                          {"plain", "", 8}};
    testing_support::TempDir dir;
    // Collects the inputs, so that one run has to find the right source for each picture, one
    // after another.
    std::vector<std::string> args;
    // Every colour of a coarse cube, and a grey ramp.
    for (const Case& c : cases) {
        Picture p{64, 40, 3, false, c.bits, {}};
        p.samples.resize(std::size_t{64} * 40 * 3);
        const std::uint32_t max = c.bits == 16 ? 65535 : 255;
        for (std::uint32_t y = 0; y < p.height; ++y)
            for (std::uint32_t x = 0; x < p.width; ++x) {
                // The pixel's number is read as three digits to the base 16. Number 1000 has 8, 14
                // and 3, which at 8 bits are 136, 238 and 51. The first 36 rows have 2304 pixels,
                // so red and green go through all 16 levels and blue from 0 to 8; the last four
                // rows are the grey ramp.
                const std::uint32_t i = y * p.width + x;
                const std::uint32_t rgb[3] = {i % 16, i / 16 % 16, i / 256 % 16};
                for (int s = 0; s < 3; ++s)
                    p.At(x, y, s) =
                        static_cast<std::uint16_t>(y >= 36 ? max * x / 63 : max * rgb[s] / 15);
            }
        test_pictures::TiffOptions o;
        if (*c.profile != 0) o.icc = testing_support::ReadFile(colord + c.profile);
        test_pictures::WriteTiff(dir / (std::string(c.name) + ".tif"), p, o);
        args.push_back(std::string(c.name) + ".tif");
    }
    // No source option is given, and the destination is an ICC file instead of a .kpf.
    args.insert(args.end(), {"-o", "out/", "-d", srgb});
    const KpfRun run = RunKpf(dir.path(), args);
    ASSERT_EQ(run.exit, 0) << run.err;

    const std::vector<std::uint8_t> srgbBytes = testing_support::ReadFile(srgb);
    // These serve all cases and are released after the loop. The reference and kpf's result go
    // through the same transform to Lab, so its own rounding does not favour either.
    cmsHPROFILE to = cmsOpenProfileFromFile(srgb.c_str(), "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(to, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    for (const Case& c : cases) {
        // The untagged picture has no profile to convert from with Little CMS. It is checked by
        // its line in the report at the end.
        if (*c.profile == 0) continue;
        SCOPED_TRACE(c.name);
        const fs::path in = dir / (std::string(c.name) + ".tif");
        const fs::path out = dir / "out" / (std::string(c.name) + ".tif");
        // Byte for byte, date and all: the given profile must be passed on and not written anew
        // from its content.
        EXPECT_EQ(test_pictures::ReadExtras(out).icc, srgbBytes);
        const Picture source = test_pictures::ReadTiff(in).picture;
        const Picture made = test_pictures::ReadTiff(out).picture;
        cmsHPROFILE from = cmsOpenProfileFromFile((colord + c.profile).c_str(), "r");
        // Unoptimised: Little CMS's 16-bit path otherwise samples the conversion into a grid,
        // which rounds off the colours at sRGB's edge by several steps.
        cmsHTRANSFORM lcms =
            cmsCreateTransform(from, c.bits == 16 ? TYPE_RGB_16 : TYPE_RGB_8, to, TYPE_RGB_8,
                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        double sum = 0;
        int counted = 0, worst = 0;
        for (std::uint32_t y = 0; y < source.height; ++y)
            for (std::uint32_t x = 0; x < source.width; ++x) {
                // Both depths are filled and the transform is given the one it was made for. For a
                // 16-bit picture the 8-bit copy is cut off and means nothing, but it is not used
                // then either.
                std::uint16_t in16[3];
                std::uint8_t in8[3], ref[3], got[3];
                for (int s = 0; s < 3; ++s) {
                    in16[s] = source.At(x, y, s);
                    in8[s] = static_cast<std::uint8_t>(source.At(x, y, s));
                    // A 16-bit picture comes out at 16 bits: judged at 8 as Little CMS gives.
                    got[s] = static_cast<std::uint8_t>(
                        c.bits == 16 ? (made.At(x, y, s) * 255u + 32767u) / 65535u
                                     : made.At(x, y, s));
                }
                cmsDoTransform(lcms, c.bits == 16 ? static_cast<void*>(in16) : in8, ref, 1);
                // Colours sRGB holds: none of Little CMS's channels at an end.
                if (*std::min_element(ref, ref + 3) < 2 || *std::max_element(ref, ref + 3) > 253)
                    continue;
                cmsCIELab a, b;
                cmsDoTransform(toLab, ref, &a, 1);
                cmsDoTransform(toLab, got, &b, 1);
                sum += cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
                ++counted;
                for (int s = 0; s < 3; ++s)
                    worst = std::max(worst, std::abs(ref[s] - got[s]));
            }
        cmsDeleteTransform(lcms);
        cmsCloseProfile(from);
        // If nearly all colours were left out as lying at the edge, the average would say little,
        // and with none it would be a division by zero. The case's own transform and profile are
        // released before this can end the test.
        ASSERT_GT(counted, 200);
        std::cout << c.name << ": " << counted << " colours, mean ΔE2000 " << sum / counted
                  << " from Little CMS, largest difference " << worst << "/255\n";
        // Two limits together: the average keeps the difference below what can be seen, and the
        // largest channel difference catches single colours that an average would hide.
        EXPECT_LE(sum / counted, 0.3) << counted << " colours";
        EXPECT_LE(worst, 2);
    }
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(to);
    // A plain search, so the brackets need no escaping. The untagged picture must be reported as
    // coming from the built-in display although its neighbours in the run had profiles.
    EXPECT_NE(run.out.find("out/plain.tif: 64x40, 8-bit RGB, TIFF, from plain.tif (8-bit RGB, "
                           "TIFF): the built-in display to ICC profile"),
              std::string::npos)
        << run.out;
}

} // namespace

namespace {

// --report keeps a record of every picture, failed ones too; --quiet leaves out the notes and
// the line per picture, not the errors.
TEST(ImageBatch, ReportsEveryPictureAndKeepsQuiet) {
    testing_support::TempDir dir;
    // 16 bits and alpha going into a JPEG would normally bring a note about both, so this picture
    // shows that --quiet really leaves notes out.
    Picture rgba = test_pictures::MakePattern(24, 20, 3, true, 16);
    test_pictures::WritePng(dir / "a.png", rgba);
    // Fails while being recognised, before anything about its colours is known, so its record can
    // hold little more than the name and the error.
    testing_support::WriteFile(dir / "b.png", std::vector<std::uint8_t>(64, 'x'));
    const KpfRun run = RunKpf(dir.path(), {"a.png", "b.png", "-o", "out/", "--format", "jpeg", "-d",
                                           kCoated, "--quiet", "--report", "r.json"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kpf: image: b.png: is not a PNG, TIFF or JPEG picture\n");
    const nlohmann::json r = nlohmann::json::parse(Slurp(dir / "r.json"));
    // One record for each input in the order given, the failed one included. The file must be
    // complete although the run ends with 1.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["input"], "a.png");
    EXPECT_EQ(r[0]["output"], "out/a.jpg");
    EXPECT_EQ(r[0]["source"], "the built-in display");
    EXPECT_NE(r[0]["route"].get<std::string>().find("to printer"), std::string::npos);
    // A percentage summed over the four inks, so 400 is the most there can be. More than 100 shows
    // that it is a sum and not the largest single ink, nor a fraction of 1.
    EXPECT_GT(r[0]["largestTotalInk"].get<double>(), 100.0);
    EXPECT_LE(r[0]["largestTotalInk"].get<double>(), 400.0);
    EXPECT_GE(r[0]["seconds"].get<double>(), 0.0);
    EXPECT_EQ(r[1]["input"], "b.png");
    // The same words as on standard error but without the program's prefix, which would be of no
    // use in a file read by other programs.
    EXPECT_EQ(r[1]["error"], "b.png: is not a PNG, TIFF or JPEG picture");
    EXPECT_FALSE(r[1].contains("output"));
}

} // namespace
