// Printer fitting on the ISO press measurements Debian ships, judged through the library.
#include "printer/LibraryConversion.h"
#include "printer/PrinterBuild.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

namespace {

using namespace kpf::printer;

const char* const kFogra39 = "/usr/share/color/icc/FOGRA39L.ti3";

class Engine {
public:
    Engine() { CmsStartup(1); }
    ~Engine() { CmsShutdown(); }
};

// A fit takes seconds when optimised and minutes in a sanitizer's debug build.
bool SkipSlow() {
#ifdef NDEBUG
    return !std::filesystem::exists(kFogra39);
#else
    return true;
#endif
}

class Fogra39 : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (SkipSlow()) return;
        set_ = new MeasurementSet(ReadMeasurements(kFogra39));
        samples_ = new std::vector<Sample>(RelativeSamples(*set_));
        const auto start = std::chrono::steady_clock::now();
        forward_ = new ForwardModel(FitForward(*samples_, {}));
        fitSeconds_ =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    static void TearDownTestSuite() {
        delete set_;
        delete samples_;
        delete forward_;
    }
    void SetUp() override {
        if (SkipSlow()) GTEST_SKIP() << "optimised builds with icc-profiles-free only";
    }
    static MeasurementSet* set_;
    static std::vector<Sample>* samples_;
    static ForwardModel* forward_;
    static double fitSeconds_;
};
MeasurementSet* Fogra39::set_ = nullptr;
std::vector<Sample>* Fogra39::samples_ = nullptr;
ForwardModel* Fogra39::forward_ = nullptr;
double Fogra39::fitSeconds_ = 0;

TEST_F(Fogra39, FitTakesAtMostTenSeconds) {
    EXPECT_EQ(samples_->size(), 1588u); // 1,617 patches, 29 of them measured twice
    std::cout << "forward fit of FOGRA39L: " << fitSeconds_ << " s\n";
    EXPECT_LE(fitSeconds_, 10.0);
}

// The figures the report gives, through the library's own conversions of the file.
TEST_F(Fogra39, ReportMeetsTheTargets) {
    const Engine engine;
    testing_support::TempDir dir;
    const PrinterProfile profile =
        BuildPrinterProfile(*set_, {}, ConvertThroughLibrary((dir / "scratch.kpf").string()));
    const PrinterReport& r = profile.report;
    std::cout << ReportText(r);
    EXPECT_LE(r.forwardInside.mean, 0.35);
    EXPECT_LE(r.forwardInside.max, 2.5);
    EXPECT_LE(r.crossValidated.mean, 0.5);
    EXPECT_LE(r.crossValidated.max, 4.0);
    EXPECT_LE(r.roundTrip.mean, 1.0);
    // The shadows, where 16 levels of a 2.2-gamma RGB hold most of the press's range, reach
    // 3.9: the cube's capacity, not the inversion's (which is exact at the nodes).
    EXPECT_LE(r.roundTrip.max, 4.0);
    EXPECT_NEAR(r.outsideShare, 0.12, 0.01);
    // Slot 0 names no ink of a CMYK press; paper and overprints fill the others.
    EXPECT_FALSE(r.inks[0].filled);
    EXPECT_TRUE(r.inks[7].filled);
    EXPECT_NEAR(r.inks[7].Y, 87.62, 1e-9);
}

// Every node of the separation within the ink limit, bytes and all, and black as the rule sets it:
// none leaves black out, and more black generation never puts less black in a dark grey.
TEST_F(Fogra39, SeparationKeepsTheInkLimitAndTheBlackRule) {
    const Vector3 grey = IntermediateToXyz() * Vector3::Constant(std::pow(0.3, 2.2));
    double previous = -1;
    for (BlackGeneration black :
         {BlackGeneration::None, BlackGeneration::Light, BlackGeneration::Medium,
          BlackGeneration::Heavy, BlackGeneration::Maximum}) {
        SCOPED_TRACE(std::string(BlackGenerationName(black)));
        const std::vector<std::uint32_t> cube = BuildSeparationCube(*forward_, {black, 3.0});
        int most = 0, anyBlack = 0;
        for (std::uint32_t node : cube) {
            int sum = 0;
            for (int c = 0; c < 4; ++c)
                sum += int((node >> (8 * c)) & 0xFF);
            most = std::max(most, sum);
            anyBlack = std::max(anyBlack, int(node >> 24));
        }
        EXPECT_LE(most, 3 * 255); // after rounding too
        if (black == BlackGeneration::None) {
            EXPECT_EQ(anyBlack, 0);
        }
        const double k = Separate(*forward_, grey, {black, 3.0})[3];
        EXPECT_GE(k, previous);
        previous = k;
    }
    EXPECT_GT(previous, 0.5);
}

} // namespace
