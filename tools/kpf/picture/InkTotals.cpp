/*
 * Puts a measuring stage in front of another picture writer. Each band of rows is scanned for its
 * heaviest pixel and then handed on, and the caller's variable is raised as bands pass, so it
 * holds the picture's figure only once the last band is written.
 */
#include "picture/Picture.h"

#include <algorithm>
#include <cstring>

namespace kpf {
namespace {

// The rows pass on unchanged; on the way, the largest sum of a pixel's four inks is kept.
class InkTotals : public PictureWriter {
public:
    // All three are kept as references, so the writer, the layout and the result must outlive this
    // object.
    InkTotals(PictureWriter& inner, const PictureLayout& layout, double& largest)
        : inner_(inner), layout_(layout), largest_(largest) {}

    void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) override {
        if (layout_.bits == 16)
            Scan<std::uint16_t>(rows, bytes.data());
        else
            Scan<std::uint8_t>(rows, bytes.data());
        inner_.WriteRows(rows, bytes);
    }
    void Finish() override { inner_.Finish(); }

private:
    template <typename Sample> void Scan(std::uint32_t rows, const std::uint8_t* at) {
        // Samples beyond the four inks are stepped over, not summed.
        const std::size_t step = static_cast<std::size_t>(layout_.Samples()) * sizeof(Sample);
        const std::size_t pixels = std::size_t{layout_.width} * rows;
        std::uint32_t most = 0;
        for (std::size_t p = 0; p < pixels; ++p, at += step) {
            Sample inks[4];
            // Copied out because a 16-bit sample may lie at an odd address.
            std::memcpy(inks, at, sizeof inks);
            most =
                std::max<std::uint32_t>(most, std::uint32_t{inks[0]} + inks[1] + inks[2] + inks[3]);
        }
        // As a percentage of one full ink: 8-bit inks of 255, 255, 0 and 0 sum to 510, which is
        // 200.
        largest_ = std::max(largest_, 100.0 * most / double(Sample(~Sample{0})));
    }

    PictureWriter& inner_;
    const PictureLayout& layout_;
    double& largest_;
};

} // namespace

std::unique_ptr<PictureWriter> MeasureInkTotals(PictureWriter& writer, const PictureLayout& layout,
                                                double& largest) {
    return std::make_unique<InkTotals>(writer, layout, largest);
}

} // namespace kpf
