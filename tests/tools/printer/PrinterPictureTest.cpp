// kpf's picture of a printer: the built-in display's outline in its gamut slices, against Little
// CMS's own conversion of CIELAB into that display's RGB.
#include "commands/PrinterPicture.h"

#include "DisplayIcc.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace {

// At every hue of every slice, the colour just inside the outline has RGB within the cube
// through Little CMS (sRGB primaries and D65: the built-in display's) and the colour
// just outside has not; and the press prints the greys.
TEST(PrinterPicture, GamutSlicesFollowLittleCms) {
    const testing_support::ScopedEngine engine;
    const std::string printer =
        (std::filesystem::path(KPF_EXAMPLES_DIR) / "profiles/printer/fogra39-coated.kpf").string();
    ASSERT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, testing_support::HostPath(printer).c_str()), CMS_OK);
    const std::int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    const std::vector<kpf::GamutSlice> slices = kpf::PrinterGamutSlices(handle);
    CmsDeleteTransform(handle);

    // Linear channels: the same cube as the display's 2.2 power, and Little CMS carries values
    // beyond it through an identity, where a power curve would clip the negative ones.
    cmsHPROFILE rgb = testing_support::BuiltInDisplayIcc(1.0);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toRgb = cmsCreateTransform(lab, TYPE_Lab_DBL, rgb, TYPE_RGB_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    ASSERT_NE(toRgb, nullptr);
    auto inCube = [&](double lightness, double chroma, double angle) {
        const cmsCIELab in{lightness, chroma * std::cos(angle), chroma * std::sin(angle)};
        double out[3];
        cmsDoTransform(toRgb, &in, out, 1);
        return std::all_of(out, out + 3, [](double v) { return v >= 0 && v <= 1; });
    };

    ASSERT_EQ(slices.size(), 3u);
    for (const kpf::GamutSlice& slice : slices) {
        SCOPED_TRACE(slice.lightness);
        const std::size_t hues = slice.displayChroma.size();
        ASSERT_GT(hues, 0u);
        for (std::size_t h = 0; h < hues; ++h) {
            const double angle = 2 * std::numbers::pi * double(h) / double(hues);
            const double chroma = slice.displayChroma[h];
            // The outline steps by half a unit of chroma.
            EXPECT_TRUE(inCube(slice.lightness, std::max(0.0, chroma - 0.25), angle)) << h;
            EXPECT_FALSE(inCube(slice.lightness, chroma + 0.75, angle)) << h;
        }
        const bool grey = std::any_of(slice.printed.begin(), slice.printed.end(), [&](auto& c) {
            return std::hypot(c.a, c.b) <= slice.cellSize;
        });
        EXPECT_TRUE(grey);
        EXPECT_GT(slice.printed.size(), 100u);
    }
    cmsDeleteTransform(toRgb);
    cmsCloseProfile(lab);
    cmsCloseProfile(rgb);
}

} // namespace
