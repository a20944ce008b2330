#include "engine/EngineTestSeam.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();

bool Converts(CCmsEngine& engine, std::int32_t handle) {
    const ColorRecord in{1, 1, 1, 0};
    ColorRecord out{};
    return engine.ConvertColor(handle, 0, &in, &out) == 1;
}

// The counter ends at the largest handle: past it there is no number that is not in use or
// used up, so nothing more is created, and no handle is ever negative, 0, 1 or given twice.
TEST(EngineHandles, TheLastHandleEndsCreation) {
    CCmsEngine engine;
    ASSERT_EQ(engine.Init(), 1);
    ASSERT_EQ(engine.CreateTransform(1), 2);
    CCmsEngineTestSeam::SetLastHandle(engine, kMost - 2);
    EXPECT_EQ(engine.CreateTransform(2), kMost - 1);
    EXPECT_EQ(engine.CreateTransform(3), kMost);
    for (std::int32_t kind : {1, 2, 3, 1})
        EXPECT_EQ(engine.CreateTransform(kind), 0) << kind;
    EXPECT_EQ(CCmsEngineTestSeam::TransformCount(engine), 3) << "the refused ones are not listed";

    engine.DeleteTransform(kMost);
    EXPECT_EQ(engine.CreateTransform(1), 0) << "a deleted handle is not given out again";
    EXPECT_TRUE(Converts(engine, 2)) << "the older transforms stay as they were";
    EXPECT_TRUE(Converts(engine, kMost - 1));
    EXPECT_FALSE(Converts(engine, kMost));
    EXPECT_FALSE(Converts(engine, 0));

    CCmsEngine next;
    ASSERT_EQ(next.Init(), 1);
    EXPECT_EQ(next.CreateTransform(1), 2) << "a new engine counts afresh";
}

TEST(EngineHandles, AFailedCreationCanUseUpTheLastHandle) {
    CCmsEngine engine;
    ASSERT_EQ(engine.Init(), 1);
    DisplaySettings settings{};
    ASSERT_EQ(engine.Query(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &settings), 1);
    settings.white.y = 0.0; // no invertible matrix: the display transform fails to initialise
    ASSERT_EQ(engine.SetDisplaySettings(&settings), CMS_OK);
    CCmsEngineTestSeam::SetLastHandle(engine, kMost - 1);
    EXPECT_EQ(engine.CreateTransform(1), 0) << "fails, and takes the last handle with it";
    EXPECT_EQ(engine.CreateTransform(2), 0);
    EXPECT_EQ(CCmsEngineTestSeam::TransformCount(engine), 0);
}

} // namespace
