/*
 * Exercises loading, querying and saving display profiles through the C entry points, with one
 * file in a temporary folder as the exchange point. Tests either build profile bytes and load
 * them, or set a description and save it, then compare the bytes on disk or the description read
 * back by CmsQuery(1). The engine holds one current display description, so each load or set
 * replaces what the next query or save sees. Several tests put a known value in the thread's last
 * error first, which shows whether a call wrote to it.
 */
#include "ProfileBuilder.h"
#include "support/EngineSession.h"
#include "support/LastError.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

using namespace profile_format;
using namespace testing_support;
namespace fs = std::filesystem;

// The date stamp a saved file carries and a load then reports in timestamp, whatever the settings
// held before the save.
constexpr std::array<std::uint8_t, 8> kFixedStamp = {0x1F, 0x3B, 0x0B, 0x01,
                                                     0x05, 0xCC, 0x07, 0x00};

// Gives each test its own folder and a profile path inside it. The helpers that only read the
// current description are static, so lambdas without captures can call them too.
class DisplayProfiles : public EngineSession {
protected:
    // Members are initialised in declaration order: file is built from dir, and path from file, so
    // these three must stay in this order.
    TempDir dir;
    fs::path file = dir / "display.kpf";
    HostString path = HostPath(file);

    // Overwrites the same file on each call, so a test can load several profiles in turn. The
    // result is the load's own status, which lets callers check for failures as well as for
    // CMS_OK.
    CmsStatus Load(const Bytes& bytes) {
        WriteFile(file, bytes);
        return CmsLoadProfile(1, path.c_str());
    }
    // Query kind 1 takes no path and copies the current description out. The returned struct is a
    // snapshot: changing it has no effect until it goes through CmsSetDisplaySettings.
    static DisplaySettings Current() {
        DisplaySettings settings{};
        EXPECT_EQ(CmsQuery(1, nullptr, &settings), 1);
        return settings;
    }
    static void ExpectColour(const CmsXyY& colour, double x, double y, double Y, double tolerance) {
        EXPECT_NEAR(colour.x, x, tolerance);
        EXPECT_NEAR(colour.y, y, tolerance);
        EXPECT_NEAR(colour.Y, Y, tolerance);
    }
    // A tolerance of 0 demands the exact constants. The built-in description must therefore be put
    // in place as it is, not by way of the file's fixed-point words.
    static void ExpectBuiltInColours(const DisplaySettings& s) {
        ExpectColour(s.red, 0.64, 0.33, 1.0, 0);
        ExpectColour(s.green, 0.30, 0.60, 1.0, 0);
        ExpectColour(s.blue, 0.15, 0.06, 1.0, 0);
        ExpectColour(s.white, 0.3127, 0.3290, 1.0, 0);
        EXPECT_EQ(s.gammaRed, 2.2);
        EXPECT_EQ(s.gammaGreen, 2.2);
        EXPECT_EQ(s.gammaBlue, 2.2);
    }
};

// x and y of the XYZ a transform gives for rgb, and its Y.
std::array<double, 3> Chromaticity(int32_t handle, ColorRecord rgb) {
    ColorRecord xyz{};
    EXPECT_EQ(CmsConvertColor(handle, 0, &rgb, &xyz), 1);
    // The sum must not be 0, so callers pass colours other than black. Dividing by it removes the
    // luminance, which is why c1 is also returned undivided as the third element.
    const double sum = xyz.c0 + xyz.c1 + xyz.c2;
    return {xyz.c0 / sum, xyz.c1 / sum, xyz.c1};
}

TEST_F(DisplayProfiles, TransformsCreatedAfterALoadConvertWithTheFilesColours) {
    const Triple primaries[3] = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // Made while the built-in description is still current, so that the end of the test can tell a
    // private copy from a shared one.
    const int32_t before = CmsCreateTransform(1);
    // A nonzero value beforehand means that the 0 expected after the load must have been written
    // by the load.
    SetThreadLastError(0x1234);
    ASSERT_EQ(Load(ProfileBuilder(kDisplayProfileVersion)
                       .Tag(kTagWhite, XyYValue(0.3457, 0.3585, 1))
                       .Tag(kTagPrimaries, XyYSet(primaries))
                       .Build()),
              CMS_OK);
    EXPECT_EQ(ThreadLastError(), 0u) << "success posts 0";
    const int32_t after = CmsCreateTransform(1);
    ASSERT_NE(after, 0);

    struct Case {
        ColorRecord rgb;
        double x, y;
    };
    // A single full channel must land on its primary's chromaticity, and all three together on the
    // white point. Green and white differ from the built-in values, so a transform that ignored
    // the file would fail on them.
    const Case cases[] = {
        {{1, 0, 0, 0}, 0.64, 0.33},
        {{0, 1, 0, 0}, 0.21, 0.71},
        {{0, 0, 1, 0}, 0.15, 0.06},
        {{1, 1, 1, 0}, 0.3457, 0.3585},
    };
    for (const Case& c : cases) {
        const auto xyY = Chromaticity(after, c.rgb);
        EXPECT_NEAR(xyY[0], c.x, 1e-9);
        EXPECT_NEAR(xyY[1], c.y, 1e-9);
    }
    EXPECT_NEAR(Chromaticity(after, {1, 1, 1, 0})[2], 1.0, 1e-12) << "white's luminance";
    // The file has no gammas tag, so the exponent is 2.2, and grey 0.5 must have 0.5 to the power
    // 2.2, about 0.2176, of white's luminance.
    EXPECT_NEAR(Chromaticity(after, {0.5, 0.5, 0.5, 0})[2], std::pow(0.5, 2.2), 1e-12);
    const auto old = Chromaticity(before, {1, 1, 1, 0});
    EXPECT_NEAR(old[0], 0.3127, 1e-9) << "a transform made before the load keeps its copy";
}

// Saves a description with distinctive values, then checks the file twice: against the bytes
// ProfileBuilder makes for the same tags, and against literal directory entries and offsets. The
// second check does not depend on the builder's own idea of the layout.
TEST_F(DisplayProfiles, TheSavedFileIsTheLayoutByteForByte) {
    DisplaySettings s = Current();
    s.red = {0.7, 0.28, 1.0, 0};
    s.green = {0.17, 0.797, 1.0, 0};
    s.blue = {0.131, 0.046, 1.0, 0};
    s.white = {0.3457, 0.3585, 1.0, 0};
    s.gammaRed = 1.8;
    s.gammaGreen = 2.0;
    s.gammaBlue = 2.4;
    // Written as the two's complement word 0xFFFFFFFE. It sits in the directory entry's offset
    // field with a size of 0, so it takes no room in the data area.
    s.userValue = -2;
    s.timestamp[0] = 0xAABBCCDD; // never written: the file carries the fixed stamp
    // The zero at index 5 shows that text is saved as 32 raw bytes and does not end at a
    // terminator. The second text runs from 200 to 231, so bytes above 127 must pass unchanged as
    // well.
    for (int i = 0; i < 32; ++i) {
        s.text1[i] = static_cast<std::uint8_t>(i == 5 ? 0 : 'a' + i % 26);
        s.text2[i] = static_cast<std::uint8_t>(200 + i);
    }
    ASSERT_EQ(CmsSetDisplaySettings(&s), CMS_OK);
    ASSERT_EQ(CmsQuery(2, path.c_str(), nullptr), 1);
    const Bytes saved = ReadFile(file);
    // A 20-byte header and seven 12-byte entries put the data at 104. The data itself takes 8 + 32
    // + 32 + 16 + 40 + 12 = 140 bytes, which ends the file at 244.
    ASSERT_EQ(saved.size(), 244u);

    const Triple primaries[3] = {{0.7, 0.28, 1}, {0.17, 0.797, 1}, {0.131, 0.046, 1}};
    const Bytes expected = ProfileBuilder(kDisplayProfileVersion)
                               .Tag(kTagDateStamp, DateStamp(kFixedStamp))
                               .UserValueInEntry(0xFFFFFFFE)
                               .Tag(kTagText1, Bytes(s.text1, s.text1 + 32))
                               .Tag(kTagText2, Bytes(s.text2, s.text2 + 32))
                               .Tag(kTagWhite, XyYValue(0.3457, 0.3585, 1))
                               .Tag(kTagPrimaries, XyYSet(primaries))
                               .Tag(kTagGammas, Gammas(1.8, 2.0, 2.4))
                               .Build();
    EXPECT_EQ(saved, expected);

    // The directory, as the layout lists it: primaries before gammas.
    const std::uint32_t entries[7][3] = {
        {kTagDateStamp, 8, 104}, {kTagUserValue, 0, 0xFFFFFFFE}, {kTagText1, 32, 112},
        {kTagText2, 32, 144},    {kTagWhite, 16, 176},           {kTagPrimaries, 40, 192},
        {kTagGammas, 12, 232},
    };
    // Each entry is three words: tag, size, offset. The last entry's offset word, for example, is
    // at 20 + 12 * 6 + 4 * 2 = 100 and holds 232, where the gammas start.
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(GetWord(saved, 20 + 12 * i + 4 * k), entries[i][k]) << i << "," << k;
    EXPECT_EQ(GetWord(saved, 232), 30198988u) << "1.8 x 2^24, truncated";
}

// Saves one description, makes a different one current, then loads the file. Values that match the
// first one can then only have come from the file.
TEST_F(DisplayProfiles, ASavedDescriptionLoadsBack) {
    DisplaySettings s = Current();
    s.userValue = 0x1234567;
    // 21 bytes: five letters, the zero, fourteen more characters and the literal's terminator. A
    // copy that stopped at the first zero would lose the tail and fail the 32-byte comparison
    // below.
    std::memcpy(s.text1, "first\0after the zero", 21);
    std::memcpy(s.text2, "second", 6);
    s.timestamp[1] = 99;
    ASSERT_EQ(CmsSetDisplaySettings(&s), CMS_OK);
    ASSERT_EQ(CmsQuery(2, path.c_str(), nullptr), 1);

    // Changes a number, a colour and a text, so that a load which left any of these alone would be
    // noticed.
    DisplaySettings other = s;
    other.userValue = 5;
    other.red = {0.5, 0.5, 0.5, 0};
    other.text1[0] = 'X';
    ASSERT_EQ(CmsSetDisplaySettings(&other), CMS_OK);
    ASSERT_EQ(CmsLoadProfile(1, path.c_str()), CMS_OK);
    const DisplaySettings loaded = Current();
    // Values such as 0.64 have no exact form as a multiple of 1/2^24, yet they must return within
    // 1e-12. The load therefore has to round the stored value and not merely divide it.
    ExpectColour(loaded.red, 0.64, 0.33, 1.0, 1e-12);
    ExpectColour(loaded.green, 0.30, 0.60, 1.0, 1e-12);
    ExpectColour(loaded.blue, 0.15, 0.06, 1.0, 1e-12);
    ExpectColour(loaded.white, 0.3127, 0.3290, 1.0, 1e-12);
    EXPECT_NEAR(loaded.gammaGreen, 2.2, 1e-12);
    EXPECT_EQ(loaded.userValue, 0x1234567);
    EXPECT_EQ(std::memcmp(loaded.text1, s.text1, 32), 0);
    EXPECT_EQ(std::memcmp(loaded.text2, s.text2, 32), 0);
    EXPECT_EQ(std::memcmp(loaded.timestamp, kFixedStamp.data(), 8), 0);
}

// The limits apply on loading, not on saving: the file holds the out-of-range gamma as given, and
// the load brings it into 1 to 5.
TEST_F(DisplayProfiles, GammasAreStoredTruncatedAndLoadClamped) {
    struct Case {
        double saved;
        std::uint32_t word;
        double loaded;
    };
    // Words are the gamma times 2^24 without the fraction. 0.5 gives 8388608 and loads as 1, and 7
    // gives 117440512 and loads as 5. 1.8 gives 30198988.8, stored as 30198988, and still loads as
    // 1.8.
    const Case cases[] = {{0.5, 8388608, 1.0}, {7.0, 117440512, 5.0}, {1.8, 30198988, 1.8}};
    for (const Case& c : cases) {
        DisplaySettings s = Current();
        s.gammaRed = s.gammaGreen = s.gammaBlue = c.saved;
        ASSERT_EQ(CmsSetDisplaySettings(&s), CMS_OK);
        ASSERT_EQ(CmsQuery(2, path.c_str(), nullptr), 1);
        // The gammas start at 232 and take one word each, so 240 is the third, blue.
        EXPECT_EQ(GetWord(ReadFile(file), 240), c.word) << c.saved;
        ASSERT_EQ(CmsLoadProfile(1, path.c_str()), CMS_OK);
        const DisplaySettings loaded = Current();
        for (double gamma : {loaded.gammaRed, loaded.gammaGreen, loaded.gammaBlue})
            EXPECT_NEAR(gamma, c.loaded, 1e-12) << c.saved;
    }
}

// The first word of the white value selects its encoding, and each one must end up as x, y and Y
// in the description.
TEST_F(DisplayProfiles, EachWhiteEncodingLoads) {
    struct Case {
        const char* what;
        Bytes white;
        double x, y, Y;
    };
    // A temperature's value is not used: 5000 and 0 both give the built-in white. XYZ zero has no
    // chromaticity and must give zeros, not the NaN of 0 / 0. In the last case 5592405 / 2^24 is
    // 0.33333331, which rounds to 0.3333, and 16777215 / 2^24 rounds to 1.
    const Case cases[] = {
        {"a temperature means D65", TemperatureValue(5000), 0.3127, 0.3290, 1.0},
        {"even temperature 0", TemperatureValue(0), 0.3127, 0.3290, 1.0},
        {"XYZ zero", XyzValue(0, 0, 0), 0, 0, 0},
        {"XYZ", XyzValue(0.5, 0.25, 0.25), 0.5, 0.25, 0.25},
        {"xyY, rounded to four decimals", ByteWriter().Word(2).Words({5592405, 5592405, 16777215}),
         0.3333, 0.3333, 1.0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load(ProfileBuilder(kDisplayProfileVersion).Tag(kTagWhite, c.white).Build()),
                  CMS_OK)
            << c.what;
        ExpectColour(Current().white, c.x, c.y, c.Y, 1e-15);
    }
}

// Loads two files that each lack something. The second also shows that a load starts afresh: the
// text from the first file is gone afterwards.
TEST_F(DisplayProfiles, TagsTheFileLacksKeepTheirBuiltInValues) {
    // Each triple sums to 1, so x and y equal X and Y and can be read straight off: the first
    // gives x 0.5, y 0.25 and Y 0.25. All are binary fractions, exact in the file's fixed point.
    const Triple xyz[3] = {{0.5, 0.25, 0.25}, {0.25, 0.5, 0.25}, {0.25, 0.25, 0.5}};
    ASSERT_EQ(Load(ProfileBuilder(kDisplayProfileVersion)
                       .Tag(kTagText1, Text32("only text"))
                       .Tag(kTagUserValue, WordData(41))
                       .Build()),
              CMS_OK);
    DisplaySettings s = Current();
    ExpectBuiltInColours(s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.text1)), "only text");
    EXPECT_EQ(s.userValue, 41) << "a user value of size 4 is read from its data";

    ASSERT_EQ(Load(ProfileBuilder(kDisplayProfileVersion)
                       .UserValueInEntry(42)
                       .Tag(kTagPrimaries, XyzSet(xyz))
                       .Tag(kTagWhite, XyYValue(0.3, 0.3, 1))
                       .Tag(kTagWhite, XyYValue(0.31, 0.32, 1))
                       .Build()),
              CMS_OK);
    s = Current();
    EXPECT_EQ(s.userValue, 42) << "a user value of size 0 is the entry's offset";
    ExpectColour(s.red, 0.5, 0.25, 0.25, 1e-15);
    ExpectColour(s.blue, 0.25, 0.25, 0.25, 1e-15);
    ExpectColour(s.white, 0.31, 0.32, 1, 1e-15); // the later of two entries wins
    EXPECT_EQ(s.text1[0], 0) << "fields the file lacks come from a new model";
}

// A failed load is not a plain no-op: colours and gammas go back to the built-in values, while the
// user value and texts of the previous profile remain.
TEST_F(DisplayProfiles, AFailedLoadPostsItsStatusAndLeavesTheResetDescription) {
    const Bytes good = ProfileBuilder(kDisplayProfileVersion).Tag(kTagText1, Text32("one")).Build();
    // Returns a new builder each time, because each case changes one header field of its own copy.
    auto one = [] { return ProfileBuilder(kDisplayProfileVersion).Tag(kTagText1, Text32("one")); };
    auto tag = [](std::uint32_t t, Bytes data) {
        return ProfileBuilder(kDisplayProfileVersion).Tag(t, std::move(data)).Build();
    };
    const Triple primaries[3] = {{0.6, 0.3, 1}, {0.3, 0.6, 1}, {0.1, 0.1, 1}};
    // A folder and, below, a device or FIFO: names that exist but are not regular files. They must
    // be refused just like a missing one.
    fs::create_directory(dir / "folder.kpf");
#if defined(_WIN32)
    const char* const special = "NUL"; // the null device, in any folder
#else
    const char* const special = "fifo.kpf";
    // Opening a FIFO for reading normally blocks until a writer appears, so a load that simply
    // opened it would hang here instead of failing.
    ASSERT_EQ(mkfifo((dir / special).c_str(), 0600), 0);
#endif
    struct Case {
        const char* what;
        Bytes bytes;
        CmsStatus expected;
    };
    // Each case breaks one thing, and the status tells how far the load got. An offset of 2^31
    // already fails at the seek, while 1000 fails only when the directory is read. The overlong
    // text declares 32 bytes but has 28.
    const Case cases[] = {
        {"11 bytes", Truncated(good, 11), CMS_E_NOT_PROFILE},
        {"15 bytes", Truncated(good, 15), CMS_E_BAD_HEADER},
        {"wrong magic", one().Magic("HOBCMS99").Build(), CMS_E_NOT_PROFILE},
        {"printer profile", one().Version(kPrinterProfileVersion).Build(),
         CMS_E_NOT_DISPLAY_PROFILE},
        {"link profile", one().Version(kLinkProfileVersion).Build(), CMS_E_NOT_DISPLAY_PROFILE},
        {"no tags", one().TagCount(0).Build(), CMS_E_NO_TAGS},
        {"directory at 2^31", one().DirectoryOffset(0x80000000u).Build(), CMS_E_SEEK_FAILED},
        {"directory past the end", one().DirectoryOffset(1000).Build(), CMS_E_BAD_DIRECTORY},
        {"huge tag count", one().TagCount(0x20000000).Build(), CMS_E_BAD_DIRECTORY},
        {"date stamp of 5000 bytes", tag(kTagDateStamp, Bytes(5000, 0)), CMS_E_BAD_TAG},
        {"text ending past the file",
         ProfileBuilder(kDisplayProfileVersion).Tag(kTagText1, Bytes(28, 'a'), 32).Build(),
         CMS_E_BAD_TAG},
        {"gammas of 8 bytes", tag(kTagGammas, Bytes(8, 1)), CMS_E_BAD_TAG},
        {"white encoding 4", tag(kTagWhite, ByteWriter().Words({4, 0, 0, 0})), CMS_E_BAD_WHITE},
        {"primaries encoding 3", tag(kTagPrimaries, ColourSet(3, primaries)), CMS_E_BAD_COLORS},
    };
    const Triple red[3] = {{0.7, 0.3, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}};
    // The profile that is current before each failure. Its red differs from the built-in one, so
    // the reset of the colours is visible, and its text starts with a letter that none of the
    // failing files' texts starts with.
    const Bytes first = ProfileBuilder(kDisplayProfileVersion)
                            .UserValueInEntry(9)
                            .Tag(kTagText1, Text32("first"))
                            .Tag(kTagPrimaries, XyYSet(red))
                            .Build();
    auto expectReset = [](const char* what) {
        const DisplaySettings s = Current();
        ExpectBuiltInColours(s);
        EXPECT_EQ(s.userValue, 9) << what << ": descriptive fields stay";
        EXPECT_EQ(s.text1[0], 'f') << what;
    };
    for (const Case& c : cases) {
        // Loaded again for each case, because the previous failure has already reset the colours
        // and would hide a case that does not reset them.
        ASSERT_EQ(Load(first), CMS_OK);
        EXPECT_EQ(Load(c.bytes), c.expected) << c.what;
        EXPECT_EQ(ThreadLastError(), CMS_ERROR_FLAG | static_cast<std::uint32_t>(c.expected))
            << c.what;
        expectReset(c.what);
    }
    for (const char* name : {"missing.kpf", "folder.kpf", special}) {
        ASSERT_EQ(Load(first), CMS_OK);
        EXPECT_EQ(CmsLoadProfile(1, HostPath(dir / name).c_str()), CMS_E_OPEN_FAILED) << name;
        // Spelled out as a number to pin the posted value itself: bit 29 plus status 0x102.
        EXPECT_EQ(ThreadLastError(), 0x20000102u);
        expectReset(name);
    }
}

// Unlike a failed load, a null path succeeds and clears the descriptive fields too, so nothing of
// the earlier profile is left.
TEST_F(DisplayProfiles, NoPathPutsTheBuiltInDescriptionInPlace) {
    ASSERT_EQ(Load(ProfileBuilder(kDisplayProfileVersion)
                       .UserValueInEntry(9)
                       .Tag(kTagText2, Text32("kept?"))
                       .Tag(kTagGammas, Gammas(1.5, 1.5, 1.5))
                       .Build()),
              CMS_OK);
    EXPECT_EQ(CmsLoadProfile(1, nullptr), CMS_OK);
    const DisplaySettings s = Current();
    ExpectBuiltInColours(s);
    EXPECT_EQ(s.userValue, 0);
    EXPECT_EQ(s.text2[0], 0);
}

// The first save puts a good file in place. The later ones fail for different reasons, and neither
// that file nor the list of files in the folder may change.
TEST_F(DisplayProfiles, AFailedSaveReportsZeroPostsNothingAndKeepsTheOldFile) {
    ASSERT_EQ(CmsQuery(2, path.c_str(), nullptr), 1);
    const Bytes earlier = ReadFile(file);
    SetThreadLastError(0x77);
    EXPECT_EQ(CmsQuery(2, nullptr, nullptr), 0);
    EXPECT_EQ(CmsQuery(2, HostPath(dir / "missing" / "x.kpf").c_str(), nullptr), 0);
    EXPECT_EQ(CmsQuery(2, HostPath(dir.path()).c_str(), nullptr), 0) << "a folder";
#if defined(_WIN32)
    // The system's file functions set the value as they go; the save posts no status of its own.
    EXPECT_EQ(ThreadLastError() & CMS_ERROR_FLAG, 0u) << ThreadLastError();
#else
    // Writes to this device fail with a no-space error although opening it works, so the failure
    // comes only while the data is being written.
    EXPECT_EQ(CmsQuery(2, Utf16("/dev/full").c_str(), nullptr), 0) << "written in place, full";
    EXPECT_EQ(ThreadLastError(), 0x77u);
#endif
    EXPECT_EQ(ReadFile(file), earlier);
    // Exactly one entry, the earlier file: a failed save must not leave a partial or temporary
    // file behind. The empty braces are the end iterator.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

} // namespace
