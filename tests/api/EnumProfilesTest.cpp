/*
 * Checks how profiles are listed from a base folder: kind 1 looks in profiles/display below it and
 * kind 2 in profiles/printer. The tests create files, run CmsEnumProfiles with Record as the
 * callback, and compare what Record noted in the global calls. That record grows with each
 * callback, so it has to be cleared before an enumeration that is checked on its own. The result
 * is the callback's first answer above 0, -1 if none stopped the search, or 0 if there was nothing
 * to report.
 */
#include "support/EngineSession.h"
#include "support/OpenHandles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// What the callback saw, and what it answers on each call (0 once the list runs out).
struct Calls {
    std::vector<fs::path> paths;
    std::vector<std::pair<int32_t, int32_t>> arguments;
    // Global because the callback is a plain function and the only user data it receives is a
    // 32-bit integer.
    std::vector<int32_t> answers;
} calls;

int32_t CMS_CALLBACK Record(const CmsChar16* path, int32_t value, int32_t userData) {
    // Makes its own copy of the path, so the list stays usable after the callback has returned.
    calls.paths.emplace_back(HostString(path));
    calls.arguments.emplace_back(value, userData);
    // The index of this call, taken after the path was added. With answers {0, 7, 9} the second
    // call has n = 1 and returns 7.
    const std::size_t n = calls.paths.size() - 1;
    return n < calls.answers.size() ? calls.answers[n] : 0;
}

class EnumProfiles : public EngineSession {
protected:
    TempDir dir;
    fs::path display = dir / "profiles" / "display";
    // Appending an empty name gives the path a trailing separator, which the enumeration does not
    // add by itself.
    HostString base = HostPath(dir.path() / "");

    void SetUp() override {
        EngineSession::SetUp();
        // Drops what an earlier test recorded, since the global outlives the fixture.
        calls = {};
        fs::create_directories(display);
        fs::create_directories(dir / "profiles" / "printer");
    }
    void Touch(const fs::path& file) { WriteFile(file, std::vector<std::uint8_t>{1}); }
};

TEST_F(EnumProfiles, ReportsEveryKpfEntryInNameOrder) {
    // The extension matches in any case and may be the whole name, as in .kpf, but it needs its
    // dot and all three letters. The files are not created in name order, so the expected order
    // has to come from sorting.
    for (const char* name : {"b.kpf", "A.KPF", "c.Kpf", ".kpf", "kpf", "y.txt", "z.kp"})
        Touch(display / name);
#if !defined(_WIN32)
    // Windows also matches short names, and x.kpfx has X~1.KPF on a volume that keeps them.
    Touch(display / "x.kpfx");
    Touch(display / "\xff\xfe.kpf"); // not UTF-8: no UTF-16 name would reach it again
#endif
    Touch(display / fs::path(u8"\u00e9t\u00e9.kpf"));
    // A folder with a matching name is reported like a file.
    fs::create_directory(display / "sub.kpf");
    Touch(dir / "profiles" / "printer" / "proof.kpf");

    // The two extreme numbers must reach the callback unchanged and in this order.
    EXPECT_EQ(CmsEnumProfiles(1, Record, base.c_str(), -7, 0x7FFFFFFF), -1);
    const fs::path folder = display;
    const std::vector<fs::path> expected = {
        folder / ".kpf",  folder / "A.KPF",   folder / "b.kpf",
        folder / "c.Kpf", folder / "sub.kpf", folder / fs::path(u8"\u00e9t\u00e9.kpf"),
    };
#if defined(_WIN32)
    // The system's search order, whatever it is.
    std::sort(calls.paths.begin(), calls.paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.u8string() < b.u8string(); });
#endif
    EXPECT_EQ(calls.paths, expected);
    for (const auto& arguments : calls.arguments)
        EXPECT_EQ(arguments, (std::pair<int32_t, int32_t>{-7, 0x7FFFFFFF}));

    calls = {};
    EXPECT_EQ(CmsEnumProfiles(2, Record, base.c_str(), 0, 0), -1);
    EXPECT_EQ(calls.paths, std::vector<fs::path>{dir / "profiles" / "printer" / "proof.kpf"});
}

TEST_F(EnumProfiles, TheFirstAnswerAboveZeroStops) {
    for (const char* name : {"a.kpf", "b.kpf", "c.kpf"})
        Touch(display / name);
    struct Case {
        std::vector<int32_t> answers;
        int32_t result;
        std::size_t callsMade;
    };
    // In the second case the 7 ends the search after two calls and becomes the result, so the 9 is
    // never used. Negative answers count as going on, and the result is then -1, not -5.
    const Case cases[] = {
        {{0, 0, 0}, -1, 3},
        {{0, 7, 9}, 7, 2},
        {{-5, -5, -5}, -1, 3},
        {{1}, 1, 1},
    };
    for (const Case& c : cases) {
        calls = {};
        calls.answers = c.answers;
        EXPECT_EQ(CmsEnumProfiles(1, Record, base.c_str(), 0, 0), c.result);
        EXPECT_EQ(calls.paths.size(), c.callsMade);
    }
}

TEST_F(EnumProfiles, NothingToReportGivesZero) {
    Touch(display / "a.kpf");
    EXPECT_EQ(CmsEnumProfiles(1, nullptr, base.c_str(), 0, 0), 0) << "no callback";
    EXPECT_EQ(CmsEnumProfiles(2, Record, base.c_str(), 0, 0), 0) << "an empty folder";
    const HostString missing = HostPath(dir / "nowhere" / "");
    EXPECT_EQ(CmsEnumProfiles(1, Record, missing.c_str(), 0, 0), 0) << "a missing folder";
    EXPECT_TRUE(calls.paths.empty());
    // Kinds other than 1 and 2 give -1 even without a callback, so the kind is judged first. With
    // a callback they still must not call it.
    for (int32_t kind : {0, 3, 4, -1}) {
        EXPECT_EQ(CmsEnumProfiles(kind, nullptr, base.c_str(), 0, 0), -1) << kind;
        EXPECT_EQ(CmsEnumProfiles(kind, Record, base.c_str(), 0, 0), -1) << kind;
    }
    EXPECT_TRUE(calls.paths.empty());
}

TEST_F(EnumProfiles, TheBaseIsJoinedAsGiven) {
    fs::create_directories(dir / "dataprofiles" / "display");
    Touch(dir / "dataprofiles" / "display" / "a.kpf");
    // Without a trailing separator the base runs into the folder name: data followed by profiles
    // becomes dataprofiles.
    const HostString noSeparator = HostPath(dir / "data");
    EXPECT_EQ(CmsEnumProfiles(1, Record, noSeparator.c_str(), 0, 0), -1);
    EXPECT_EQ(calls.paths, std::vector<fs::path>{dir / "dataprofiles" / "display" / "a.kpf"});

    Touch(display / "b.kpf");
    calls = {};
    // The current folder belongs to the whole process, so it is restored right after the call,
    // before the checks.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const int32_t result = CmsEnumProfiles(1, Record, nullptr, 0, 0);
    fs::current_path(previous);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(calls.paths, std::vector<fs::path>{fs::path("profiles") / "display" / "b.kpf"})
        << "no base: relative to the current folder";
}

TEST_F(EnumProfiles, NoSearchStaysOpen) {
    for (const char* name : {"a.kpf", "b.kpf"})
        Touch(display / name);
    const std::size_t before = OpenHandleCount();
    for (int i = 0; i < 50; ++i) {
        calls = {};
        // Odd rounds stop at the first file and even rounds run to the end, so both ways out must
        // close the search. A handle lost on either one would add 25 to the count.
        calls.answers = {i % 2};
        CmsEnumProfiles(1, Record, base.c_str(), 0, 0);
    }
    EXPECT_EQ(OpenHandleCount(), before);
}

} // namespace
