/*
 * Checks the part of reading that all profile kinds share: the header, the version and the
 * directory, and then the fetching of a single tag's data. ReadContainer is given RecordingPass
 * instead of a real decoder, which notes in lastPass what it was handed. The Read helpers clear
 * that shared record before each run, so a count of zero calls means the damage was caught before
 * any tag was looked at. MemoryStream adds the sizes of the reads, which show how far the
 * container got.
 */
#include "profiles/ProfileContainer.h"
#include "ProfileBuilder.h"
#include "colour/CDisplayModel.h"
#include "profiles/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace profile_format;

// What the container handed to the tag pass.
struct PassCall {
    int calls = 0;
    std::uint32_t tagCount = 0;
    // A copy, so that it can still be examined after ReadContainer has returned.
    std::vector<TagEntry> directory;
    bool workBufferZero = false;
    CDisplayModel* model = nullptr;
} lastPass;

CmsStatus RecordingPass(CByteStream&, std::uint32_t tagCount, const TagEntry* directory,
                        std::uint8_t* workBuffer, CDisplayModel& model) {
    ++lastPass.calls;
    lastPass.tagCount = tagCount;
    // Copies exactly tagCount entries, so the directory handed over must really hold that many.
    lastPass.directory.assign(directory, directory + tagCount);
    lastPass.workBufferZero = std::all_of(workBuffer, workBuffer + kWorkBufferSize,
                                          [](std::uint8_t b) { return b == 0; });
    lastPass.model = &model;
    // A value of its own: when ReadContainer returns it, the result can only have come from the
    // pass.
    return 0x7777;
}

// The caller keeps the stream, so it can set a failure beforehand and look at readCounts
// afterwards.
CmsStatus Read(MemoryStream& stream, std::uint32_t version) {
    lastPass = {};
    stream.OpenRead(nullptr);
    CDisplayModel model;
    return ReadContainer(stream, version, RecordingPass, model);
}

CmsStatus Read(const Bytes& file, std::uint32_t version) {
    MemoryStream stream(file);
    return Read(stream, version);
}

// Returns the builder and not the bytes, so that a case can still damage one field before calling
// Build.
ProfileBuilder OneTag(std::uint32_t version = kDisplayProfileVersion) {
    return std::move(ProfileBuilder(version).Tag(kTagText1, Text32("one")));
}

TEST(ReadContainer, RefusesEachDamageWithItsStatus) {
    const Bytes good = OneTag().Build();
    struct Case {
        const char* what;
        Bytes file;
        std::uint32_t version;
        CmsStatus expected;
    };
    // The cases also fix the order of the checks. 11 bytes are too few to be a profile, while 12
    // zero bytes fail as a short header before their magic is compared. The magic in turn comes
    // before the version. In the case cut to 50 bytes, the header takes 20 and leaves 30, but
    // three entries of 12 bytes need 36.
    const Case cases[] = {
        {"11 bytes", Truncated(good, 11), kDisplayProfileVersion, CMS_E_NOT_PROFILE},
        {"12 bytes: the header read comes before the magic", Bytes(12, 0), kDisplayProfileVersion,
         CMS_E_BAD_HEADER},
        {"19 bytes", Truncated(good, 19), kDisplayProfileVersion, CMS_E_BAD_HEADER},
        {"65,537 bytes", OneTag().PadTo(0x10001).Build(), kDisplayProfileVersion,
         CMS_E_NOT_PROFILE},
        {"wrong magic and version: the magic first",
         OneTag(kPrinterProfileVersion).Magic("HOBCMS01").Build(), kDisplayProfileVersion,
         CMS_E_NOT_PROFILE},
        {"printer file to the display reader", OneTag(kPrinterProfileVersion).Build(),
         kDisplayProfileVersion, CMS_E_NOT_DISPLAY_PROFILE},
        {"display file to the printer reader", good, kPrinterProfileVersion,
         CMS_E_NOT_PRINTER_PROFILE},
        {"display file to the link reader", good, kLinkProfileVersion, CMS_E_NOT_LINK_PROFILE},
        {"no tags", OneTag().TagCount(0).Build(), kDisplayProfileVersion, CMS_E_NO_TAGS},
        {"directory at 2^31", OneTag().DirectoryOffset(0x80000000u).Build(), kDisplayProfileVersion,
         CMS_E_SEEK_FAILED},
        {"directory past the end", OneTag().DirectoryOffset(5000).Build(), kDisplayProfileVersion,
         CMS_E_BAD_DIRECTORY},
        {"three entries, 30 bytes of directory",
         Truncated(ProfileBuilder(kDisplayProfileVersion)
                       .Entry(kTagText1, 0, 0)
                       .Entry(kTagText1, 0, 0)
                       .Entry(kTagText1, 0, 0)
                       .Build(),
                   50),
         kDisplayProfileVersion, CMS_E_BAD_DIRECTORY},
        {"a directory larger than any file", OneTag().TagCount(0xFFFFFFFFu).PadTo(0x10000).Build(),
         kDisplayProfileVersion, CMS_E_BAD_DIRECTORY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.file, c.version), c.expected) << c.what;
        EXPECT_EQ(lastPass.calls, 0) << c.what;
    }
}

TEST(ReadContainer, AHugeTagCountIsRefusedBeforeTheDirectoryIsRead) {
    // Times 12 bytes an entry this is 0xFFFFFFFC, which still fits in 32 bits. So no overflow
    // gives the count away; it has to be refused because the directory is larger than the file.
    MemoryStream stream(OneTag().TagCount(0x15555555).Build());
    EXPECT_EQ(Read(stream, kDisplayProfileVersion), CMS_E_BAD_DIRECTORY);
    EXPECT_EQ(stream.readCounts, std::vector<std::uint32_t>{20}) << "only the header was read";
}

TEST(ReadContainer, ASeekTheStreamRefusesGives265) {
    MemoryStream stream(OneTag().Build());
    // The directory of this file starts at 20, right after the header. MemoryStream accepts any
    // position below 2^31, so only the switch can make this seek fail.
    stream.failSeekAt = 20;
    EXPECT_EQ(Read(stream, kDisplayProfileVersion), CMS_E_SEEK_FAILED);
}

TEST(ReadContainer, HandsTheWholeDirectoryToTheTagPass) {
    ProfileBuilder builder(kLinkProfileVersion);
    // Three kinds of entry: one with data in the file, one whose offset field is the value itself,
    // and an unknown one that points past the end. All must arrive unchanged, because judging
    // single entries is left to the pass.
    builder.Tag(kTagText1, Text32("a")).UserValueInEntry(0xDEADBEEF).Entry(0x9999, 5000, 70000);
    builder.DirectoryAfterData();
    const Bytes file = builder.Build();
    ASSERT_EQ(Read(file, kLinkProfileVersion), 0x7777) << "the pass's status is the result";
    EXPECT_EQ(lastPass.calls, 1);
    ASSERT_EQ(lastPass.tagCount, 3u);
    EXPECT_EQ(lastPass.directory[0].tag, 0x1002u);
    EXPECT_EQ(lastPass.directory[0].size, 32u);
    // With the directory placed after the data, the text starts directly behind the 20 bytes of
    // the header.
    EXPECT_EQ(lastPass.directory[0].offset, 20u);
    EXPECT_EQ(lastPass.directory[1].offset, 0xDEADBEEFu);
    EXPECT_EQ(lastPass.directory[2].tag, 0x9999u);
    EXPECT_EQ(lastPass.directory[2].size, 5000u);
    EXPECT_TRUE(lastPass.workBufferZero);

    EXPECT_EQ(Read(OneTag().Build(), kDisplayProfileVersion), 0x7777) << "one entry is a directory";
    // 0x10000 is 65,536 bytes, one less than the size refused among the damaged files.
    EXPECT_EQ(Read(OneTag().PadTo(0x10000).Build(), kDisplayProfileVersion), 0x7777)
        << "64 KiB exactly is long enough";
}

TEST(ReadTagData, ReadsAKnownTagWhollyOrRefusesIt) {
    // 100 bytes of file: a tag may end at the end, not beyond it.
    MemoryStream stream(Bytes(100, 0xAB));
    stream.OpenRead(nullptr);
    // Starts as zeros, so that a byte of 0xAB can only have come from the stream. It is 8 bytes
    // longer than the largest tag that may be read.
    std::vector<std::uint8_t> buffer(kWorkBufferSize + 8, 0);
    struct Case {
        TagEntry entry;
        CmsStatus expected;
    };
    // Entries are tag, size, offset. 96 bytes at 4 end exactly at 100. 8 bytes at 96 would end at
    // 104: the stream delivers only 4, and a partial read is refused. An empty tag at the very end
    // is accepted. 0x80000000 fails in the seek, and 4097 is one byte more than the work buffer
    // holds.
    const Case cases[] = {
        {{kTagText1, 96, 4}, CMS_OK},          {{kTagText1, 0, 100}, CMS_OK},
        {{kTagText1, 8, 96}, CMS_E_BAD_TAG},   {{kTagText1, 4, 0x80000000u}, CMS_E_BAD_TAG},
        {{kTagText1, 4097, 0}, CMS_E_BAD_TAG},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or the reads of earlier ones would hide whether this tag was
        // read.
        stream.readCounts.clear();
        EXPECT_EQ(ReadTagData(stream, c.entry, buffer.data()), c.expected)
            << c.entry.size << " at " << c.entry.offset;
        if (c.entry.size > kWorkBufferSize) {
            EXPECT_TRUE(stream.readCounts.empty()) << "a tag above 4096 bytes is not read at all";
        }
    }
    // The last byte of the 96 read by the first case; no later case writes that far.
    EXPECT_EQ(buffer[95], 0xAB);
}

} // namespace
