/*
 * Checks how printer profiles load and which stages their tags produce, seen through queries and
 * conversions. A test builds a profile in memory, loads it into the engine's model and creates a
 * transform, which keeps its own stages from then on. The toDevice stage holds either separation
 * tables or a lookup cube, and the fromDevice stage holds a corner table. Query kinds 0 and 5 read
 * the stored data back, while conversions show how it is used. Since later loads reset the model,
 * the tests depend on the order of loading and creating transforms.
 */
#include "ProfileBuilder.h"
#include "support/EngineSession.h"
#include "support/LastError.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace profile_format;
using namespace testing_support;

constexpr double kByte = 0.00392156862745098;
using Curve = std::array<std::uint8_t, 256>;
// The five tables a separation-table stage reports: cyan, magenta, yellow, ucr, black.
using StageTables = std::array<Curve, 5>;

// trunc(pow(i / 255, g) * 255), the curve of a 16.16 exponent.
Curve PowerCurve(double g) {
    Curve c{};
    // The cast follows trunc, so a product that falls just short of a whole number loses a full
    // step. Expected curves must be computed this way, not rounded.
    for (int i = 0; i < 256; ++i)
        c[i] = static_cast<std::uint8_t>(std::trunc(std::pow(i * kByte, g) * 255));
    return c;
}

// Differs from the identity curve at every index and maps 0 to 255, so its effect shows even where
// no ink is asked for.
Curve Reversed() {
    Curve c{};
    for (int i = 0; i < 256; ++i)
        c[i] = static_cast<std::uint8_t>(255 - i);
    return c;
}

// Distinct packed RGB entries.
std::vector<std::uint32_t> Entries(std::size_t n) {
    std::vector<std::uint32_t> entries(n);
    // The multiplier is odd, so the low 24 bits stay distinct for all the sizes used here. Entry 0
    // is 0 and the top byte is always clear. A shorter list is the beginning of a longer one, so
    // tests tell such lists apart by their length.
    for (std::size_t j = 0; j < n; ++j)
        entries[j] = static_cast<std::uint32_t>((j * 2654435761u) & 0xFFFFFFu);
    return entries;
}

// A toDevice tag that loads, for profiles whose point lies elsewhere.
Bytes IdentityCurveData() {
    return CurveTable(IdentityCurve());
}

// Fixture that turns builders into loaded profiles and reads the stages back. Loads change the
// engine's one model, while the static helpers work on a given transform and are unaffected by
// later loads.
class PrinterProfile : public EngineSession {
protected:
    CmsStatus Load(const ProfileBuilder& builder) { return LoadBytes(builder.Build()); }
    // Each load gets a file name of its own through the counter. The status is returned unchecked
    // so that tests can expect failures as well.
    CmsStatus LoadBytes(const Bytes& file) {
        const auto path = dir / ("printer" + std::to_string(files++) + ".kpf");
        WriteFile(path, file);
        return CmsLoadProfile(CMS_KIND_PRINTER, HostPath(path).c_str());
    }
    static ProfileBuilder Printer() { return ProfileBuilder(kPrinterProfileVersion); }

    // What query kind 0 finds in the toDevice stage: the five tables, or nothing when the
    // stage wrote nothing (a lookup cube, or no stage).
    static std::optional<StageTables> TablesOf(int32_t handle) {
        // Five tables of 256 bytes make 1280, and the extra byte is a guard that must keep its
        // fill value.
        std::array<std::uint8_t, 1281> buffer;
        buffer.fill(0xEE);
        EXPECT_EQ(CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &handle, buffer.data()), 1);
        EXPECT_EQ(buffer[1280], 0xEE);
        // The query answers 1 even when the stage writes nothing, so only the fill pattern reveals
        // that case. Tables made up entirely of 0xEE would be mistaken for it.
        if (std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; }))
            return std::nullopt;
        StageTables tables;
        for (std::size_t t = 0; t < 5; ++t)
            std::memcpy(tables[t].data(), buffer.data() + 256 * t, 256);
        return tables;
    }
    // The fromDevice stage's entries through query kind 5, or nothing when it answers 0.
    static std::optional<std::vector<std::uint32_t>> CornersOf(int32_t handle) {
        // The first word carries the request in and the answer out: 1 asks for the size in bytes,
        // 2 for the entries. A refused query must leave it at 1.
        std::uint32_t size = 1;
        if (CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, &size) == 0) {
            EXPECT_EQ(size, 1u);
            return std::nullopt;
        }
        // One word more than the reported size serves as a guard. It is checked after the copy and
        // then removed, leaving just the entries.
        std::vector<std::uint32_t> words(size / 4 + 1, 0xEEEEEEEE);
        words[0] = 2;
        EXPECT_EQ(CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, words.data()), 1);
        EXPECT_EQ(words.back(), 0xEEEEEEEE);
        words.pop_back();
        return words;
    }
    // The stages of a transform created from the engine's model now.
    std::optional<StageTables> Tables() { return TablesOf(CmsCreateTransform(CMS_KIND_PRINTER)); }
    std::optional<std::vector<std::uint32_t>> Corners() {
        return CornersOf(CmsCreateTransform(CMS_KIND_PRINTER));
    }
    // Loads a profile whose only tag is an output curve, which creates a table stage but does not
    // show in the reported tables, so these are the defaults. The null load first drops any
    // earlier stage. Afterwards the model holds this profile, so a test that needs another one
    // must load it again.
    StageTables BuiltInTables() {
        EXPECT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, nullptr), CMS_OK);
        EXPECT_EQ(Load(Printer().Tag(kTagOutputCurve, IdentityCurveData())), CMS_OK);
        return Tables().value();
    }

    // Direction 0 turns inks into XYZ and direction 1 turns XYZ into inks. The call must return 1,
    // which it also does when a stage is absent and nothing is written.
    static ColorRecord Convert(int32_t handle, int32_t direction, ColorRecord in) {
        ColorRecord out = kUntouched;
        EXPECT_EQ(CmsConvertColor(handle, direction, &in, &out), 1);
        return out;
    }
    // XYZ of an intermediate RGB colour: the built-in display uses the printer's sRGB space.
    ColorRecord XyzOfRgb(double r, double g, double b) {
        // The display transform is created on first use and then kept, with 0 standing for not yet
        // created.
        if (displayHandle == 0) displayHandle = CmsCreateTransform(CMS_KIND_DISPLAY);
        return Convert(displayHandle, 0, {r, g, b, 0});
    }

    TempDir dir;
    int files = 0;
    int32_t displayHandle = 0;
};

// With tolerance 0 the values may differ by a few units in the last place, as EXPECT_DOUBLE_EQ
// allows. c3 is not compared, since conversion to XYZ does not write it.
void ExpectXyz(const ColorRecord& actual, const ColorRecord& expected, double tolerance = 0) {
    if (tolerance == 0) {
        EXPECT_DOUBLE_EQ(actual.c0, expected.c0);
        EXPECT_DOUBLE_EQ(actual.c1, expected.c1);
        EXPECT_DOUBLE_EQ(actual.c2, expected.c2);
    } else {
        EXPECT_NEAR(actual.c0, expected.c0, tolerance);
        EXPECT_NEAR(actual.c1, expected.c1, tolerance);
        EXPECT_NEAR(actual.c2, expected.c2, tolerance);
    }
}

// ---- separation tables ----

TEST_F(PrinterProfile, OneCurveReplacesItsTableAndKeepsTheOtherDefaults) {
    const StageTables defaults = BuiltInTables();
    // These two entries agree with the cyan that PrinterTransformTest expects for black: full ink
    // 255 less a removal of 180 leaves 75, and entry 75 holds 29.
    EXPECT_EQ(defaults[0][75], 29);
    EXPECT_EQ(defaults[3][255], 180);
    const uint32_t tags[3] = {kTagCyanCurve, kTagMagentaCurve, kTagYellowCurve};
    for (std::size_t t = 0; t < 3; ++t) {
        ASSERT_EQ(Load(Printer().Tag(tags[t], CurveTable(Reversed()))), CMS_OK);
        // Starting from the defaults each time also shows that nothing carries over: while magenta
        // is tested, cyan must be back at its default although the load before replaced it.
        StageTables expected = defaults;
        expected[t] = Reversed();
        EXPECT_EQ(Tables(), expected) << t;
    }
}

TEST_F(PrinterProfile, CurveExponentsKeepTheirFraction) {
    // g = 1.0: pow(i / 255, 1) * 255 falls just below i for exactly these entries.
    const std::vector<int> oneBelow = {33, 37,  41,  45,  49,  53,  57,  61,  66,  74,  82,  90,
                                       98, 106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
    Curve unit{};
    for (int i = 0; i < 256; ++i)
        unit[i] = static_cast<std::uint8_t>(
            std::find(oneBelow.begin(), oneBelow.end(), i) != oneBelow.end() ? i - 1 : i);
    Curve flat{};
    flat.fill(255);
    struct Case {
        std::uint32_t word;
        Curve expected;
    };
    // The words are 16.16 fixed point: 0x28000 is 2 + 0x8000 / 0x10000 = 2.5. If the fraction were
    // dropped, 0x18000 would give the same curve as 0x10000.
    const Case cases[] = {
        {0x10000, unit},
        {0, flat}, // pow(t, 0) is 1, also for t = 0
        {0x28000, PowerCurve(2.5)},
        {0x18000, PowerCurve(1.5)},
    };
    for (const Case& c : cases) {
        // In a single curve tag a first word of 2 announces an exponent instead of a table.
        // Magenta is table 1 in the reported order.
        ASSERT_EQ(Load(Printer().Tag(kTagMagentaCurve, ByteWriter().Words({2, c.word}))), CMS_OK);
        EXPECT_EQ(Tables().value()[1], c.expected) << std::hex << c.word;
    }
}

TEST_F(PrinterProfile, CurvePairFillsRemovalAndBlack) {
    const StageTables defaults = BuiltInTables();
    // Encoding 2 takes only the whole parts of its words: 1.5 and 2.5 act as 1 and 2.
    ASSERT_EQ(Load(Printer().Tag(kTagBlackCurves, CurvePairExponents(1.5, 2.5))), CMS_OK);
    // The first curve of the pair fills table 3 and the second table 4. Both pairs hold two
    // different curves, so an exchange would show.
    StageTables got = Tables().value();
    EXPECT_EQ(got[3], PowerCurve(1.0));
    EXPECT_EQ(got[4], PowerCurve(2.0));
    EXPECT_EQ(got[0], defaults[0]);

    ASSERT_EQ(Load(Printer().Tag(kTagBlackCurves, CurvePairTables(Reversed(), IdentityCurve()))),
              CMS_OK);
    got = Tables().value();
    EXPECT_EQ(got[3], Reversed());
    EXPECT_EQ(got[4], IdentityCurve());
    EXPECT_EQ(got[2], defaults[2]);
}

TEST_F(PrinterProfile, OutputCurveAppliesToAllFourInks) {
    // XYZ (2, 2, 2) caps to intermediate white: no ink before the output curve.
    ASSERT_EQ(Load(Printer().Tag(kTagOutputCurve, CurveTable(Reversed()))), CMS_OK);
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    // All four inks are 0 before the output curve, and entry 0 of the reversed curve is 255, so
    // each ink comes out full.
    const ColorRecord out = Convert(handle, 1, {2, 2, 2, 0});
    EXPECT_TRUE(SameRecord(out, {255 * kByte, 255 * kByte, 255 * kByte, 255 * kByte}));
    EXPECT_EQ(TablesOf(handle), BuiltInTables()) << "the output curve is not reported";
}

// ---- corner tables ----

TEST_F(PrinterProfile, CornerTablesChooseTheirKernelByCount) {
    struct Case {
        std::size_t n;
        std::size_t entryAtOneOneZeroZero; // where cyan = magenta = 1 lands
    };
    // The count fixes both the grid and the order of its axes. With 8 entries cyan adds 1 and
    // magenta 2, giving entry 3. With 16 cyan adds 8 and magenta 4, giving 12. With 625, five
    // nodes on each of four axes, cyan adds up to 4 and magenta up to 5 * 4, giving 24.
    const Case cases[] = {{8, 1 + 2}, {16, 8 + 4}, {625, 4 + 5 * 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<std::uint32_t> entries = Entries(c.n);
        // The cyan curve is needed because a profile with just a corner table is refused with
        // CMS_E_NO_STAGES.
        ASSERT_EQ(Load(Printer()
                           .Tag(kTagCornerTable, CornerTable(1.0, entries))
                           .Tag(kTagCyanCurve, IdentityCurveData())),
                  CMS_OK);
        const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
        EXPECT_EQ(CornersOf(handle), entries);
        const std::uint32_t e = entries[c.entryAtOneOneZeroZero];
        // Full cyan and magenta land exactly on a node, so the result is that single entry without
        // interpolation. Its low byte is red, the next green and the third blue.
        ExpectXyz(Convert(handle, 0, {1, 1, 0, 0}),
                  XyzOfRgb((e & 0xFF) * kByte, (e >> 8 & 0xFF) * kByte, (e >> 16 & 0xFF) * kByte));
    }
}

TEST_F(PrinterProfile, CornerExponentIsRoundedToFourDecimals) {
    const std::vector<std::uint32_t> entries = Entries(16);
    // In the 16-entry layout cyan alone selects entry 8.
    const std::uint32_t e = entries[8];
    const double rgb[3] = {(e & 0xFF) * kByte, (e >> 8 & 0xFF) * kByte, (e >> 16 & 0xFF) * kByte};
    struct Case {
        std::uint32_t word; // 8.24
        double exponent;
    };
    // Dividing the word by 2^24 gives the exponent: 25165824 is 1.5, and 0x01234567 is about
    // 1.137778, which is rounded to 1.1378. The tolerance of 1e-12 is tight enough to reveal an
    // unrounded exponent. An exponent of 0 turns each channel into 1, which is white.
    const Case cases[] = {{25165824, 1.5}, {0x01234567, 1.1378}, {0, 0.0}};
    for (const Case& c : cases) {
        ASSERT_EQ(Load(Printer()
                           .Tag(kTagCornerTable, CornerTableWords(c.word, 16, 0, entries))
                           .Tag(kTagCyanCurve, IdentityCurveData())),
                  CMS_OK);
        const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
        ExpectXyz(Convert(handle, 0, {1, 0, 0, 0}),
                  XyzOfRgb(std::pow(rgb[0], c.exponent), std::pow(rgb[1], c.exponent),
                           std::pow(rgb[2], c.exponent)),
                  1e-12);
    }
}

// ---- lookup cube ----

// Node (r, g, b) holds cyan 17 r, magenta 17 g, yellow 17 b, black 5 (r + g + b).
std::vector<std::uint32_t> LinearCube() {
    // Node coordinates run from 0 to 15, so the colour inks reach 17 * 15 = 255 and black 5 * 45 =
    // 225, both within a byte. A different factor for black keeps it apart from the other inks.
    return CubeNodes([](int r, int g, int b) {
        return Pack(static_cast<std::uint8_t>(17 * r), static_cast<std::uint8_t>(17 * g),
                    static_cast<std::uint8_t>(17 * b), static_cast<std::uint8_t>(5 * (r + g + b)));
    });
}

TEST_F(PrinterProfile, LookupCubeSeparatesThroughItsNodes) {
    const Bytes cube = LookupCube(LinearCube());
    // A header of 12 bytes is followed by 16 * 16 * 16 = 4096 nodes of 4 bytes each.
    ASSERT_EQ(cube.size(), 16396u);
    ASSERT_EQ(Load(Printer().Tag(kTagLookupCube, cube)), CMS_OK);
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    EXPECT_EQ(TablesOf(handle), std::nullopt) << "a cube reports no data";
    EXPECT_TRUE(SameRecord(Convert(handle, 1, {0, 0, 0, 0}), {0, 0, 0, 0}));
    // XYZ this large is capped to intermediate white, which is the last node (15, 15, 15).
    const ColorRecord top = Convert(handle, 1, {2, 2, 2, 0});
    EXPECT_NEAR(top.c0, 255 * kByte, 1e-12);
    EXPECT_NEAR(top.c3, 225 * kByte, 1e-12);
    // The XYZ of intermediate (3, 7, 11) / 15 comes back to that node: red varies fastest.
    const ColorRecord node = Convert(handle, 1, XyzOfRgb(3.0 / 15, 7.0 / 15, 11.0 / 15));
    // Node (3, 7, 11) holds 17 * 3 = 51, 17 * 7 = 119, 17 * 11 = 187 and 5 * 21 = 105. Three
    // different coordinates would expose exchanged axes. The tolerance is wider than above because
    // the colour has gone to XYZ and back.
    EXPECT_NEAR(node.c0, 51 * kByte, 1e-9);
    EXPECT_NEAR(node.c1, 119 * kByte, 1e-9);
    EXPECT_NEAR(node.c2, 187 * kByte, 1e-9);
    EXPECT_NEAR(node.c3, 105 * kByte, 1e-9);
}

TEST_F(PrinterProfile, LookupCubeIgnoresItsEntrySize) {
    // The cube is read from its offset whatever its entry claims, also above 4096.
    for (std::uint32_t claimed : {0u, 12u, 5000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Load(Printer().Tag(kTagLookupCube, LookupCube(LinearCube()), claimed)), CMS_OK)
            << claimed;
    }
}

TEST_F(PrinterProfile, FirstKindOfToDeviceTagWins) {
    const Bytes cube = LookupCube(LinearCube());
    const Bytes badCurve = ByteWriter().Words({9, 0});
    // The count of 4095 is refused when such a cube is read, as RefusesBrokenTags shows, so a
    // successful load means that it was skipped.
    const Bytes badCube = CornerTableWords(0, 4095, 0, LinearCube());
    // After a cube every separation tag is skipped unread, a broken one included.
    ASSERT_EQ(Load(Printer()
                       .Tag(kTagLookupCube, cube)
                       .Tag(kTagCyanCurve, badCurve)
                       .Tag(kTagBlackCurves, IdentityCurveData())),
              CMS_OK);
    int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    EXPECT_EQ(TablesOf(handle), std::nullopt);
    // A transform without a toDevice stage would also report no tables, so the conversion is
    // needed to show that the cube is in place.
    EXPECT_NEAR(Convert(handle, 1, {2, 2, 2, 0}).c3, 225 * kByte, 1e-12) << "the cube separates";
    // After a separation tag every cube is skipped unread.
    ASSERT_EQ(Load(Printer()
                       .Tag(kTagCyanCurve, CurveTable(Reversed()))
                       .Tag(kTagLookupCube, badCube)
                       .Entry(kTagLookupCube, 16396, 0xFFFFFF00u)),
              CMS_OK);
    // The last entry above points far beyond the end of the file, so the load succeeds only if
    // skipped entries are not followed either.
    handle = CmsCreateTransform(CMS_KIND_PRINTER);
    ASSERT_TRUE(TablesOf(handle).has_value());
    EXPECT_EQ(TablesOf(handle).value()[0], Reversed());
}

// ---- refused profiles ----

TEST_F(PrinterProfile, RefusesBrokenTags) {
    // The first n bytes of data.
    auto prefix = [](const Bytes& data, std::size_t n) {
        // n must not exceed the size of data.
        return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    };
    const Triple nine[9] = {};
    const Bytes white = XyYValue(0.3, 0.3, 1);
    const Bytes temperature = TemperatureValue(5000);
    const Bytes inks = XyYSet(nine);
    const Bytes curve = CurveTable(IdentityCurve());
    const Bytes exponent = CurveExponent(1.0);
    const Bytes pair = CurvePairTables(IdentityCurve(), IdentityCurve());
    const Bytes pairExponents = CurvePairExponents(1, 1);
    const Bytes corners = CornerTable(1.0, Entries(16));
    const Bytes cube = LookupCube(LinearCube());
    // The bytes after the temperature are padding, so this tag also shows that a white longer than
    // its encoding needs is accepted.
    Bytes filledWhite = TemperatureValue(5000);
    filledWhite.resize(4096, 0x11);
    struct Case {
        std::uint32_t tag;
        Bytes data;
        CmsStatus expected;
    };
    // Length is checked step by step, and an invalid header word is reported as soon as it can be
    // read. Eight bytes of a corner table with count 10 give CMS_E_BAD_STAGE, but with the valid
    // count 16 they give CMS_E_BAD_TAG. Most cut lengths are one byte short of a step: a curve
    // needs 4 + 256 = 260 bytes, a curve pair 4 + 512 = 516, a colour set 4 + 9 * 12 = 112 and a
    // table of 16 corners 12 + 64 = 76.
    const Case cases[] = {
        {kTagWhite, prefix(white, 3), CMS_E_BAD_TAG},
        {kTagWhite, ByteWriter().Word(5), CMS_E_BAD_WHITE},
        {kTagWhite, ByteWriter().Word(0), CMS_E_BAD_WHITE},
        {kTagWhite, prefix(white, 15), CMS_E_BAD_TAG},
        {kTagWhite, white, CMS_OK},
        {kTagWhite, XyzValue(0.9, 1, 1), CMS_OK},
        {kTagWhite, prefix(temperature, 7), CMS_E_BAD_TAG},
        {kTagWhite, temperature, CMS_OK},
        {kTagInks, prefix(inks, 3), CMS_E_BAD_TAG},
        {kTagInks, ColourSet(3, nine), CMS_E_BAD_COLORS},
        {kTagInks, prefix(ColourSet(0, nine), 4), CMS_E_BAD_COLORS},
        {kTagInks, prefix(inks, 111), CMS_E_BAD_TAG},
        {kTagInks, inks, CMS_OK},
        {kTagInks, XyzSet(nine), CMS_OK},
        {kTagYellowCurve, prefix(curve, 3), CMS_E_BAD_TAG},
        {kTagYellowCurve, ByteWriter().Word(3), CMS_E_BAD_TABLE},
        {kTagOutputCurve, ByteWriter().Words({0, 0}), CMS_E_BAD_TABLE},
        {kTagCyanCurve, prefix(curve, 259), CMS_E_BAD_TAG},
        {kTagMagentaCurve, prefix(exponent, 7), CMS_E_BAD_TAG},
        {kTagMagentaCurve, exponent, CMS_OK},
        {kTagBlackCurves, ByteWriter().Word(3), CMS_E_BAD_TABLE},
        {kTagBlackCurves, prefix(pair, 515), CMS_E_BAD_TAG},
        {kTagBlackCurves, prefix(curve, 260), CMS_E_BAD_TAG},
        {kTagBlackCurves, prefix(pairExponents, 11), CMS_E_BAD_TAG},
        {kTagBlackCurves, pairExponents, CMS_OK},
        {kTagCyanCurve, Bytes(4097, 1), CMS_E_BAD_TAG},
        {kTagCornerTable, prefix(corners, 7), CMS_E_BAD_TAG},
        {kTagCornerTable, CornerTableWords(0, 10, 0, Entries(10)), CMS_E_BAD_STAGE},
        {kTagCornerTable, CornerTableWords(0, 0, 0, {}), CMS_E_BAD_STAGE},
        {kTagCornerTable, ByteWriter().Words({0, 10}), CMS_E_BAD_STAGE},
        {kTagCornerTable, prefix(corners, 8), CMS_E_BAD_TAG},
        {kTagCornerTable, CornerTableWords(0, 16, 1, Entries(16)), CMS_E_BAD_STAGE},
        {kTagCornerTable, ByteWriter().Words({0, 16, 1}), CMS_E_BAD_STAGE},
        {kTagCornerTable, prefix(corners, 75), CMS_E_BAD_TAG},
        {kTagLookupCube, CornerTableWords(0, 4095, 0, LinearCube()), CMS_E_BAD_STAGE},
        {kTagLookupCube, CornerTableWords(0, 16, 0, Entries(16)), CMS_E_BAD_STAGE},
        {kTagLookupCube, prefix(cube, cube.size() - 1), CMS_E_BAD_TAG},
        {kTagLookupCube, prefix(cube, 11), CMS_E_BAD_TAG},
    };
    for (const Case& c : cases) {
        // A white of 4096 bytes fills the work buffer, so that a decoder reading past a short
        // tag would find bytes; then a curve, so that profiles whose point lies elsewhere still
        // have a stage. The tag under test comes last: a file cut short ends inside its data.
        ProfileBuilder builder = Printer();
        builder.Tag(kTagWhite, filledWhite);
        // A lookup cube must go without the curve: after a separation tag it would be skipped
        // unread, and the broken cubes would load without an error.
        if (c.tag != kTagLookupCube) builder.Tag(kTagOutputCurve, Bytes(curve));
        builder.Tag(c.tag, c.data);
        EXPECT_EQ(Load(builder), c.expected)
            << std::hex << c.tag << std::dec << " with " << c.data.size() << " bytes";
    }
}

TEST_F(PrinterProfile, NeedsASeparationOrACube) {
    const Triple nine[9] = {};
    // These tags are acceptable in themselves, but none of them creates a toDevice stage. A corner
    // table does not help, as it serves only the other direction.
    const ProfileBuilder withoutStage[] = {
        Printer().Tag(kTagWhite, TemperatureValue(6500)).Tag(kTagInks, XyYSet(nine)),
        Printer().Tag(kTagCornerTable, CornerTable(1.0, Entries(8))),
        Printer().Tag(kTagGammas, Bytes(12, 0)).Tag(kTagDateStamp, Bytes(8, 0)),
    };
    for (const ProfileBuilder& b : withoutStage)
        EXPECT_EQ(Load(b), CMS_E_NO_STAGES);
    // The thread's last error still holds the code of the last refused load, combined with the
    // flag.
    EXPECT_EQ(ThreadLastError(), CMS_ERROR_FLAG | CMS_E_NO_STAGES);
    const Bytes displayFile =
        ProfileBuilder(kDisplayProfileVersion).Tag(kTagDateStamp, Bytes(8, 0)).Build();
    // This file lacks a stage too, yet the wrong version is what gets reported, so the version
    // check takes precedence.
    EXPECT_EQ(LoadBytes(displayFile), CMS_E_NOT_PRINTER_PROFILE);
}

// ---- the engine's model across loads ----

TEST_F(PrinterProfile, FailedOrPartialLoadsLeaveTheResetStages) {
    const StageTables defaults = BuiltInTables();
    const ProfileBuilder full = Printer()
                                    .Tag(kTagCyanCurve, CurveTable(Reversed()))
                                    .Tag(kTagCornerTable, CornerTable(1.0, Entries(16)));
    ASSERT_EQ(Load(full), CMS_OK);
    ASSERT_EQ(Corners(), Entries(16));
    // A failed load: both stages stay, reset.
    ASSERT_EQ(Load(Printer()
                       .Tag(kTagCyanCurve, IdentityCurveData())
                       .Tag(kTagCornerTable, CornerTableWords(0, 9, 0, {}))),
              CMS_E_BAD_STAGE);
    // The cyan curve of the failed profile was valid and came first, but it must not survive, and
    // neither may the reversed one loaded before it.
    EXPECT_EQ(Tables(), defaults);
    EXPECT_EQ(Corners(), std::nullopt);
    // An empty corner stage converts with the built-in printer: no ink is white.
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    // The query above cannot tell an empty corner stage from a missing one, but the conversion
    // can: a missing stage would give XYZ 0, as in NullPathDropsBothStages.
    ExpectXyz(Convert(handle, 0, {0, 0, 0, 0}), XyzOfRgb(1, 1, 1));

    // A profile without a corner table leaves the earlier one, reset.
    ASSERT_EQ(Load(full), CMS_OK);
    ASSERT_EQ(Load(Printer().Tag(kTagYellowCurve, IdentityCurveData())), CMS_OK);
    EXPECT_EQ(Corners(), std::nullopt);
    EXPECT_EQ(Tables().value()[2], IdentityCurve());
    // Cyan is at its default again, not at the reversed curve of the full profile loaded before.
    EXPECT_EQ(Tables().value()[0], defaults[0]);
}

TEST_F(PrinterProfile, NullPathDropsBothStages) {
    ASSERT_EQ(Load(Printer()
                       .Tag(kTagCyanCurve, IdentityCurveData())
                       .Tag(kTagCornerTable, CornerTable(1.0, Entries(8)))),
              CMS_OK);
    // A nonzero value is planted first, so that reading 0 afterwards shows that the successful
    // load cleared it.
    SetThreadLastError(0xDEAD);
    ASSERT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, nullptr), CMS_OK);
    EXPECT_EQ(ThreadLastError(), 0u);
    const int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
    EXPECT_EQ(TablesOf(handle), std::nullopt);
    EXPECT_EQ(CornersOf(handle), std::nullopt);
    // Without stages, conversion to XYZ writes zeros and leaves c3 alone, while conversion to inks
    // writes nothing at all. Both calls still return 1.
    EXPECT_TRUE(SameRecord(Convert(handle, 0, {0, 0, 0, 0}), {0, 0, 0, kUntouched.c3}));
    EXPECT_TRUE(SameRecord(Convert(handle, 1, {0.5, 0.5, 0.5, 0}), kUntouched));
}

TEST_F(PrinterProfile, TransformsKeepTheirStagesAcrossReloads) {
    ASSERT_EQ(Load(Printer()
                       .Tag(kTagCyanCurve, CurveTable(Reversed()))
                       .Tag(kTagCornerTable, CornerTable(1.0, Entries(8)))),
              CMS_OK);
    const int32_t first = CmsCreateTransform(CMS_KIND_PRINTER);
    const ColorRecord grey{0.2, 0.2, 0.2, 0};
    // These results are recorded before the model changes and serve as the reference for the first
    // transform below.
    const ColorRecord separated = Convert(first, 1, grey);
    const ColorRecord measured = Convert(first, 0, {0.3, 0.6, 0.9, 0});

    ASSERT_EQ(Load(Printer()
                       .Tag(kTagLookupCube, LookupCube(LinearCube()))
                       .Tag(kTagCornerTable, CornerTable(2.0, Entries(16)))),
              CMS_OK);
    const int32_t second = CmsCreateTransform(CMS_KIND_PRINTER);
    // The model now holds no stages, so what both transforms still deliver must come from what
    // they kept at creation.
    ASSERT_EQ(CmsLoadProfile(CMS_KIND_PRINTER, nullptr), CMS_OK);

    EXPECT_EQ(TablesOf(first).value()[0], Reversed());
    EXPECT_EQ(CornersOf(first), Entries(8));
    EXPECT_TRUE(SameRecord(Convert(first, 1, grey), separated));
    EXPECT_TRUE(SameRecord(Convert(first, 0, {0.3, 0.6, 0.9, 0}), measured));
    EXPECT_EQ(TablesOf(second), std::nullopt);
    // The entries come back as stored, without the exponent of 2.0 applied to them.
    EXPECT_EQ(CornersOf(second), Entries(16));
    CmsDeleteTransform(second);
    // Deleting one transform must not disturb the stages of another.
    EXPECT_TRUE(SameRecord(Convert(first, 1, grey), separated));
}

} // namespace
