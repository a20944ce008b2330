// Printer fitting on the ISO press measurements Debian ships, judged through the library.
#include "printer/LibraryConversion.h"
#include "printer/PrinterBuild.h"

#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using namespace kpf::printer;

const char* const kFogra39 = "/usr/share/color/icc/FOGRA39L.ti3";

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
    }
    static void TearDownTestSuite() {
        delete set_;
        delete samples_;
        delete forward_;
    }
    void SetUp() override {
        if (SkipSlow()) GTEST_SKIP() << "optimised builds with icc-profiles-free only";
    }
    // Fitted by the first test that needs it: one fit per process.
    static const ForwardModel& Forward() {
        if (forward_ == nullptr) forward_ = new ForwardModel(FitForward(*samples_, {}));
        return *forward_;
    }
    static MeasurementSet* set_;
    static std::vector<Sample>* samples_;
    static ForwardModel* forward_;
};
MeasurementSet* Fogra39::set_ = nullptr;
std::vector<Sample>* Fogra39::samples_ = nullptr;
ForwardModel* Fogra39::forward_ = nullptr;

TEST_F(Fogra39, RepeatedPatchesAreMerged) {
    EXPECT_EQ(samples_->size(), 1588u); // 1,617 patches, 29 of them measured twice
}

// The figures of the report kpf make printer gives on FOGRA39L, from the fit the tests share
// (fixture fogra39_fit), whose file the library loads.
TEST(Fogra39Fit, ReportMeetsTheTargets) {
    const char* fit = std::getenv("KPF_FOGRA39_FIT");
    if (fit == nullptr || !std::filesystem::exists(fit))
        GTEST_SKIP() << "optimised builds with icc-profiles-free only";
    std::ifstream file(std::string(fit) + ".json");
    const nlohmann::json r = nlohmann::json::parse(file);
    std::cout << r.dump(2) << "\n";
    const nlohmann::json& e = r["deltaE2000"];
    EXPECT_EQ(r["patches"], 1588);
    EXPECT_LE(e["forwardInsideCube"]["mean"], 0.35);
    EXPECT_LE(e["forwardInsideCube"]["max"], 2.5);
    EXPECT_LE(e["crossValidated"]["mean"], 0.5);
    EXPECT_LE(e["crossValidated"]["max"], 4.0);
    EXPECT_LE(e["roundTrip"]["mean"], 1.0);
    // The shadows, where 16 levels of a 2.2-gamma RGB hold most of the press's range, and the
    // colours darker than the press's neutral black, which the separation raises onto its
    // knee with the grey it adds, reach 4.0: the cube's capacity and that choice, not the
    // inversion's (which is exact at the nodes).
    EXPECT_LE(e["roundTrip"]["max"], 4.3);
    EXPECT_NEAR(r["outsideCube"]["share"], 0.12, 0.01);
    // Slot 0 names no ink of a CMYK press; paper and overprints fill the others.
    EXPECT_FALSE(r["inks"][0]["filled"]);
    EXPECT_TRUE(r["inks"][7]["filled"]);
    EXPECT_NEAR(r["inks"][7]["xyY"][2], 87.62, 1e-9);
    const testing_support::ScopedEngine engine;
    EXPECT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, testing_support::HostPath(fit).c_str()), CMS_OK);
}

// The report's picture: every patch counted, and the worst listed first is the report's largest
// error, both through the library's conversions of the new file.
TEST(Fogra39Fit, ReportPictureListsTheWorstPatch) {
    const char* fit = std::getenv("KPF_FOGRA39_FIT");
    if (fit == nullptr || !std::filesystem::exists(fit))
        GTEST_SKIP() << "optimised builds with icc-profiles-free only";
    std::ifstream report(std::string(fit) + ".json"), picture(std::string(fit) + ".svg");
    const nlohmann::json r = nlohmann::json::parse(report);
    const std::string svg{std::istreambuf_iterator<char>(picture), {}};
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("1588 patches"), std::string::npos);
    char worst[32];
    std::snprintf(worst, sizeof worst, ">%5.2f   C ",
                  r["deltaE2000"]["forwardAll"]["max"].get<double>());
    const std::size_t list = svg.find("the worst ten:");
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(svg.find(">", svg.find("<text", list)), svg.find(worst, list)) << worst;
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
        const std::vector<std::uint32_t> cube = BuildSeparationCube(Forward(), {black, 3.0});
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
        const double k = Separate(Forward(), grey, {black, 3.0})[3];
        EXPECT_GE(k, previous);
        previous = k;
    }
    EXPECT_GT(previous, 0.5);
}

} // namespace
