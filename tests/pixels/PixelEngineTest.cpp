// The picture engine against the library: every output sample is CmsConvertColors' conversion
// of its pixel's v / max, written as round(v x max), on every route, depth and layout.
#include "ColourDifference.h"
#include "OutputThresholds.h"
#include "PixelKernels.h"
#include "PixelPlan.h"
#include "dezirir-pixels.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The gamut check's rule for a colour and its trip through the printer: further than the
// threshold in ΔE2000, or with no threshold moved at all (beyond rounding).
bool Clipped(const ColorRecord& xyz, const ColorRecord& back, double threshold) {
    // A positive threshold is a distance in ΔE2000, and a distance equal to it still passes. At
    // threshold 0 one XYZ channel moved by more than 1e-6 is enough. Each comparison is false for
    // NaN, so by the second rule a colour that is NaN in all channels does not count as clipped.
    return threshold > 0
               ? XyzDeltaE2000(xyz, back) > threshold
               : std::fabs(back.c0 - xyz.c0) > 1e-6 || std::fabs(back.c1 - xyz.c1) > 1e-6 ||
                     std::fabs(back.c2 - xyz.c2) > 1e-6;
}

namespace fs = std::filesystem;
const fs::path kProfiles = fs::path(DEZIRIR_EXAMPLES_DIR) / "profiles";

// The transforms the routes go through, made once per test.
class Transforms : public testing_support::EngineSession {
protected:
    // The base class goes first, as each Make already calls the library. Two displays and two
    // printers are made here, and a load replaces the current profile of its kind, so every handle
    // must be created before the next load of the same kind.
    void SetUp() override {
        EngineSession::SetUp();
        builtin_ = Make(CMS_KIND_DISPLAY, nullptr);
        wide_ = Make(CMS_KIND_DISPLAY, "display/wide-gamut.kpf");
        printer_ = Make(CMS_KIND_PRINTER, "printer/coated.kpf");
        link_ = Make(CMS_KIND_LINK, "link/warm.kpf");
        uncoated_ = Make(CMS_KIND_PRINTER, "printer/fogra29-uncoated.kpf");
    }

    // Loads the profile, or with null the built-in model, then creates a transform of that kind.
    // The checks are EXPECT because the function returns a value, so after a failure the test goes
    // on with the handle it got, possibly 0.
    static std::int32_t Make(std::int32_t kind, const char* profile) {
        // A named local, so that the string behind c_str() outlives the call that reads it.
        const testing_support::HostString path =
            profile != nullptr ? testing_support::HostPath(kProfiles / profile)
                               : testing_support::HostString();
        EXPECT_EQ(CmsLoadProfile(kind, profile != nullptr ? path.c_str() : nullptr), CMS_OK);
        // Creation takes just the kind: which profile it uses is settled by the load right before
        // it.
        const std::int32_t handle = CmsCreateTransform(kind);
        EXPECT_NE(handle, 0);
        return handle;
    }

    // Fills a valid route of the given kind from the fixture's transforms. Everything not set here
    // stays zero: no options, no gamut check, threshold 0. Tests take this route and change the
    // one field they are about.
    DzpRoute RouteOf(int kind) const {
        DzpRoute r{};
        r.kind = kind;
        // Routes that start from inks return early, without a printer between or a gamut check.
        // The engine refuses a printer in a printer-to-printer route and a gamut check in a
        // printer-to-display one, so the defaults must stay 0.
        if (kind == DZP_ROUTE_PRINTER_TO_DISPLAY || kind == DZP_ROUTE_PRINTER_TO_PRINTER) {
            r.source = printer_;
            r.destination = kind == DZP_ROUTE_PRINTER_TO_DISPLAY ? builtin_ : uncoated_;
            return r;
        }
        r.source = wide_;
        // The proof falls to the last branch with the plain display route: both end on the
        // built-in display, and the proof differs by the printer set below.
        r.destination = kind == DZP_ROUTE_PRINTER ? printer_
                        : kind == DZP_ROUTE_LINK  ? link_
                                                  : builtin_;
        // The gamut check goes through the built-in display and the threshold stays 0, so a pixel
        // is painted when the trip through that display moves its XYZ at all beyond rounding.
        if (kind == DZP_ROUTE_PROOF) {
            r.printer = printer_;
            r.gamutCheck = builtin_;
            r.warning[1] = 1.0; // green
        }
        return r;
    }

    // The records come by value and are converted in place, source and destination being one
    // array, so the caller's vector is unchanged and calls can be nested. Direction 0 takes device
    // values to XYZ, or through a link straight to the result; direction 1 takes XYZ to device
    // values.
    std::vector<ColorRecord> Convert(std::int32_t handle, std::int32_t direction,
                                     std::vector<ColorRecord> records) const {
        EXPECT_EQ(CmsConvertColors(handle, direction, static_cast<std::int32_t>(records.size()),
                                   records.data(), records.data()),
                  1);
        return records;
    }

    // What every pixel must become: the route's conversions on whole arrays, and for the proof
    // whether the printer clips it.
    std::vector<ColorRecord> Expected(const DzpRoute& r, const std::vector<ColorRecord>& device,
                                      std::vector<bool>& clipped) const {
        // Sized and cleared before any return, because the comparison reads an entry for every
        // pixel, also on routes without a gamut check.
        clipped.assign(device.size(), false);
        // A link goes from device values to device values in one conversion, so there is no XYZ on
        // which a gamut check could work.
        if (r.kind == DZP_ROUTE_LINK) return Convert(r.destination, 0, device);
        const std::vector<ColorRecord> xyz = Convert(r.source, 0, device);
        if (r.gamutCheck != 0) {
            // The trip: XYZ to the checking device, where what it cannot hold is cut off, and back
            // to XYZ. A colour it can hold returns nearly unchanged.
            const std::vector<ColorRecord> back =
                Convert(r.gamutCheck, 0, Convert(r.gamutCheck, 1, xyz));
            for (std::size_t i = 0; i < xyz.size(); ++i)
                clipped[i] = Clipped(xyz[i], back[i], r.gamutThreshold);
        }
        if (r.kind != DZP_ROUTE_PROOF) return Convert(r.destination, 1, xyz);
        // Read from the inside out: XYZ to inks, inks back to the XYZ they print, and that to the
        // display. A clipped pixel gets a value here too, but the comparison expects the warning
        // colour in its place.
        return Convert(r.destination, 1, Convert(r.printer, 0, Convert(r.printer, 1, xyz)));
    }

    // 0 is no transform, which is also how a route says that it has no printer or no gamut check.
    std::int32_t builtin_ = 0;
    std::int32_t wide_ = 0;
    std::int32_t printer_ = 0;
    std::int32_t link_ = 0;
    std::int32_t uncoated_ = 0;
};

// Bytes per sample. Any type other than the two integer ones counts as float64.
int Bytes(int type) {
    return type == DZP_SAMPLE_U8 ? 1 : type == DZP_SAMPLE_U16 ? 2 : 8;
}

// The largest integer sample. For float64 this gives 255, not 1, so code that needs the fraction
// itself must treat float64 apart, as Device does.
double Max(int type) {
    return type == DZP_SAMPLE_U16 ? 65535.0 : 255.0;
}

// The rounding that the engine's integer samples must match. The first test is written negated so
// that NaN gives 0 too, and from 1 up the result is max, so the cast gets no value out of range.
// Halves go up: 0.5 of 255 is 127.5, plus 0.5 is 128.
std::uint16_t Round(double v, double max) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return static_cast<std::uint16_t>(max);
    return static_cast<std::uint16_t>(std::floor(v * max + 0.5));
}

// A picture in memory: samples as doubles (integer values for integer types), stored in the
// layout's bytes with padding between pixels and rows.
struct Picture {
    // image.data points into bytes. Copying a Picture copies the vector but not this relation: the
    // copy's image still points at the source's buffer until its data is set again.
    DzpImage image{};
    std::vector<std::uint8_t> bytes;

    Picture(std::uint32_t width, std::uint32_t height, int type, int colours, int alpha,
            int pixelPadding = 0, int rowPadding = 0, bool bottomUp = false) {
        image.width = width;
        image.height = height;
        image.sampleType = type;
        image.colours = colours;
        image.alpha = alpha;
        // Strides are in bytes. RGB with alpha in 16 bits and one byte of padding gives 4 x 2 + 1
        // = 9, which puts every second pixel at an odd address.
        image.pixelStride = (colours + alpha) * Bytes(type) + pixelPadding;
        const std::int64_t row = image.pixelStride * width + rowPadding;
        // Filled with a byte other than 0, so that an 8-bit sample nobody wrote reads as 238 and
        // is not mistaken for black.
        bytes.assign(static_cast<std::size_t>(row * height), 0xEE);
        // Stored bottom up, the first row is the last in memory: with 23 rows, data starts 22 rows
        // into the buffer and each step of the negative stride goes back one, so that row 22 lies
        // at the buffer's start.
        image.rowStride = bottomUp ? -row : row;
        image.data = bytes.data() + (bottomUp ? row * (height - 1) : 0);
    }

    // Pixels are numbered row by row from the top, however they are stored: in a width of 37,
    // pixel 40 is row 1, column 3. The quotient is made signed before it is multiplied, as the row
    // stride can be negative. The alpha is the sample after the last colour.
    std::uint8_t* At(std::size_t pixel, int sample) const {
        return static_cast<std::uint8_t*>(image.data) +
               static_cast<std::ptrdiff_t>(pixel / image.width) * image.rowStride +
               static_cast<std::ptrdiff_t>(pixel % image.width) * image.pixelStride +
               sample * Bytes(image.sampleType);
    }
    // Samples are copied out with memcpy because padding can leave them unaligned. A double holds
    // each 8-bit and 16-bit value exactly, so nothing is lost by returning one.
    double Get(std::size_t pixel, int sample) const {
        const std::uint8_t* at = At(pixel, sample);
        if (image.sampleType == DZP_SAMPLE_U8) return at[0];
        if (image.sampleType == DZP_SAMPLE_U16) {
            std::uint16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        double v;
        std::memcpy(&v, at, 8);
        return v;
    }
    // Integer types drop the fraction, so 127.9 is stored as 127. The value must lie in the type's
    // range, since a double beyond it has no defined conversion. Callers that store fractions read
    // the pixel back before they compute what to expect.
    void Set(std::size_t pixel, int sample, double v) {
        std::uint8_t* at = At(pixel, sample);
        if (image.sampleType == DZP_SAMPLE_U8) {
            at[0] = static_cast<std::uint8_t>(v);
        } else if (image.sampleType == DZP_SAMPLE_U16) {
            const auto s = static_cast<std::uint16_t>(v);
            std::memcpy(at, &s, 2);
        } else {
            std::memcpy(at, &v, 8);
        }
    }
    // One factor is widened first, so that the product is not formed in 32 bits.
    std::size_t Pixels() const { return std::size_t{image.width} * image.height; }
    // The pixel's colour as the library takes it.
    ColorRecord Device(std::size_t pixel) const {
        // Integer samples are divided by their maximum; float64 samples go in as they are, even
        // outside [0, 1].
        const double max = image.sampleType == DZP_SAMPLE_F64 ? 1.0 : Max(image.sampleType);
        if (image.colours == 4)
            return ColorRecord{Get(pixel, 0) / max, Get(pixel, 1) / max, Get(pixel, 2) / max,
                               Get(pixel, 3) / max};
        // Grey reads its one sample for all three channels. Index 1 of a grey pixel would be its
        // alpha or its neighbour.
        const int g = image.colours == 1 ? 0 : 1;
        const int b = image.colours == 1 ? 0 : 2;
        return ColorRecord{Get(pixel, 0) / max, Get(pixel, g) / max, Get(pixel, b) / max, 0.0};
    }
};

// Checks every sample of `out` against the library's conversion of `in`, returns the pixels
// the gamut check painted `warning` (the route's own, or four inks).
std::uint64_t ExpectLibraryBits(const DzpRoute& r, const Picture& in, const Picture& out,
                                const std::vector<ColorRecord>& expected,
                                const std::vector<bool>& clipped, const double* warning = nullptr) {
    // The route holds three warning values. A CMYK output with clipped pixels therefore needs the
    // caller's array of four, or the loop over four samples would read past the route's.
    if (warning == nullptr) warning = r.warning;
    const int outType = out.image.sampleType;
    std::uint64_t painted = 0;
    for (std::size_t p = 0; p < in.Pixels(); ++p) {
        const double v[4] = {expected[p].c0, expected[p].c1, expected[p].c2, expected[p].c3};
        // Counted from the expectation, not from the output, so the caller can hold it against the
        // count that the engine reports.
        painted += clipped[p] ? 1 : 0;
        for (int c = 0; c < out.image.colours; ++c) {
            // A clipped pixel must hold the warning colour, any other the converted value; both
            // are rounded for integer types and taken unrounded for float64.
            const double want =
                clipped[p]
                    ? (outType == DZP_SAMPLE_F64 ? warning[c] : Round(warning[c], Max(outType)))
                : outType == DZP_SAMPLE_F64 ? v[c]
                                            : Round(v[c], Max(outType));
            const double got = out.Get(p, c);
            // Compared as bits, so -0.0 and 0.0 differ, which == would let pass. Two NaNs count as
            // equal whatever their payload.
            if (std::memcmp(&got, &want, 8) != 0 && !(std::isnan(got) && std::isnan(want))) {
                ADD_FAILURE() << "pixel " << p << " sample " << c << ": " << got << ", expected "
                              << want << " (input " << in.Get(p, 0) << " "
                              << in.Get(p, in.image.colours - 1) << ")";
                // The first wrong sample ends the check, so that a broken route gives one message
                // and not thousands. The count returned then covers only the pixels up to this
                // one.
                return painted;
            }
        }
        if (out.image.alpha != 0) {
            // Alpha is not a colour and does not go through the route: it is expected from the
            // input pixel, also where the colour was painted over.
            const double a = in.Get(p, in.image.colours);
            const int inType = in.image.sampleType;
            const double fraction = inType == DZP_SAMPLE_F64 ? a : a / Max(inType);
            // Between equal types alpha is copied unchanged, without clamping. Otherwise it goes
            // through its fraction: 128 of 255 becomes 128 / 255 x 65535 = 32896 in 16 bits.
            const double want = inType == outType           ? a
                                : outType == DZP_SAMPLE_F64 ? fraction
                                                            : Round(fraction, Max(outType));
            if (out.Get(p, out.image.colours) != want) {
                ADD_FAILURE() << "pixel " << p << " alpha " << out.Get(p, out.image.colours)
                              << ", expected " << want;
                return painted;
            }
        }
    }
    return painted;
}

// Owns an engine plan for the length of a scope. It must not be copied, as both copies would
// delete the same plan.
struct Plan {
    DzpPlan* plan = nullptr;
    // Creation is checked with EXPECT, because a constructor cannot return early as ASSERT does.
    explicit Plan(const DzpRoute& r, const double* inks = nullptr) {
        EXPECT_EQ(inks != nullptr ? DzpCreateInkPlan(&r, inks, &plan) : DzpCreatePlan(&r, &plan),
                  DZP_OK);
    }
    ~Plan() { DzpDeletePlan(plan); }
};

// ---- the sweep: every 8-bit value on each channel and on grey, random triples, random
// 16-bit values, through every route ----

struct SweepCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int route;
    int type;
    // CMYK to CMYK: the gamut check's transform (0: the destination) and threshold; four
    // inks to paint, or the route's three.
    bool gamutCheck = false;
    double threshold = 0;
    bool inks = false;
};

// These routes take four inks per pixel; the others take three colours, or grey.
bool FromPrinter(int route) {
    return route == DZP_ROUTE_PRINTER_TO_DISPLAY || route == DZP_ROUTE_PRINTER_TO_PRINTER;
}

// Channels written per pixel: four where a press receives the picture, three for displays and the
// link.
int OutputColours(int route) {
    return route == DZP_ROUTE_PRINTER || route == DZP_ROUTE_PRINTER_TO_PRINTER ? 4 : 3;
}

class Sweep : public Transforms, public testing::WithParamInterface<SweepCase> {};

// Builds one picture of all the samples, converts it in a single call and checks it against the
// library's arrays. The gamut count is compared as well.
TEST_P(Sweep, EverySampleIsTheLibrarysConversion) {
    const SweepCase& c = GetParam();
    const double max = Max(c.type);
    const int colours = FromPrinter(c.route) ? 4 : 3;
    std::vector<std::array<double, 4>> samples;
    for (int v = 0; v <= 255; ++v) {
        // 257 spreads the 8-bit values over 16 bits exactly: 255 x 257 = 65535, so v x 257 / 65535
        // is the same fraction as v / 255.
        const double s = c.type == DZP_SAMPLE_U8 ? v : v * 257.0;
        // One channel at a time, the others at 0.
        for (int k = 0; k < colours; ++k) {
            std::array<double, 4> ramp{};
            ramp[static_cast<std::size_t>(k)] = s;
            samples.push_back(ramp);
        }
        samples.push_back({s, s, s, colours == 4 ? s : 0});
        // Two channels running against each other beside one that is full, which neither the
        // single ramps nor the greys contain.
        samples.push_back({s, max - s, max, colours == 4 ? max - s : 0});
    }
    // A fixed seed, so that a failing pixel fails again at the same place in the next run.
    std::mt19937 random(24);
    std::uniform_int_distribution<int> sample(0, static_cast<int>(max));
    for (int i = 0; i < 4000; ++i) {
        std::array<double, 4> s{};
        for (int k = 0; k < colours; ++k)
            s[static_cast<std::size_t>(k)] = sample(random);
        samples.push_back(s);
    }
    // An odd width, so that blocks start inside rows, and an alpha that counts up.
    const std::uint32_t width = 61;
    // Rounded up to whole rows. With three colours there are 256 x 5 + 4000 = 5280 samples, which
    // need 87 rows or 5307 pixels; the last 27 start again from the first sample.
    const auto height = static_cast<std::uint32_t>((samples.size() + width - 1) / width);
    Picture in(width, height, c.type, colours, 1);
    std::vector<ColorRecord> device(in.Pixels());
    // float64 takes the 8-bit values as fractions.
    const double scale = c.type == DZP_SAMPLE_F64 ? 1.0 / max : 1.0;
    for (std::size_t p = 0; p < in.Pixels(); ++p) {
        const std::array<double, 4>& pixel = samples[p % samples.size()];
        for (int k = 0; k < colours; ++k)
            in.Set(p, k, pixel[static_cast<std::size_t>(k)] * scale);
        in.Set(p, colours, static_cast<double>(p % static_cast<std::size_t>(max + 1)) * scale);
        // Read back from the picture and not taken from the sample list, so the library gets
        // exactly the value that was stored.
        device[p] = in.Device(p);
    }
    DzpRoute route = RouteOf(c.route);
    if (c.gamutCheck) {
        // With a threshold the check is the receiving press itself; without one it is the built-in
        // display, whose cube is the gamut in question.
        route.gamutCheck = c.threshold > 0 ? route.destination : builtin_;
        route.gamutThreshold = c.threshold;
        route.warning[0] = 1.0; // cyan
    }
    // Four different values, so that inks written in the wrong order show.
    const double inks[4] = {0.0, 1.0, 0.5, 0.25};
    std::vector<bool> clipped;
    const std::vector<ColorRecord> expected = Expected(route, device, clipped);
    Picture out(width, height, c.type, OutputColours(c.route), 1);
    Plan plan(route, c.inks ? inks : nullptr);
    DzpResult result{};
    ASSERT_EQ(DzpConvert(plan.plan, &in.image, &out.image, 4, &result), DZP_OK);
    // The route names three inks; for a CMYK output the fourth, black, is expected to be 0.
    const double routeInks[4] = {route.warning[0], route.warning[1], route.warning[2], 0.0};
    EXPECT_EQ(result.clippedPixels, ExpectLibraryBits(route, in, out, expected, clipped,
                                                      c.inks         ? inks
                                                      : colours == 4 ? routeInks
                                                                     : nullptr));
    // (The coated press prints nothing beyond the built-in display's cube.)
    if (c.route == DZP_ROUTE_PROOF || c.threshold > 0) {
        // Some pixels must be clipped and some not. Otherwise a check that paints everything or
        // nothing could pass without the other case being tried.
        EXPECT_GT(result.clippedPixels, 0u);
        EXPECT_LT(result.clippedPixels, in.Pixels());
    }
}

// The shortcuts are in use where they are exact, and only there: input rows after a display's
// RGB, output thresholds before a display's 8-bit samples.
TEST_F(Transforms, ShortcutsServeTheRoutesOfDisplays) {
    for (const int kind : {DZP_ROUTE_DISPLAY, DZP_ROUTE_PRINTER, DZP_ROUTE_PROOF, DZP_ROUTE_LINK,
                           DZP_ROUTE_PRINTER_TO_DISPLAY, DZP_ROUTE_PRINTER_TO_PRINTER}) {
        // The plan class is used directly here, as the test asks which shortcuts it built and
        // converts nothing.
        std::unique_ptr<PixelPlan> plan;
        ASSERT_EQ(PixelPlan::Create(RouteOf(kind), plan), DZP_OK);
        for (const int type : {DZP_SAMPLE_U8, DZP_SAMPLE_U16}) {
            // Rows need a display as the source: routes from inks and the link have none. Both
            // integer depths get them.
            EXPECT_EQ(plan->HasInputRows(type), kind != DZP_ROUTE_LINK && !FromPrinter(kind))
                << kind << " " << type;
            // Thresholds need a display at the end of the route and 8-bit output. The same routes
            // in 16 bits go without.
            EXPECT_EQ(plan->HasOutputThresholds(type),
                      type == DZP_SAMPLE_U8 &&
                          (kind == DZP_ROUTE_DISPLAY || kind == DZP_ROUTE_PROOF ||
                           kind == DZP_ROUTE_PRINTER_TO_DISPLAY))
                << kind << " " << type;
        }
        // Float64 samples are not limited to 256 or 65536 values, and their output is not rounded,
        // so neither table applies.
        EXPECT_FALSE(plan->HasInputRows(DZP_SAMPLE_F64));
        EXPECT_FALSE(plan->HasOutputThresholds(DZP_SAMPLE_F64));
    }
    DzpRoute plain = RouteOf(DZP_ROUTE_DISPLAY);
    // This option turns both off. The tests below use such a plan as their reference for what the
    // shortcuts must reproduce.
    plain.options = DZP_OPTION_NO_SHORTCUTS;
    std::unique_ptr<PixelPlan> plan;
    ASSERT_EQ(PixelPlan::Create(plain, plan), DZP_OK);
    EXPECT_FALSE(plan->HasInputRows(DZP_SAMPLE_U8));
    EXPECT_FALSE(plan->HasOutputThresholds(DZP_SAMPLE_U8));
}

// 8-bit proofs learn the gamut check per colour and reuse it: the warning falls on exactly the
// pixels the per-pixel check paints, on a noisy picture whose colours repeat, for the first
// picture through a plan and the next, by either rule, RGB and grey, through a display's trip
// or the printer's own (which the proof makes anyway). The count is the library's.
TEST_F(Transforms, GamutMemoPaintsWhatThePerPixelCheckPaints) {
    struct Case {
        double threshold;
        int colours;
        bool printerCheck;
    };
    // Both rules, both checking devices, and grey input. With printerCheck the trip is the proof's
    // own way through the printer; otherwise it is a separate one through the built-in display.
    for (const Case c :
         {Case{0.0, 3, false}, Case{2.0, 3, true}, Case{2.0, 3, false}, Case{0.0, 1, false}}) {
        SCOPED_TRACE(testing::Message()
                     << c.threshold << " " << c.colours << " " << c.printerCheck);
        const std::uint32_t width = 301;
        const std::uint32_t height = 97;
        Picture in(width, height, DZP_SAMPLE_U8, c.colours, 1, 0, 3);
        std::mt19937 random(5);
        std::uniform_int_distribution<int> noise(-12, 12);
        std::vector<ColorRecord> device(in.Pixels());
        for (std::size_t p = 0; p < in.Pixels(); ++p) {
            // From 0 in the first column to 255 in the last: column 150 of 301 gives 127.5. Every
            // row has the same ramp, and the small noise makes its colours come back from row to
            // row without lying side by side.
            const double ramp = 255.0 * static_cast<double>(p % width) / (width - 1);
            for (int s = 0; s < c.colours; ++s)
                in.Set(p, s, std::clamp(ramp * (s == 1 ? 0.5 : 1.0) + noise(random), 0.0, 255.0));
            in.Set(p, c.colours, static_cast<double>(p % 256));
            // Set has cut the fraction off, so the stored sample is what counts.
            device[p] = in.Device(p);
        }
        DzpRoute route = RouteOf(DZP_ROUTE_PROOF);
        route.gamutThreshold = c.threshold;
        if (c.printerCheck) route.gamutCheck = printer_;
        // The expected count is worked out from library calls alone, so neither of the two plans
        // below is its own judge.
        const std::vector<ColorRecord> xyz = Convert(route.source, 0, device);
        const std::vector<ColorRecord> trip =
            Convert(route.gamutCheck, 0, Convert(route.gamutCheck, 1, xyz));
        std::uint64_t clipped = 0;
        for (std::size_t p = 0; p < xyz.size(); ++p)
            clipped += Clipped(xyz[p], trip[p], c.threshold) ? 1 : 0;
        if (c.colours == 3) { // greys are all in gamut
            EXPECT_GT(clipped, 0u);
            EXPECT_LT(clipped, in.Pixels());
        }
        DzpRoute plain = route;
        plain.options = DZP_OPTION_NO_SHORTCUTS;
        Picture want(width, height, DZP_SAMPLE_U8, 3, 1);
        DzpResult wanted{};
        Plan perPixel(plain);
        ASSERT_EQ(DzpConvert(perPixel.plan, &in.image, &want.image, 1, &wanted), DZP_OK);
        // The reference is checked against the library first. If this fails, the fault is in the
        // gamut check itself and not in the memo.
        EXPECT_EQ(wanted.clippedPixels, clipped);
        // One plan for all the conversions that follow: the first picture starts with nothing
        // learnt, the later ones with what was learnt before. Making the plan inside the loop
        // would lose that case.
        Plan memo(route);
        for (const int threads : {4, 3}) {
            Picture got(width, height, DZP_SAMPLE_U8, 3, 1);
            DzpResult result{};
            ASSERT_EQ(DzpConvert(memo.plan, &in.image, &got.image, threads, &result), DZP_OK);
            EXPECT_EQ(result.clippedPixels, clipped);
            // Whole buffers can be compared because neither picture has padding. This covers alpha
            // too.
            EXPECT_EQ(got.bytes, want.bytes);
        }
        // In place, where the output overwrites the colours the memo is looked up by.
        if (c.colours == 3) {
            // Grey is left out above because in and out must have the same layout, and the output
            // has three colours.
            Picture inPlace = in;
            // The copied image still points at the bytes of in, so it is aimed at the copy's own
            // buffer before anything is written.
            inPlace.image.data = inPlace.bytes.data();
            DzpResult result{};
            ASSERT_EQ(DzpConvert(memo.plan, &inPlace.image, &inPlace.image, 2, &result), DZP_OK);
            EXPECT_EQ(result.clippedPixels, clipped);
            // Sample by sample, since this picture has three bytes of padding after each row and
            // the reference has none.
            for (std::size_t p = 0; p < in.Pixels(); ++p)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(inPlace.Get(p, k), want.Get(p, k)) << p << " " << k;
        }
    }
}

// Runs of equal pixels, as a photograph's flat areas hold them, convert once per run: every
// route and depth gives what each pixel converted on its own gives, runs across rows and
// blocks, with and without alpha.
TEST_F(Transforms, RunsOfEqualPixelsGiveEachPixelsConversion) {
    for (const int kind : {DZP_ROUTE_DISPLAY, DZP_ROUTE_PRINTER, DZP_ROUTE_PROOF, DZP_ROUTE_LINK})
        for (const int type : {DZP_SAMPLE_U8, DZP_SAMPLE_U16, DZP_SAMPLE_F64}) {
            SCOPED_TRACE(testing::Message() << kind << " " << type);
            // Runs are up to 9 pixels long and do not stop at the end of a row, as 613 pixels are
            // filled without regard to rows.
            const std::uint32_t width = 613;
            const std::uint32_t height = 11;
            Picture in(width, height, type, 3, 1);
            std::mt19937 random(9);
            std::uniform_int_distribution<int> run(1, 9);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            double colour[3] = {};
            // left counts the pixels still to come of the current colour. It is drawn again at 0
            // before the step lowers it, so the unsigned count does not wrap: a run of 3 sees 3,
            // 2, 1 and then a new colour.
            for (std::size_t p = 0, left = 0; p < in.Pixels(); ++p, --left) {
                if (left == 0) {
                    left = static_cast<std::size_t>(run(random));
                    for (double& v : colour)
                        v = type == DZP_SAMPLE_F64 ? unit(random)
                                                   : std::floor(unit(random) * Max(type));
                }
                for (int k = 0; k < 3; ++k)
                    in.Set(p, k, colour[k]);
                // In the integer types alpha changes from pixel to pixel inside a run, so a run is
                // equal in colour but not in alpha, and copying a finished pixel with its alpha
                // would show.
                in.Set(p, 3, type == DZP_SAMPLE_F64 ? 0.5 : static_cast<double>(p % 200));
            }
            DzpRoute route = RouteOf(kind);
            DzpRoute plain = route;
            plain.options = DZP_OPTION_NO_SHORTCUTS;
            const int colours = kind == DZP_ROUTE_PRINTER ? 4 : 3;
            Picture want(width, height, type, colours, 1);
            Picture got(width, height, type, colours, 1);
            DzpResult wanted{};
            DzpResult result{};
            Plan perPixel(plain);
            Plan runs(route);
            // Different numbers of threads on purpose: the bytes must not depend on how the
            // picture is divided.
            ASSERT_EQ(DzpConvert(perPixel.plan, &in.image, &want.image, 2, &wanted), DZP_OK);
            ASSERT_EQ(DzpConvert(runs.plan, &in.image, &got.image, 3, &result), DZP_OK);
            EXPECT_EQ(got.bytes, want.bytes);
            EXPECT_EQ(result.clippedPixels, wanted.clippedPixels);
        }
}

// Colours right at the thresholds are left to the display; every sample given is the
// display's, and colours away from them are given.
TEST_F(Transforms, OutputThresholdsLeaveOnlyColoursAtAThresholdToTheDisplay) {
    for (const int max : {255, 65535}) {
        SCOPED_TRACE(max);
        // The thresholds belong to one display and one depth, so each depth builds its own.
        const std::unique_ptr<OutputThresholds> thresholds = OutputThresholds::Build(wide_, max);
        ASSERT_NE(thresholds, nullptr);
        // Device values half a step above each sample, where a threshold lies, then random ones.
        std::vector<ColorRecord> device;
        // A sample changes where value x max reaches a half: around 10.5 / 255 the last bit
        // decides between 10 and 11. That gives 255 colours in 8 bits and, in steps of 97, 676 in
        // 16 bits.
        for (int v = 0; v < max; v += max == 255 ? 1 : 97)
            device.push_back({(v + 0.5) / max, (v + 0.5) / max, (v + 0.5) / max, 0.0});
        const std::size_t atThresholds = device.size();
        std::mt19937 random(5);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 4000; ++i)
            device.push_back({unit(random), unit(random), unit(random), 0.0});
        const std::vector<ColorRecord> xyz = Convert(wide_, 0, device);
        // The expected samples come from the library's way back from XYZ, not from the device
        // values: the round trip can move the last bits, and at a threshold those decide.
        const std::vector<ColorRecord> library = Convert(wide_, 1, xyz);
        std::vector<std::uint16_t> samples(3 * xyz.size(), 0xDEAD);
        std::vector<std::uint32_t> undecided(xyz.size());
        // Writes the samples it can decide and puts the indices of the other colours into
        // undecided, returning how many there are. Entries past that number mean nothing.
        const std::size_t left = thresholds->Quantise(
            xyz.data(), xyz.size(), reinterpret_cast<std::uint8_t*>(samples.data()),
            max == 255 ? 3 : 6, undecided.data());
        if (max == 255) {
            // 8-bit samples were written as packed bytes at the start of the 16-bit array. They
            // are widened from a copy, because widening in place would overwrite bytes not yet
            // read.
            const std::vector<std::uint16_t> wide(samples.begin(), samples.end());
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(wide.data());
            for (std::size_t i = 0; i < 3 * xyz.size(); ++i)
                samples[i] = bytes[i];
        }
        std::vector<bool> given(xyz.size(), true);
        for (std::size_t u = 0; u < left; ++u)
            given[undecided[u]] = false;
        std::size_t givenAtThresholds = 0;
        for (std::size_t p = 0; p < xyz.size(); ++p) {
            // An undecided colour's sample is for the display to fill in, so its contents are not
            // checked.
            if (!given[p]) continue;
            givenAtThresholds += p < atThresholds ? 1 : 0;
            const double v[3] = {library[p].c0, library[p].c1, library[p].c2};
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(samples[3 * p + static_cast<std::size_t>(c)], Round(v[c], max))
                    << "colour " << p << " channel " << c;
        }
        // Two bounds against a useless table: at the thresholds more than half must be left open,
        // so that it does not claim certainty there, and overall few may be. Of 4255 colours in 8
        // bits at most 354 can be undecided, of 4676 in 16 bits at most 775.
        EXPECT_LT(givenAtThresholds, atThresholds / 2);
        EXPECT_GT(xyz.size() - left, 3900u);
        // Every set's loop gives the scalar loop's samples and undecided pixels, on these and on
        // records outside the tables' range.
        std::vector<ColorRecord> records = xyz;
        const double inf = std::numeric_limits<double>::infinity();
        // Each value once in all three channels and once between two ordinary ones, so that a
        // vector loop must also cope with one odd lane among normal ones.
        for (const double e : {-1.0, 0.0, -0.0, 1e-300, 1e-13, 2.0, 1e6, inf, -inf, std::nan("")})
            for (const ColorRecord r : {ColorRecord{e, e, e, 0.0}, ColorRecord{0.3, e, 0.2, 0.0}})
                records.push_back(r);
        const ThresholdTables tables = thresholds->Tables();
        // Runs one set of loops and returns all it wrote: the samples and the list of undecided
        // indices in its order. The filled buffer shows bytes that one set writes and another
        // leaves alone.
        const auto quantised = [&](const PixelKernels& k) {
            std::vector<std::uint8_t> out(6 * records.size(), 0xAB);
            std::vector<std::uint32_t> open(records.size());
            // The call fills the full-length list first; the count it returns then cuts the list
            // to the entries that mean something.
            open.resize(k.quantise(tables, records.data(), records.size(), out.data(),
                                   max == 255 ? 3 : 6, open.data()));
            return std::make_pair(out, open);
        };
        const auto want = quantised(*PixelKernelsFor(PixelIsa::kScalar));
        for (const PixelIsa isa : {PixelIsa::kSse2, PixelIsa::kAvx2}) {
            // A set that is not available comes back as null and is skipped.
            if (const PixelKernels* k = PixelKernelsFor(isa)) {
                EXPECT_EQ(quantised(*k), want) << k->name;
            }
        }
    }
}

// Fields left out keep their defaults, so the first rows have no gamut check beyond the route's
// own. The last three add one to the printer-to-printer route: by the press with a threshold, the
// same with four inks, and by the display's cube with threshold 0.
const SweepCase kSweeps[] = {
    {"display8", DZP_ROUTE_DISPLAY, DZP_SAMPLE_U8},
    {"display16", DZP_ROUTE_DISPLAY, DZP_SAMPLE_U16},
    {"printer8", DZP_ROUTE_PRINTER, DZP_SAMPLE_U8},
    {"printer16", DZP_ROUTE_PRINTER, DZP_SAMPLE_U16},
    {"link8", DZP_ROUTE_LINK, DZP_SAMPLE_U8},
    {"link16", DZP_ROUTE_LINK, DZP_SAMPLE_U16},
    {"proof8", DZP_ROUTE_PROOF, DZP_SAMPLE_U8},
    {"proof16", DZP_ROUTE_PROOF, DZP_SAMPLE_U16},
    {"preview8", DZP_ROUTE_PRINTER_TO_DISPLAY, DZP_SAMPLE_U8},
    {"preview16", DZP_ROUTE_PRINTER_TO_DISPLAY, DZP_SAMPLE_U16},
    {"preview_float64", DZP_ROUTE_PRINTER_TO_DISPLAY, DZP_SAMPLE_F64},
    {"reseparate8", DZP_ROUTE_PRINTER_TO_PRINTER, DZP_SAMPLE_U8},
    {"reseparate16", DZP_ROUTE_PRINTER_TO_PRINTER, DZP_SAMPLE_U16},
    {"reseparate8_press_gamut", DZP_ROUTE_PRINTER_TO_PRINTER, DZP_SAMPLE_U8, true, 2.0},
    {"reseparate16_press_gamut_inks", DZP_ROUTE_PRINTER_TO_PRINTER, DZP_SAMPLE_U16, true, 2.0,
     true},
    {"reseparate8_rgb_cube_inks", DZP_ROUTE_PRINTER_TO_PRINTER, DZP_SAMPLE_U8, true, 0.0, true},
};
INSTANTIATE_TEST_SUITE_P(Routes, Sweep, testing::ValuesIn(kSweeps),
                         [](const auto& param) { return std::string(param.param.name); });

// Colours that repeat, as a photograph's do, converted again and again on several threads
// (the memo of the 8-bit CMYK routes), give what the plan without shortcuts gives; a 16-bit
// conversion between them leaves the workers' memos right.
TEST_F(Transforms, RepeatedInksGiveTheLibrarysBits) {
    for (const int kind : {DZP_ROUTE_PRINTER_TO_DISPLAY, DZP_ROUTE_PRINTER_TO_PRINTER}) {
        SCOPED_TRACE(kind);
        // 12000 pixels from 600 colours: each comes back about 20 times, scattered over the
        // picture and so over the threads.
        const std::uint32_t width = 300;
        const std::uint32_t height = 40;
        Picture in(width, height, DZP_SAMPLE_U8, 4, 1, 1);
        // Left at its fill, every sample the same. Its own output is not compared; it is there to
        // pass 16-bit work through the plan between two 8-bit pictures.
        Picture in16(width, height, DZP_SAMPLE_U16, 4, 0);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> sample(0, 255);
        std::vector<std::array<int, 4>> palette(600);
        for (auto& p : palette)
            for (int& v : p)
                v = sample(random);
        for (std::size_t p = 0; p < in.Pixels(); ++p) {
            const auto& c = palette[std::uniform_int_distribution<std::size_t>(0, 599)(random)];
            for (int k = 0; k < 4; ++k)
                in.Set(p, k, c[static_cast<std::size_t>(k)]);
            in.Set(p, 4, static_cast<double>(p % 256));
        }
        DzpRoute route = RouteOf(kind);
        DzpRoute plain = route;
        plain.options = DZP_OPTION_NO_SHORTCUTS;
        const int colours = OutputColours(kind);
        // The output has 16 bits although the input has 8, so that a small difference between the
        // two ways is not rounded away.
        Picture want(width, height, DZP_SAMPLE_U16, colours, 1);
        Plan reference(plain);
        ASSERT_EQ(DzpConvert(reference.plan, &in.image, &want.image, 1, nullptr), DZP_OK);
        Plan plan(route);
        // The plan is kept over the rounds: from the second on, its workers have already seen
        // every colour.
        for (int round = 0; round < 3; ++round) {
            Picture got(width, height, DZP_SAMPLE_U16, colours, 1);
            Picture out16(width, height, DZP_SAMPLE_U16, colours, 0);
            // Must stay before the 8-bit conversion whose bytes are checked, or the last 16-bit
            // picture would disturb nothing that is still looked at.
            ASSERT_EQ(DzpConvert(plan.plan, &in16.image, &out16.image, 3, nullptr), DZP_OK);
            ASSERT_EQ(DzpConvert(plan.plan, &in.image, &got.image, 3, nullptr), DZP_OK);
            ASSERT_EQ(got.bytes, want.bytes) << "round " << round;
        }
    }
}

// ---- layouts: depths, grey, alpha, strides, float64, in place ----

struct LayoutCase {
    // The output has three colours in every case. It can have an alpha only where the input has
    // one, and a case in place needs the same sample type and alpha on both sides, as the engine
    // refuses anything else.
    const char* name;
    int inType;
    int inColours;
    int inAlpha;
    int outType;
    int outAlpha;
    int pixelPadding; // bytes after each pixel, in and out
    bool bottomUp;    // rows stored last first (a negative row stride)
    bool inPlace;
};

class Layouts : public Transforms, public testing::WithParamInterface<LayoutCase> {};

TEST_P(Layouts, GiveTheLibrarysBits) {
    const LayoutCase& c = GetParam();
    const std::uint32_t width = 37;
    const std::uint32_t height = 23;
    // The input rows get 3 bytes of padding and the separate output 5, so a row stride taken from
    // the wrong picture shows.
    Picture in(width, height, c.inType, c.inColours, c.inAlpha, c.pixelPadding, 3, c.bottomUp);
    std::mt19937 random(7);
    for (std::size_t p = 0; p < in.Pixels(); ++p) {
        // Runs one sample past the colours where there is an alpha, which gets random values as
        // well.
        for (int s = 0; s < c.inColours + c.inAlpha; ++s) {
            if (c.inType == DZP_SAMPLE_F64)
                // Beyond [0, 1] too: float64 samples go in as they are.
                in.Set(p, s, std::uniform_real_distribution<double>(-0.25, 1.25)(random));
            else
                in.Set(p, s, std::uniform_int_distribution<int>(0, int(Max(c.inType)))(random));
        }
    }
    // Taken before the conversion, as a case in place overwrites the input's colours.
    std::vector<ColorRecord> device(in.Pixels());
    for (std::size_t p = 0; p < in.Pixels(); ++p)
        device[p] = in.Device(p);
    const Picture original = in;
    const DzpRoute route = RouteOf(DZP_ROUTE_DISPLAY);
    std::vector<bool> clipped;
    const std::vector<ColorRecord> expected = Expected(route, device, clipped);
    Picture made(width, height, c.outType, 3, c.outAlpha, c.pixelPadding, 5, c.bottomUp);
    // In place, both images passed to the engine are the same object; the separate picture is then
    // unused.
    Picture& out = c.inPlace ? in : made;
    Plan plan(route);
    ASSERT_EQ(DzpConvert(plan.plan, &in.image, &out.image, 3, nullptr), DZP_OK);
    ExpectLibraryBits(route, original, out, expected, clipped);
}

const LayoutCase kLayouts[] = {
    {"rgb8", DZP_SAMPLE_U8, 3, 0, DZP_SAMPLE_U8, 0, 0, false, false},
    {"grey8_alpha", DZP_SAMPLE_U8, 1, 1, DZP_SAMPLE_U8, 1, 0, false, false},
    {"grey16", DZP_SAMPLE_U16, 1, 0, DZP_SAMPLE_U16, 0, 0, false, false},
    {"rgba8_to_16", DZP_SAMPLE_U8, 3, 1, DZP_SAMPLE_U16, 1, 0, false, false},
    {"rgba16_to_8", DZP_SAMPLE_U16, 3, 1, DZP_SAMPLE_U8, 1, 0, false, false},
    {"alpha_dropped", DZP_SAMPLE_U8, 3, 1, DZP_SAMPLE_U8, 0, 0, false, false},
    {"float64", DZP_SAMPLE_F64, 3, 1, DZP_SAMPLE_F64, 1, 0, false, false},
    {"rgba8_to_float64", DZP_SAMPLE_U8, 3, 1, DZP_SAMPLE_F64, 1, 0, false, false},
    {"float64_to_16", DZP_SAMPLE_F64, 3, 1, DZP_SAMPLE_U16, 1, 0, false, false},
    // Odd pixel strides leave 16-bit samples unaligned.
    {"padded16", DZP_SAMPLE_U16, 3, 1, DZP_SAMPLE_U16, 1, 1, false, false},
    {"bottom_up8", DZP_SAMPLE_U8, 3, 0, DZP_SAMPLE_U8, 0, 2, true, false},
    {"in_place8", DZP_SAMPLE_U8, 3, 1, DZP_SAMPLE_U8, 1, 0, false, true},
    {"in_place16", DZP_SAMPLE_U16, 3, 0, DZP_SAMPLE_U16, 0, 0, false, true},
};
INSTANTIATE_TEST_SUITE_P(Pictures, Layouts, testing::ValuesIn(kLayouts),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- what the engine refuses ----

TEST_F(Transforms, RefusesWhatItCannotConvert) {
    // Two pictures and a plan that fit together. Each case below breaks one thing, so a refusal
    // can be put down to it.
    Picture in(4, 3, DZP_SAMPLE_U8, 3, 0);
    Picture out(4, 3, DZP_SAMPLE_U8, 3, 0);
    Plan plan(RouteOf(DZP_ROUTE_DISPLAY));
    ASSERT_NE(plan.plan, nullptr);
    struct Case {
        const char* name;
        void (*damage)(DzpImage& in, DzpImage& out);
    };
    const Case cases[] = {
        {"four input colours", [](DzpImage& i, DzpImage&) { i.colours = 4; }},
        {"CMYK from a display", [](DzpImage&, DzpImage& o) { o.colours = 4; }},
        {"another width", [](DzpImage&, DzpImage& o) { o.width = 5; }},
        {"alpha from nowhere", [](DzpImage&, DzpImage& o) { o.alpha = 1; }},
        {"sample type", [](DzpImage& i, DzpImage&) { i.sampleType = 9; }},
        {"reserved", [](DzpImage&, DzpImage& o) { o.reserved = 1; }},
        {"no samples", [](DzpImage& i, DzpImage&) { i.data = nullptr; }},
        {"overlapping output pixels", [](DzpImage&, DzpImage& o) { o.pixelStride = 2; }},
        // Strides whose addresses no pointer difference holds; the most negative has no
        // magnitude as a signed number.
        {"output pixel stride INT64_MIN",
         [](DzpImage&, DzpImage& o) { o.pixelStride = std::numeric_limits<std::int64_t>::min(); }},
        {"output row stride INT64_MIN",
         [](DzpImage&, DzpImage& o) { o.rowStride = std::numeric_limits<std::int64_t>::min(); }},
        {"input pixel stride INT64_MIN",
         [](DzpImage& i, DzpImage&) { i.pixelStride = std::numeric_limits<std::int64_t>::min(); }},
        {"rows past the address space",
         [](DzpImage& i, DzpImage&) {
             // Half the largest stride would still be a number, but the third row starts at twice
             // that, and its pixels pass the end of the signed range.
             i.rowStride = std::numeric_limits<std::int64_t>::max() / 2;
         }},
        {"in place with another layout",
         [](DzpImage& i, DzpImage& o) {
             // With 3 bytes per input pixel and 4 per output pixel, writing pixel 1 at bytes 4 to
             // 6 would destroy the start of pixel 2, at byte 6, before it is read.
             o.data = i.data;
             o.pixelStride = 4;
         }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so that the damage does not add up.
        DzpImage i = in.image;
        DzpImage o = out.image;
        c.damage(i, o);
        EXPECT_EQ(DzpConvert(plan.plan, &i, &o, 1, nullptr), DZP_E_INVALID_ARGUMENT) << c.name;
    }
    EXPECT_EQ(DzpConvert(plan.plan, &in.image, &out.image, -1, nullptr), DZP_E_INVALID_ARGUMENT);
    EXPECT_EQ(DzpConvert(nullptr, &in.image, &out.image, 1, nullptr), DZP_E_INVALID_ARGUMENT);

    // Starts as a pointer that is not null, to show that a failed creation resets it. It must not
    // be used or deleted as it stands.
    DzpPlan* none = reinterpret_cast<DzpPlan*>(1);
    DzpRoute route = RouteOf(DZP_ROUTE_PROOF);
    // Warning colours are fractions, so anything above 1 is refused, here and for the inks at the
    // end.
    route.warning[0] = 1.5;
    EXPECT_EQ(DzpCreatePlan(&route, &none), DZP_E_INVALID_ARGUMENT);
    EXPECT_EQ(none, nullptr);
    route = RouteOf(DZP_ROUTE_DISPLAY);
    route.kind = 9;
    EXPECT_EQ(DzpCreatePlan(&route, &none), DZP_E_INVALID_ARGUMENT);
    route = RouteOf(DZP_ROUTE_DISPLAY);
    // Handle 0 is a wrong argument, while a number that looks like a handle but belongs to no
    // transform is reported as the library's refusal: two different codes.
    route.destination = 0;
    EXPECT_EQ(DzpCreatePlan(&route, &none), DZP_E_INVALID_ARGUMENT);
    route = RouteOf(DZP_ROUTE_DISPLAY);
    route.destination = 12345; // no such transform
    EXPECT_EQ(DzpCreatePlan(&route, &none), DZP_E_REFUSED);
    EXPECT_EQ(DzpCreatePlan(nullptr, &none), DZP_E_INVALID_ARGUMENT);

    // Routes from a printer: CMYK in, and a gamut check only where a press receives it.
    Plan preview(RouteOf(DZP_ROUTE_PRINTER_TO_DISPLAY));
    // The same picture is accepted by the route from a printer and refused by the one from a
    // display, and the RGB picture the other way round.
    Picture cmyk(4, 3, DZP_SAMPLE_U8, 4, 0);
    EXPECT_EQ(DzpConvert(preview.plan, &cmyk.image, &out.image, 1, nullptr), DZP_OK);
    EXPECT_EQ(DzpConvert(preview.plan, &in.image, &out.image, 1, nullptr), DZP_E_INVALID_ARGUMENT);
    EXPECT_EQ(DzpConvert(plan.plan, &cmyk.image, &out.image, 1, nullptr), DZP_E_INVALID_ARGUMENT);
    route = RouteOf(DZP_ROUTE_PRINTER_TO_DISPLAY);
    route.gamutCheck = builtin_;
    EXPECT_EQ(DzpCreatePlan(&route, &none), DZP_E_INVALID_ARGUMENT);
    route = RouteOf(DZP_ROUTE_PRINTER_TO_PRINTER);
    route.printer = printer_;
    EXPECT_EQ(DzpCreatePlan(&route, &none), DZP_E_INVALID_ARGUMENT);
    route = RouteOf(DZP_ROUTE_PRINTER_TO_PRINTER);
    // Handles and threshold are valid here, as in the sweep, which leaves the fourth ink of 1.01
    // as the reason for the refusal.
    route.gamutCheck = uncoated_;
    route.gamutThreshold = 2;
    const double inks[4] = {0, 0, 0, 1.01};
    EXPECT_EQ(DzpCreateInkPlan(&route, inks, &none), DZP_E_INVALID_ARGUMENT);
}

// A transform deleted under a plan: the conversion says so.
TEST_F(Transforms, ReportsAConversionTheLibraryRefuses) {
    // The plan must be made before the transform is deleted. In the other order its creation would
    // fail already, and the conversion would not be reached.
    Plan plan(RouteOf(DZP_ROUTE_LINK));
    CmsDeleteTransform(link_);
    Picture in(300, 20, DZP_SAMPLE_U8, 3, 0);
    Picture out(300, 20, DZP_SAMPLE_U8, 3, 0);
    // Two threads, so the refusal has to find its way out of divided work to the one status
    // returned.
    EXPECT_EQ(DzpConvert(plan.plan, &in.image, &out.image, 2, nullptr), DZP_E_REFUSED);
    EXPECT_STREQ(DzpStatusText(DZP_E_REFUSED), "the library refused a conversion");
}

// The caller's own threads in place of the plan's: the same bytes, each part run once.
TEST_F(Transforms, RunnerOfTheCallersTakesTheBlocks) {
    Picture in(700, 40, DZP_SAMPLE_U8, 3, 0);
    // Each channel steps at its own pace, 3, 4 and 5 per pixel, so that swapped channels or
    // misplaced blocks change the bytes.
    for (std::size_t p = 0; p < in.Pixels(); ++p)
        for (int k = 0; k < 3; ++k)
            in.Set(p, k, static_cast<double>((p * (k + 3)) % 256));
    Picture own(700, 40, DZP_SAMPLE_U8, 3, 0), run(700, 40, DZP_SAMPLE_U8, 3, 0);
    Plan plan(RouteOf(DZP_ROUTE_PROOF));
    ASSERT_EQ(DzpConvert(plan.plan, &in.image, &own.image, 3, nullptr), DZP_OK);
    // Counts without a lock, which is enough because this runner does the parts one after another
    // on the calling thread. It must outlive the conversions that use the runner.
    struct Calls {
        int runs = 0;
        std::vector<int> parts;
    } calls;
    // In turn, last part first: no order is promised.
    const DzpRunner runner{[](void* context, std::int32_t parts, DzpWork work, void* job) {
                               auto& c = *static_cast<Calls*>(context);
                               ++c.runs;
                               // A runner must call work once for each part from 0 to parts - 1
                               // and return when all are done. A part left out would leave its
                               // pixels unconverted.
                               for (std::int32_t p = parts - 1; p >= 0; --p) {
                                   c.parts.push_back(p);
                                   work(job, p);
                               }
                           },
                           &calls};
    ASSERT_EQ(DzpSetRunner(plan.plan, &runner), DZP_OK);
    DzpResult result{};
    ASSERT_EQ(DzpConvert(plan.plan, &in.image, &run.image, 3, &result), DZP_OK);
    EXPECT_EQ(run.bytes, own.bytes);
    EXPECT_EQ(calls.runs, 1);
    // Three threads asked for make three parts, and the list shows each of them once, in the order
    // the runner chose.
    EXPECT_EQ(calls.parts, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(result.threadsNotStarted, 0u);
    // Null gives the work back to the plan's own threads: the next conversion succeeds and the
    // runner's count stays at 1.
    ASSERT_EQ(DzpSetRunner(plan.plan, nullptr), DZP_OK);
    ASSERT_EQ(DzpConvert(plan.plan, &in.image, &run.image, 3, nullptr), DZP_OK);
    EXPECT_EQ(calls.runs, 1);
    // Taking a runner away is done with a null pointer, not with a runner that has no function.
    const DzpRunner empty{nullptr, nullptr};
    EXPECT_EQ(DzpSetRunner(plan.plan, &empty), DZP_E_INVALID_ARGUMENT);
    EXPECT_EQ(DzpSetRunner(nullptr, &runner), DZP_E_INVALID_ARGUMENT);
}

// ---- the vector loops give the scalar loop's bits ----

TEST(PixelKernels, EverySetMatchesTheScalarLoops) {
    // The scalar loops are the measure for the vector loops, and at the end they are themselves
    // checked against Round, which ties all the sets to the one rule.
    const PixelKernels& scalar = *PixelKernelsFor(PixelIsa::kScalar);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    // Around 0, 1 and the rounding boundaries of both depths.
    std::vector<double> values = {
        -inf, -1.0, -0.0, 0.0, tiny, 1e-300, 1.0, 2.0, inf, std::nan(""), std::nextafter(1.0, 0.0)};
    // For each half step the double just below it, itself and the one just above: nextafter goes
    // towards its second argument, and with d = 0 returns the value unchanged.
    for (const double max : {255.0, 65535.0})
        for (const double k : {0.5, 1.5, 127.5, max - 0.5})
            for (const double d : {-1.0, 0.0, 1.0})
                values.push_back(std::nextafter(k / max, k / max + d));
    std::mt19937 random(3);
    for (int i = 0; i < 1000; ++i)
        values.push_back(std::uniform_real_distribution<double>(-0.1, 1.1)(random));
    // Records hold four values each. 11 + 24 + 1000 = 1035 values get one more, which makes 259
    // records, not a multiple of four, so that four-at-a-time loops have a rest to deal with.
    while (values.size() % 4 != 0)
        values.push_back(0.5);
    std::vector<ColorRecord> records(values.size() / 4);
    std::memcpy(records.data(), values.data(), values.size() * sizeof(double));
    std::vector<std::uint16_t> samples(values.size());
    // Sized for 16-bit samples. The 8-bit loops use its first 256 entries, which are not v / 255,
    // but here the sets only have to agree with each other.
    std::vector<double> fractions(65536);
    for (std::size_t v = 0; v < fractions.size(); ++v)
        fractions[v] = static_cast<double>(v) / 65535.0;
    // Three channels of 65536 entries, all with different contents, so that reading the wrong row
    // or channel changes the sum.
    std::vector<ColorRecord> rows(3 * 65536);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = ColorRecord{i * 0.1, i * 0.01 + 0.3, 1.0 / (i + 1.0), 0.0};
    for (auto& s : samples)
        s = static_cast<std::uint16_t>(random());

    for (const PixelIsa isa : {PixelIsa::kSse2, PixelIsa::kAvx2}) {
        const PixelKernels* k = PixelKernelsFor(isa);
        if (k == nullptr) continue;
        SCOPED_TRACE(k->name);
        // Packed pixels (the four-at-a-time loops) and pixels with a byte between them.
        for (const int colours : {3, 4})
            for (const int gap : {0, 1}) {
                SCOPED_TRACE(testing::Message() << colours << " colours, gap " << gap);
                // Nine bytes per record is the widest pixel tried: four 16-bit samples and one
                // byte of gap. The buffers are compared whole, so a vector store that spills into
                // the gaps or past the end of the pixels shows too.
                std::vector<std::uint8_t> want(records.size() * 9, 0), got(want.size(), 0);
                scalar.pack8(records.data(), records.size(), colours, want.data(), colours + gap);
                k->pack8(records.data(), records.size(), colours, got.data(), colours + gap);
                EXPECT_EQ(got, want);
                scalar.pack16(records.data(), records.size(), colours, want.data(),
                              2 * colours + gap);
                k->pack16(records.data(), records.size(), colours, got.data(), 2 * colours + gap);
                EXPECT_EQ(got, want);
            }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
        // The same bytes serve both depths: 345 pixels of 6 bytes, or 345 of 3 from the first
        // half. For grey the stride stays the same and the other samples are skipped.
        const std::size_t n = samples.size() / 3;
        for (const int colours : {1, 3}) {
            std::vector<ColorRecord> want(n), got(n);
            const auto same = [&] {
                // Compares the bits of all four channels, so the unused fourth must be written
                // alike as well.
                return std::memcmp(want.data(), got.data(), n * sizeof(ColorRecord)) == 0;
            };
            scalar.unpack16(bytes, 6, colours, fractions.data(), n, want.data());
            k->unpack16(bytes, 6, colours, fractions.data(), n, got.data());
            EXPECT_TRUE(same());
            scalar.unpack8(bytes, 3, colours, fractions.data(), n, want.data());
            k->unpack8(bytes, 3, colours, fractions.data(), n, got.data());
            EXPECT_TRUE(same());
            scalar.rows16(bytes, 6, colours, rows.data(), n, want.data());
            k->rows16(bytes, 6, colours, rows.data(), n, got.data());
            EXPECT_TRUE(same());
            scalar.rows8(bytes, 3, colours, rows.data(), n, want.data());
            k->rows8(bytes, 3, colours, rows.data(), n, got.data());
            EXPECT_TRUE(same());
        }
    }
    // And the scalar loop is the documented rounding.
    std::vector<std::uint16_t> packed(values.size());
    // Four colours at a stride of 8 bytes leave no gaps, so sample i belongs to value i. The list
    // includes NaN and the infinities, for which Round gives 0, 0 and 65535.
    scalar.pack16(records.data(), records.size(), 4, reinterpret_cast<std::uint8_t*>(packed.data()),
                  8);
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(packed[i], Round(values[i], 65535.0)) << values[i];
}

} // namespace
