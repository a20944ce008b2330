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

TEST(PrinterFit, Fogra39MeetsItsTargets) {
    if (!std::filesystem::exists(kFogra39)) GTEST_SKIP() << "icc-profiles-free is not installed";
    const Engine engine;
    testing_support::TempDir dir;
    const MeasurementSet set = ReadMeasurements(kFogra39);
    const auto start = std::chrono::steady_clock::now();
    const PrinterProfile profile =
        BuildPrinterProfile(set, {}, ConvertThroughLibrary((dir / "scratch.kpf").string()));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << ReportText(profile.report) << "seconds " << seconds << "\n";
    const PrinterReport& r = profile.report;
    EXPECT_LE(r.forwardInside.mean, 0.35);
    EXPECT_LE(r.forwardInside.max, 2.5);
    EXPECT_LE(r.crossValidated.mean, 0.5);
    EXPECT_LE(r.crossValidated.max, 4.0);
    EXPECT_LE(r.roundTrip.mean, 1.0);
    EXPECT_LE(r.roundTrip.max, 3.0);
}

} // namespace
