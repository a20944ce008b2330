/*
 * Pins down the return values of the exported functions, with and without an engine, and the rules
 * for the thread's last error. The EntryPoints tests use no fixture: they start and shut down the
 * engine themselves and must leave none behind. The LoadStatus tests run on the fixture's engine
 * and check which calls post a status and which leave the last error alone.
 */
#include "support/EngineSession.h"
#include "support/LastError.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace testing_support;

// Answers 0, which would let an enumeration go on, so a result of 0 below does not come from the
// callback stopping it.
int32_t CMS_CALLBACK CountingCallback(const CmsChar16*, int32_t, int32_t) {
    return 0;
}

TEST(EntryPoints, WithoutAnEngineEveryFunctionGivesItsDefault) {
    // Removes an engine that may be left from elsewhere in the process, since this test depends on
    // there being none.
    CmsShutdown();
    CmsShutdown(); // twice is harmless
    const HostString path = Utf16("missing.kpf");
    DisplaySettings settings{};
    ColorRecord in{0.5, 0.5, 0.5, 0}, out = kUntouched;
    ScreenRequest request{2540, 100};
    ScreenSet set{};

    SetThreadLastError(0x1234);
    EXPECT_EQ(CmsGetVersion(), 256);
    EXPECT_EQ(CmsLoadProfile(1, path.c_str()), CMS_E_INVALID_CALL);
    EXPECT_EQ(CmsSetDisplaySettings(&settings), CMS_E_INVALID_CALL);
    EXPECT_EQ(ThreadLastError(), 0x1234u) << "no engine: nothing is posted";
    EXPECT_EQ(CmsEnumProfiles(1, CountingCallback, nullptr, 0, 0), 0);
    EXPECT_EQ(CmsCreateTransform(1), 0);
    EXPECT_EQ(CmsReserved(1, 2), 0);
    EXPECT_EQ(CmsSetTransformMode(2, 1), 0);
    EXPECT_EQ(CmsConvertColor(2, 0, &in, &out), 0);
    EXPECT_EQ(CmsConvertColors(2, 0, 1, &in, &out), 0);
    // One check covers both calls above: neither the single nor the array conversion may write its
    // output when it fails.
    EXPECT_TRUE(SameRecord(out, kUntouched));
    CmsDeleteTransform(2);
    EXPECT_EQ(CmsQuery(3, &request, &set), 0);
    EXPECT_EQ(CmsSetPureBlack(5), 5);
    // The setting works without an engine, so no shutdown is relied on to undo it, and the test
    // ends by setting it to 0.
    EXPECT_EQ(CmsSetPureBlack(0), 0);
}

// Startup returns 1 only when it creates an engine. Other modes, and a second call while one
// exists, return 0 and leave things as they are.
TEST(EntryPoints, StartupOnlyWithModeOneAndOnlyOnce) {
    for (int32_t mode : {0, 2, -1})
        EXPECT_EQ(CmsStartup(mode), 0) << mode;
    EXPECT_EQ(CmsCreateTransform(1), 0) << "no engine was created";

    ASSERT_EQ(CmsStartup(1), 1);
    EXPECT_EQ(CmsGetVersion(), 256);
    const int32_t handle = CmsCreateTransform(1);
    EXPECT_EQ(handle, 2);
    EXPECT_EQ(CmsStartup(1), 0);
    EXPECT_EQ(CmsStartup(0), 0);
    ColorRecord in{1, 1, 1, 0}, out{};
    EXPECT_EQ(CmsConvertColor(handle, 0, &in, &out), 1)
        << "the first engine and its handles survive";
    EXPECT_EQ(CmsReserved(-5, 99), 1);

    CmsShutdown();
    // The handle's number stays the same, but it belonged to the engine that is gone, so the
    // conversion is refused.
    EXPECT_EQ(CmsConvertColor(handle, 0, &in, &out), 0);
    ASSERT_EQ(CmsStartup(1), 1);
    EXPECT_EQ(CmsCreateTransform(1), 2) << "a new engine numbers from 2 again";
    CmsShutdown();
}

TEST(EntryPoints, PureBlackIsIndependentOfTheEngine) {
    EXPECT_EQ(CmsSetPureBlack(1), 1);
    ASSERT_EQ(CmsStartup(1), 1);
    CmsShutdown();
    EXPECT_EQ(CmsSetPureBlack(-3), -3);
    EXPECT_EQ(CmsSetPureBlack(0), 0);
}

// Adds nothing to the base; it only groups the tests that need a running engine under their own
// name.
class LoadStatus : public EngineSession {};

TEST_F(LoadStatus, EveryOutcomeIsPostedWithBit29) {
    const HostString missing = Utf16("/nonexistent-folder/missing.kpf");
    struct Case {
        int32_t kind;
        const CmsChar16* path;
        CmsStatus status;
    };
    // The kind is judged before the path: 0 and -1 give their own status even with a null path,
    // which kinds 1 to 3 accept. Kind 0 is reported differently from numbers outside 0 to 3.
    const Case cases[] = {
        {0, missing.c_str(), CMS_E_UNSUPPORTED_KIND}, {0, nullptr, CMS_E_UNSUPPORTED_KIND},
        {4, missing.c_str(), CMS_E_INVALID_CALL},     {-1, nullptr, CMS_E_INVALID_CALL},
        {1, missing.c_str(), CMS_E_OPEN_FAILED},      {2, missing.c_str(), CMS_E_OPEN_FAILED},
        {3, missing.c_str(), CMS_E_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a status left by the previous one cannot pass for a new
        // post.
        SetThreadLastError(0);
        EXPECT_EQ(CmsLoadProfile(c.kind, c.path), c.status) << c.kind;
        EXPECT_EQ(ThreadLastError(), CMS_ERROR_FLAG | static_cast<uint32_t>(c.status)) << c.kind;
    }
}

TEST_F(LoadStatus, SuccessClearsTheLastError) {
    for (int32_t kind : {1, 2, 3}) {
        SetThreadLastError(0xDEAD);
        // A null path asks for the built-in profile, so all three kinds can succeed without a
        // file.
        EXPECT_EQ(CmsLoadProfile(kind, nullptr), CMS_OK) << kind;
        EXPECT_EQ(ThreadLastError(), 0u) << kind;
    }
    DisplaySettings settings{};
    ASSERT_EQ(CmsQuery(1, nullptr, &settings), 1);
    SetThreadLastError(0xBEEF);
    EXPECT_EQ(CmsSetDisplaySettings(&settings), CMS_OK);
    EXPECT_EQ(ThreadLastError(), 0u);
}

TEST_F(LoadStatus, NullDisplaySettingsAreRefusedAndChangeNothing) {
    DisplaySettings before{}, after{};
    ASSERT_EQ(CmsQuery(1, nullptr, &before), 1);
    EXPECT_EQ(CmsSetDisplaySettings(nullptr), CMS_E_INVALID_CALL);
    EXPECT_EQ(ThreadLastError(), CMS_ERROR_FLAG | CMS_E_INVALID_CALL);
    ASSERT_EQ(CmsQuery(1, nullptr, &after), 1);
    // Comparing the whole struct as bytes covers its fields without naming them, including ones
    // added later.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(LoadStatus, OtherCallsDoNotTouchTheLastError) {
    SetThreadLastError(0x55);
    const int32_t handle = CmsCreateTransform(1);
    ColorRecord c{0.5, 0.5, 0.5, 0};
    // The results are ignored here: whether these calls succeed or fail, the value set above must
    // survive.
    CmsConvertColor(handle, 0, &c, &c);
    CmsQuery(4, nullptr, nullptr);
    CmsDeleteTransform(handle);
    EXPECT_EQ(ThreadLastError(), 0x55u);
}

} // namespace
