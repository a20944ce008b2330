/*
 * Checks the life of transform handles: which numbers CmsCreateTransform gives out, when a number
 * is used up, what a deletion does to the other handles and how calls on unknown handles answer.
 * The expected numbers are literals, so they rely on each test starting with an engine whose first
 * handle is 2, and on the order of creations inside the test. A conversion returning 1 serves as
 * proof that a handle is live.
 */
#include "support/EngineSession.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace testing_support;

class Registry : public EngineSession {
protected:
    // Only the return value counts; the converted colour is dropped. Each call is also a lookup,
    // so it can change what the cache holds.
    static bool Converts(int32_t handle) {
        ColorRecord in{1, 1, 1, 0}, out{};
        return CmsConvertColor(handle, 0, &in, &out) == 1;
    }

    // Display settings whose white has y = 0: no invertible matrix.
    static void BreakDisplayWhite() {
        // Starts from the current settings so that white y is the only thing wrong. A failing
        // ASSERT leaves just this helper, not the test that called it.
        DisplaySettings settings{};
        ASSERT_EQ(CmsQuery(1, nullptr, &settings), 1);
        settings.white.y = 0.0;
        ASSERT_EQ(CmsSetDisplaySettings(&settings), CMS_OK);
    }
};

TEST_F(Registry, HandlesCountFromTwoWhateverTheKind) {
    EXPECT_EQ(CmsCreateTransform(2), 2);
    EXPECT_EQ(CmsCreateTransform(1), 3);
    EXPECT_EQ(CmsCreateTransform(3), 4);
    for (int32_t kind : {0, 4, -1, 0x7FFFFFFF})
        EXPECT_EQ(CmsCreateTransform(kind), 0) << kind;
    EXPECT_EQ(CmsCreateTransform(1), 5) << "refused kinds use up no handle";
}

TEST_F(Registry, FailedInitialisationUsesUpItsHandle) {
    EXPECT_EQ(CmsCreateTransform(1), 2);
    BreakDisplayWhite();
    EXPECT_EQ(CmsCreateTransform(1), 0);
    // Loading with a null path makes creation work again. The next handle is then 4, which shows
    // that the refused attempt took 3.
    ASSERT_EQ(CmsLoadProfile(1, nullptr), CMS_OK);
    EXPECT_EQ(CmsCreateTransform(1), 4);
}

TEST_F(Registry, DeletingOneHandleLeavesTheOthers) {
    ASSERT_EQ(CmsCreateTransform(1), 2);
    ASSERT_EQ(CmsCreateTransform(1), 3);
    ASSERT_EQ(CmsCreateTransform(1), 4);
    // The middle handle goes, so a neighbour on either side can show damage. Deleting it again, or
    // deleting 99, which was never given out, must change nothing.
    CmsDeleteTransform(3);
    EXPECT_TRUE(Converts(2));
    EXPECT_FALSE(Converts(3));
    EXPECT_TRUE(Converts(4));
    CmsDeleteTransform(3);
    CmsDeleteTransform(99);
    EXPECT_EQ(CmsCreateTransform(1), 5) << "handles are never reused";
    CmsDeleteTransform(2);
    CmsDeleteTransform(4);
    CmsDeleteTransform(5);
    // The count goes on from 5 to 6 even though no transform is left.
    EXPECT_EQ(CmsCreateTransform(1), 6);
}

TEST_F(Registry, UnknownHandlesTouchNothing) {
    ASSERT_EQ(CmsCreateTransform(1), 2);
    CmsDeleteTransform(2);
    // 0 is the failure result, 1 lies below the first handle, 2 has just been deleted, and -2 and
    // 1000 were never given out.
    for (int32_t handle : {0, 1, 2, -2, 1000}) {
        ColorRecord in{0.5, 0.5, 0.5, 0.5}, out = kUntouched;
        EXPECT_EQ(CmsConvertColor(handle, 0, &in, &out), 0) << handle;
        EXPECT_EQ(CmsConvertColors(handle, 1, 1, &in, &out), 0) << handle;
        EXPECT_EQ(CmsSetTransformMode(handle, 7), 0) << handle;
        EXPECT_TRUE(SameRecord(out, kUntouched)) << handle;
    }
}

TEST_F(Registry, DeletionClearsTheLookupCache) {
    ASSERT_EQ(CmsCreateTransform(1), 2);
    ASSERT_EQ(CmsCreateTransform(1), 3);
    EXPECT_TRUE(Converts(2)); // now cached
    CmsDeleteTransform(77);   // unknown: cache stays, harmlessly
    EXPECT_TRUE(Converts(2));
    // Handle 2 was the last one looked up. If its cache entry outlived the deletion, the next
    // conversion would reach a released transform.
    CmsDeleteTransform(2);
    EXPECT_FALSE(Converts(2));
    EXPECT_FALSE(Converts(9)); // a miss empties the cache
    EXPECT_TRUE(Converts(3));
}

TEST_F(Registry, ModeIsAcceptedForEveryKindAndChangesNoConversion) {
    const int32_t display = CmsCreateTransform(1);
    const int32_t printer = CmsCreateTransform(2);
    const int32_t link = CmsCreateTransform(3);
    ColorRecord in{0.3, 0.6, 0.9, 0}, before{}, after{};
    ASSERT_EQ(CmsConvertColor(display, 0, &in, &before), 1);
    for (int32_t handle : {display, printer, link})
        for (int32_t mode : {0, 2, -9})
            EXPECT_EQ(CmsSetTransformMode(handle, mode), 1);
    ASSERT_EQ(CmsConvertColor(display, 0, &in, &after), 1);
    EXPECT_TRUE(SameRecord(before, after));
}

TEST_F(Registry, NullRecordsConvertNothing) {
    const int32_t handle = CmsCreateTransform(1);
    ColorRecord record{0.5, 0.5, 0.5, 0};
    EXPECT_EQ(CmsConvertColor(handle, 0, nullptr, &record), 0);
    EXPECT_EQ(CmsConvertColor(handle, 0, &record, nullptr), 0);
    EXPECT_EQ(CmsConvertColors(handle, 0, 3, nullptr, &record), 0);
    EXPECT_EQ(CmsConvertColors(handle, 1, 3, &record, nullptr), 0);
    // The count decides before the pointers do: with 3 records a null array answers 0, with none
    // or a negative count it answers 1.
    EXPECT_EQ(CmsConvertColors(handle, 0, 0, nullptr, nullptr), 1) << "count 0 converts nothing";
    EXPECT_EQ(CmsConvertColors(handle, 0, -4, nullptr, nullptr), 1);
}

TEST_F(Registry, ShutdownReleasesTransformsOfEveryKind) {
    // The sanitizer build turns a leak or double release here into a failure.
    for (int i = 0; i < 3; ++i)
        for (int32_t kind : {1, 2, 3})
            EXPECT_NE(CmsCreateTransform(kind), 0);
    // Handle 3 is the first printer transform, as the inner loop gives 2, 3 and 4 to kinds 1, 2
    // and 3. Shutdown then has eight transforms to release, with a gap among their numbers.
    CmsDeleteTransform(3);
}

} // namespace
