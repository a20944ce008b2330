// kpf's ICC export and import, held to the library's own conversions and to the ICC profiles
// Debian ships. Little CMS is the independent reader here: its transforms run through each
// exported profile, absolute colorimetric, in double formats.
#include "base/Diagnostics.h"
#include "base/ToolError.h"
#include "format/ProfileDescription.h"
#include "icc/IccExport.h"
#include "icc/IccImport.h"
#include "icc/IccImportCost.h"
#include "printer/LcmsHandles.h"
#include "session/LibrarySession.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace lcms = kpf::lcms;
using kpf::ProfileKind;
using testing_support::HostPath;
using testing_support::TempDir;

const fs::path kSourceDir = KPF_TEST_SOURCE_DIR;
const fs::path kCorpusDir = "/usr/share/color/icc";

nlohmann::ordered_json ReadJson(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str(), nullptr, true, true);
}

// Loads a profile made from a JSON description, as kpf make would write it.
void LoadDescribed(ProfileKind kind, const nlohmann::ordered_json& description,
                   const TempDir& dir) {
    const fs::path file = dir / "model.kpf";
    testing_support::WriteFile(file, kpf::DescribeProfile(kind, description).bytes);
    ASSERT_EQ(CmsLoadProfile(kpf::LibraryKindOf(kind), HostPath(file).c_str()), CMS_OK);
}

lcms::Profile OpenIcc(const std::vector<std::uint8_t>& bytes) {
    return lcms::Profile(
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

std::vector<ColorRecord> LibraryConvert(ProfileKind kind, std::int32_t direction,
                                        std::vector<ColorRecord> in) {
    const std::int32_t handle = CmsCreateTransform(kpf::LibraryKindOf(kind));
    std::vector<ColorRecord> out(in.size());
    EXPECT_EQ(CmsConvertColors(handle, direction, static_cast<std::int32_t>(in.size()), in.data(),
                               out.data()),
              1);
    CmsDeleteTransform(handle);
    return out;
}

// Every combination of `levels` values per channel, each an exact 16-bit code: Little CMS
// looks sampled curves and 16-bit tables up at 16-bit precision, so inputs between codes would
// measure its quantisation rather than the profile.
std::vector<ColorRecord> Grid(int channels, int levels) {
    std::vector<ColorRecord> grid;
    int total = 1;
    for (int c = 0; c < channels; ++c)
        total *= levels;
    for (int i = 0; i < total; ++i) {
        double v[4] = {};
        for (int c = 0, rest = i; c < channels; ++c, rest /= levels)
            v[c] = std::round(65535.0 * (rest % levels) / (levels - 1)) / 65535.0;
        grid.push_back({v[0], v[1], v[2], v[3]});
    }
    return grid;
}

const cmsCIEXYZ kD65{0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};

cmsCIELab LabD50(const cmsCIEXYZ& xyz) {
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    return lab;
}

// The library's D65 XYZ as ICC's D50 Lab, adapted with Little CMS's Bradford.
cmsCIELab LibraryLab(const ColorRecord& c) {
    const cmsCIEXYZ xyz{c.c0, c.c1, c.c2};
    cmsCIEXYZ adapted;
    cmsAdaptToIlluminant(&adapted, &kD65, cmsD50_XYZ(), &xyz);
    return LabD50(adapted);
}

struct Spread {
    double mean = 0, max = 0;
};

// ---- export: Little CMS converts through the profile as the library does ----

class IccExportTest : public testing_support::EngineSession,
                      public ::testing::WithParamInterface<int> {
protected:
    TempDir dir;
};

// A display's XYZ from Little CMS is D50-adapted; undone with Bradford back to the display's
// white it must match the library within Little CMS's float precision. The v2 case also
// catches a tone curve stored as a single 8.8 gamma, which is 1e-4 off. Its sampled curve is
// looked up at 16-bit precision: the colours' codes are multiples of 3855, exact 16-bit values
// on the curve's entries, so that what is measured is the profile and not that lookup.
TEST_P(IccExportTest, DisplayConvertsAsTheLibrary) {
    struct Case {
        const char* name;
        const char* description; // JSON, or "" for the built-in display
        double luminance;        // the white's Y, which ICC takes as 1
    };
    const Case cases[] = {
        {"built-in", "", 1.0},
        {"wide gamut", R"({"white": {"xyY": [0.3127, 0.3290, 1.0]}, "gammas": 1.8,
           "primaries": {"red": [0.68, 0.32, 1], "green": [0.265, 0.69, 1],
                         "blue": [0.15, 0.06, 1]}})",
         1.0},
        {"D50 white, dim", R"({"white": {"xyY": [0.3457, 0.3585, 0.8]},
           "primaries": {"red": [0.7347, 0.2653, 1], "green": [0.1596, 0.8404, 1],
                         "blue": [0.0366, 0.0001, 1]}})",
         0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.description != 0)
            LoadDescribed(ProfileKind::Display, nlohmann::ordered_json::parse(c.description), dir);
        const kpf::IccExport icc = kpf::ExportIcc(ProfileKind::Display, GetParam(), "display");
        const lcms::Profile profile = OpenIcc(icc.bytes);
        ASSERT_TRUE(profile);
        EXPECT_EQ(cmsGetEncodedICCversion(profile.get()) >> 24, static_cast<unsigned>(GetParam()));
        const lcms::Profile xyzProfile(cmsCreateXYZProfile());
        const lcms::Transform transform(cmsCreateTransform(profile.get(), TYPE_RGB_DBL,
                                                           xyzProfile.get(), TYPE_XYZ_DBL,
                                                           INTENT_ABSOLUTE_COLORIMETRIC, 0));
        ASSERT_TRUE(transform);

        const std::vector<ColorRecord> rgb = Grid(3, 18);
        const std::vector<ColorRecord> library =
            LibraryConvert(ProfileKind::Display, CMS_DIRECTION_TO_XYZ, rgb);
        const ColorRecord white =
            LibraryConvert(ProfileKind::Display, CMS_DIRECTION_TO_XYZ, {{1, 1, 1, 0}})[0];
        const cmsCIEXYZ displayWhite{white.c0 / white.c1, 1.0, white.c2 / white.c1};
        double worst = 0;
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            const double in[3] = {rgb[i].c0, rgb[i].c1, rgb[i].c2};
            cmsCIEXYZ pcs, xyz;
            cmsDoTransform(transform.get(), in, &pcs, 1);
            cmsAdaptToIlluminant(&xyz, cmsD50_XYZ(), &displayWhite, &pcs);
            worst = std::max({worst, std::abs(xyz.X * c.luminance - library[i].c0),
                              std::abs(xyz.Y * c.luminance - library[i].c1),
                              std::abs(xyz.Z * c.luminance - library[i].c2)});
        }
        std::cout << "[ figure   ] v" << GetParam() << " display " << c.name
                  << ": worst XYZ difference " << worst << '\n';
        // ICC stores colorants as s15.16 numbers, 1.5e-5 apart: even the best rounding of the
        // nine (the exporter tries all 512) leaves the built-in display's white 1.3e-5 off in Z
        // here. v2's 16-bit curve entries add up to half a step of 1/65535 per channel.
        EXPECT_LT(worst, GetParam() == 4 ? 1.5e-5 : 2.5e-5);
    }
}

// Exact 16-bit codes between the grid's nodes: the v2 table is looked up at 16-bit precision.
TEST_P(IccExportTest, LinkConvertsAsTheLibrary) {
    for (const fs::path& file : {kSourceDir / "examples/profiles/link/warm.kpf",
                                 kSourceDir / "tests/tools/data/roundtrip/link.json"}) {
        SCOPED_TRACE(file.string());
        if (file.extension() == ".json")
            LoadDescribed(ProfileKind::Link, ReadJson(file), dir);
        else
            ASSERT_EQ(CmsLoadProfile(CMS_KIND_LINK, HostPath(file).c_str()), CMS_OK);
        const kpf::IccExport icc = kpf::ExportIcc(ProfileKind::Link, GetParam(), "link");
        const lcms::Profile profile = OpenIcc(icc.bytes);
        ASSERT_TRUE(profile);
        EXPECT_EQ(cmsGetDeviceClass(profile.get()), cmsSigLinkClass);
        const lcms::Transform transform(cmsCreateTransform(
            profile.get(), TYPE_RGB_DBL, nullptr, TYPE_RGB_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0));
        ASSERT_TRUE(transform);
        const std::vector<ColorRecord> rgb = Grid(3, 16);
        const std::vector<ColorRecord> library =
            LibraryConvert(ProfileKind::Link, CMS_DIRECTION_TO_XYZ, rgb);
        double worst = 0;
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            const double in[3] = {rgb[i].c0, rgb[i].c1, rgb[i].c2};
            double out[3];
            cmsDoTransform(transform.get(), in, out, 1);
            worst = std::max({worst, std::abs(out[0] - library[i].c0),
                              std::abs(out[1] - library[i].c1), std::abs(out[2] - library[i].c2)});
        }
        std::cout << "[ figure   ] v" << GetParam() << " link " << file.filename().string()
                  << ": worst RGB difference " << worst << '\n';
        // v4 holds float corners; v2 has only 16-bit tables, whose interpolation Little CMS
        // rounds to 16 bits inside and out: one and a half steps of 1/65535 at worst.
        EXPECT_LT(worst, GetParam() == 4 ? 1e-5 : 2.5e-5);
    }
}

// CMYK to Lab straight through the profile; Lab to CMYK judged by the colour the library prints
// from each separation, since two CMYK can print one colour. Out of the library's gamut too:
// the test colours are printer colours, many of which its separation clips.
TEST_P(IccExportTest, PrinterConvertsAsTheLibraryInDeltaE2000) {
    struct Case {
        const char* description;
        double worstForwardV2; // ΔE2000 allowed at worst from CMYK to Lab in v2 (v4: 3)
    };
    const Case cases[] = {
        {"examples/coated-printer.json", 3.0},                 // 16 corners, quadrilinear
        {"tests/tools/data/roundtrip/printer-cube.json", 3.0}, // the 625-node grid
        // 8 corners, black ignored, cyan, magenta and yellow interpolated tetrahedrally: creases
        // that v2's 17^4 grid, the same on every channel, follows only roughly near grey (v4
        // gives it 33 points of the three inks and 2 of black).
        {"tests/tools/data/roundtrip/printer-tables.json", 6.0},
    };
    for (const Case& c : cases) {
        const fs::path file = kSourceDir / c.description;
        SCOPED_TRACE(file.string());
        LoadDescribed(ProfileKind::Printer, ReadJson(file), dir);
        const kpf::IccExport icc = kpf::ExportIcc(ProfileKind::Printer, GetParam(), "printer");
        const lcms::Profile profile = OpenIcc(icc.bytes);
        ASSERT_TRUE(profile);
        const lcms::Profile labProfile(cmsCreateLab4Profile(nullptr));
        const lcms::Transform toLab(cmsCreateTransform(profile.get(), TYPE_CMYK_DBL,
                                                       labProfile.get(), TYPE_Lab_DBL,
                                                       INTENT_ABSOLUTE_COLORIMETRIC, 0));
        const lcms::Transform toCmyk(cmsCreateTransform(labProfile.get(), TYPE_Lab_DBL,
                                                        profile.get(), TYPE_CMYK_DBL,
                                                        INTENT_ABSOLUTE_COLORIMETRIC, 0));
        ASSERT_TRUE(toLab && toCmyk);

        const std::vector<ColorRecord> cmyk = Grid(4, 11);
        const std::vector<ColorRecord> printed =
            LibraryConvert(ProfileKind::Printer, CMS_DIRECTION_TO_XYZ, cmyk);
        Spread forward;
        std::vector<ColorRecord> separated(cmyk.size());
        for (std::size_t i = 0; i < cmyk.size(); ++i) {
            const double in[4] = {100 * cmyk[i].c0, 100 * cmyk[i].c1, 100 * cmyk[i].c2,
                                  100 * cmyk[i].c3};
            cmsCIELab lab;
            cmsDoTransform(toLab.get(), in, &lab, 1);
            const cmsCIELab expected = LibraryLab(printed[i]);
            const double e = cmsCIE2000DeltaE(&lab, &expected, 1, 1, 1);
            forward.mean += e / cmyk.size();
            forward.max = std::max(forward.max, e);
            double out[4];
            cmsDoTransform(toCmyk.get(), &expected, out, 1);
            separated[i] = {out[0] / 100, out[1] / 100, out[2] / 100, out[3] / 100};
        }
        const std::vector<ColorRecord> libraryCmyk =
            LibraryConvert(ProfileKind::Printer, CMS_DIRECTION_TO_DEVICE, printed);
        const std::vector<ColorRecord> fromIcc =
            LibraryConvert(ProfileKind::Printer, CMS_DIRECTION_TO_XYZ, separated);
        const std::vector<ColorRecord> fromLibrary =
            LibraryConvert(ProfileKind::Printer, CMS_DIRECTION_TO_XYZ, libraryCmyk);
        Spread backward;
        for (std::size_t i = 0; i < cmyk.size(); ++i) {
            const cmsCIELab a = LibraryLab(fromIcc[i]), b = LibraryLab(fromLibrary[i]);
            const double e = cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
            backward.mean += e / cmyk.size();
            backward.max = std::max(backward.max, e);
        }
        std::cout << "[ figure   ] v" << GetParam() << " printer " << file.filename().string()
                  << ": CMYK to Lab dE2000 mean " << forward.mean << " max " << forward.max
                  << "; Lab to CMYK mean " << backward.mean << " max " << backward.max << '\n';
        EXPECT_LT(forward.mean, 1.0);
        EXPECT_LT(forward.max, GetParam() == 4 ? 3.0 : c.worstForwardV2);
        EXPECT_LT(backward.mean, 1.0);
        EXPECT_LT(backward.max, 3.0);
    }
}

// ICC software converts under whatever intent it defaults to. Between the built-in display's
// export and a printer's, of the same version, every intent must give the library's 8-bit CMYK
// (and RGB, within the table's own error) within 2 codes: v4 perceptual and saturation tables live
// in a connection space whose black is the perceptual reference medium's, which Little CMS maps
// every black to first.
TEST_P(IccExportTest, PrinterConvertsAsTheLibraryUnderEveryIntent) {
    LoadDescribed(ProfileKind::Printer, ReadJson(kSourceDir / "examples/coated-printer.json"), dir);
    const kpf::IccExport printerIcc = kpf::ExportIcc(ProfileKind::Printer, GetParam(), "printer");
    // The printer export leaves the built-in display in the engine.
    const kpf::IccExport displayIcc = kpf::ExportIcc(ProfileKind::Display, GetParam(), "display");
    const lcms::Profile printer = OpenIcc(printerIcc.bytes), display = OpenIcc(displayIcc.bytes);
    ASSERT_TRUE(printer && display);

    auto codes = [](const std::vector<ColorRecord>& colours, int channels) {
        std::vector<std::uint8_t> out;
        for (const ColorRecord& c : colours) {
            const double v[4] = {c.c0, c.c1, c.c2, c.c3};
            for (int i = 0; i < channels; ++i)
                out.push_back(
                    static_cast<std::uint8_t>(std::lround(std::clamp(v[i], 0.0, 1.0) * 255)));
        }
        return out;
    };
    std::vector<ColorRecord> rgb, cmyk;
    for (const ColorRecord& c : Grid(3, 9))
        rgb.push_back({std::round(c.c0 * 255) / 255, std::round(c.c1 * 255) / 255,
                       std::round(c.c2 * 255) / 255, 0});
    for (const ColorRecord& c : Grid(4, 6))
        cmyk.push_back({std::round(c.c0 * 255) / 255, std::round(c.c1 * 255) / 255,
                        std::round(c.c2 * 255) / 255, std::round(c.c3 * 255) / 255});
    const std::vector<std::uint8_t> rgbCodes = codes(rgb, 3), cmykCodes = codes(cmyk, 4);
    const std::vector<std::uint8_t> separated =
        codes(LibraryConvert(ProfileKind::Printer, CMS_DIRECTION_TO_DEVICE,
                             LibraryConvert(ProfileKind::Display, CMS_DIRECTION_TO_XYZ, rgb)),
              4);
    const std::vector<std::uint8_t> proofed =
        codes(LibraryConvert(ProfileKind::Display, CMS_DIRECTION_TO_DEVICE,
                             LibraryConvert(ProfileKind::Printer, CMS_DIRECTION_TO_XYZ, cmyk)),
              3);
    auto worst = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        int w = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            w = std::max(w, std::abs(int(a[i]) - int(b[i])));
        return w;
    };
    const char* names[] = {"perceptual", "relative", "saturation", "absolute"};
    for (cmsUInt32Number intent = 0; intent < 4; ++intent) {
        SCOPED_TRACE(names[intent]);
        const lcms::Transform toCmyk(
            cmsCreateTransform(display.get(), TYPE_RGB_8, printer.get(), TYPE_CMYK_8, intent, 0));
        const lcms::Transform toRgb(
            cmsCreateTransform(printer.get(), TYPE_CMYK_8, display.get(), TYPE_RGB_8, intent, 0));
        ASSERT_TRUE(toCmyk && toRgb);
        std::vector<std::uint8_t> gotCmyk(separated.size()), gotRgb(proofed.size());
        cmsDoTransform(toCmyk.get(), rgbCodes.data(), gotCmyk.data(),
                       static_cast<cmsUInt32Number>(rgb.size()));
        cmsDoTransform(toRgb.get(), cmykCodes.data(), gotRgb.data(),
                       static_cast<cmsUInt32Number>(cmyk.size()));
        const int toCmykWorst = worst(gotCmyk, separated), toRgbWorst = worst(gotRgb, proofed);
        std::cout << "[ figure   ] v" << GetParam() << " " << names[intent] << ": RGB to CMYK max "
                  << toCmykWorst << "/255, CMYK to RGB max " << toRgbWorst << "/255\n";
        EXPECT_LE(toCmykWorst, 2);
        // From CMYK the 17^4 table's own interpolation costs up to 3 codes, relative
        // colorimetric as much as any other intent.
        EXPECT_LE(toRgbWorst, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, IccExportTest, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& version) {
                             return version.param == 2 ? "v2" : "v4";
                         });

// ---- import: the ICC profiles Debian ships ----

std::vector<fs::path> CorpusProfiles() {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpusDir, error)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() && (ext == ".icc" || ext == ".icm"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsMatrixTrcRgb(cmsHPROFILE p) {
    const cmsProfileClassSignature c = cmsGetDeviceClass(p);
    return cmsGetColorSpace(p) == cmsSigRgbData && cmsGetPCS(p) == cmsSigXYZData &&
           c != cmsSigLinkClass && c != cmsSigAbstractClass && c != cmsSigNamedColorClass &&
           cmsIsMatrixShaper(p);
}

cmsCIExyY ToXyY(const double (&xyz)[3]) {
    const double sum = xyz[0] + xyz[1] + xyz[2];
    return {xyz[0] / sum, xyz[1] / sum, xyz[1]};
}

// The profile's own white and primaries through Little CMS with the observer not adapted
// (adaptation state 0), which undoes the profile's D50 adaptation its own way.
std::array<cmsCIExyY, 4> UnadaptedColours(cmsHPROFILE profile) {
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    cmsSetAdaptationStateTHR(context, 0);
    const lcms::Profile xyzProfile(cmsCreateXYZProfileTHR(context));
    const lcms::Transform transform(cmsCreateTransformTHR(context, profile, TYPE_RGB_DBL,
                                                          xyzProfile.get(), TYPE_XYZ_DBL,
                                                          INTENT_ABSOLUTE_COLORIMETRIC, 0));
    const double in[5][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    double out[5][3] = {};
    if (transform) cmsDoTransform(transform.get(), in, out, 5);
    cmsDeleteContext(context);
    // Differences from black: a curve that does not start at 0 adds the same to every colour.
    std::array<cmsCIExyY, 4> colours{};
    for (int i = 0; i < 4; ++i) {
        const double d[3] = {out[i][0] - out[4][0], out[i][1] - out[4][1], out[i][2] - out[4][2]};
        colours[i] = ToXyY(d);
    }
    return colours;
}

std::vector<std::uint8_t> SaveImported(const DisplaySettings& settings, const fs::path& file) {
    EXPECT_EQ(CmsSetDisplaySettings(&settings), CMS_OK);
    EXPECT_EQ(CmsQuery(CMS_QUERY_SAVE_DISPLAY_PROFILE, HostPath(file).c_str(), nullptr), 1);
    return testing_support::ReadFile(file);
}

// The import's settings, or why it refused the profile, and the warnings it gave.
struct Imported {
    std::optional<DisplaySettings> settings;
    std::string error;
    std::vector<std::string> warnings;
};

Imported Import(std::span<const std::uint8_t> icc) {
    Imported out;
    const kpf::CollectedWarnings warnings;
    try {
        out.settings = kpf::ImportIccDisplay(icc, "test.icc");
    } catch (const kpf::ToolError& e) {
        out.error = e.what();
    }
    out.warnings = warnings.texts();
    return out;
}

using IccImportTest = testing_support::EngineSession;

TEST_F(IccImportTest, CorpusImportsEveryMatrixTrcRgbProfileAndRefusesTheRest) {
    const std::vector<fs::path> files = CorpusProfiles();
    ASSERT_FALSE(files.empty()) << "no ICC profiles below " << kCorpusDir
                                << ": run scripts/install-build-deps.sh";
    TempDir dir;
    int imported = 0, refused = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::vector<std::uint8_t> bytes = testing_support::ReadFile(file);
        const lcms::Profile profile = OpenIcc(bytes);
        ASSERT_TRUE(profile);
        ASSERT_TRUE(kpf::HasIccSignature(bytes));
        const Imported first = Import(bytes);
        if (!IsMatrixTrcRgb(profile.get())) {
            ++refused;
            EXPECT_FALSE(first.settings);
            // The message names the class by its signature and the colour space.
            const cmsUInt32Number c = cmsGetDeviceClass(profile.get());
            const char signature[] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c), 0};
            EXPECT_NE(first.error.find(std::string("(") + signature + ")"), std::string::npos)
                << first.error;
            std::string space(4, ' ');
            const cmsUInt32Number s = cmsGetColorSpace(profile.get());
            for (int i = 0; i < 4; ++i)
                space[i] = char(s >> (24 - 8 * i));
            space.erase(space.find_last_not_of(' ') + 1);
            EXPECT_NE(first.error.find(space), std::string::npos) << first.error;
            continue;
        }
        ++imported;
        ASSERT_TRUE(first.settings) << first.error;
        const std::array<cmsCIExyY, 4> icc = UnadaptedColours(profile.get());
        // Copies: the settings record is packed, and pointers into it would be misaligned.
        const CmsXyY kpfColours[4] = {first.settings->white, first.settings->red,
                                      first.settings->green, first.settings->blue};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(kpfColours[i].x, icc[i].x, 1e-4) << "colour " << i;
            EXPECT_NEAR(kpfColours[i].y, icc[i].y, 1e-4) << "colour " << i;
        }

        // import -> export -> import gives the same .kpf, through either ICC version.
        const std::vector<std::uint8_t> kpf = SaveImported(*first.settings, dir / "first.kpf");
        for (int version : {2, 4}) {
            SCOPED_TRACE(version);
            ASSERT_EQ(CmsLoadProfile(CMS_KIND_DISPLAY, HostPath(dir / "first.kpf").c_str()),
                      CMS_OK);
            const Imported again = Import(kpf::ExportIcc(ProfileKind::Display, version, "x").bytes);
            ASSERT_TRUE(again.settings) << again.error;
            EXPECT_EQ(SaveImported(*again.settings, dir / "again.kpf"), kpf);
        }
    }
    std::cout << "[ figure   ] corpus: " << imported << " imported, " << refused << " refused\n";
}

// What an import costs: nothing for a profile the library wrote, a few ΔE2000 where the tone
// curve is sRGB's, much more where the library's gamma 2.2 replaces a very different curve.
TEST_F(IccImportTest, CostOfAnImportTracksHowFarTheCurvesAreFromTheLibrarys) {
    struct Case {
        const char* file; // below the corpus, or "" for the library's own export
        double lowestMax, highestMax;
    };
    const Case cases[] = {
        {"", 0.0, 0.01},
        {"compatibleWithAdobeRGB1998.icc", 0.0, 0.5}, // gamma 2.1992
        {"colord/sRGB.icc", 1.0, 8.0},                // linear foot, then 2.4
        {"colord/ProPhotoRGB.icc", 5.0, 30.0},        // gamma 1.8
        {"colord/Rec709.icc", 5.0, 40.0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::uint8_t> bytes;
        if (*c.file == 0) {
            LoadDescribed(ProfileKind::Display,
                          ReadJson(kSourceDir / "examples/wide-gamut-display.json"), dir);
            bytes = kpf::ExportIcc(ProfileKind::Display, 4, "own").bytes;
        } else {
            bytes = testing_support::ReadFile(kCorpusDir / c.file);
        }
        const Imported imported = Import(bytes);
        ASSERT_TRUE(imported.settings) << imported.error;
        ASSERT_EQ(CmsSetDisplaySettings(&*imported.settings), CMS_OK);
        const kpf::ImportCost cost = kpf::MeasureDisplayImportCost(bytes);
        std::cout << "[ figure   ] import of " << (*c.file ? c.file : "own export")
                  << ": dE2000 mean " << cost.meanDeltaE2000 << " max " << cost.maxDeltaE2000
                  << " over " << cost.colours << " colours\n";
        EXPECT_GE(cost.maxDeltaE2000, c.lowestMax);
        EXPECT_LE(cost.maxDeltaE2000, c.highestMax);
        EXPECT_LE(cost.meanDeltaE2000, cost.maxDeltaE2000);
    }
}

TEST_F(IccImportTest, WarnsWhereTheDescriptionCannotSayWhatTheProfileSays) {
    struct Case {
        const char* file;
        const char* warning; // "" for none about the tone curves
        double gamma;
    };
    const Case cases[] = {
        // sRGB's curve has a linear foot: no power curve is it.
        {"colord/sRGB.icc", "tone curves are not pure power curves: gamma 2.2227", 2.2227},
        // v2's 8.8 gamma 2.19921875, a power curve, kept to four decimals.
        {"compatibleWithAdobeRGB1998.icc", "", 2.1992},
        {"colord/ProPhotoRGB.icc", "", 1.8},
        // A log curve fits no gamma the format holds.
        {"CineonLog_M.icc", "fit no gamma from 1 to 5", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Imported result = Import(testing_support::ReadFile(kCorpusDir / c.file));
        ASSERT_TRUE(result.settings) << result.error;
        EXPECT_NEAR(result.settings->gammaRed, c.gamma, 1e-12);
        std::string all;
        for (const std::string& w : result.warnings)
            all += w + "\n";
        EXPECT_EQ(all.find("tone curve") != std::string::npos, *c.warning != 0) << all;
        EXPECT_NE(all.find(c.warning), std::string::npos) << all;
        EXPECT_EQ(all.find("conversions use gamma 2.2") != std::string::npos,
                  std::abs(c.gamma - 2.2) > 1e-9)
            << all;
    }
}

// A .kpf's own gammas and user value travel in the export's metadata and come back, as long as
// the tone curves are still the 2.2 the export wrote.
TEST_F(IccImportTest, ExportCarriesTheGammasAndUserValueBack) {
    TempDir dir;
    LoadDescribed(ProfileKind::Display,
                  nlohmann::ordered_json::parse(
                      R"({"gammas": [1.8, 2.4, 3.1], "userValue": 77, "text1": "Office",
                          "text2": "(c) nobody"})"),
                  dir);
    for (int version : {2, 4}) {
        SCOPED_TRACE(version);
        const Imported back = Import(kpf::ExportIcc(ProfileKind::Display, version, "x").bytes);
        ASSERT_TRUE(back.settings) << back.error;
        EXPECT_NEAR(back.settings->gammaRed, 1.8, 1e-12);
        EXPECT_NEAR(back.settings->gammaGreen, 2.4, 1e-12);
        EXPECT_NEAR(back.settings->gammaBlue, 3.1, 1e-12);
        EXPECT_EQ(back.settings->userValue, 77);
        EXPECT_STREQ(reinterpret_cast<const char*>(back.settings->text1), "Office");
        EXPECT_STREQ(reinterpret_cast<const char*>(back.settings->text2), "(c) nobody");
    }
}

std::vector<std::uint8_t> SavedIcc(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// An RGB display profile made of a lookup table alone.
std::vector<std::uint8_t> LutRgbProfile() {
    const lcms::Profile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
    cmsSetColorSpace(profile.get(), cmsSigRgbData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    const lcms::Pipeline lut(cmsPipelineAlloc(nullptr, 3, 3));
    cmsPipelineInsertStage(lut.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(lut.get(), cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 3, nullptr));
    cmsPipelineInsertStage(lut.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, lut.get());
    return SavedIcc(profile.get());
}

// Kinds the corpus lacks: the exports of printers and links, a lookup-table RGB profile and
// Little CMS's own Lab profile. Each refusal names the class and the colour space.
TEST_F(IccImportTest, RefusesOtherKindsNamingClassAndColourSpace) {
    TempDir dir;
    ASSERT_EQ(CmsLoadProfile(CMS_KIND_PRINTER,
                             HostPath(kSourceDir / "examples/profiles/printer/coated.kpf").c_str()),
              CMS_OK);
    ASSERT_EQ(CmsLoadProfile(CMS_KIND_LINK,
                             HostPath(kSourceDir / "examples/profiles/link/warm.kpf").c_str()),
              CMS_OK);
    const lcms::Profile lab(cmsCreateLab4Profile(nullptr));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> icc;
        const char* message;
    };
    const Case cases[] = {
        {"printer", kpf::ExportIcc(ProfileKind::Printer, 4, "p").bytes,
         "an ICC output (prtr) profile of colour space CMYK: "},
        {"link", kpf::ExportIcc(ProfileKind::Link, 2, "l").bytes,
         "an ICC device link (link) profile from RGB to RGB: "},
        {"lookup table", LutRgbProfile(),
         "an ICC display (mntr) profile of colour space RGB built from lookup tables "
         "(LUT-based): "},
        {"Lab", SavedIcc(lab.get()), "an ICC abstract (abst) profile of colour space Lab: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Imported result = Import(c.icc);
        EXPECT_FALSE(result.settings);
        EXPECT_EQ(result.error.rfind(c.message, 0), 0u) << result.error;
        EXPECT_NE(result.error.find("takes only RGB display, input and colour space profiles made "
                                    "of a matrix and tone curves (matrix/TRC)"),
                  std::string::npos);
    }
}

// An import is saved beside its target and replaces it only once checked: a check that fails,
// or a target that cannot be replaced, leaves what was there byte for byte, and nothing beside
// it.
TEST_F(IccImportTest, SavesBesideTheTargetAndReplacesItOnlyOnceChecked) {
    const std::vector<std::uint8_t> earlier(300, 0x5A);
    struct Case {
        const char* name;
        bool folder; // the target is a folder
        bool checkFails;
        const char* message; // empty: the save succeeds
    };
    const Case cases[] = {
        {"checked", false, false, ""},
        {"read back differently", false, true, "target.kpf: differs"},
        {"folder", true, false, "target.kpf: is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path target = dir / "target.kpf";
        if (c.folder)
            fs::create_directory(target);
        else
            testing_support::WriteFile(target, earlier);
        std::vector<std::uint8_t> checked;
        std::string error;
        try {
            kpf::SaveVerifiedDisplayProfile(target.string(), [&](const std::string& written) {
                EXPECT_EQ(fs::path(written).parent_path(), dir.path());
                checked = testing_support::ReadFile(written);
                if (c.checkFails) throw kpf::ToolError(target.string(), "differs");
            });
        } catch (const kpf::ToolError& e) {
            error = e.what();
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "nothing beside";
        if (*c.message == 0) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(checked.size(), 244u);
            EXPECT_EQ(testing_support::ReadFile(target), checked);
        } else {
            EXPECT_EQ(error, (dir / c.message).string());
            if (!c.folder) {
                EXPECT_EQ(testing_support::ReadFile(target), earlier);
            }
        }
    }
}

TEST(IccImport, RefusesWhatIsNoIccProfile) {
    const std::vector<std::uint8_t> kpf =
        testing_support::ReadFile(kSourceDir / "examples/profiles/display/wide-gamut.kpf");
    EXPECT_FALSE(kpf::HasIccSignature(kpf));
    const Imported result = Import(kpf);
    EXPECT_FALSE(result.settings);
    EXPECT_NE(result.error.find("not an ICC profile"), std::string::npos) << result.error;
    EXPECT_FALSE(Import({}).settings);
}

} // namespace
