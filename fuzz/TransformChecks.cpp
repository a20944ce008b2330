/*
 * Drives conversions and stage queries of one transform through the library and holds the answers
 * against an expectation passed in by the caller. Output records start out filled with a marker
 * NaN, so a component that still carries it counts as not written. In CheckConversions the
 * single-colour results are tested against the expectation first, then serve as the reference for
 * the array call, whose results in turn are the reference for converting in place.
 * CheckStageQueries is independent of that chain and reads a printer's separation and corner
 * tables back.
 */
#include "fuzz/TransformChecks.h"

#include "fuzz/Checks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// A NaN with a payload no arithmetic produces; quiet, so that x87 loads and stores keep it.
constexpr std::uint64_t kUntouchedBits = 0x7FFCDEADBEEF0001u;

// Compares bit patterns because the marker is a NaN, and a NaN is unequal even to itself under ==.
bool IsUntouched(double v) {
    return std::bit_cast<std::uint64_t>(v) == kUntouchedBits;
}

// The display transform's array path may sum a matrix row in another order.
bool Close(double a, double b) {
    if (SameBits(a, b)) return true;
    // Two NaNs agree whatever their payloads; a NaN against a number does not.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // The limit is absolute up to magnitude 1 and relative above it: near 0.5 it is 1e-12, near 50
    // it is 5e-11.
    return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

// Only the display's first three components get the tolerance. Its c3 is never converted, so it
// must match bit for bit.
bool Agree(std::int32_t kind, const ColorRecord& a, const ColorRecord& b) {
    if (kind != CMS_KIND_DISPLAY) return SameBits(a, b);
    return Close(a.c0, b.c0) && Close(a.c1, b.c1) && Close(a.c2, b.c2) && SameBits(a.c3, b.c3);
}

bool PrinterWrites(const PrinterPrediction& stages) {
    return stages.toDevice == PrinterPrediction::ToDevice::kTables ||
           stages.toDevice == PrinterPrediction::ToDevice::kCube;
}

// A link converts only from device to XYZ direction, and only with a cube of 8 entries. The other
// kinds answer 1 even when a printer has no stage and writes nothing.
std::int32_t ExpectedResult(const TransformExpectation& e, std::int32_t direction) {
    if (e.kind != CMS_KIND_LINK) return 1;
    return direction == 0 && e.linkCube.size() == 8 ? 1 : 0;
}

// One converted record: where its values may lie and what must stay as it was.
void CheckRecord(const TransformExpectation& e, std::int32_t direction, const ColorRecord& in,
                 const ColorRecord& out, bool pureBlack) {
    const double c[4] = {out.c0, out.c1, out.c2, out.c3};
    const bool toXyz = direction == 0;
    switch (e.kind) {
    case CMS_KIND_DISPLAY:
        FUZZ_REQUIRE(IsUntouched(out.c3), "display transform wrote c3");
        // Only RGB has a range to hold; the display's XYZ values are not bounded here.
        if (!toXyz)
            for (int k = 0; k < 3; ++k)
                FUZZ_REQUIRE(InUnitRange(c[k]), "display RGB channel %d is %g", k, c[k]);
        break;
    case CMS_KIND_PRINTER:
        if (toXyz) {
            FUZZ_REQUIRE(IsUntouched(out.c3), "printer transform wrote c3 of XYZ");
            // The marker is not finite, so this also catches an XYZ channel that was never
            // written.
            for (int k = 0; k < 3; ++k)
                FUZZ_REQUIRE(std::isfinite(c[k]), "printer XYZ channel %d is %g", k, c[k]);
        } else if (PrinterWrites(e.printer)) {
            for (int k = 0; k < 4; ++k)
                FUZZ_REQUIRE(InUnitRange(c[k]), "printer value %d is %g", k, c[k]);
            // With the option on and separation tables in use, input (0, 0, 0) must give exactly
            // (0, 0, 0, 1), black ink alone. A cube is exempt from this rule.
            if (pureBlack && e.printer.toDevice == PrinterPrediction::ToDevice::kTables &&
                in.c0 == 0.0 && in.c1 == 0.0 && in.c2 == 0.0)
                FUZZ_REQUIRE(c[0] == 0.0 && c[1] == 0.0 && c[2] == 0.0 && c[3] == 1.0,
                             "pure black separated to (%g, %g, %g, %g)", c[0], c[1], c[2], c[3]);
        } else {
            FUZZ_REQUIRE(SameBits(out, Untouched()), "printer without a stage wrote a record");
        }
        break;
    // Reached by links that converted; CheckConversions tests refused ones itself and does not
    // call this for them.
    default:
        FUZZ_REQUIRE(IsUntouched(out.c3), "link transform wrote c3");
        for (int k = 0; k < 3; ++k)
            FUZZ_REQUIRE(InUnitRange(c[k]), "link channel %d is %g", k, c[k]);
        break;
    }
}

} // namespace

ColorRecord Untouched() {
    // A bit cast carries the pattern over unchanged, where a numeric conversion would yield a
    // large ordinary number.
    const double v = std::bit_cast<double>(kUntouchedBits);
    return {v, v, v, v};
}

void CheckConversions(std::int32_t handle, const TransformExpectation& expectation,
                      std::int32_t direction, std::span<const ColorRecord> colours,
                      bool pureBlack) {
    const std::int32_t expected = ExpectedResult(expectation, direction);
    const std::size_t n = colours.size();
    std::vector<ColorRecord> one(n, Untouched());
    for (std::size_t i = 0; i < n; ++i) {
        // The library gets a copy, so that colours stays an independent reference for the check
        // that the input is unchanged.
        const ColorRecord in = colours[i];
        const std::int32_t result = CmsConvertColor(handle, direction, &in, &one[i]);
        FUZZ_REQUIRE(result == expected, "kind %d direction %d: ConvertColor gave %d, not %d",
                     expectation.kind, direction, result, expected);
        FUZZ_REQUIRE(SameBits(in, colours[i]), "ConvertColor changed its input");
        if (result == 0)
            FUZZ_REQUIRE(SameBits(one[i], Untouched()), "a refused conversion wrote its output");
        else
            CheckRecord(expectation, direction, in, one[i], pureBlack);
    }

    const std::vector<ColorRecord> input(colours.begin(), colours.end());
    std::vector<ColorRecord> array(n, Untouched());
    const auto count = static_cast<std::int32_t>(n);
    FUZZ_REQUIRE(CmsConvertColors(handle, direction, count, input.data(), array.data()) == expected,
                 "kind %d direction %d: ConvertColors disagrees with ConvertColor",
                 expectation.kind, direction);
    for (std::size_t i = 0; i < n; ++i) {
        FUZZ_REQUIRE(SameBits(input[i], colours[i]), "ConvertColors changed its input");
        // For a refused link both sides still hold the marker, so this also proves that the array
        // call wrote nothing.
        FUZZ_REQUIRE(Agree(expectation.kind, array[i], one[i]),
                     "kind %d direction %d: record %zu of an array differs from one conversion",
                     expectation.kind, direction, i);
    }

    // In place: what the conversion leaves alone keeps the input's value.
    std::vector<ColorRecord> inPlace = input;
    FUZZ_REQUIRE(CmsConvertColors(handle, direction, count, inPlace.data(), inPlace.data()) ==
                     expected,
                 "in-place ConvertColors gave another result");
    for (std::size_t i = 0; i < n; ++i) {
        const double* separate[4] = {&array[i].c0, &array[i].c1, &array[i].c2, &array[i].c3};
        const double* original[4] = {&input[i].c0, &input[i].c1, &input[i].c2, &input[i].c3};
        ColorRecord wanted = array[i];
        double* target[4] = {&wanted.c0, &wanted.c1, &wanted.c2, &wanted.c3};
        // A component still marked in the separate output was not written, so in place it must
        // keep its input. A display input with c3 = 0.5 leaves the marker in array[i].c3, hence
        // wanted.c3 becomes 0.5.
        for (int k = 0; k < 4; ++k)
            if (IsUntouched(*separate[k])) *target[k] = *original[k];
        FUZZ_REQUIRE(Agree(expectation.kind, inPlace[i], wanted),
                     "kind %d direction %d: record %zu converted in place differs",
                     expectation.kind, direction, i);
    }

    // Nothing to convert: the transform's answer, and nothing is touched.
    ColorRecord probe = Untouched();
    const ColorRecord source{0.5, 0.5, 0.5, 0.5};
    FUZZ_REQUIRE(CmsConvertColors(handle, direction, 0, &source, &probe) == expected,
                 "ConvertColors of 0 records gave another result");
    // Null pointers are passed on purpose: a count below 1 must be settled before either pointer
    // is used.
    FUZZ_REQUIRE(CmsConvertColors(handle, direction, -1, nullptr, nullptr) == expected,
                 "ConvertColors of -1 records gave another result");
    FUZZ_REQUIRE(SameBits(probe, Untouched()), "ConvertColors of 0 records wrote a record");
}

void CheckStageQueries(std::int32_t handle, const PrinterPrediction& stages) {
    const std::int32_t in = handle;
    // Five tables of 256 bytes make 1280. The fill byte shows whether the query wrote anything.
    std::vector<std::uint8_t> tables(1280, 0xA5);
    FUZZ_REQUIRE(CmsQuery(CMS_QUERY_TO_DEVICE_DATA, &in, tables.data()) == 1,
                 "the to-device query of a printer transform gave 0");
    if (stages.toDevice == PrinterPrediction::ToDevice::kTables) {
        for (std::size_t t = 0; t < 5; ++t) {
            if (!stages.tableGiven[t]) continue;
            for (std::size_t i = 0; i < 256; ++i) {
                // The tables lie one after another: entry 10 of table 2 is byte 522. Each entry
                // may lie anywhere in its predicted range, ends included.
                const std::uint8_t v = tables[256 * t + i];
                FUZZ_REQUIRE(v >= stages.tables[t].low[i] && v <= stages.tables[t].high[i],
                             "table %zu entry %zu is %u, not %u to %u", t, i, v,
                             stages.tables[t].low[i], stages.tables[t].high[i]);
            }
        }
    } else {
        // The query still answers 1 for a cube or no stage, but must leave the buffer alone.
        FUZZ_REQUIRE(
            std::all_of(tables.begin(), tables.end(), [](std::uint8_t b) { return b == 0xA5; }),
            "a to-device stage without tables wrote the query's buffer");
    }

    // The first word is both request and reply: 1 asks for the size, 2 for the entries.
    std::vector<std::uint32_t> size(1, 1);
    const std::int32_t answered = CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &in, size.data());
    if (stages.corners.empty()) {
        FUZZ_REQUIRE(answered == 0 && size[0] == 1, "a printer without corners answered %d, %u",
                     answered, size[0]);
        // Leaving here also keeps entries[0] below from indexing an empty vector.
        return;
    }
    const auto n = static_cast<std::uint32_t>(stages.corners.size());
    // The size is in bytes, four per entry: 8 corners give 32.
    FUZZ_REQUIRE(answered == 1 && size[0] == 4 * n, "corner table size %u, not %u", size[0], 4 * n);
    std::vector<std::uint32_t> entries(n, 0);
    entries[0] = 2;
    FUZZ_REQUIRE(CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &in, entries.data()) == 1,
                 "the corner data query gave 0");
    // The request word 2 sits in entries[0], so the query has to overwrite it with the first
    // corner.
    FUZZ_REQUIRE(entries == stages.corners, "the corner table read back differs from the file's");
    std::vector<std::uint32_t> other(1, 3);
    FUZZ_REQUIRE(CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &in, other.data()) == 0 && other[0] == 3,
                 "a corner query with first word 3 was answered");
}
