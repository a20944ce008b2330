// Writes the fuzzers' seed corpus and dictionary: valid profiles of every kind and encoding for
// the reader fuzzers, short call sequences for the interface fuzzer, and the format's words.
//
//   make_seed_corpus OUTPUT_FOLDER
//
// OUTPUT_FOLDER gets one folder per fuzz target (display_profile, printer_profile, link_profile,
// interface) and profile.dict. The output is the same on every run and every build.
#include "ProfileBuilder.h"
#include "fuzz/InterfaceSteps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace profile_format;

using Seeds = std::vector<std::pair<std::string, Bytes>>;

// A constant rather than the current time, which would change the seeds at each run. The
// dictionary's stamp entry uses the same bytes as the seeds.
const std::array<std::uint8_t, kDateStampSize> kStamp = {0x1F, 0x3B, 0x0B, 0x01,
                                                         0x05, 0xCC, 0x07, 0x00};

// Joins the parts in order and adds no separator or length. The interface seeds rely on this: a
// step's code and its arguments are adjacent bytes, so one byte too many or too few in a part
// shifts all that follows it.
Bytes Concat(std::initializer_list<Bytes> parts) {
    ByteWriter w;
    for (const Bytes& part : parts)
        w.Raw(part);
    return w;
}

// A stored curve of the bytes first, first + step, ...
Bytes RampCurve(std::uint8_t first, std::uint8_t step) {
    // The encoding word comes first, then kCurveSize bytes. The sums are kept as bytes, so a step
    // of 255 counts down: 255, then 510, which is 254 in a byte, then 253.
    return ByteWriter().Word(kCurveStored).Ramp(kCurveSize, first, step);
}

// A corner table of count entries whose bytes are first, first + step, ...
Bytes RampCorners(double exponent, std::uint32_t count, std::uint8_t first, std::uint8_t step) {
    // Three header words (the exponent in 8.24 fixed point, the count and a zero) stand before
    // four bytes per corner. A count of 8 therefore gives 32 bytes of data; with first 0 and step
    // 31 they begin 0, 31, 62.
    return ByteWriter().Words({Fixed824(exponent), count, 0}).Ramp(4 * count, first, step);
}

// Each seed takes another route through the display tags: the white point appears as xyY, XYZ and
// a temperature, and also doubled or left out. The names become file names in main, so they must
// differ within the list or one seed would overwrite another.
Seeds DisplaySeeds() {
    const Triple srgbXyY[] = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // The sRGB primaries again, now as XYZ with their real luminances. They add up to the white
    // that xyz-encodings uses: X is 0.4124 + 0.3576 + 0.1805 = 0.9505, Y is 1.0 and Z is 1.089.
    // The xyY set above gives each primary a Y of 1.0 instead.
    const Triple srgbXyz[] = {
        {0.4124, 0.2126, 0.0193}, {0.3576, 0.7152, 0.1192}, {0.1805, 0.0722, 0.9505}};
    Seeds seeds;
    // The writer's own layout: seven tags, user value in the entry, primaries before gammas.
    seeds.emplace_back("saved-layout", ProfileBuilder(kDisplayProfileVersion)
                                           .DescriptiveTags(kStamp, 0, "", "")
                                           .Tag(kTagWhite, XyYValue(0.3127, 0.3290, 1.0))
                                           .Tag(kTagPrimaries, XyYSet(srgbXyY))
                                           .Tag(kTagGammas, Gammas(2.2, 2.2, 2.2))
                                           .Build());
    // Here the user value is a tag of its own with a data word, and the three gammas differ, so
    // channels that got swapped would show.
    seeds.emplace_back("xyz-encodings", ProfileBuilder(kDisplayProfileVersion)
                                            .Tag(kTagWhite, XyzValue(0.9505, 1.0, 1.089))
                                            .Tag(kTagPrimaries, XyzSet(srgbXyz))
                                            .Tag(kTagUserValue, WordData(1234))
                                            .Tag(kTagText1, Text32("wide gamut"))
                                            .Tag(kTagGammas, Gammas(1.8, 2.0, 2.4))
                                            .Build());
    // White is a single temperature instead of a triple, there are no primaries, and the gammas
    // include a very low 0.5 and a very high 7.0. The directory goes behind the tag data.
    seeds.emplace_back("temperature-white", ProfileBuilder(kDisplayProfileVersion)
                                                .Tag(kTagWhite, TemperatureValue(6500))
                                                .Tag(kTagGammas, Gammas(0.5, 7.0, 1.8))
                                                .Tag(kTagText2, Text32("clamped gammas"))
                                                .DirectoryAfterData()
                                                .Build());
    // Eleven characters without a terminating zero, so this tag's length is not a multiple of
    // four.
    const std::uint8_t unknown[] = {'u', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 't', 'a', 'g'};
    // The same tag occurs twice, first as an all-zero white and then as a usable one, so the order
    // of the two calls matters. An inks tag of three words is added to a display profile as well.
    seeds.emplace_back("zero-white-twice", ProfileBuilder(kDisplayProfileVersion)
                                               .Tag(kTagWhite, XyzValue(0, 0, 0))
                                               .Tag(kTagWhite, XyYValue(0.3457, 0.3585, 1.0))
                                               .Tag(kTagInks, ByteWriter().Words({9, 9, 9}))
                                               .Tag(0x2000, ByteWriter().Raw(unknown))
                                               .Build());
    // No white, primaries or gammas at all: nothing but a text tag.
    seeds.emplace_back(
        "text-only",
        ProfileBuilder(kDisplayProfileVersion).Tag(kTagText1, Text32("only a text")).Build());
    return seeds;
}

// The seeds cover curves stored as bytes and given as exponents, corner tables of 8, 16 and 625
// entries, and the lookup cube alone with corners or on either side of a curve.
Seeds PrinterSeeds() {
    std::vector<Triple> inksXyz;
    std::vector<Triple> inksXyY;
    for (std::uint32_t i = 0; i < kInkCount; ++i) {
        // One component changes with i so that no two inks are equal: X runs 0.10, 0.15, 0.20 and
        // so on. In the xyY list both x and Y move, with Y starting at 20 rather than staying near
        // 1.
        inksXyz.push_back({0.1 + 0.05 * i, 0.2, 0.3});
        inksXyY.push_back({0.2 + 0.03 * i, 0.3, 20.0 + i});
    }
    // The three sizes are 2 to the third, 2 to the fourth and 5 to the fourth. Each table has its
    // own exponent and ramp, so their contents differ too.
    const Bytes corners8 = RampCorners(1.0, 8, 0, 31);
    const Bytes corners16 = RampCorners(1.5, 16, 7, 13);
    const Bytes corners625 = RampCorners(0.8, 625, 3, 7);
    // Same layout as a corner table: three header words, then four bytes per entry. The byte ramp
    // starts over after 256 bytes, which is every 64 entries.
    const Bytes cube = ByteWriter().Words({0, kCubeEntries, 0}).Ramp(4 * kCubeEntries, 0, 1);
    const std::array<std::uint8_t, kCurveSize> identity = IdentityCurve();
    Seeds seeds;
    // All curves are stored as bytes here. Magenta falls from 255 while cyan rises from 0, and the
    // black tag holds two curves, an identity and a falling one, behind a single encoding word.
    seeds.emplace_back(
        "tables-stored",
        ProfileBuilder(kPrinterProfileVersion)
            .Tag(kTagWhite, XyzValue(0.96, 1.0, 0.82))
            .Tag(kTagInks, XyzSet(inksXyz))
            .Tag(kTagCyanCurve, RampCurve(0, 1))
            .Tag(kTagMagentaCurve, RampCurve(255, 255))
            .Tag(kTagYellowCurve, RampCurve(10, 3))
            .Tag(kTagBlackCurves,
                 ByteWriter().Word(kCurveStored).Raw(identity).Ramp(kCurveSize, 255, 255))
            .Tag(kTagOutputCurve, RampCurve(0, 1))
            .Tag(kTagCornerTable, corners8)
            .Build());
    // The same tags as tables-stored, with exponents in place of curve bytes and xyY in place of
    // XYZ. The exponents include 1.0, the edge case 0.0, and values on both sides of 1.
    seeds.emplace_back("tables-exponents", ProfileBuilder(kPrinterProfileVersion)
                                               .Tag(kTagWhite, XyYValue(0.3457, 0.3585, 1.0))
                                               .Tag(kTagInks, XyYSet(inksXyY))
                                               .Tag(kTagCyanCurve, CurveExponent(1.0))
                                               .Tag(kTagMagentaCurve, CurveExponent(0.0))
                                               .Tag(kTagYellowCurve, CurveExponent(1.75))
                                               .Tag(kTagBlackCurves, CurvePairExponents(1.5, 2.5))
                                               .Tag(kTagOutputCurve, CurveExponent(0.5))
                                               .Tag(kTagCornerTable, corners16)
                                               .Build());
    // The largest corner table with few other tags: one curve, no inks, and a white given as a
    // temperature.
    seeds.emplace_back("grid-corners", ProfileBuilder(kPrinterProfileVersion)
                                           .Tag(kTagWhite, TemperatureValue(5000))
                                           .Tag(kTagCyanCurve, RampCurve(0, 1))
                                           .Tag(kTagCornerTable, corners625)
                                           .Build());
    // Cube and corner table together, with no curves, inks or white.
    seeds.emplace_back("cube", ProfileBuilder(kPrinterProfileVersion)
                                   .Tag(kTagLookupCube, cube)
                                   .Tag(kTagCornerTable, corners16)
                                   .Build());
    // This seed and the next hold a cube and one curve tag in opposite orders, so a reader whose
    // result depends on which comes first is run both ways.
    seeds.emplace_back("cube-then-tables", ProfileBuilder(kPrinterProfileVersion)
                                               .Tag(kTagLookupCube, cube)
                                               .Tag(kTagCyanCurve, CurveExponent(2.0))
                                               .Build());
    seeds.emplace_back("tables-then-cube", ProfileBuilder(kPrinterProfileVersion)
                                               .Tag(kTagOutputCurve, CurveExponent(1.0))
                                               .Tag(kTagLookupCube, cube)
                                               .Build());
    // One curve and nothing for it to work on: neither corners nor a cube.
    seeds.emplace_back(
        "output-curve-only",
        ProfileBuilder(kPrinterProfileVersion).Tag(kTagOutputCurve, RampCurve(0, 1)).Build());
    return seeds;
}

// A link's content is its corner table, so the seeds have one, two or none of them.
Seeds LinkSeeds() {
    const Bytes cube = CornerTableWords(0, kLinkCornerCount, 0, UnitCubeCorners());
    Seeds seeds;
    seeds.emplace_back("full", ProfileBuilder(kLinkProfileVersion)
                                   .DescriptiveTags(kStamp, 7, "link", "identity")
                                   .Tag(kTagCornerTable, cube)
                                   .Build());
    // Two tables under one tag. The first has 5 and 9 in the header words where the second has
    // zeros, and its 32 data bytes run 1, 18, 35 and on, wrapping to 0 at the sixteenth (1 + 15 *
    // 17 = 256).
    seeds.emplace_back(
        "two-cubes",
        ProfileBuilder(kLinkProfileVersion)
            .Tag(kTagUserValue, WordData(42))
            .Tag(kTagCornerTable, ByteWriter().Words({5, kLinkCornerCount, 9}).Ramp(32, 1, 17))
            .Tag(kTagCornerTable, cube)
            .Build());
    // The user value sits in the directory entry here, while two-cubes gives it a data word.
    seeds.emplace_back("no-cube", ProfileBuilder(kLinkProfileVersion)
                                      .UserValueInEntry(5)
                                      .Tag(kTagText1, Text32("dropped"))
                                      .Build());
    return seeds;
}

// A seed sequence that hands a Mersenne Twister the state it holds, as it is.
struct GivenState {
    using result_type = std::uint32_t;
    // 624 words are the whole state of std::mt19937. They start out uninitialised, so every one
    // must be set before the engine is seeded from them.
    std::array<std::uint32_t, 624> words;
    // The engine's seed function calls this once to ask for its 624 words. std::seed_seq would
    // scramble its input at this point; a plain copy lets the caller choose the exact state.
    template <class It> void generate(It first, It last) const {
        std::copy(words.begin(), words.begin() + (last - first), first);
    }
};

// Python's random.Random(8), so that the random call sequences stay those the corpus began
// with: the Mersenne Twister seeded by init_by_array([8]), and randrange as getrandbits of the
// bound's bit length, drawn again while too large.
class SeedRandom {
public:
    // Works out the state by hand, because seeding std::mt19937 with the number 8 runs only the
    // simple fill and gives another sequence. All arithmetic is on unsigned 32-bit words and
    // depends on wrapping modulo 2 to the 32nd.
    SeedRandom() {
        GivenState state;
        auto& mt = state.words;
        // The fixed first fill of init_by_array, the same for every key. The key enters in the
        // next loop.
        mt[0] = 19650218u;
        for (std::uint32_t i = 1; i < 624; ++i)
            mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
        std::uint32_t i = 1;
        // The round count is the larger of the state size and the key length, so 624 for a key of
        // one word. The algorithm also adds the key index, which stays 0 here, and that leaves
        // just the 8.
        for (int k = 624; k > 0; --k) {
            mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + 8u; // the key, 8
            // Word 0 is not mixed directly. At the end it takes the last word's value, so that the
            // mixing of word 1, which reads mt[i - 1], carries on the chain.
            if (++i >= 624) {
                mt[0] = mt[623];
                i = 1;
            }
        }
        // i must not be reset between the loops. The 624 rounds above cover words 1 to 623 and
        // then word 1 again, so this loop starts at word 2; its 623 rounds end with word 1.
        for (int k = 623; k > 0; --k) {
            mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - i;
            if (++i >= 624) {
                mt[0] = mt[623];
                i = 1;
            }
        }
        // The generator uses only the top bit of its first word. Setting it rules out an all-zero
        // state, from which the output would stay zero.
        mt[0] = 0x80000000u;
        engine_.seed(state);
    }

    // first to last - 1.
    std::uint32_t Range(std::uint32_t first, std::uint32_t last) {
        // Requires first < last, since n = 0 would give a shift by 32. For Range(16, 600) n is 584
        // and bits is 10, so draws are 0 to 1023, those from 584 up are repeated, and the result
        // is 16 to 599.
        const std::uint32_t n = last - first;
        // The width is that of n, not of n - 1: a bound of 256 takes 9 bits, and about half of the
        // draws are thrown away. Using 8 bits would give valid numbers but consume the engine
        // differently and change the random seeds.
        const int bits = std::bit_width(n);
        std::uint32_t r;
        do
            r = static_cast<std::uint32_t>(engine_()) >> (32 - bits);
        while (r >= n);
        return first + r;
    }

private:
    std::mt19937 engine_;
};

// Each seed is a flat run of step codes with their arguments. Five are written out to reach
// particular call orders and eight are random bytes; all begin with the startup step.
Seeds InterfaceSeeds() {
    using B = std::vector<std::uint8_t>;
    const B start = {kStepStartup, 0};
    Seeds seeds;
    B ramp;
    for (int i = 0; i < 16; ++i)
        ramp.push_back(static_cast<std::uint8_t>(i));
    // Load and create come in pairs for 0, 1 and 2, with conversions between them. The 16 ramp
    // bytes are the data right behind the convert-many arguments, so they must stay next to them.
    // Only one delete precedes the shutdown, and a conversion follows that delete.
    seeds.emplace_back(
        "load-every-kind",
        Concat({start,
                {kStepLoadFile, 0, 0, kStepCreate, 0, kStepConvertOne,  0, 0, 0, 0, 1, 2, 3,
                 kStepLoadFile, 1, 2, kStepCreate, 1, kStepConvertMany, 0, 0, 1, 4},
                ramp,
                {kStepLoadFile,
                 2,
                 5,
                 kStepCreate,
                 2,
                 kStepConvertOne,
                 0,
                 0,
                 0,
                 0,
                 1,
                 2,
                 3,
                 kStepQuery,
                 0,
                 0,
                 0,
                 kStepQuery,
                 1,
                 1,
                 0,
                 kStepDelete,
                 0,
                 0,
                 kStepConvertOne,
                 3,
                 0,
                 0,
                 1,
                 2,
                 3,
                 kStepShutdown}}));
    // The argument block of the settings step. Each byte equals its own index, 0 to 227, so a
    // value that is read back shows the position it came from.
    B settings(228);
    for (std::size_t i = 0; i < settings.size(); ++i)
        settings[i] = static_cast<std::uint8_t>(i);
    // Settings come before any load, so the later creates and conversions run with them in place.
    // This sequence ends without a shutdown.
    seeds.emplace_back("settings-and-save", Concat({start,
                                                    {kStepSetSettings},
                                                    settings,
                                                    {kStepQuery,
                                                     2,
                                                     kStepQuery,
                                                     3,
                                                     0,
                                                     kStepLoadFile,
                                                     0,
                                                     11,
                                                     kStepCreate,
                                                     0,
                                                     kStepQuery,
                                                     4,
                                                     0,
                                                     0,
                                                     100,
                                                     kStepSetPureBlack,
                                                     1,
                                                     kStepLoadFile,
                                                     1,
                                                     3,
                                                     kStepCreate,
                                                     1,
                                                     kStepConvertOne,
                                                     0,
                                                     0,
                                                     1,
                                                     0,
                                                     0,
                                                     0,
                                                     0}}));
    // Calls in unusual orders: creates with nothing loaded, a second startup without a shutdown
    // between, a create after shutdown, then a restart. The reserved step at the end is followed
    // by eight plain bytes.
    seeds.emplace_back("handles", Concat({start,
                                          {kStepCreate,
                                           0,
                                           kStepCreate,
                                           1,
                                           kStepCreate,
                                           2,
                                           kStepDelete,
                                           0,
                                           1,
                                           kStepSetMode,
                                           0,
                                           0,
                                           5,
                                           0,
                                           0,
                                           0,
                                           kStepDelete,
                                           3,
                                           0,
                                           kStepConvertOne,
                                           3,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           kStepCreate,
                                           6,
                                           kStepCreate,
                                           9,
                                           7,
                                           0,
                                           0,
                                           0,
                                           kStepStartup,
                                           0,
                                           kStepShutdown,
                                           kStepCreate,
                                           0,
                                           kStepStartup,
                                           0,
                                           kStepCreate,
                                           0,
                                           kStepReserved,
                                           1,
                                           2,
                                           3,
                                           4,
                                           5,
                                           6,
                                           7,
                                           8}}));
    // Five enumerate steps in a row. Those whose first argument is 4 or 2 carry three argument
    // bytes and the others six, so the lengths must be kept when one is edited.
    seeds.emplace_back("enumerate", Concat({start, {kStepEnumerate,
                                                    0,
                                                    0,
                                                    1,
                                                    0,
                                                    9,
                                                    0,
                                                    kStepEnumerate,
                                                    1,
                                                    0,
                                                    1,
                                                    1,
                                                    3,
                                                    1,
                                                    kStepEnumerate,
                                                    4,
                                                    0,
                                                    1,
                                                    kStepEnumerate,
                                                    0,
                                                    1,
                                                    1,
                                                    0,
                                                    0,
                                                    0,
                                                    kStepEnumerate,
                                                    2,
                                                    2,
                                                    1}}));
    const Bytes profile = ProfileBuilder(kPrinterProfileVersion)
                              .Tag(kTagCyanCurve, RampCurve(0, 1))
                              .Tag(kTagCornerTable, RampCorners(1.0, 8, 0, 31))
                              .Build();
    // The profile travels inside the sequence, behind a word with its length. Taking that word
    // from profile.size() keeps it right when the profile above changes.
    seeds.emplace_back("load-bytes",
                       Concat({start,
                               {kStepLoadBytes, 1},
                               WordData(static_cast<std::uint32_t>(profile.size())),
                               profile,
                               {kStepCreate, 1, kStepQuery, 1, 0, 0, kStepQuery, 0, 0, 0}}));
    // One generator serves all eight seeds in turn. An extra draw, or a changed bound, in one of
    // them alters every later seed.
    SeedRandom random;
    for (int i = 0; i < 8; ++i) {
        B bytes = start;
        // The length is drawn before the bytes. It is 16 to 599, so with the two bytes of start a
        // seed has 18 to 601 bytes.
        const std::uint32_t length = random.Range(16, 600);
        for (std::uint32_t k = 0; k < length; ++k)
            bytes.push_back(static_cast<std::uint8_t>(random.Range(0, 256)));
        seeds.emplace_back("random-" + std::to_string(i), bytes);
    }
    return seeds;
}

// libFuzzer's dictionary: the format's words, as the readers test them.
std::string Dictionary() {
    std::string out = "# Profile files: the magic, the versions, the tag numbers and the sizes, "
                      "counts and\n# encodings the readers test, as little-endian words.\n";
    // Writes one line of the form name="\x0b\x01", with every byte escaped. The two-digit padding
    // matters, because the dictionary syntax expects exactly two hex digits after \x.
    auto entry = [&](const std::string& name, const Bytes& bytes) {
        out += name + "=\"";
        for (const std::uint8_t b : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
        out += "\"\n";
    };
    auto word = [&](const std::string& name, std::uint32_t w) { entry(name, WordData(w)); };
    // Written as plain text, which works as long as the magic has no quote or backslash.
    out += "magic=\"" + std::string(kProfileMagic) + "\"\n";
    word("directory_offset", kProfileHeaderSize);
    word("version_display", kDisplayProfileVersion);
    word("version_printer", kPrinterProfileVersion);
    word("version_link", kLinkProfileVersion);
    // Goes through every number from the first tag to the last, including any in between that has
    // no constant. The hex number in the name keeps the entries apart.
    for (std::uint32_t tag = kTagDateStamp; tag <= kTagLookupCube; ++tag) {
        char name[16];
        std::snprintf(name, sizeof name, "tag_%04x", tag);
        word(name, tag);
    }
    for (std::uint32_t encoding : {kEncodingXyz, kEncodingXyY, kEncodingTemperature})
        word("encoding_" + std::to_string(encoding), encoding);
    for (std::uint32_t count : kCornerCounts)
        word("corners_" + std::to_string(count), count);
    word("cube_entries", kCubeEntries);
    // In this and the next four sizes the 4 is the encoding word. A curve pair has one such word
    // for both curves, hence 4 + 2 * kCurveSize, while a cube has the table header instead.
    word("size_colour", 4 + kColourTripleSize);
    word("size_primaries", 4 + kPrimaryCount * kColourTripleSize);
    word("size_inks", 4 + kInkCount * kColourTripleSize);
    word("size_curve", 4 + kCurveSize);
    word("size_curve_pair", 4 + 2 * kCurveSize);
    word("size_cube", kTableHeaderSize + 4 * kCubeEntries);
    // One byte past the largest tag size, to reach the far side of that limit.
    word("size_work_buffer_plus_one", kMaxTagSize + 1);
    word("length_limit", kMaxProfileLength);
    // 1.0 is 0x01000000 in 8.24 and 0x00010000 in 16.16, so the two entries differ only in which
    // byte holds the 1.
    word("exponent_one_8_24", Fixed824(1.0));
    word("exponent_one_16_16", Fixed1616(1.0));
    // The first value that does not fit a signed 32-bit integer; the next entry is -1 when read as
    // signed.
    word("seek_limit", 0x80000000u);
    word("all_ones", 0xFFFFFFFFu);
    entry("stamp", DateStamp(kStamp));
    return out;
}

// Replaces an existing file. If the open fails, write does nothing and the stream stays failed, so
// the final test reports that case too.
bool WriteAll(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seed_corpus OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path out = argv[1];
    // All seeds are built in memory before the first file is written. The first member of each
    // pair is the folder name.
    const std::pair<const char*, Seeds> targets[] = {{"display_profile", DisplaySeeds()},
                                                     {"printer_profile", PrinterSeeds()},
                                                     {"link_profile", LinkSeeds()},
                                                     {"interface", InterfaceSeeds()}};
    for (const auto& [target, seeds] : targets) {
        // The error is not looked at, because a folder that could not be made shows up as a failed
        // write just below. Seeds already there under other names are left in place.
        std::error_code error;
        fs::create_directories(out / target, error);
        for (const auto& [name, bytes] : seeds)
            if (!WriteAll(out / target / (name + ".seed"), bytes.data(), bytes.size())) {
                std::fprintf(stderr, "make_seed_corpus: cannot write %s/%s\n", target,
                             name.c_str());
                return 1;
            }
    }
    // Goes next to the target folders and not into one, so it is not taken for a seed.
    const std::string dictionary = Dictionary();
    if (!WriteAll(out / "profile.dict", dictionary.data(), dictionary.size())) {
        std::fprintf(stderr, "make_seed_corpus: cannot write profile.dict\n");
        return 1;
    }
    return 0;
}
