// The bits of every conversion kind and direction, built-in and loaded models, for a fixed set
// of inputs, checked against one file on every build and instruction path (x86-64 under each
// DEZIRIR_ISA, 32-bit Linux, the Windows DLL under Wine). Each line of conversions.txt is
//   case direction input-index returned c0 c1 c2 c3
// with the channels as hex bit patterns ("nan" for any NaN: its payload depends on the order
// of the operands, which the formulas leave open) and the output records prefilled with a
// marker, so untouched channels show it.
//
// Regenerating, after a deliberate change of results:
//   DEZIRIR_GOLDEN_REGENERATE=1 build/default/tests/conversion_golden_test
// writes the file given by DEZIRIR_GOLDEN_FILE (the source tree's) instead of comparing; then
//   scripts/golden-ulps.py <(git show HEAD:tests/golden/conversions.txt) tests/golden/conversions.txt
// shows, per case and direction, which values moved and by how many ulp.
#include "ProfileBuilder.h"
#include "support/EngineSession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace profile_format;
using namespace testing_support;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr ColorRecord kMarker{-0.125, -0.125, -0.125, -0.125};

// A 4 x 4 x 4 grid of [0, 1] (exact 0 and 1 among its levels) with the fourth channel cycling,
// values that clamp, values the corner kernels extrapolate to and the display takes unclamped,
// and NaN in each channel.
std::vector<ColorRecord> Inputs() {
    std::vector<ColorRecord> inputs;
    const double levels[4] = {0.0, 1.0 / 3.0, 0.7, 1.0};
    for (int i = 0; i < 64; ++i)
        inputs.push_back({levels[i % 4], levels[(i / 4) % 4], levels[i / 16], levels[(i * 7) % 4]});
    const ColorRecord extra[] = {
        {-0.25, 0.5, 1.25, 0.5},  {1.5, -0.5, 0.25, 1.5},         {2.0, 2.0, 2.0, 2.0},
        {-1.0, -1.0, -1.0, -1.0}, {1e-12, 1e-300, 0.999999, 0.0}, {0.95047, 1.0, 1.08883, 0.0},
        {0.2, 0.1, 0.5, 0.3},     {1e6, 0.5, 0.5, 0.5},           {kNaN, 0.5, 0.5, 0.5},
        {0.5, kNaN, 0.5, 0.5},    {0.5, 0.5, kNaN, 0.5},          {0.5, 0.5, 0.5, kNaN},
        {-0.0, 0.0, -0.0, 0.0},
    };
    inputs.insert(inputs.end(), std::begin(extra), std::end(extra));
    return inputs;
}

std::string Bits(double v) {
    if (v != v) return "nan";
    char text[20];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
    return text;
}

bool SameBits(const ColorRecord& a, const ColorRecord& b) {
    return Bits(a.c0) == Bits(b.c0) && Bits(a.c1) == Bits(b.c1) && Bits(a.c2) == Bits(b.c2) &&
           Bits(a.c3) == Bits(b.c3);
}

class ConversionGolden : public EngineSession {
protected:
    // Converts the inputs through kind as loaded from file (none: the built-in model), in
    // both directions, as one array and one colour at a time; the two must agree.
    void Case(const std::string& name, std::int32_t kind, const Bytes* file) {
        if (file != nullptr) {
            const auto path = dir / (name + ".kpf");
            WriteFile(path, *file);
            ASSERT_EQ(CmsLoadProfile(kind, HostPath(path).c_str()), CMS_OK) << name;
        } else {
            ASSERT_EQ(CmsLoadProfile(kind, nullptr), CMS_OK) << name;
        }
        const std::int32_t handle = CmsCreateTransform(kind);
        ASSERT_NE(handle, 0) << name;
        const std::vector<ColorRecord> inputs = Inputs();
        for (std::int32_t direction : {0, 1}) {
            std::vector<ColorRecord> outputs(inputs.size(), kMarker);
            const std::int32_t returned =
                CmsConvertColors(handle, direction, static_cast<std::int32_t>(inputs.size()),
                                 inputs.data(), outputs.data());
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                ColorRecord one = kMarker;
                EXPECT_EQ(CmsConvertColor(handle, direction, &inputs[i], &one), returned);
                EXPECT_TRUE(SameBits(one, outputs[i]))
                    << name << " direction " << direction << " input " << i
                    << ": one colour differs from the array";
                const ColorRecord& o = outputs[i];
                lines << name << ' ' << direction << ' ' << i << ' ' << returned << ' '
                      << Bits(o.c0) << ' ' << Bits(o.c1) << ' ' << Bits(o.c2) << ' ' << Bits(o.c3)
                      << '\n';
            }
        }
        CmsDeleteTransform(handle);
    }

    TempDir dir;
    std::ostringstream lines;
};

// Corner entries spread over the RGB cube, every one distinct.
std::vector<std::uint32_t> Spread(std::size_t n) {
    std::vector<std::uint32_t> entries;
    for (std::size_t j = 0; j < n; ++j)
        entries.push_back(static_cast<std::uint32_t>((j * 2654435761u) & 0xFFFFFFu));
    return entries;
}

TEST_F(ConversionGolden, EveryKindAndDirectionGivesTheRecordedBits) {
    const Bytes display =
        ProfileBuilder(kDisplayProfileVersion)
            .Tag(kTagWhite, XyYValue(0.3127, 0.329, 1.0))
            .Tag(kTagPrimaries,
                 XyYSet(std::vector<Triple>{{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}}))
            .Build();
    const Bytes separation = ProfileBuilder(kPrinterProfileVersion)
                                 .Tag(kTagCyanCurve, CurveExponent(1.5))
                                 .Tag(kTagBlackCurves, CurvePairExponents(1.0, 2.0))
                                 .Tag(kTagOutputCurve, CurveExponent(0.8))
                                 .Tag(kTagCornerTable, CornerTable(1.8, Spread(16)))
                                 .Build();
    const Bytes corners8 = ProfileBuilder(kPrinterProfileVersion)
                               .Tag(kTagMagentaCurve, CurveExponent(2.2))
                               .Tag(kTagCornerTable, CornerTable(1 / 2.2, Spread(8)))
                               .Build();
    const Bytes cube =
        ProfileBuilder(kPrinterProfileVersion)
            .Tag(kTagLookupCube, LookupCube(CubeNodes([](int r, int g, int b) {
                     return static_cast<std::uint32_t>((r * 17) | (g * 17) << 8 | (b * 17) << 16 |
                                                       ((r + g + b) * 5) << 24);
                 })))
            .Tag(kTagCornerTable, CornerTable(2.4, Spread(625)))
            .Build();
    const std::vector<std::uint32_t> warm = {0x000000, 0x0A14F0, 0x1EDC28, 0x14F0FA,
                                             0xDC1E14, 0xE628F0, 0xF0E61E, 0xFFF5FA};
    const Bytes link =
        ProfileBuilder(kLinkProfileVersion).Tag(kTagCornerTable, CornerTable(1.0, warm)).Build();

    Case("display-builtin", CMS_KIND_DISPLAY, nullptr);
    Case("display-loaded", CMS_KIND_DISPLAY, &display);
    Case("printer-builtin", CMS_KIND_PRINTER, nullptr);
    CmsSetPureBlack(1);
    Case("printer-builtin-pure-black", CMS_KIND_PRINTER, nullptr);
    CmsSetPureBlack(0);
    Case("printer-separation-corners16", CMS_KIND_PRINTER, &separation);
    Case("printer-corners8", CMS_KIND_PRINTER, &corners8);
    Case("printer-cube-grid625", CMS_KIND_PRINTER, &cube);
    Case("link-loaded", CMS_KIND_LINK, &link);

    const char* path = DEZIRIR_GOLDEN_FILE;
    const char* regenerate = std::getenv("DEZIRIR_GOLDEN_REGENERATE");
    if (regenerate != nullptr && *regenerate != '\0' && *regenerate != '0') {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << lines.str();
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot read " << path;
    std::stringstream expected;
    expected << file.rdbuf();
    std::istringstream want(expected.str());
    std::istringstream got(lines.str());
    std::string wantLine, gotLine;
    int differences = 0;
    while (std::getline(want, wantLine)) {
        const bool more = static_cast<bool>(std::getline(got, gotLine));
        if (!more || gotLine != wantLine)
            if (++differences <= 20)
                ADD_FAILURE() << "expected " << wantLine << "\n     got " << (more ? gotLine : "");
    }
    EXPECT_FALSE(std::getline(got, gotLine)) << "more lines than recorded: " << gotLine;
    EXPECT_EQ(differences, 0);
}

} // namespace
