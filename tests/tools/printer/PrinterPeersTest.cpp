// Printers from CMYK ICC profiles, judged against Little CMS on the ICC itself; and the soft
// proof through the printer fitted to FOGRA39L against Little CMS's proofing transform through
// the profile Argyll's colprof makes of the same measurements.
#include "base/ToolError.h"
#include "icc/IccPrinterImport.h"
#include "printer/LibraryConversion.h"
#include "printer/PrinterBuild.h"

#include "DisplayIcc.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace kpf::printer;

const fs::path kIcc = "/usr/share/color/icc";

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// colprof's profile of FOGRA39L comes from the tests' fixture (colprof_fogra39), made once in
// optimised builds with Argyll.
class Peers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* made = std::getenv("KPF_COLPROF_FOGRA39");
        if (made == nullptr || !fs::exists(made)) return;
        colprof_ = new fs::path(made);
    }
    static void TearDownTestSuite() { delete colprof_; }
    void SetUp() override {
        if (colprof_ == nullptr) GTEST_SKIP() << "optimised builds with Argyll only";
    }

    static PrinterProfile Import(const fs::path& icc) {
        const MeasurementSet set = kpf::SampleIccPrinter(ReadAll(icc), icc.string());
        return BuildPrinterProfile(set, {}, ConvertThroughLibrary());
    }

    static fs::path* colprof_;
};
fs::path* Peers::colprof_ = nullptr;

// The forward model against Little CMS's conversions of the ICC's own tables, on the 9^4
// samples inside the RGB cube.
TEST_F(Peers, CmykImportsFollowTheIccInsideTheCube) {
    const testing_support::ScopedEngine engine;
    for (const fs::path& icc : {kIcc / "ghostscript/default_cmyk.icc", *colprof_}) {
        SCOPED_TRACE(icc.string());
        const PrinterProfile p = Import(icc);
        std::cout << ReportText(p.report);
        EXPECT_LE(p.report.forwardInside.mean, 1.0);
        EXPECT_LE(p.report.forwardInside.max, 4.0);
    }
}

// sRGB colours (a 9^3 grid) through the fitted printer's soft proof, as kpf image converts
// them, against Little CMS's proofing transform through colprof's profile (both relative
// colorimetric, on a display of sRGB primaries and gamma 2.2, the library's built-in one), in
// CIELAB (D50).
TEST_F(Peers, SoftProofFollowsLittleCmsThroughColprofsProfile) {
    const testing_support::ScopedEngine engine;
    const std::string printerPath =
        (fs::path(KPF_EXAMPLES_DIR) / "profiles/printer/fogra39-coated.kpf").string();
    ASSERT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, testing_support::HostPath(printerPath).c_str()),
              CMS_OK);
    const std::int32_t display = CmsCreateTransform(CMS_KIND_DISPLAY);
    const std::int32_t printer = CmsCreateTransform(CMS_KIND_PRINTER);

    cmsHPROFILE rgb = testing_support::BuiltInDisplayIcc(2.2);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE press = cmsOpenProfileFromFile(colprof_->c_str(), "r");
    cmsHTRANSFORM proof = cmsCreateProofingTransform(
        rgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, press, INTENT_RELATIVE_COLORIMETRIC,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_SOFTPROOFING | cmsFLAGS_NOCACHE);
    ASSERT_NE(proof, nullptr);

    constexpr int kLevels = 9;
    std::vector<ColorRecord> colours;
    for (int i = 0; i < kLevels * kLevels * kLevels; ++i)
        colours.push_back(
            {(i % kLevels) / 8.0, (i / kLevels % kLevels) / 8.0, (i / kLevels / kLevels) / 8.0, 0});
    const auto n = static_cast<std::int32_t>(colours.size());
    std::vector<ColorRecord> xyz(colours.size()), inks(colours.size()), proofed(colours.size());
    CmsConvertColors(display, CMS_DIRECTION_TO_XYZ, n, colours.data(), xyz.data());
    CmsConvertColors(printer, CMS_DIRECTION_TO_DEVICE, n, xyz.data(), inks.data());
    CmsConvertColors(printer, CMS_DIRECTION_TO_XYZ, n, inks.data(), proofed.data());
    std::vector<double> errors, printable;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const double in[3] = {colours[i].c0, colours[i].c1, colours[i].c2};
        cmsCIELab theirs{};
        cmsDoTransform(proof, in, &theirs, 1);
        const Vector3 ours = LabD50(Bradford(DisplayWhite(), D50White()) *
                                    Vector3(proofed[i].c0, proofed[i].c1, proofed[i].c2));
        errors.push_back(DeltaE2000(ours, Vector3(theirs.L, theirs.a, theirs.b)));
        // Printable: Little CMS's proof leaves the colour within ΔE2000 2 of the source.
        const Vector3 source =
            LabD50(Bradford(DisplayWhite(), D50White()) * Vector3(xyz[i].c0, xyz[i].c1, xyz[i].c2));
        if (DeltaE2000(source, Vector3(theirs.L, theirs.a, theirs.b)) < 2.0)
            printable.push_back(errors.back());
    }
    const ErrorFigures all = Figures(errors), within = Figures(printable);
    std::cout << "soft proof against Little CMS through colprof's profile, ΔE2000 mean / p95 / "
                 "max: all "
              << all.mean << " / " << all.p95 << " / " << all.max << " (" << all.count
              << "), printable " << within.mean << " / " << within.p95 << " / " << within.max
              << " (" << within.count << ")\n";
    // Where the press prints the colour the two proofs agree. Beyond its gamut each maps to
    // a colour of its own choosing (here the nearest in ΔE2000 with hue kept, colprof's
    // colorimetric tables their own way), and there they part by up to about 17.
    EXPECT_LE(within.mean, 1.0);
    EXPECT_LE(within.max, 2.5);
    EXPECT_LE(all.mean, 3.0);
    cmsDeleteTransform(proof);
    cmsCloseProfile(press);
    cmsCloseProfile(lab);
    cmsCloseProfile(rgb);
    CmsDeleteTransform(printer);
    CmsDeleteTransform(display);
}

// A CMYK profile of any class but output is refused, saying what it is.
TEST(CmykImport, RefusesWhatIsNoPress) {
    const fs::path icc = kIcc / "ghostscript/default_cmyk.icc";
    if (!fs::exists(icc)) GTEST_SKIP() << "libgs-common is not installed";
    struct Case {
        const char* deviceClass;
        const char* message;
    };
    static const Case kCases[] = {
        {"scnr", "an input-class CMYK profile"},
        {"spac", "a CMYK profile that is no output profile"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.deviceClass);
        std::vector<std::uint8_t> bytes = ReadAll(icc);
        std::copy(c.deviceClass, c.deviceClass + 4, bytes.begin() + 12); // the header's class
        ASSERT_TRUE(kpf::IsCmykIcc(bytes));
        try {
            kpf::SampleIccPrinter(bytes, "patched.icc");
            ADD_FAILURE() << "accepted";
        } catch (const kpf::ToolError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("patched.icc: ") + c.message, 0), 0u)
                << e.what();
        }
    }
}

} // namespace
