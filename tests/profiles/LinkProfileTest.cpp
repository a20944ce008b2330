/*
 * Checks what loading a link profile does to the model it is given. Each test writes a built file
 * to a temporary folder and passes its path to LoadLinkProfile. The fixture's Load first fills the
 * destination with marks, so that a replaced model can be told from an untouched one. A file with
 * a valid cube replaces the contents, a failed load or a file without a cube leaves them, and a
 * null path resets them.
 */
#include "profiles/LinkProfile.h"
#include "ProfileBuilder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace profile_format;
using namespace testing_support;

// Eight consecutive values, so a shifted or swapped entry shows: Corners(100) is 100, 101, ...
// 107.
std::vector<std::uint32_t> Corners(std::uint32_t first) {
    std::vector<std::uint32_t> corners;
    for (std::uint32_t i = 0; i < 8; ++i)
        corners.push_back(first + i);
    return corners;
}

// A model without entries gives an empty vector, whatever its count says, so the null pointer is
// never read.
std::vector<std::uint32_t> EntriesOf(const CLinkModel& model) {
    return model.entries
               ? std::vector<std::uint32_t>(model.entries.get(), model.entries.get() + model.count)
               : std::vector<std::uint32_t>{};
}

class LinkProfileTest : public ::testing::Test {
protected:
    TempDir dir;
    CLinkModel destination;

    // Loads file into destination, which starts as the engine leaves it before a load: holding
    // an earlier cube, then reset.
    CmsStatus Load(const Bytes& file) {
        WriteFile(dir / "link.kpf", file);
        // Has to come before the loop, which writes through entries. The marks are set again on
        // each call, so every case in a table starts from the same state.
        destination.AllocateEntries(8);
        for (int i = 0; i < 8; ++i)
            destination.entries[i] = 0xEEEEEEEE;
        destination.text1.fill('e');
        return LoadLinkProfile(HostPath(dir / "link.kpf").c_str(), destination);
    }
};

TEST_F(LinkProfileTest, LoadsTheCubeAndTheDescriptiveFields) {
    // The white tag is larger than the work buffer: if it were read like a known tag, the load
    // would fail with CMS_E_BAD_TAG, as an oversized text does. The 8 in the corner table is the
    // count of entries.
    const Bytes file = ProfileBuilder(kLinkProfileVersion)
                           .Tag(kTagDateStamp, DateStamp({1, 2, 3, 4, 5, 6, 7, 0}))
                           .UserValueInEntry(77)
                           .Tag(kTagText1, Text32("first"))
                           .Tag(kTagText2, Text32("second"))
                           .Tag(kTagWhite, Bytes(5000, 0)) // not a link tag: skipped unread
                           .Tag(kTagCornerTable, CornerTableWords(0xAAAA, 8, 0xBBBB, Corners(100)))
                           .Build();
    ASSERT_EQ(Load(file), CMS_OK);
    EXPECT_EQ(destination.count, 8);
    EXPECT_EQ(EntriesOf(destination), Corners(100)) << "words 0 and 2 are not looked at";
    EXPECT_EQ(destination.userValue, 77);
    // The stamp's bytes are taken as two little-endian words: 1, 2, 3, 4 become 0x04030201 and 5,
    // 6, 7, 0 become 0x00070605.
    EXPECT_EQ(destination.timestamp[0], 0x04030201u);
    EXPECT_EQ(destination.timestamp[1], 0x00070605u);
    EXPECT_EQ(destination.text1[0], 'f');
    EXPECT_EQ(destination.text2[5], 'd');
}

TEST_F(LinkProfileTest, TheLaterOfTwoCubesWins) {
    const Bytes file = ProfileBuilder(kLinkProfileVersion)
                           .Tag(kTagCornerTable, CornerTable(1, Corners(10)))
                           .Tag(kTagCornerTable, CornerTable(1, Corners(20)))
                           .Build();
    ASSERT_EQ(Load(file), CMS_OK);
    // Eight entries and not sixteen: the second cube replaces the first, it is not appended.
    EXPECT_EQ(EntriesOf(destination), Corners(20));
}

TEST_F(LinkProfileTest, AFileWithoutACubeChangesNothing) {
    // Load is not used here because it would set the marks. The values expected below are those of
    // a reset model: 0x10000 stays, and the file's 5 is dropped although the status is CMS_OK.
    destination.Reset();
    const Bytes file = ProfileBuilder(kLinkProfileVersion)
                           .UserValueInEntry(5)
                           .Tag(kTagText1, Text32("dropped"))
                           .Build();
    WriteFile(dir / "link.kpf", file);
    ASSERT_EQ(LoadLinkProfile(HostPath(dir / "link.kpf").c_str(), destination), CMS_OK);
    EXPECT_EQ(destination.count, 0);
    EXPECT_EQ(destination.userValue, 0x10000);
    EXPECT_EQ(destination.text1[0], 0);
}

TEST_F(LinkProfileTest, AFailedLoadLeavesTheDestinationAlone) {
    // 44 bytes: three words make 12, eight entries of 4 bytes make 32. Cut to 7 bytes it ends
    // inside the second word, the count; cut to 43 it lacks one byte of the last entry.
    const Bytes cube = CornerTable(1, Corners(1));
    struct Case {
        const char* what;
        Bytes file;
        CmsStatus expected;
    };
    // The count is judged before the length of the entries: a table that claims 16 and holds none
    // gives CMS_E_BAD_STAGE, not CMS_E_BAD_TAG. Damaged descriptive tags fail the load even in a
    // file without a cube.
    const Case cases[] = {
        {"16 entries",
         ProfileBuilder(kLinkProfileVersion)
             .Tag(kTagCornerTable, CornerTable(1, std::vector<std::uint32_t>(16, 1)))
             .Build(),
         CMS_E_BAD_STAGE},
        {"count 16 in a tag of 8 bytes",
         ProfileBuilder(kLinkProfileVersion)
             .Tag(kTagCornerTable, CornerTableWords(0, 16, 0, {}))
             .Build(),
         CMS_E_BAD_STAGE},
        {"cube of 7 bytes",
         ProfileBuilder(kLinkProfileVersion)
             .Tag(kTagCornerTable, Bytes(cube.begin(), cube.begin() + 7))
             .Build(),
         CMS_E_BAD_TAG},
        {"cube of 43 bytes",
         ProfileBuilder(kLinkProfileVersion)
             .Tag(kTagCornerTable, Bytes(cube.begin(), cube.end() - 1))
             .Build(),
         CMS_E_BAD_TAG},
        {"text of 5000 bytes",
         ProfileBuilder(kLinkProfileVersion).Tag(kTagText1, Bytes(5000, 'a')).Build(),
         CMS_E_BAD_TAG},
        {"stamp of 7 bytes",
         ProfileBuilder(kLinkProfileVersion).Tag(kTagDateStamp, Bytes(7, 1)).Build(),
         CMS_E_BAD_TAG},
        {"user value of 3 bytes",
         ProfileBuilder(kLinkProfileVersion).Tag(kTagUserValue, Bytes(3, 1)).Build(),
         CMS_E_BAD_TAG},
        {"a display profile",
         ProfileBuilder(kDisplayProfileVersion).Tag(kTagCornerTable, cube).Build(),
         CMS_E_NOT_LINK_PROFILE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Load(c.file), c.expected) << c.what;
        // The old cube must survive even where the damage lies in the cube itself, so the new one
        // may not be built in the destination.
        EXPECT_EQ(EntriesOf(destination), std::vector<std::uint32_t>(8, 0xEEEEEEEE)) << c.what;
        EXPECT_EQ(destination.text1[0], 'e') << c.what;
    }
    EXPECT_EQ(LoadLinkProfile(HostPath(dir / "missing.kpf").c_str(), destination),
              CMS_E_OPEN_FAILED);
}

TEST_F(LinkProfileTest, NoPathLeavesTheModelWithoutACube) {
    // This file has no cube, so the load succeeds and the destination keeps its eight marked
    // entries. The null path then has something to remove.
    ASSERT_EQ(Load(ProfileBuilder(kLinkProfileVersion).UserValueInEntry(3).Build()), CMS_OK);
    destination.userValue = 3;
    EXPECT_EQ(LoadLinkProfile(nullptr, destination), CMS_OK);
    EXPECT_EQ(destination.count, 0);
    // The entries themselves must be released; a count of zero is not enough.
    EXPECT_EQ(destination.entries, nullptr);
    EXPECT_EQ(destination.userValue, 0x10000);
    EXPECT_EQ(destination.text1[0], 0) << "the fields of a new model, zero";
}

} // namespace
