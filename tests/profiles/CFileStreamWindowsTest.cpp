// The file stream on Windows, where what is not a regular file is a device or a pipe, and
// exclusive use is the system's sharing mode.
#if defined(_WIN32)

#include "profiles/CFileStream.h"
#include "profiles/FileStreamFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A handle of the test's own, closed at the end of the scope.
class Handle {
public:
    // Takes ownership, so the handle must not be closed elsewhere. A failed open may be wrapped
    // too; valid() then tells.
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Stands in for another program. It shares reading and writing but not deletion, and it opens only
// what exists, so a wrong name gives an invalid handle instead of a new file.
HANDLE OpenShared(const fs::path& path, DWORD access) {
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A named pipe with one instance, not waiting in any call. Until a client opens it, it
// listens; then it is busy.
struct Pipe {
    // Must stay declared before server: members are initialised in this order, and server is
    // created from name.
    std::wstring name;
    Handle server;
    // The process id keeps parallel runs apart, and the counter keeps two pipes of one test apart.
    // The limit of one instance is what makes a second client find the pipe busy.
    Pipe()
        : name(L"\\\\.\\pipe\\dezirir-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter++)),
          server(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                    1, 4096, 4096, 0, nullptr)) {}
    // Whether a client has opened it.
    bool Connected() const {
        // On a pipe that does not wait, ConnectNamedPipe returns zero at once even with a client
        // present, so the last error carries the answer and has to be read directly after the
        // call.
        return ::ConnectNamedPipe(server.get(), nullptr) == 0 &&
               ::GetLastError() == ERROR_PIPE_CONNECTED;
    }
    static inline int counter = 0;
};

using FileStreamWindows = FileStreamFixture;

TEST_F(FileStreamWindows, ReadsOnlyRegularFilesAndNeverWaits) {
    fs::create_directory(dir / "folder.kpf");
    Pipe listening;
    Pipe busy;
    ASSERT_TRUE(listening.server.valid() && busy.server.valid());
    // Takes the only instance and holds it to the end of the test, so that busy stays busy while
    // the stream tries it.
    const Handle client(OpenShared(busy.name, GENERIC_READ | GENERIC_WRITE));
    ASSERT_TRUE(client.valid());

    const std::pair<std::wstring, int> cases[] = {
        {(dir / "folder.kpf").wstring(), 0},
        {L"NUL", 0},
        {(dir / "NUL").wstring(), 0}, // a reserved name in any folder is the device
        {L"\\\\.\\NUL", 0},
        {L"CON", 0},
        {L"COM1", 0},
        {listening.name, 0},
        {busy.name, 0},
        {L"\\\\?\\" + fs::absolute(file).wstring(), 1},
    };
    for (const auto& [name, expected] : cases) {
        CFileStream stream;
        EXPECT_EQ(stream.OpenRead(name.c_str()), expected) << fs::path(name).string();
    }
    EXPECT_FALSE(listening.Connected()) << "the pipe was never opened";
}

TEST_F(FileStreamWindows, UsesTheFileAlone) {
    {
        // Lives only in this block. Its closing brace releases the file, without which the
        // OpenRead that follows would be refused as well.
        const Handle other(OpenShared(file, GENERIC_READ));
        ASSERT_TRUE(other.valid());
        CFileStream stream;
        EXPECT_EQ(stream.OpenRead(path.c_str()), 0) << "someone else has it open";
    }
    CFileStream stream;
    ASSERT_EQ(stream.OpenRead(path.c_str()), 1);
    // Reading and writing are shared by separate flags, so each access is tried alone. A sharing
    // violation for both shows that the stream grants neither.
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        const Handle other(OpenShared(file, access));
        EXPECT_FALSE(other.valid()) << "no one else opens it while it is read";
        EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    }
    stream.Close();
    // The temporary Handle is closed at the end of this statement, so it does not stand in the way
    // of OpenWrite.
    EXPECT_TRUE(Handle(OpenShared(file, GENERIC_READ)).valid());

    ASSERT_EQ(stream.OpenWrite(path.c_str()), 1);
    // The name of the second file is not known here, so it is found by elimination: whatever is
    // not hundred.kpf.
    const std::set<fs::path> names = Names(dir.path());
    ASSERT_EQ(names.size(), 2u) << "the target and the file that will replace it";
    for (const fs::path& name : names) {
        if (name == "hundred.kpf") continue;
        EXPECT_FALSE(Handle(OpenShared(dir.path() / name, GENERIC_READ)).valid())
            << "no one else opens the file being written";
    }
    EXPECT_TRUE(Handle(OpenShared(file, GENERIC_READ)).valid()) << "the old file stays readable";
}

TEST_F(FileStreamWindows, ATargetThatCannotBeReplacedIsLeftAlone) {
    {
        // Another program has it open and does not allow its deletion.
        const Handle holder(OpenShared(file, GENERIC_READ));
        ASSERT_TRUE(holder.valid());
        CFileStream stream;
        // Opening succeeds because the holder shares writing. The missing right to delete shows
        // only in Commit, when the target would have to be replaced.
        ASSERT_EQ(stream.OpenWrite(path.c_str()), 1);
        EXPECT_EQ(stream.Write("abc", 3), 1);
        EXPECT_FALSE(stream.Commit());
    }
    {
        // Another program has it open and lets no one write it: writing in place would fail.
        const Handle holder(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        CFileStream stream;
        EXPECT_EQ(stream.OpenWrite(path.c_str()), 0);
    }
    ASSERT_NE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    CFileStream stream;
    EXPECT_EQ(stream.OpenWrite(path.c_str()), 0) << "read-only";
    EXPECT_EQ(stream.OpenRead(path.c_str()), 1);
    stream.Close();
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Checked after all the refused attempts together: neither the failed Commit nor the refused
    // opens may have changed a byte.
    EXPECT_EQ(ReadFile(file), Counting(100));
    EXPECT_EQ(Names(dir.path()), std::set<fs::path>{"hundred.kpf"}) << "no temporary left";
}

TEST_F(FileStreamWindows, WhatCannotBeReplacedIsWrittenInPlace) {
    CFileStream stream;
    // The same stream is used for every target here, so a Commit must also leave it ready for
    // another OpenWrite.
    ASSERT_EQ(stream.OpenWrite(L"NUL"), 1);
    EXPECT_EQ(stream.Write("abc", 3), 1);
    EXPECT_TRUE(stream.Commit());

    Pipe listening;
    ASSERT_TRUE(listening.server.valid());
    ASSERT_EQ(stream.OpenWrite(listening.name.c_str()), 1);
    EXPECT_EQ(stream.Write("abc", 3), 1);
    EXPECT_TRUE(stream.Commit()) << "without waiting for the reader";
    char got[8] = {};
    DWORD read = 0;
    // The server end does not wait either: with nothing in the pipe this call would fail. Success
    // shows that the bytes had arrived by the time Commit returned.
    EXPECT_NE(::ReadFile(listening.server.get(), got, sizeof got, &read, nullptr), 0);
    EXPECT_EQ(std::string(got, read), "abc");

    Pipe busy;
    const Handle client(OpenShared(busy.name, GENERIC_READ | GENERIC_WRITE));
    ASSERT_TRUE(client.valid());
    EXPECT_EQ(stream.OpenWrite(busy.name.c_str()), 0) << "a busy pipe is refused, not waited for";
    fs::create_directory(dir / "folder.kpf");
    EXPECT_EQ(stream.OpenWrite(HostPath(dir / "folder.kpf").c_str()), 0);
}

} // namespace

#endif
