/*
 * Exercises CFileStream on real files: what reads, seeks and lengths give, which paths can be
 * opened, and when written bytes reach their target. Most tests start from the fixture's
 * hundred-byte file and compare the file's content and the folder's names afterwards. Writing
 * follows a fixed path: OpenWrite, Write, then Commit, and a regular target keeps its old content
 * until the commit succeeds. Closing or destroying the stream earlier drops the written bytes.
 * Cases that rest on POSIX files, locks or devices are compiled only where those exist.
 */
#include "profiles/CFileStream.h"
#include "profiles/FileSizeLimit.h"
#include "profiles/FileStreamFixture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

// What Windows does instead (devices, pipes, sharing) is tested in CFileStreamWindowsTest.cpp.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

using FileStreamTest = FileStreamFixture;

TEST_F(FileStreamTest, ReadAtDeliversWhatLiesInTheFile) {
    struct Case {
        std::uint32_t position, count, expected;
    };
    // Each row is position, count and expected bytes. From 96, a request for 12 gets the 4 bytes
    // 96 to 99; from 100 on there is nothing. The last rows sit at the edges of 32-bit arithmetic:
    // 0xFFFFFFFF plus 1 wraps to 0, so an end computed that way would seem to lie inside the file.
    const Case cases[] = {
        {0, 100, 100}, {96, 12, 4},        {99, 1, 1},           {100, 1, 0},         {200, 12, 0},
        {50, 0, 0},    {0x7FFFFFFF, 4, 0}, {0x80000000u, 12, 0}, {0xFFFFFFFFu, 1, 0},
    };
    CFileStream stream;
    ASSERT_EQ(stream.OpenRead(path.c_str()), 1);
    const auto bytes = Counting(100);
    for (const Case& c : cases) {
        // Larger than the largest request of 100, so that there are always filler bytes behind the
        // data to reveal an overrun.
        std::array<std::uint8_t, 128> buffer;
        buffer.fill(0xEE);
        EXPECT_EQ(stream.ReadAt(c.position, c.count, buffer.data()), c.expected) << c.position;
        // The position is capped at 100 to keep the iterator within the vector. For the far
        // positions it becomes the end, where zero bytes are compared.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expected,
                               bytes.begin() + std::min<std::size_t>(c.position, 100)));
        EXPECT_TRUE(std::all_of(buffer.begin() + c.expected, buffer.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << "nothing beyond what was read is written, at " << c.position;
    }
    EXPECT_EQ(stream.Seek(200), 1) << "past the end is a position like any other";
    EXPECT_EQ(stream.Seek(0x80000000u), 0) << "the platform takes signed 32-bit positions";
}

// Finding a length may involve moving to the end of the file, so the read that follows has to
// deliver the first bytes, 1 to 4.
TEST_F(FileStreamTest, GetLengthKeepsThePositionAtTheStart) {
    CFileStream stream;
    ASSERT_EQ(stream.OpenRead(path.c_str()), 1);
    EXPECT_EQ(stream.GetLength(), 100u);
    std::uint8_t first[4] = {};
    EXPECT_EQ(stream.Read(first, 4), 4u);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[3], 4);
}

TEST_F(FileStreamTest, WithoutAnOpenFileEverythingGivesZero) {
    CFileStream never;
    never.Close();
    CFileStream failed;
    const HostString missing = HostPath(dir / "missing.kpf");
    EXPECT_EQ(failed.OpenRead(missing.c_str()), 0);
    EXPECT_EQ(failed.OpenWrite(HostString().c_str()), 0) << "an empty name names no file";
    // A stream that was never opened and one whose opening failed must behave alike, and a
    // repeated Close must do no harm.
    for (CFileStream* stream : {&never, &failed}) {
        std::uint8_t buffer[8] = {};
        EXPECT_EQ(stream->Read(buffer, 8), 0u);
        EXPECT_EQ(stream->Seek(0), 0);
        EXPECT_EQ(stream->GetLength(), 0u);
        EXPECT_EQ(stream->ReadAt(0, 8, buffer), 0u);
        EXPECT_EQ(stream->Write(buffer, 8), 0);
        EXPECT_FALSE(stream->Commit());
        stream->Close();
        stream->Close();
    }
    CFileStream reopened;
    ASSERT_EQ(reopened.OpenRead(path.c_str()), 1);
    reopened.Close();
    EXPECT_EQ(reopened.OpenRead(path.c_str()), 1) << "a closed stream opens again";
    EXPECT_EQ(reopened.GetLength(), 100u);
}

#if !defined(_WIN32)
// Opening a FIFO for reading normally blocks until a writer appears. None exists here, so a
// waiting open would hang the test instead of failing it.
TEST_F(FileStreamTest, ReadsOnlyRegularFilesAndNeverWaits) {
    fs::create_directory(dir / "folder.kpf");
    ASSERT_EQ(mkfifo((dir / "fifo.kpf").c_str(), 0600), 0);
    const std::string socketPath = (dir / "socket.kpf").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short, so the last byte of the zeroed structure still ends the
    // string.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding is what creates the socket's entry in the folder; no connection is needed.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(file, dir / "link.kpf");
    fs::create_directory_symlink(dir / "folder.kpf", dir / "folderlink.kpf");

    // Links are judged by what they lead to: the one to a file opens, the one to a folder does
    // not.
    const std::pair<fs::path, int> cases[] = {
        {dir / "folder.kpf", 0}, {dir / "fifo.kpf", 0},       {socketPath, 0},
        {"/dev/null", 0},        {dir / "folderlink.kpf", 0}, {dir / "link.kpf", 1},
    };
    for (const auto& [target, expected] : cases) {
        CFileStream stream;
        const HostString name = HostPath(target);
        EXPECT_EQ(stream.OpenRead(name.c_str()), expected) << target;
    }
    close(listener);
}
#endif

// U+1F600 lies outside the 16-bit range, so it takes two UTF-16 units, D83D and DE00, which must
// be joined into one character for a UTF-8 name.
TEST_F(FileStreamTest, PathsAreUtf16) {
    const fs::path unusual = dir.path() / fs::path(u8"\u00e9t\u00e9 \U0001F600.kpf");
    WriteFile(unusual, Counting(3));
    CFileStream stream;
    EXPECT_EQ(stream.OpenRead(HostPath(unusual).c_str()), 1);
    EXPECT_EQ(stream.GetLength(), 3u);

#if !defined(_WIN32)
    // POSIX names are UTF-8, which has no form for an unpaired surrogate; Windows names may
    // hold one.
    HostString unpaired = HostPath(dir / "x.kpf");
    // Five from the end is just before the x of "x.kpf". The high surrogate is thus followed by an
    // x, not by a low surrogate, and stays unpaired.
    unpaired.insert(unpaired.size() - 5, 1, CmsChar16(0xD800));
    EXPECT_EQ(stream.OpenRead(unpaired.c_str()), 0);
    EXPECT_EQ(stream.OpenWrite(unpaired.c_str()), 0);
#endif
}

#if defined(F_OFD_SETLK)
// An F_OFD_SETLK lock belongs to the open file description, not to the process. It therefore
// conflicts with a second open in this same process, which an ordinary fcntl lock would not.
TEST_F(FileStreamTest, AFileLockedForWritingIsNotRead) {
    const int holder = open(file.c_str(), O_RDWR);
    // The zeroed start and length, counted from SEEK_SET, cover the whole file, since length 0
    // means up to the end. The zeroed l_pid is also required for this kind of lock.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
    CFileStream stream;
    EXPECT_EQ(stream.OpenRead(path.c_str()), 0);
    // Closing the only descriptor of the description releases the lock, so the same stream can now
    // open the file.
    close(holder);
    EXPECT_EQ(stream.OpenRead(path.c_str()), 1);
}
#endif

TEST_F(FileStreamTest, WrittenBytesReplaceTheFileOnlyAtCommit) {
    CFileStream stream;
    ASSERT_EQ(stream.OpenWrite(path.c_str()), 1);
    EXPECT_EQ(stream.Write("abc", 3), 1);
    // Writing no bytes counts as success, so it must not prevent the commit.
    EXPECT_EQ(stream.Write("", 0), 1);
    EXPECT_EQ(ReadFile(file), Counting(100)) << "the old content stays until the commit";
    EXPECT_TRUE(stream.Commit());
    EXPECT_EQ(ReadFile(file), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(Names(dir.path()), std::set<fs::path>{"hundred.kpf"}) << "no temporary left";
    EXPECT_EQ(stream.Write("d", 1), 0) << "the commit closed the stream";
}

TEST_F(FileStreamTest, AnUncommittedWriteLeavesNothingBehind) {
    const fs::path fresh = dir / "fresh.kpf";
    // The existing target must keep its content, and the new one must not appear at all.
    for (const fs::path& target : {file, fresh}) {
        CFileStream stream;
        ASSERT_EQ(stream.OpenWrite(HostPath(target).c_str()), 1);
        EXPECT_EQ(stream.Write("abc", 3), 1);
        stream.Close();
    }
    {
        // Never closed explicitly, so the destructor has to do the discarding.
        CFileStream destroyedOpen;
        ASSERT_EQ(destroyedOpen.OpenWrite(HostPath(fresh).c_str()), 1);
        EXPECT_EQ(destroyedOpen.Write("abc", 3), 1);
    }
    EXPECT_EQ(ReadFile(file), Counting(100));
    EXPECT_EQ(Names(dir.path()), std::set<fs::path>{"hundred.kpf"});
}

#if !defined(_WIN32)
TEST_F(FileStreamTest, AFailedWriteIsNeverCommitted) {
    CFileStream stream;
    ASSERT_EQ(stream.OpenWrite(path.c_str()), 1);
    {
        // The limit's life ends with this block, before Commit is called. The refusal there must
        // therefore come from the failed write, not from a limit still in force.
        const FileSizeLimit limit(50);
        EXPECT_EQ(stream.Write(Counting(200).data(), 200), 0);
    }
    EXPECT_FALSE(stream.Commit());
    stream.Close();
    EXPECT_EQ(ReadFile(file), Counting(100));
    EXPECT_EQ(Names(dir.path()), std::set<fs::path>{"hundred.kpf"});
}
#endif

// The target does not exist when the stream opens, so the obstacle first shows at the commit. The
// folder is not empty, and its inner folder must survive.
TEST_F(FileStreamTest, ACommitThatCannotReplaceTheTargetLeavesItAlone) {
    const fs::path target = dir / "target.kpf";
    CFileStream stream;
    ASSERT_EQ(stream.OpenWrite(HostPath(target).c_str()), 1);
    EXPECT_EQ(stream.Write("abc", 3), 1);
    // Something else takes the name meanwhile: a folder that a file cannot replace.
    fs::create_directories(target / "inside");
    EXPECT_FALSE(stream.Commit());
    stream.Close();
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(Names(dir.path()), (std::set<fs::path>{"hundred.kpf", "target.kpf"}));
}

#if !defined(_WIN32)
TEST_F(FileStreamTest, WhatCannotBeReplacedIsWrittenInPlace) {
    CFileStream stream;
    ASSERT_EQ(stream.OpenWrite(u"/dev/null"), 1);
    EXPECT_EQ(stream.Write("abc", 3), 1);
    EXPECT_TRUE(stream.Commit());
    // Had the commit moved a regular file onto the name, the device would be gone.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    ASSERT_EQ(stream.OpenWrite(u"/dev/full"), 1);
    EXPECT_EQ(stream.Write("abc", 3), 0) << "a full device";
    EXPECT_FALSE(stream.Commit());
    stream.Close();

    ASSERT_EQ(mkfifo((dir / "fifo.kpf").c_str(), 0600), 0);
    EXPECT_EQ(stream.OpenWrite(HostPath(dir / "fifo.kpf").c_str()), 0)
        << "a FIFO that no one reads is refused, not waited for";
    fs::create_directory(dir / "folder.kpf");
    EXPECT_EQ(stream.OpenWrite(HostPath(dir / "folder.kpf").c_str()), 0);
}

// Writing goes through the link. Replacing the name that was opened would turn the link into a
// regular file, and a newly created file would not have the unusual mode 0640 by itself.
TEST_F(FileStreamTest, AReplacedFileKeepsItsLinkAndPermissions) {
    fs::create_symlink(file, dir / "link.kpf");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    CFileStream stream;
    ASSERT_EQ(stream.OpenWrite(HostPath(dir / "link.kpf").c_str()), 1);
    EXPECT_EQ(stream.Write("abc", 3), 1);
    EXPECT_TRUE(stream.Commit());
    EXPECT_TRUE(fs::is_symlink(dir / "link.kpf"));
    EXPECT_EQ(ReadFile(file).size(), 3u);
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

TEST_F(FileStreamTest, AFileOfFourGibibytesReportsTheLargestLength) {
    const fs::path huge = dir / "huge.kpf";
    WriteFile(huge, Counting(1));
    std::error_code error;
    // Growing the file this way normally stores no data for the gap, so it takes little disk
    // space; where the size is refused, the test is skipped.
    fs::resize_file(huge, (std::uint64_t{1} << 32) + 1, error);
    if (error) GTEST_SKIP() << "no sparse files here";
    CFileStream stream;
    ASSERT_EQ(stream.OpenRead(HostPath(huge).c_str()), 1);
    EXPECT_EQ(stream.GetLength(), 0xFFFFFFFFu) << "not the length modulo 2^32, which is 1";
}

} // namespace
