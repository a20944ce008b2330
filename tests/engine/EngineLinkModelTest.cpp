/*
 * Loads two link profiles one after the other into the same engine and reads its link model
 * through the test seam. The first file has a corner table and the second has none, so the model
 * afterwards shows which fields such a load resets and which it leaves alone.
 */
#include "ProfileBuilder.h"
#include "engine/EngineTestSeam.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace {

using namespace profile_format;
using namespace testing_support;

// What a link load leaves in the engine's model, which no exported function shows directly.
TEST(EngineLinkModel, AFileWithoutACubeDropsItsDescriptiveFields) {
    TempDir dir;
    CCmsEngine engine;
    ASSERT_EQ(engine.Init(), 1);
    // A reference into the engine, so the checks after each load see its current state.
    const CLinkModel& link = CCmsEngineTestSeam::LinkModel(engine);

    const std::vector<std::uint32_t> cube(8, Pack(1, 2, 3));
    WriteFile(dir / "cube.kpf", ProfileBuilder(kLinkProfileVersion)
                                    .UserValueInEntry(9)
                                    .Tag(kTagText2, Text32("kept"))
                                    .Tag(kTagCornerTable, CornerTable(1.0, cube))
                                    .Build());
    ASSERT_EQ(engine.LoadProfile(3, HostPath(dir / "cube.kpf").c_str()), CMS_OK);
    // One count for each of the eight entries in cube.
    EXPECT_EQ(link.count, 8);
    EXPECT_EQ(link.userValue, 9);

    WriteFile(dir / "value.kpf", ProfileBuilder(kLinkProfileVersion)
                                     .UserValueInEntry(5)
                                     .Tag(kTagText2, Text32("dropped"))
                                     .Build());
    ASSERT_EQ(engine.LoadProfile(3, HostPath(dir / "value.kpf").c_str()), CMS_OK);
    EXPECT_EQ(link.count, 0);
    EXPECT_EQ(link.entries, nullptr);
    EXPECT_EQ(link.userValue, 0x10000) << "the reset's value, not the file's 5";
    // The second file's text starts with 'd', so a 'k' can only come from the first load.
    EXPECT_EQ(link.text2[0], 'k') << "the earlier profile's text survives the reset";
}

} // namespace
