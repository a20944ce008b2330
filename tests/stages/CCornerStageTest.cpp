/*
 * Checks the stage that turns up to four inputs into red, green and blue through a table of packed
 * corner colours. The tests fill the stage's public fields directly, convert single colours and
 * compare them with the entry that the table's kind should select. With no table, or one too short
 * for its kind, the stage falls back to a built-in printer and ignores its stored exponent. Reset,
 * Clone and GetData are checked against the same fields, including who owns the table afterwards.
 */
#include "stages/CCornerStage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr double kByte = 0.00392156862745098;
// No conversion here yields a negative channel, so a channel still at -7.5 was not written.
constexpr ColorRecord kSentinel{-7.5, -7.5, -7.5, -7.5};

bool Same(const ColorRecord& a, const ColorRecord& b) {
    return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3;
}

// Converts one colour with default options and expects the return value 1, which this stage gives
// even when it writes nothing.
ColorRecord Convert(CSeparationStage& stage, ColorRecord in) {
    ColorRecord out = kSentinel;
    EXPECT_EQ(stage.Convert(&in, &out, {}), 1);
    return out;
}

// Corner j of a loaded table holds red j, green 2j, blue 3j.
void Load(CCornerStage& stage, std::int32_t n, std::int32_t kind, double exponent = 1.0) {
    // The stage owns the array from here on, and the previous one is freed. Count, kind and
    // exponent are set without any check, which lets tests build tables that do not match their
    // kind.
    stage.entries.reset(new std::uint32_t[static_cast<std::size_t>(n)]);
    for (std::int32_t j = 0; j < n; ++j)
        stage.entries[static_cast<std::size_t>(j)] =
            static_cast<std::uint32_t>((j % 256) | ((2 * j % 256) << 8) | ((3 * j % 256) << 16));
    // Channels wrap at 256 to stay within their bytes: corner 624 holds red 112, green 224 and
    // blue 80.
    stage.count = n;
    stage.kind = kind;
    stage.exponent = exponent;
}

// The first input is the highest bit, as in the built-in table: j = 9 gives {1, 0, 0, 1}.
ColorRecord CornerInput(int j) {
    return {double((j >> 3) & 1), double((j >> 2) & 1), double((j >> 1) & 1), double(j & 1)};
}

TEST(CornerStage, EmptyStageConvertsWithTheBuiltInPrinter) {
    // Corner 8C + 4M + 2Y + K of a generic four-ink printer, as red, green, blue.
    const int rgb[16][3] = {{255, 255, 255}, {0, 0, 0},   {244, 236, 4}, {64, 58, 0},
                            {234, 0, 106},   {61, 5, 32}, {255, 20, 0},  {59, 0, 0},
                            {0, 151, 202},   {8, 48, 44}, {6, 200, 0},   {31, 55, 0},
                            {109, 0, 145},   {21, 6, 32}, {42, 34, 0},   {0, 0, 0}};
    CCornerStage stage;
    for (int j = 0; j < 16; ++j) {
        SCOPED_TRACE(j);
        const ColorRecord out = Convert(stage, CornerInput(j));
        EXPECT_EQ(out.c0, rgb[j][0] * kByte);
        EXPECT_EQ(out.c1, rgb[j][1] * kByte);
        EXPECT_EQ(out.c2, rgb[j][2] * kByte);
        EXPECT_EQ(out.c3, kSentinel.c3);
    }
    // Stored kind and exponent of an empty stage play no part.
    CCornerStage odd;
    // A kind without a table must not select a kernel, and the exponent must not bend the built-in
    // colours.
    odd.kind = 222;
    odd.exponent = 2.0;
    for (const ColorRecord& in : {ColorRecord{0.5, 0.2, 0.7, 0.1}, CornerInput(8)})
        EXPECT_TRUE(Same(Convert(odd, in), Convert(stage, in)));
}

TEST(CornerStage, LoadedTableConvertsWithItsKindAndExponent) {
    struct Case {
        std::int32_t n, kind;
        int corner; // of the kernel's own numbering
        ColorRecord in;
    };
    // The corner numbering depends on the kind: 222 counts the first input lowest, so {1, 0, 1} is
    // 1 + 4 = 5, while 2222 counts it highest. In the last row, 63/255 and 127/255 fall exactly on
    // levels 1 and 2, and the first input runs fastest, giving node 1 + 5 * 2 = 11.
    const Case cases[] = {
        {8, 222, 5, {1, 0, 1, 1}},      // b0 + 2 b1 + 4 b2; the fourth input is not read
        {16, 2222, 5, {0, 1, 0, 1}},    // 8 b0 + 4 b1 + 2 b2 + b3
        {16, 2, 9, {1, 0, 0, 1}},       //
        {625, 5555, 624, {1, 1, 1, 1}}, // the last node of the five-level grid
        {625, 5, 1 + 5 * 2, {63.0 / 255, 127.0 / 255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CCornerStage stage;
        Load(stage, c.n, c.kind, 2.0);
        const ColorRecord out = Convert(stage, c.in);
        const int j = c.corner;
        // The exponent applies to the output after scaling to 0..1, so corner 5 gives red (5 /
        // 255)^2.
        EXPECT_DOUBLE_EQ(out.c0, std::pow((j % 256) * kByte, 2.0));
        EXPECT_DOUBLE_EQ(out.c1, std::pow((2 * j % 256) * kByte, 2.0));
        EXPECT_DOUBLE_EQ(out.c2, std::pow((3 * j % 256) * kByte, 2.0));
        EXPECT_EQ(out.c3, kSentinel.c3);
    }
}

TEST(CornerStage, TableShorterThanItsKindOrKindWithoutKernel) {
    CCornerStage builtIn;
    const ColorRecord in{0.25, 0.5, 0.75, 0.5};
    const struct {
        std::int32_t n, kind;
    } shortTables[] = {{8, 2222}, {16, 5555}, {624, 5}, {7, 222}, {0, 222}};
    // Each table is too small for its kind: 2222 needs 16 entries, 5555 and 5 need 625, and 222
    // needs 8. The exponent 3.0 must vanish along with the table. With n = 0 the pointer is not
    // null, so count has to decide.
    for (const auto& c : shortTables) {
        CCornerStage stage;
        Load(stage, c.n, c.kind, 3.0);
        EXPECT_TRUE(Same(Convert(stage, in), Convert(builtIn, in))) << c.n << " " << c.kind;
    }
    // A full table whose kind has no kernel is converted through nothing, and still gives 1.
    CCornerStage stage;
    Load(stage, 625, 161616);
    EXPECT_TRUE(Same(Convert(stage, in), kSentinel));
}

TEST(CornerStage, ResetReturnsToTheBuiltInTable) {
    CCornerStage stage;
    Load(stage, 16, 2222, 0.5);
    stage.Reset();
    EXPECT_EQ(stage.entries, nullptr);
    EXPECT_EQ(stage.kind, 0);
    EXPECT_EQ(stage.count, 0);
    EXPECT_EQ(stage.exponent, 1.0);
    // Corner 8 of the built-in table is {0, 151, 202}; the loaded table would have given 24 before
    // its exponent.
    EXPECT_EQ(Convert(stage, CornerInput(8)).c2, 202 * kByte);
}

TEST(CornerStage, GetDataAnswersSizeThenEntries) {
    CCornerStage stage;
    Load(stage, 16, 2222);
    // The host's buffer need not be aligned: words start at byte 1.
    std::array<unsigned char, 1 + 17 * 4> buffer{};
    auto word = [&](std::size_t i) {
        std::uint32_t w;
        std::memcpy(&w, buffer.data() + 1 + 4 * i, 4);
        return w;
    };
    // The first word of the buffer is the request, which the answer overwrites. The 0xEE fill
    // shows which bytes were touched.
    auto setFirst = [&](std::uint32_t w) {
        buffer.fill(0xEE);
        std::memcpy(buffer.data() + 1, &w, 4);
    };
    setFirst(1);
    EXPECT_EQ(stage.GetData(buffer.data() + 1), 1);
    // The size is in bytes, 16 entries of 4 each, and takes only the first word.
    EXPECT_EQ(word(0), 64u);
    EXPECT_EQ(word(1), 0xEEEEEEEEu);

    setFirst(2);
    EXPECT_EQ(stage.GetData(buffer.data() + 1), 1);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(word(i), stage.entries[i]) << i;
    EXPECT_EQ(word(16), 0xEEEEEEEEu) << "only count words are written";

    // An unknown request returns 0 and leaves the request word as it was.
    for (std::uint32_t first : {0u, 3u, 0xFFFFFFFFu}) {
        setFirst(first);
        EXPECT_EQ(stage.GetData(buffer.data() + 1), 0) << first;
        EXPECT_EQ(word(0), first);
    }
    EXPECT_EQ(stage.GetData(nullptr), 0);

    CCornerStage empty;
    for (std::uint32_t first : {1u, 2u}) {
        setFirst(first);
        EXPECT_EQ(empty.GetData(buffer.data() + 1), 0);
        EXPECT_EQ(word(0), first) << "an empty stage writes nothing";
    }
}

TEST(CornerStage, CloneOwnsItsOwnTable) {
    auto source = std::make_unique<CCornerStage>();
    Load(*source, 625, 5555, 1.5);
    std::unique_ptr<CSeparationStage> clone = source->Clone();
    ASSERT_NE(clone, nullptr);
    auto* copy = dynamic_cast<CCornerStage*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->entries.get(), source->entries.get());
    EXPECT_EQ(copy->kind, 5555);
    EXPECT_EQ(copy->count, 625);
    EXPECT_EQ(copy->exponent, 1.5);
    const ColorRecord in{0.3, 0.6, 0.9, 0.2};
    const ColorRecord before = Convert(*source, in);
    // Clearing and then destroying the source would expose a clone that still shares its table.
    source->Reset();
    source.reset();
    EXPECT_TRUE(Same(Convert(*clone, in), before));

    // Cloning an empty stage gives the reset state: the stray kind and exponent are not carried
    // over.
    CCornerStage empty;
    empty.kind = 222;
    empty.exponent = 4.0;
    std::unique_ptr<CSeparationStage> emptyClone = empty.Clone();
    auto* emptyCopy = dynamic_cast<CCornerStage*>(emptyClone.get());
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy->entries, nullptr);
    EXPECT_EQ(emptyCopy->kind, 0);
    EXPECT_EQ(emptyCopy->exponent, 1.0);
}

} // namespace
