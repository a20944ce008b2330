// What a save does to the file it replaces on POSIX systems: it succeeds only where writing the
// file in place would, carries the old file's owner and permissions over or fails, and follows
// symbolic links to the file they name, existing or not.
#if !defined(_WIN32)

#include "profiles/DisplayProfile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

bool IsRoot() {
    return ::geteuid() == 0;
}

uid_t NobodyUser() {
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

// The caller a save runs as while this lives: the tests' own user, or, when the tests run as
// root (who may write any file), the unprivileged user nobody without any group of root's, so
// that permissions apply as they do to everyone else.
class AsCaller {
public:
    AsCaller() : root_(IsRoot()) {
        if (!root_) return;
        groups_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
        groups_.resize(static_cast<std::size_t>(
            ::getgroups(static_cast<int>(groups_.size()), groups_.data())));
        switched_ = ::setgroups(0, nullptr) == 0 && ::setegid(NobodyUser()) == 0 &&
                    ::seteuid(NobodyUser()) == 0;
    }
    ~AsCaller() {
        if (!root_) return;
        if (::seteuid(0) != 0 || ::setegid(0) != 0 ||
            ::setgroups(groups_.size(), groups_.data()) != 0)
            std::abort(); // the rest of the tests must not run as someone else
    }
    AsCaller(const AsCaller&) = delete;
    AsCaller& operator=(const AsCaller&) = delete;
    // Whether the save runs without root's privileges.
    bool Unprivileged() const { return switched_ || !root_; }

private:
    bool root_;
    std::vector<gid_t> groups_;
    bool switched_ = false;
};

struct stat StatOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::size_t EntryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

CmsStatus Save(const fs::path& target) {
    return SaveDisplayProfile(CDisplayModel(), HostPath(target).c_str());
}

class SaveTarget : public ::testing::Test {
protected:
    TempDir dir;
    const std::vector<std::uint8_t> earlier = std::vector<std::uint8_t>(300, 0x5A);
    void SetUp() override {
        // Anyone may create files here, so that the refusals below come from the target alone.
        fs::permissions(dir.path(), fs::perms::all);
    }
};

TEST_F(SaveTarget, WhatTheCallerMayNotWriteInPlaceIsLeftAlone) {
    struct Case {
        const char* what;
        // Sets the target up; the user and group given are those the save runs as.
        std::function<void(const fs::path& target, uid_t user, gid_t group)> setUp;
        // Whether it needs a second user, which only root can give files to.
        bool needsRoot;
        CmsStatus expected;
    };
    const Case cases[] = {
        // The control: what the caller may write is replaced, as it always was.
        {"the caller's own, writable",
         [](const fs::path& target, uid_t user, gid_t group) {
             ASSERT_EQ(::chown(target.c_str(), user, group), 0);
             ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
         },
         false, CMS_OK},
        {"read-only, the caller's own",
         [](const fs::path& target, uid_t user, gid_t group) {
             ASSERT_EQ(::chown(target.c_str(), user, group), 0);
             ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
         },
         false, CMS_E_CREATE_FAILED},
        {"another user's, not writable by others",
         [](const fs::path& target, uid_t, gid_t) { ASSERT_EQ(::chmod(target.c_str(), 0644), 0); },
         true, CMS_E_CREATE_FAILED},
        // Writable in place, but a new file cannot be given its owner.
        {"another user's, writable by everyone",
         [](const fs::path& target, uid_t, gid_t) { ASSERT_EQ(::chmod(target.c_str(), 0666), 0); },
         true, CMS_E_WRITE_FAILED},
        // The caller's own, in root's group, in a folder that gives new files that group: the
        // set-group-ID bit of a group the caller is not in cannot be set on the new file.
        {"set-group-ID in a group the caller is not in",
         [](const fs::path& target, uid_t user, gid_t) {
             ASSERT_EQ(::chown(target.c_str(), user, 0), 0);
             ASSERT_EQ(::chmod(target.c_str(), 02666), 0);
             ASSERT_EQ(::chmod(target.parent_path().c_str(), 02777), 0);
         },
         true, CMS_E_WRITE_FAILED},
    };
    const uid_t user = IsRoot() ? NobodyUser() : ::geteuid();
    const passwd* entry = IsRoot() ? ::getpwuid(user) : nullptr;
    const gid_t group = entry != nullptr ? entry->pw_gid : ::getegid();
    int index = 0;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !IsRoot()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.what;
            continue;
        }
        const fs::path folder = dir / ("case" + std::to_string(index++));
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        const fs::path target = folder / "target.kpf";
        WriteFile(target, earlier);
        c.setUp(target, user, group);
        const struct stat before = StatOf(target);
        CmsStatus status;
        {
            const AsCaller caller;
            if (!caller.Unprivileged())
                GTEST_SKIP() << "running as root without the right to act as another user";
            status = Save(target);
        }
        EXPECT_EQ(status, c.expected);
        const struct stat after = StatOf(target);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (c.expected == CMS_OK) {
            EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
            EXPECT_EQ(ReadFile(target).size(), kDisplayProfileSize);
        } else {
            EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
            EXPECT_TRUE(ReadFile(target) == earlier) << "the old content";
        }
        EXPECT_EQ(EntryCount(folder), 1u) << "no temporary left";
    }
    if (!skipped.empty()) GTEST_SKIP() << "needs a second user, so root: " << skipped;
}

// Run by root when the tests are, so that the file can be another user's.
TEST_F(SaveTarget, OwnerAndPermissionsGoOverToTheNewFile) {
    const fs::path target = dir / "target.kpf";
    WriteFile(target, earlier);
    if (IsRoot()) {
        const passwd* nobody = ::getpwuid(NobodyUser());
        ASSERT_EQ(::chown(target.c_str(), NobodyUser(), nobody != nullptr ? nobody->pw_gid : 1), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const struct stat before = StatOf(target);
    EXPECT_EQ(Save(target), CMS_OK);
    const struct stat after = StatOf(target);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(ReadFile(target).size(), kDisplayProfileSize);
}

TEST_F(SaveTarget, ASymbolicLinkKeepsNamingTheSavedFile) {
    fs::create_directory(dir / "sub");
    WriteFile(dir / "old.kpf", earlier);
    struct Case {
        const char* link;
        const char* pointsTo; // relative to the link's folder unless absolute
        const char* saved;    // the file that must hold the new profile, or null for 274
    };
    const Case cases[] = {
        {"existing.kpf", "old.kpf", "old.kpf"},          {"dangling.kpf", "new.kpf", "new.kpf"},
        {"sub/up.kpf", "../fromsub.kpf", "fromsub.kpf"}, {"chain.kpf", "dangling.kpf", "new.kpf"},
        {"nowhere.kpf", "missing/new.kpf", nullptr},     {"loop.kpf", "loop.kpf", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.pointsTo, dir / c.link);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove(dir / "new.kpf");
        EXPECT_EQ(Save(dir / c.link), c.saved != nullptr ? CMS_OK : CMS_E_CREATE_FAILED);
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(dir / c.link, error), c.pointsTo) << "the link stays";
        if (c.saved != nullptr) {
            EXPECT_EQ(ReadFile(dir / c.saved).size(), kDisplayProfileSize);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".dezirir-", 0), std::string::npos)
            << "no temporary left: " << entry.path();
}

} // namespace

#endif
