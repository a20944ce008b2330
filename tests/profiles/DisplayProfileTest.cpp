/*
 * Checks how display profiles are decoded and how they are written. For decoding, ProfileBuilder
 * makes the bytes and ReadContainer runs them from memory through ParseDisplayTags, so no file on
 * disk is needed. Writing is checked first on a MemoryStream whose switches make one operation
 * fail, then on real files in a temporary folder, where a failed save must leave the earlier file
 * and no other.
 */
#include "profiles/DisplayProfile.h"
#include "ProfileBuilder.h"
#include "profiles/FileSizeLimit.h"
#include "profiles/MemoryStream.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace profile_format;
using namespace testing_support;

// The stream has to be opened first, since a closed MemoryStream delivers nothing; it ignores the
// name, so null will do. The status comes from the container checks or, once they pass, from the
// tag pass.
CmsStatus ParseDisplay(const Bytes& file, CDisplayModel& model) {
    MemoryStream stream(file);
    stream.OpenRead(nullptr);
    return ReadContainer(stream, kDisplayProfileVersion, ParseDisplayTags, model);
}

// The first n bytes of data, as a tag of that size.
Bytes Prefix(const Bytes& data, std::size_t n) {
    // n must not exceed data.size(), or the range would run past the end.
    return Bytes(data.begin(), data.begin() + n);
}

TEST(ParseDisplayTags, RefusesATagShorterThanWhatItsDecoderReads) {
    const Triple primaries[3] = {{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}};
    const Bytes stamp = DateStamp({1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes white = XyYValue(0.3127, 0.329, 1);
    // Four bytes are enough to read the first word, and 4 is no known kind of white, so the status
    // is CMS_E_BAD_WHITE. With three bytes the word itself is incomplete and the status is
    // CMS_E_BAD_TAG. The unknown colour set below works the same way.
    const Bytes unknownWhite = ByteWriter().Word(4).Word(0);
    const Bytes temperature = TemperatureValue(6500);
    const Bytes gammas = Gammas(2, 2, 2);
    const Bytes set = XyYSet(primaries);
    const Bytes unknownSet = ColourSet(3, primaries);
    struct Case {
        std::uint32_t tag;
        Bytes data;
        CmsStatus expected;
    };
    // Short and sufficient sizes stand side by side to pin the limit: a user value fails with 3
    // bytes and passes with 4, a text fails with 31 and passes with 32.
    const Case cases[] = {
        {kTagDateStamp, Prefix(stamp, 7), CMS_E_BAD_TAG},
        {kTagDateStamp, stamp, CMS_OK},
        {kTagUserValue, Bytes(3, 1), CMS_E_BAD_TAG},
        {kTagUserValue, Bytes(4, 1), CMS_OK},
        {kTagText1, Bytes(31, 'a'), CMS_E_BAD_TAG},
        {kTagText2, Bytes(31, 'a'), CMS_E_BAD_TAG},
        {kTagText2, Bytes(32, 'a'), CMS_OK},
        {kTagWhite, Prefix(white, 3), CMS_E_BAD_TAG},
        {kTagWhite, Prefix(unknownWhite, 4), CMS_E_BAD_WHITE},
        {kTagWhite, Prefix(white, 15), CMS_E_BAD_TAG},
        {kTagWhite, XyzValue(0.5, 0.5, 0.5), CMS_OK},
        {kTagWhite, Prefix(temperature, 7), CMS_E_BAD_TAG},
        {kTagWhite, temperature, CMS_OK},
        {kTagGammas, Prefix(gammas, 11), CMS_E_BAD_TAG},
        {kTagGammas, gammas, CMS_OK},
        {kTagPrimaries, Prefix(set, 3), CMS_E_BAD_TAG},
        {kTagPrimaries, Prefix(unknownSet, 4), CMS_E_BAD_COLORS},
        {kTagPrimaries, Prefix(set, 39), CMS_E_BAD_TAG},
        {kTagPrimaries, set, CMS_OK},
    };
    for (const Case& c : cases) {
        // A long first tag fills the work buffer, so that a short decoder would find bytes.
        const Bytes file = ProfileBuilder(kDisplayProfileVersion)
                               .Tag(kTagText1, Bytes(64, 0x22))
                               .Tag(c.tag, c.data)
                               .Build();
        CDisplayModel model;
        EXPECT_EQ(ParseDisplay(file, model), c.expected)
            << std::hex << c.tag << std::dec << " with " << c.data.size() << " bytes";
    }
}

TEST(ParseDisplayTags, SkipsUnknownTagsWithoutReadingThem) {
    // Reading the first entry could not succeed: 5000 bytes exceed the work buffer, and
    // MemoryStream refuses positions from 2^31 up. CMS_OK therefore shows that it was passed over.
    // The known tag comes last, to show that the pass goes on after unknown ones.
    const Bytes file = ProfileBuilder(kDisplayProfileVersion)
                           .Entry(kTagInks, 5000, 0x90000000u)
                           .Entry(0x100D, 0xFFFFFFFFu, 0)
                           .Entry(0x0FFF, 1, 1)
                           .Tag(kTagText1, Text32("kept"))
                           .Build();
    CDisplayModel model;
    EXPECT_EQ(ParseDisplay(file, model), CMS_OK);
    EXPECT_EQ(model.text1[0], 'k');
}

TEST(WriteDisplayProfile, ReportsEachFailureOfTheStream) {
    const CDisplayModel model;
    const CmsChar16 name[] = {'x', '.', 'k', 'p', 'f', 0};

    MemoryStream unnamed;
    EXPECT_EQ(WriteDisplayProfile(unnamed, model, nullptr), CMS_E_NO_PATH);
    EXPECT_EQ(unnamed.opens, 0) << "nothing is created without a name";

    MemoryStream refusing;
    refusing.refuseOpen = true;
    EXPECT_EQ(WriteDisplayProfile(refusing, model, name), CMS_E_CREATE_FAILED);
    // A refused open ends the work; nothing may be written to a stream that is not open.
    EXPECT_EQ(refusing.writes, 0);

    MemoryStream failing;
    failing.failWrite = true;
    EXPECT_EQ(WriteDisplayProfile(failing, model, name), CMS_E_WRITE_FAILED);

    MemoryStream working;
    EXPECT_EQ(WriteDisplayProfile(working, model, name), CMS_OK);
    EXPECT_EQ(working.writes, 1) << "the 244 bytes go in one write";
    EXPECT_EQ(working.content.size(), 244u);
}

TEST(SaveDisplayProfile, AFailedSaveLeavesWhatWasThere) {
    TempDir dir;
    // Longer than the 244 bytes of a saved profile, so old bytes left behind by the last save
    // would show in the file's size.
    const Bytes earlier = Bytes(300, 0x5A);
    WriteFile(dir / "kept.kpf", earlier);
    const CDisplayModel model;
#if !defined(_WIN32)
    {
        // 100 bytes is less than the 244 to be written, so the save fails after the file was
        // opened. One name exists and the other does not, which covers both replacing and
        // creating. The limit ends with the block, before the save that must succeed.
        const FileSizeLimit limit(100);
        EXPECT_EQ(SaveDisplayProfile(model, HostPath(dir / "kept.kpf").c_str()),
                  CMS_E_WRITE_FAILED);
        EXPECT_EQ(SaveDisplayProfile(model, HostPath(dir / "new.kpf").c_str()), CMS_E_WRITE_FAILED);
    }
#endif
    EXPECT_EQ(ReadFile(dir / "kept.kpf"), earlier);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no partial file, no temporary";
    // The parent folder does not exist, so the failure comes when the file is created and not when
    // it is written.
    EXPECT_EQ(SaveDisplayProfile(model, HostPath(dir / "missing" / "x.kpf").c_str()),
              CMS_E_CREATE_FAILED);
    EXPECT_EQ(SaveDisplayProfile(model, HostPath(dir / "kept.kpf").c_str()), CMS_OK);
    EXPECT_EQ(ReadFile(dir / "kept.kpf").size(), 244u);
}

} // namespace
