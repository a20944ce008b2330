// The printer transform's array loops run straight into the stage classes they know; these
// tests hold them to the per-record virtual path, record for record and bit for bit.
#include "colour/CPrinterTransform.h"
#include "colour/PureBlack.h"
#include "stages/CCornerStage.h"
#include "stages/CLookupCubeStage.h"
#include "stages/CSeparationTableStage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr ColorRecord kSentinel{-7.5, -7.5, -7.5, -7.5};

// Hides the concrete class behind another, so the transform can only call Convert.
class CForwardingStage final : public CSeparationStage {
public:
    // Takes ownership of the raw pointer, so callers hand over the result of release() and must
    // not delete it.
    explicit CForwardingStage(CSeparationStage* inner) : inner_(inner) {}
    void Reset() override { inner_->Reset(); }
    std::int32_t Convert(const ColorRecord* in, ColorRecord* out,
                         const StageOptions& options) const override {
        return inner_->Convert(in, out, options);
    }
    std::unique_ptr<CSeparationStage> Clone() const override {
        // Clones the inner stage as well, so the copy shares nothing with this wrapper and stays
        // hidden behind it.
        return std::make_unique<CForwardingStage>(inner_->Clone().release());
    }

private:
    std::unique_ptr<CSeparationStage> inner_;
};

std::vector<ColorRecord> Inputs() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Mixes zeros, ones, values outside [0, 1], NaN and a nearly black colour; the loop below adds
    // 200 records that vary smoothly.
    std::vector<ColorRecord> records = {
        {0, 0, 0, 0},          {1, 1, 1, 1},         {0.9505, 1, 1.089, 0}, {2, 2, 2, 0},
        {-0.2, 0.5, 1.3, 0.5}, {nan, 0.3, 0.2, nan}, {0.00001, 0, 0, 0},    {0.3, 0.6, 0.1, 0.9}};
    for (int i = 0; i < 200; ++i) {
        const double t = i / 199.0;
        records.push_back({t, 1 - t * t, 0.25 + 0.5 * t, t / 2});
    }
    return records;
}

bool SameBits(const std::vector<ColorRecord>& a, const std::vector<ColorRecord>& b) {
    // Comparing memory lets a NaN match the same NaN and tells 0.0 from -0.0, neither of which ==
    // would do.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// Builds a new stage on each call with the same contents for the same number, so the runs being
// compared never share an object.
std::unique_ptr<CSeparationStage> Stage(int which) {
    switch (which) {
    case 0:
        return std::make_unique<CSeparationTableStage>();
    case 1: {
        auto cube = std::make_unique<CLookupCubeStage>();
        cube->entries.reset(new std::uint32_t[4096]);
        for (std::uint32_t n = 0; n < 4096; ++n)
            cube->entries[n] = n * 2654435761u;
        cube->count = 4096;
        cube->kind = 161616;
        return cube;
    }
    case 2:
        return std::make_unique<CLookupCubeStage>(); // empty: writes nothing
    case 3:
        return std::make_unique<CCornerStage>(); // built-in corners
    default: {
        auto corners = std::make_unique<CCornerStage>();
        // The numbers 4, 5 and 6 give tables of 8, 16 and 625 entries, and the kind set below has
        // to fit that size.
        const std::int32_t n = which == 4 ? 8 : which == 5 ? 16 : 625;
        corners->entries.reset(new std::uint32_t[static_cast<std::size_t>(n)]);
        for (std::int32_t j = 0; j < n; ++j)
            corners->entries[static_cast<std::size_t>(j)] =
                static_cast<std::uint32_t>(j) * 2246822519u;
        corners->count = n;
        corners->kind = which == 4 ? 222 : which == 5 ? 2222 : 5555;
        // Any exponent other than 0 or 1 makes the power step take part in the comparison.
        corners->exponent = 1.3;
        return corners;
    }
    }
}

class PrinterTransformStages : public ::testing::TestWithParam<int> {
protected:
    // The setting lives outside the fixture, so it is put back to 0 even after a failed test, or
    // later tests would run with it on.
    void TearDown() override { SetPureBlack(0); }

    // The array call, the record-by-record calls and the array call through a forwarding
    // stage all give the same bits.
    void ExpectSameAlongEveryPath(std::int32_t direction) {
        const std::vector<ColorRecord> in = Inputs();
        auto run = [&](std::unique_ptr<CSeparationStage> stage, bool oneByOne) {
            CPrinterTransform transform;
            (direction != 0 ? transform.model.toDevice : transform.model.fromDevice) =
                std::move(stage);
            // Starting from the sentinel makes a field that one path writes and another leaves
            // alone show up as a difference.
            std::vector<ColorRecord> out(in.size(), kSentinel);
            const auto count = static_cast<std::int32_t>(in.size());
            if (oneByOne) {
                for (std::size_t i = 0; i < in.size(); ++i)
                    EXPECT_EQ(transform.ConvertOne(direction, &in[i], &out[i]), 1);
            } else {
                EXPECT_EQ(transform.ConvertArray(direction, count, in.data(), out.data()), 1);
            }
            return out;
        };
        const auto array = run(Stage(GetParam()), false);
        EXPECT_TRUE(SameBits(array, run(Stage(GetParam()), true)));
        EXPECT_TRUE(SameBits(
            array, run(std::make_unique<CForwardingStage>(Stage(GetParam()).release()), false)));
    }
};

TEST_P(PrinterTransformStages, ToDeviceAgreesWithTheVirtualPath) {
    ExpectSameAlongEveryPath(1);
    // The second pass repeats the comparison with the setting on, in case the array loop and the
    // single call apply it differently.
    SetPureBlack(1);
    ExpectSameAlongEveryPath(1);
}

TEST_P(PrinterTransformStages, ToXyzAgreesWithTheVirtualPath) {
    ExpectSameAlongEveryPath(0);
}

// The upper bound is excluded, so this runs stages 0 to 6.
INSTANTIATE_TEST_SUITE_P(EveryStageKind, PrinterTransformStages, ::testing::Range(0, 7));

TEST(PrinterTransformArrays, ConvertInPlace) {
    CPrinterTransform transform;
    transform.model.toDevice = std::make_unique<CSeparationTableStage>();
    transform.model.fromDevice = std::make_unique<CCornerStage>();
    for (std::int32_t direction : {0, 1}) {
        std::vector<ColorRecord> records = Inputs();
        std::vector<ColorRecord> apart(records.size(), kSentinel);
        const auto count = static_cast<std::int32_t>(records.size());
        ASSERT_EQ(transform.ConvertArray(direction, count, records.data(), apart.data()), 1);
        // The corner stage leaves c3 alone, so the separate output still holds the sentinel there,
        // while in place the input's c3 remains. The other direction needs no such step.
        if (direction == 0)
            for (std::size_t i = 0; i < records.size(); ++i)
                apart[i].c3 = records[i].c3;
        // This has to come last, since it overwrites the inputs that the separate conversion and
        // the c3 copy read.
        ASSERT_EQ(transform.ConvertArray(direction, count, records.data(), records.data()), 1);
        EXPECT_TRUE(SameBits(records, apart)) << direction;
    }
}

} // namespace
