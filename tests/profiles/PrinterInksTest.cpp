#include "ProfileBuilder.h"
#include "profiles/PrinterProfile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace profile_format;
using namespace testing_support;

// The inks travel with the printer model but no conversion reads them, so they are checked on
// the model itself.
class PrinterInks : public ::testing::Test {
protected:
    TempDir dir;
    CPrinterModel destination;

    CmsStatus Load(ProfileBuilder builder) {
        // A curve makes the file complete: without a separation stage it would be refused.
        WriteFile(dir / "inks.kpf",
                  builder.Tag(kTagCyanCurve, CurveTable(IdentityCurve())).Build());
        return LoadPrinterProfile(HostPath(dir / "inks.kpf").c_str(), destination);
    }
};

std::vector<Triple> NineColours() {
    std::vector<Triple> inks;
    for (int i = 0; i < 9; ++i)
        inks.push_back({0.1 + 0.05 * i, 0.2 + 0.01 * i, 3.0 * i});
    return inks;
}

TEST_F(PrinterInks, InkSetIsDecodedWithoutRounding) {
    const std::vector<Triple> inks = NineColours();
    ASSERT_EQ(Load(ProfileBuilder(kPrinterProfileVersion).Tag(kTagInks, XyYSet(inks))), CMS_OK);
    for (int i = 0; i < 9; ++i) {
        // 8.24 keeps 24 fraction bits: far finer than the four decimals displays are rounded to.
        EXPECT_EQ(destination.inks[i].x, Fixed824(inks[i].a) / 16777216.0) << i;
        EXPECT_EQ(destination.inks[i].Y, Fixed824(inks[i].c) / 16777216.0) << i;
    }
}

TEST_F(PrinterInks, WhiteTagWritesSlotEightAndTheLaterEntryWins) {
    const std::vector<Triple> inks = NineColours();
    ASSERT_EQ(Load(ProfileBuilder(kPrinterProfileVersion)
                       .Tag(kTagInks, XyYSet(inks))
                       .Tag(kTagWhite, TemperatureValue(5000))),
              CMS_OK);
    EXPECT_EQ(destination.inks[8].x, 0.3127);
    EXPECT_EQ(destination.inks[8].y, 0.3290);
    EXPECT_EQ(destination.inks[8].Y, 1.0);
    EXPECT_EQ(destination.inks[7].x, Fixed824(inks[7].a) / 16777216.0);

    ASSERT_EQ(Load(ProfileBuilder(kPrinterProfileVersion)
                       .Tag(kTagWhite, XyzValue(0.25, 0.5, 0.25))
                       .Tag(kTagInks, XyYSet(inks))),
              CMS_OK);
    EXPECT_EQ(destination.inks[8].x, Fixed824(inks[8].a) / 16777216.0);
}

TEST_F(PrinterInks, XyzWhiteBecomesChromaticity) {
    ASSERT_EQ(
        Load(ProfileBuilder(kPrinterProfileVersion).Tag(kTagWhite, XyzValue(0.25, 0.5, 0.25))),
        CMS_OK);
    EXPECT_DOUBLE_EQ(destination.inks[8].x, 0.25);
    EXPECT_DOUBLE_EQ(destination.inks[8].y, 0.5);
    EXPECT_DOUBLE_EQ(destination.inks[8].Y, 0.5);
    EXPECT_EQ(destination.inks[0].x, 0.6173) << "the other slots keep the built-in inks";
}

} // namespace
