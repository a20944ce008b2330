// ICC tone curves applied around the library's 2.2 power: the tables a picture's rows go
// through on the way in and out.
#include "picture/ToneEdges.h"
#include "icc/IccImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace kpf {
namespace {

std::vector<std::uint8_t> ReadIcc(const char* name) {
    std::ifstream in(std::string("/usr/share/color/icc/colord/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CurveCase {
    const char* profile;
    bool mapped; // false: the curves are the library's own power
    friend void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.profile; }
};

class IccCurves : public testing::TestWithParam<CurveCase> {};

// The same display on both sides: whatever goes in must come back, every 8-bit value exactly
// and every 16-bit value within a step; and the engine's 16-bit sample, raised to 2.2, must be
// the profile's linear light.
TEST_P(IccCurves, GoInAndComeBackExactly) {
    const std::vector<std::uint8_t> icc = ReadIcc(GetParam().profile);
    ASSERT_FALSE(icc.empty());
    const IccToneCurves curves = ImportIccToneCurves(icc);
    const ToneEdges edges(curves.decode, curves.encode);
    EXPECT_EQ(edges.MapsInput(), GetParam().mapped);
    if (!GetParam().mapped) return;

    PictureLayout picture;
    picture.width = 256;
    picture.height = 1;
    picture.bits = 8;
    std::vector<std::uint8_t> in(picture.RowBytes()), back(picture.RowBytes());
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i / 3);
    std::vector<std::uint8_t> engine(edges.EngineInput(picture).RowBytes());
    edges.MapInputRows(picture, 1, in, engine);
    edges.MapOutputRows(picture, 1, engine, back);
    EXPECT_EQ(in, back);
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint16_t u;
        std::memcpy(&u, engine.data() + 2 * i, 2);
        const double linear = curves.decode[i % 3](in[i] / 255.0);
        EXPECT_NEAR(std::pow(u / 65535.0, 2.2), linear, 2e-5) << "value " << int{in[i]};
    }

    picture.width = 65536;
    picture.bits = 16;
    std::vector<std::uint8_t> in16(picture.RowBytes()), back16(picture.RowBytes());
    for (std::size_t p = 0; p < 65536; ++p)
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint16_t v = static_cast<std::uint16_t>(p);
            std::memcpy(in16.data() + 6 * p + 2 * c, &v, 2);
        }
    std::vector<std::uint8_t> engine16(edges.EngineInput(picture).RowBytes());
    edges.MapInputRows(picture, 1, in16, engine16);
    edges.MapOutputRows(picture, 1, engine16, back16);
    int worst = 0;
    for (std::size_t i = 0; i < in16.size(); i += 2) {
        std::uint16_t a, b;
        std::memcpy(&a, in16.data() + i, 2);
        std::memcpy(&b, back16.data() + i, 2);
        worst = std::max(worst, std::abs(int{a} - int{b}));
    }
    // Little CMS tabulates the inverse of a curve it holds as a table: at Rec. 709's knee, where
    // the line meets the power, that inverse flattens by a few thousandths of a percent.
    EXPECT_LE(worst, 16);
}

INSTANTIATE_TEST_SUITE_P(Profiles, IccCurves,
                         testing::Values(CurveCase{"sRGB.icc", true},
                                         CurveCase{"ProPhotoRGB.icc", true},
                                         CurveCase{"AdobeRGB1998.icc", true},
                                         CurveCase{"Rec709.icc", true}),
                         [](const auto& param) {
                             std::string name = param.param.profile;
                             return name.substr(0, name.find('.'));
                         });

TEST(AdaptDisplayWhite, TakesTheWhiteAndKeepsAWhiteOfItsOwn) {
    const DisplaySettings prophoto = ImportIccDisplay(ReadIcc("ProPhotoRGB.icc"), "ProPhoto");
    const CmsXyY d65{0.3127, 0.3290, 1.0, 0.0};
    const DisplaySettings adapted = AdaptDisplayWhite(prophoto, d65);
    EXPECT_DOUBLE_EQ(adapted.white.x, 0.3127);
    EXPECT_DOUBLE_EQ(adapted.white.y, 0.3290);
    EXPECT_NE(adapted.red.x, prophoto.red.x);
    const DisplaySettings same = AdaptDisplayWhite(prophoto, prophoto.white);
    EXPECT_NEAR(same.red.x, prophoto.red.x, 1e-4);
    EXPECT_NEAR(same.green.y, prophoto.green.y, 1e-4);
}

} // namespace
} // namespace kpf
