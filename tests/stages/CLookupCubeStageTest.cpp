/*
 * Checks the stage that takes red, green and blue through a cube of 16 x 16 x 16 packed entries to
 * cyan, magenta, yellow and black. Tests load a cube whose nodes can be told apart, convert
 * colours that fall on nodes and compare the result with the entry. Without a full cube the stage
 * returns 0 and leaves the output alone; there is no built-in table to fall back on.
 */
#include "stages/CLookupCubeStage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

constexpr double kByte = 0.00392156862745098;
constexpr ColorRecord kSentinel{-7.5, -7.5, -7.5, -7.5};

bool Same(const ColorRecord& a, const ColorRecord& b) {
    return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3;
}

// Node n holds cyan n % 251, magenta n / 16, yellow 255 - n / 16, black n % 7.
std::uint32_t Node(unsigned n) {
    // No field overflows its byte, since n / 16 is at most 255 for n = 4095. The first two fields
    // together identify a node, so mixed-up axes show. Node 2931 holds 170, 183, 72 and 5.
    return (n % 251) | (n / 16 << 8) | ((255 - n / 16) << 16) | (n % 7 << 24);
}

void Load(CLookupCubeStage& stage, std::int32_t count = 4096, std::int32_t kind = 161616) {
    stage.entries.reset(new std::uint32_t[static_cast<std::size_t>(count)]);
    for (std::int32_t n = 0; n < count; ++n)
        stage.entries[static_cast<std::size_t>(n)] = Node(static_cast<unsigned>(n));
    stage.count = count;
    stage.kind = kind;
}

// Compares with a tolerance because inputs such as 3.0 / 15 are not exact in binary and may land a
// hair off the node.
void ExpectNode(const ColorRecord& out, unsigned n) {
    const std::uint32_t v = Node(n);
    EXPECT_NEAR(out.c0, (v & 0xFF) * kByte, 1e-12);
    EXPECT_NEAR(out.c1, (v >> 8 & 0xFF) * kByte, 1e-12);
    EXPECT_NEAR(out.c2, (v >> 16 & 0xFF) * kByte, 1e-12);
    EXPECT_NEAR(out.c3, (v >> 24) * kByte, 1e-12);
}

// The caller states the return value because it differs here: 0 without a usable cube, otherwise
// 1, even if nothing was written.
ColorRecord Convert(CSeparationStage& stage, ColorRecord in, std::int32_t expected = 1) {
    ColorRecord out = kSentinel;
    EXPECT_EQ(stage.Convert(&in, &out, {}), expected);
    return out;
}

TEST(LookupCubeStage, EmptyStageConvertsNothing) {
    CLookupCubeStage stage;
    EXPECT_TRUE(Same(Convert(stage, {0.5, 0.5, 0.5, 0}, 0), kSentinel));
    Load(stage);
    stage.Reset();
    EXPECT_EQ(stage.entries, nullptr);
    EXPECT_EQ(stage.count, 0);
    EXPECT_EQ(stage.kind, 0);
    EXPECT_TRUE(Same(Convert(stage, {0.5, 0.5, 0.5, 0}, 0), kSentinel));
    // A table shorter than the cube counts as none.
    Load(stage, 4095);
    EXPECT_TRUE(Same(Convert(stage, {0.5, 0.5, 0.5, 0}, 0), kSentinel));
}

TEST(LookupCubeStage, NodesGiveTheirEntriesRedFastest) {
    CLookupCubeStage stage;
    Load(stage);
    EXPECT_TRUE(Same(Convert(stage, {0, 0, 0, 0.7}),
                     ColorRecord{0, 0, 255 * kByte, 0})); // entry 0; c3 is not read
    ExpectNode(Convert(stage, {1, 1, 1, 0}), 4095);
    // Red counts 1, green 16 and blue 256: 3 + 112 + 2816 = 2931.
    ExpectNode(Convert(stage, {3.0 / 15, 7.0 / 15, 11.0 / 15, 0}), 3 + 16 * 7 + 256 * 11);
    ExpectNode(Convert(stage, {1, 0, 0, 0}), 15);
    ExpectNode(Convert(stage, {0, 1, 0, 0}), 15 * 16);
}

TEST(LookupCubeStage, OtherKindsWriteNothingYetGiveOne) {
    CLookupCubeStage stage;
    Load(stage, 4096, 2222);
    // A full cube of another kind returns 1 with the output untouched, so the return value alone
    // does not prove that a colour was written.
    EXPECT_TRUE(Same(Convert(stage, {0.5, 0.5, 0.5, 0}, 1), kSentinel));
}

TEST(LookupCubeStage, GetDataDeliversNothing) {
    CLookupCubeStage stage;
    std::array<std::uint32_t, 4> buffer{1, 2, 3, 4};
    // The buffer starts with 1, and even so neither an empty nor a loaded stage answers or changes
    // it.
    EXPECT_EQ(stage.GetData(buffer.data()), 0);
    Load(stage);
    EXPECT_EQ(stage.GetData(buffer.data()), 0);
    EXPECT_EQ(buffer, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
}

TEST(LookupCubeStage, CloneOwnsItsOwnCube) {
    auto source = std::make_unique<CLookupCubeStage>();
    Load(*source);
    std::unique_ptr<CSeparationStage> clone = source->Clone();
    auto* copy = dynamic_cast<CLookupCubeStage*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->entries.get(), source->entries.get());
    EXPECT_EQ(copy->count, 4096);
    EXPECT_EQ(copy->kind, 161616);
    // Red and blue fall between nodes (0.3 * 15 = 4.5), so several entries of the clone's cube
    // take part, not just one.
    const ColorRecord in{0.3, 0.6, 0.9, 0};
    const ColorRecord before = Convert(*source, in);
    source->Reset();
    source.reset();
    EXPECT_TRUE(Same(Convert(*clone, in), before));

    CLookupCubeStage empty;
    std::unique_ptr<CSeparationStage> emptyClone = empty.Clone();
    // An empty stage still clones to a real object, which converts nothing just like its source.
    ASSERT_NE(emptyClone, nullptr);
    EXPECT_TRUE(Same(Convert(*emptyClone, in, 0), kSentinel));
}

} // namespace
