// Separations judged as a print buyer sees them: 21 ramps of 256 steps through a printer fitted
// to a press's measurements, as kpf image converts them (the built-in display, sRGB primaries
// and gamma 2.2, to the printer, 8-bit CMYK), beside Little CMS through colprof's profile of the
// same measurements; both printed through colprof's profile (CMYK to CIELAB, relative
// colorimetric) as the press itself.
#include "icc/IccPrinterImport.h"
#include "printer/LibraryConversion.h"
#include "printer/PrinterBuild.h"

#include "DisplayIcc.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using namespace kpf::printer;

// The length every ramp shares. Judge and WritePreview index up to it without looking at the
// vectors' sizes, so pixels, inks and prints must each hold this many entries. With 256 steps the
// grey ramp moves by exactly one 8-bit code a step.
constexpr int kSteps = 256;

// Both ends are gamma-encoded values from 0 to 1, and the steps between them are even in that
// encoding, not in linear light.
struct Ramp {
    std::string name;
    std::array<double, 3> from, to; // display RGB
};

std::vector<Ramp> AllRamps() {
    static const std::pair<const char*, std::array<double, 3>> kColours[] = {
        {"red", {1, 0, 0}},         {"green", {0, 1, 0}},    {"blue", {0, 0, 1}},
        {"cyan", {0, 1, 1}},        {"magenta", {1, 0, 1}},  {"yellow", {1, 1, 0}},
        {"orange", {1, 0.5, 0}},    {"violet", {0.5, 0, 1}}, {"sky", {0.3, 0.6, 1}},
        {"skin", {0.9, 0.67, 0.55}}};
    // Grey has to stay first: the test reads its own stricter limits from rows.front(). With two
    // ramps for each of the ten colours that makes 21.
    std::vector<Ramp> ramps{{"grey", {0, 0, 0}, {1, 1, 1}}};
    for (const auto& [name, rgb] : kColours) {
        ramps.push_back({std::string("black-") + name, {0, 0, 0}, rgb});
        ramps.push_back({std::string(name) + "-white", rgb, {1, 1, 1}});
    }
    return ramps;
}

// 8-bit display values along a ramp, as a picture holds them.
std::vector<std::array<std::uint8_t, 3>> RampPixels(const Ramp& r) {
    std::vector<std::array<std::uint8_t, 3>> pixels(kSteps);
    // Dividing by kSteps - 1 lands the first step on `from` and the last on `to`. In orange-white,
    // green at step 51 is 0.5 + 0.5 * 51 / 255 = 0.6, stored as 153.
    for (int i = 0; i < kSteps; ++i)
        for (int c = 0; c < 3; ++c)
            pixels[i][c] = static_cast<std::uint8_t>(
                std::lround(255.0 * (r.from[c] + (r.to[c] - r.from[c]) * i / (kSteps - 1.0))));
    return pixels;
}

using Cmyk = std::array<std::uint8_t, 4>;

// What Judge finds on one ramp. The largest-value figures start at 0, so a ramp that never shows
// the effect reports 0 and not a negative number.
struct RampFigures {
    double roughness = 0; // largest ΔE2000 of a step from the mean of the 15 around it
    double mostInk = 0;   // percent
    double hueChange = 0; // mean, degrees, in Oklab
    int blackRises = 0;   // the largest rise of black from one step to the next, in codes
    // The largest drop of L* from one step to the next; 0 when the print never darkens along the
    // ramp.
    double lightnessFall = 0;
    double firstTenthRise = 0; // L* from the first step to the 26th
};

// One CMYK profile used in both directions: `separate` turns display pixels into inks, `toLab`
// turns inks into the colour they print. It owns raw Little CMS handles and frees them in the
// destructor, so pass it by reference; a copy would free them a second time.
struct Press {
    cmsHPROFILE profile, lab, rgb;
    cmsHTRANSFORM toLab, separate;
    explicit Press(const fs::path& icc) {
        profile = cmsOpenProfileFromFile(icc.c_str(), "r");
        lab = cmsCreateLab4Profile(nullptr);
        rgb = testing_support::BuiltInDisplayIcc(2.2);
        // Relative colorimetric measures against the paper, so bare paper comes out near L* 100
        // whatever its own tint. Inks go in as 0 to 255 for 0 to 100 percent.
        toLab = cmsCreateTransform(profile, TYPE_CMYK_8, lab, TYPE_Lab_DBL,
                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        separate = cmsCreateTransform(rgb, TYPE_RGB_8, profile, TYPE_CMYK_8,
                                      INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    }
    ~Press() {
        cmsDeleteTransform(separate);
        cmsDeleteTransform(toLab);
        cmsCloseProfile(rgb);
        cmsCloseProfile(lab);
        cmsCloseProfile(profile);
    }
    Vector3 Print(const Cmyk& inks) const {
        cmsCIELab out{};
        cmsDoTransform(toLab, inks.data(), &out, 1);
        return {out.L, out.a, out.b};
    }
};

// The angle lies between -180 and 180, so two close hues on either side of that cut differ by
// almost 360. Callers have to fold the difference, as Judge does.
double HueDegrees(const Vector3& oklab) {
    return std::atan2(oklab[2], oklab[1]) * 180.0 / std::numbers::pi;
}

// Undoes the display's 2.2 power, then applies its primaries: code 128 becomes about 0.22 of full
// light. OurSeparation converts these values and Judge takes the source hue from them, so both
// start from the same colour.
Vector3 DisplayXyz(const std::array<std::uint8_t, 3>& p) {
    return IntermediateToXyz() * Vector3(std::pow(p[0] / 255.0, 2.2), std::pow(p[1] / 255.0, 2.2),
                                         std::pow(p[2] / 255.0, 2.2));
}

// A null white makes Little CMS take D50, which is what the profile's CIELAB is relative to.
// OklabOfXyz expects XYZ under the display's white, hence the adaptation; without it the paper
// would not come out neutral and every hue would shift.
Vector3 OklabOfLabD50(const Vector3& lab) {
    cmsCIELab l{lab[0], lab[1], lab[2]};
    cmsCIEXYZ xyz{};
    cmsLab2XYZ(nullptr, &xyz, &l);
    return OklabOfXyz(Bradford(D50White(), DisplayWhite()) * Vector3(xyz.X, xyz.Y, xyz.Z));
}

// Prints the inks through the press and measures the result. Entry i of `inks` must be the
// separation of entry i of `pixels`, since the hues are compared pairwise. `printed` receives the
// CIELAB values for the preview and may be null.
RampFigures Judge(const Press& press, const std::vector<std::array<std::uint8_t, 3>>& pixels,
                  const std::vector<Cmyk>& inks, std::vector<Vector3>* printed) {
    RampFigures f;
    std::vector<Vector3> lab(kSteps);
    for (int i = 0; i < kSteps; ++i)
        lab[i] = press.Print(inks[i]);
    constexpr int kHalf = 7;
    double hueSum = 0;
    int hueCount = 0;
    for (int i = 0; i < kSteps; ++i) {
        // Steps with the whole window around them.
        if (i >= kHalf && i < kSteps - kHalf) {
            Vector3 mean = Vector3::Zero();
            for (int j = i - kHalf; j <= i + kHalf; ++j)
                mean += lab[j];
            // On an even, straight stretch the mean of the window equals its middle step, so only
            // bends and jumps count. A lone step that is off by d pulls the mean by d / 15 and
            // still shows 14/15 of its error. Steps 7 to 248 are judged.
            f.roughness = std::max(f.roughness, DeltaE2000(lab[i], mean / (2 * kHalf + 1)));
        }
        const Cmyk& k = inks[i];
        // The codes add up to at most 4 * 255 = 1020, and 1020 / 2.55 is 400 percent.
        f.mostInk = std::max(f.mostInk, (k[0] + k[1] + k[2] + k[3]) / 2.55);
        if (i > 0) {
            // Subtracted as signed integers, so a fall in black is negative and never beats the
            // starting 0.
            f.blackRises = std::max(f.blackRises, int(k[3]) - int(inks[i - 1][3]));
            f.lightnessFall = std::max(f.lightnessFall, lab[i - 1][0] - lab[i][0]);
        }
        // Hue where both the source and its print have some chroma.
        const Vector3 source = OklabOfXyz(DisplayXyz(pixels[i]));
        const Vector3 print = OklabOfLabD50(lab[i]);
        // Near the neutral axis the angle is mostly rounding noise, so a step counts only when
        // both colours are clear of it.
        if (std::hypot(source[1], source[2]) > 0.03 && std::hypot(print[1], print[2]) > 0.03) {
            double d = std::abs(HueDegrees(source) - HueDegrees(print));
            // Takes the short way round the circle: 179 and -179 degrees give 358, which folds to
            // 2.
            hueSum += std::min(d, 360.0 - d);
            ++hueCount;
        }
    }
    // The grey ramp's source has no chroma, so no step counts there; it reports 0 instead of
    // dividing by zero.
    f.hueChange = hueCount > 0 ? hueSum / hueCount : 0;
    // Integer division gives index 25, the 26th step.
    f.firstTenthRise = lab[kSteps / 10][0] - lab[0][0];
    if (printed != nullptr) *printed = lab;
    return f;
}

// The ramps' prints as display pixels (Little CMS from CIELAB to sRGB), ours above colprof's
// through Little CMS, for a person to look at: written where KPF_RAMPS_DIR names a folder.
void WritePreview(const std::string& name, const std::vector<std::vector<Vector3>>& ours,
                  const std::vector<std::vector<Vector3>>& theirs) {
    const char* dir = std::getenv("KPF_RAMPS_DIR");
    if (dir == nullptr) return;
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    constexpr int kBand = 12;
    // Each ramp takes two bands of 12 rows, so 21 ramps make a picture 504 high and 512 wide.
    const int height = int(ours.size()) * 2 * kBand;
    std::ofstream file(fs::path(dir) / (name + ".ppm"), std::ios::binary);
    // Binary PPM: after this header come three bytes a pixel, row by row from the top, which fixes
    // the nesting of the loops below.
    file << "P6\n" << 2 * kSteps << ' ' << height << "\n255\n";
    for (std::size_t r = 0; r < ours.size(); ++r)
        for (int half = 0; half < 2; ++half)
            for (int y = 0; y < kBand; ++y)
                for (int x = 0; x < 2 * kSteps; ++x) {
                    // Every step is two pixels wide, hence x / 2.
                    const Vector3& v = (half == 0 ? ours : theirs)[r][x / 2];
                    const cmsCIELab l{v[0], v[1], v[2]};
                    std::uint8_t px[3];
                    cmsDoTransform(t, &l, px, 1);
                    file.write(reinterpret_cast<const char*>(px), 3);
                }
    cmsDeleteTransform(t);
    // And their CIELAB as text, a ramp to a line pair.
    std::ofstream text(fs::path(dir) / (name + ".lab"));
    for (std::size_t r = 0; r < ours.size(); ++r)
        for (const auto* side : {&ours, &theirs}) {
            for (const Vector3& v : (*side)[r])
                text << v[0] << ' ' << v[1] << ' ' << v[2] << ' ';
            text << '\n';
        }
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
}

// Exactly one of the two ICC fields is set. `press` also names the .ti3 file, the preview files
// and the test itself.
struct Case {
    const char* press;
    // colprof's profile of the press's measurements, in the folder KPF_COLPROF_DIR names; or
    // none, where the press is a CMYK ICC profile itself, whose samples the printer is fitted to.
    const char* colprofIcc;
    const char* pressIcc;
};

class Ramps : public testing::TestWithParam<Case> {};

// Loads the profile on each call because the test switches between two printers for every ramp,
// and the transform has to be created after the load it is meant to use. The check is an EXPECT
// since ASSERT cannot be used in a function that returns a value.
std::vector<Cmyk> OurSeparation(const std::string& printer,
                                const std::vector<std::array<std::uint8_t, 3>>& pixels) {
    EXPECT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, testing_support::HostPath(printer).c_str()), CMS_OK);
    const std::int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    std::vector<ColorRecord> xyz, device(pixels.size());
    for (const auto& p : pixels) {
        const Vector3 v = DisplayXyz(p);
        xyz.push_back({v[0], v[1], v[2], 0});
    }
    CmsConvertColors(handle, CMS_DIRECTION_TO_DEVICE, std::int32_t(xyz.size()), xyz.data(),
                     device.data());
    CmsDeleteTransform(handle);
    std::vector<Cmyk> inks;
    // Clamped before scaling, as a value outside 0 to 1 would wrap around in eight bits and turn a
    // little too much ink into almost none.
    for (const ColorRecord& d : device)
        inks.push_back({std::uint8_t(std::lround(std::clamp(d.c0, 0.0, 1.0) * 255)),
                        std::uint8_t(std::lround(std::clamp(d.c1, 0.0, 1.0) * 255)),
                        std::uint8_t(std::lround(std::clamp(d.c2, 0.0, 1.0) * 255)),
                        std::uint8_t(std::lround(std::clamp(d.c3, 0.0, 1.0) * 255))});
    return inks;
}

// Fits the printer twice, without and with black point compensation, separates each ramp through
// both and through colprof's profile, and prints all three through the same Press. The differences
// then come from the separations alone.
TEST_P(Ramps, PrintAsSmoothlyAsColprofsSeparation) {
#ifndef NDEBUG
    GTEST_SKIP() << "fits take minutes in a sanitizer's debug build";
#endif
    const Case& c = GetParam();
    const char* colprofDir = std::getenv("KPF_COLPROF_DIR");
    // Gives an empty path when a colprof profile is needed but its folder is not set; the next
    // check turns that into a skip.
    const std::string icc = c.colprofIcc == nullptr ? c.pressIcc
                            : colprofDir != nullptr ? (fs::path(colprofDir) / c.colprofIcc).string()
                                                    : "";
    if (icc.empty() || !fs::exists(icc))
        GTEST_SKIP() << "optimised builds with Argyll, icc-profiles-free and libgs-common only";
    const testing_support::ScopedEngine engine;
    const Press press(icc);
    testing_support::TempDir dir;
    // The printer is fitted to the measurements named by the press, or to samples of the ICC
    // profile where that profile is the press.
    const MeasurementSet set =
        c.colprofIcc != nullptr
            ? ReadMeasurements(std::string("/usr/share/color/icc/") + c.press + ".ti3")
            : kpf::SampleIccPrinter(testing_support::ReadFile(icc), icc);
    std::vector<std::vector<Vector3>> ours, theirs, compensated;
    std::vector<RampFigures> withBpc;
    double theirWorst = 0;
    struct Row {
        std::string name;
        RampFigures ours, theirs;
    };
    std::vector<Row> rows;
    // Index 0 is the plain printer, index 1 the one with black point compensation. Both are fitted
    // before the ramps, so the slow fits run once and not per ramp.
    std::array<std::string, 2> printers;
    for (int bpc = 0; bpc < 2; ++bpc) {
        PrinterSettings settings;
        settings.blackPointCompensation = bpc == 1;
        const PrinterProfile p = BuildPrinterProfile(set, settings, ConvertThroughLibrary());
        if (bpc == 0) std::cout << ReportText(p.report);
        printers[bpc] = (dir / (bpc ? "bpc.kpf" : "printer.kpf")).string();
        // The stream is a temporary, so the file is closed and complete by the end of this
        // statement, before OurSeparation loads it.
        std::ofstream(printers[bpc], std::ios::binary)
            .write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
    }
    for (const Ramp& ramp : AllRamps()) {
        const auto pixels = RampPixels(ramp);
        std::vector<Cmyk> lcms(kSteps);
        for (int i = 0; i < kSteps; ++i)
            cmsDoTransform(press.separate, pixels[i].data(), lcms[i].data(), 1);
        Row row{ramp.name, {}, {}};
        ours.emplace_back();
        theirs.emplace_back();
        compensated.emplace_back();
        const std::vector<Cmyk> mine = OurSeparation(printers[0], pixels);
        row.ours = Judge(press, pixels, mine, &ours.back());
        row.theirs = Judge(press, pixels, lcms, &theirs.back());
        const std::vector<Cmyk> comp = OurSeparation(printers[1], pixels);
        withBpc.push_back(Judge(press, pixels, comp, &compensated.back()));
        theirWorst = std::max(theirWorst, row.theirs.roughness);
        rows.push_back(row);
    }
    WritePreview(std::string(GetParam().press), ours, theirs);
    WritePreview(std::string(GetParam().press) + "-bpc", compensated, theirs);
    // Each of our ramps is held to colprof's roughest one plus 15 percent, not to the same ramp. A
    // worst of 2.0 allows 2.3; a worst of 0.6 would give 0.69, so the floor of 1.0 applies.
    const double roughLimit = std::max(1.0, 1.15 * theirWorst);
    std::printf("%s: ramp, roughness, most ink %%, Oklab hue change (ours / colprof's)\n",
                GetParam().press);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::printf("  %-14s %5.2f / %5.2f  %5.1f / %5.1f  %5.1f / %5.1f\n", r.name.c_str(),
                    r.ours.roughness, r.theirs.roughness, r.ours.mostInk, r.theirs.mostInk,
                    r.ours.hueChange, r.theirs.hueChange);
        EXPECT_LE(r.ours.roughness, roughLimit);
        // Hue, unlike roughness, is compared ramp by ramp, with 3 degrees of slack.
        EXPECT_LE(r.ours.hueChange, r.theirs.hueChange + 3.0);
    }
    // Ink is compared by the heaviest step over all ramps, with 5 percentage points of slack.
    double ourInk = 0, theirInk = 0;
    for (const Row& r : rows) {
        ourInk = std::max(ourInk, r.ours.mostInk);
        theirInk = std::max(theirInk, r.theirs.mostInk);
    }
    EXPECT_LE(ourInk, theirInk + 5.0);
    const RampFigures& grey = rows.front().ours;
    std::printf("  grey: black rises by %d codes at most, L* falls by %.2f at most; first tenth "
                "rises %.2f L*, with black point compensation %.2f\n",
                grey.blackRises, grey.lightnessFall, grey.firstTenthRise,
                withBpc.front().firstTenthRise);
    // Grey has fixed limits that don't depend on colprof's result, tighter than the roughness
    // limit above, which is never below 1.0.
    EXPECT_LE(grey.roughness, 0.8);
    EXPECT_LE(grey.blackRises, 1);
    EXPECT_LT(grey.lightnessFall, 0.3);
    // Only the compensated printer has to lift the shadows this much; the plain one's figure is
    // printed for comparison.
    EXPECT_GE(withBpc.front().firstTenthRise, 1.5);
}

// Oklab as published with it: the white, sRGB's blue (its hue line is where CIELAB's bends), and
// back to XYZ unchanged.
TEST(Oklab, MatchesItsPublishedValuesAndReturns) {
    struct Known {
        Vector3 rgb, oklab;
    };
    static const Known kKnown[] = {
        {{1, 1, 1}, {1.0, 0.0, 0.0}},
        {{0, 0, 1}, {0.4520, -0.0325, -0.3115}},
        {{1, 0, 0}, {0.6279, 0.2249, 0.1258}},
    };
    for (const Known& c : kKnown) {
        SCOPED_TRACE(testing::Message() << c.rgb.transpose());
        const Vector3 xyz = IntermediateToXyz() * c.rgb;
        const Vector3 oklab = OklabOfXyz(xyz);
        // The known values have four decimals, so 1e-3 leaves room for their rounding. The way
        // back is pure arithmetic and is held to 1e-12.
        EXPECT_LT((oklab - c.oklab).cwiseAbs().maxCoeff(), 1e-3) << oklab.transpose();
        EXPECT_LT((XyzOfOklab(oklab) - xyz).cwiseAbs().maxCoeff(), 1e-12);
    }
}

// The press name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores. The last case needs no KPF_COLPROF_DIR; its profile serves as measurements, rival
// separation and press at once.
INSTANTIATE_TEST_SUITE_P(Presses, Ramps,
                         testing::Values(Case{"FOGRA39L", "FOGRA39L.icc", nullptr},
                                         Case{"FOGRA29L", "FOGRA29L.icc", nullptr},
                                         Case{"TR006", "TR006.icc", nullptr},
                                         Case{"default_cmyk", nullptr,
                                              "/usr/share/color/icc/ghostscript/default_cmyk.icc"}),
                         [](const auto& param) { return std::string(param.param.press); });

} // namespace
