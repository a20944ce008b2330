#include "picture/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kpf {
namespace {

template <typename Sample, typename Apply>
void ForEachColour(const PictureLayout& layout, std::uint32_t rows, std::uint8_t* bytes,
                   Apply apply) {
    const std::size_t samples = static_cast<std::size_t>(layout.Samples());
    const std::size_t pixels = std::size_t{layout.width} * rows;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Samples are copied in and out with memcpy because a byte buffer need not be aligned for
        // 16-bit access.
        std::uint8_t* pixel = bytes + i * samples * sizeof(Sample);
        // Alpha follows the colours and is never written back, so all colours of the pixel see the
        // same value.
        Sample alpha = 0;
        std::memcpy(&alpha, pixel + static_cast<std::size_t>(layout.colours) * sizeof(Sample),
                    sizeof(Sample));
        for (int c = 0; c < layout.colours; ++c) {
            std::uint8_t* at = pixel + static_cast<std::size_t>(c) * sizeof(Sample);
            Sample v = 0;
            std::memcpy(&v, at, sizeof(Sample));
            v = static_cast<Sample>(apply(std::uint64_t{v}, std::uint64_t{alpha}));
            std::memcpy(at, &v, sizeof(Sample));
        }
    }
}

template <typename Sample>
void Unpremultiply(const PictureLayout& layout, std::uint32_t rows, std::uint8_t* bytes) {
    static constexpr std::uint64_t kMax = Sample(~Sample{0});
    ForEachColour<Sample>(layout, rows, bytes, [](std::uint64_t v, std::uint64_t a) {
        // Rounds to nearest: in 8 bits, v 64 with a 128 gives (16320 + 64) / 128 = 128. Zero alpha
        // gives 0 instead of a division by zero, and a colour above its alpha is held at kMax.
        return a == 0 ? 0 : std::min(kMax, (v * kMax + a / 2) / a);
    });
}

template <typename Sample>
void Premultiply(const PictureLayout& layout, std::uint32_t rows, std::uint8_t* bytes) {
    static constexpr std::uint64_t kMax = Sample(~Sample{0});
    ForEachColour<Sample>(layout, rows, bytes, [](std::uint64_t v, std::uint64_t a) {
        // Adding half of kMax rounds to nearest: 128 x 128 gives (16384 + 127) / 255 = 64.
        return (v * a + kMax / 2) / kMax;
    });
}

} // namespace

void UnpremultiplyRows(const PictureLayout& layout, std::uint32_t rows, std::uint8_t* bytes) {
    if (!layout.alpha) return;
    if (layout.bits == 16)
        Unpremultiply<std::uint16_t>(layout, rows, bytes);
    else
        Unpremultiply<std::uint8_t>(layout, rows, bytes);
}

void PremultiplyRows(const PictureLayout& layout, std::uint32_t rows, std::uint8_t* bytes) {
    if (!layout.alpha) return;
    if (layout.bits == 16)
        Premultiply<std::uint16_t>(layout, rows, bytes);
    else
        Premultiply<std::uint8_t>(layout, rows, bytes);
}

// The inner reader's rows, a few at a time, each pixel composited over the background in the
// picture's own samples: what a viewer shows of it on that background.
class FlattenedReader : public PictureReader {
public:
    FlattenedReader(std::unique_ptr<PictureReader> inner, const std::array<double, 3>& background)
        : inner_(std::move(inner)) {
        layout_ = inner_->layout();
        layout_.alpha = false;
        layout_.premultiplied = false;
        metadata_ = inner_->metadata();
        iccProblem_ = inner_->embeddedIccProblem();
        const double max = layout_.bits == 16 ? 65535.0 : 255.0;
        const double grey = (background[0] + background[1] + background[2]) / 3;
        // CMYK lies on the paper, no ink, whatever the background.
        for (std::size_t c = 0; c < 3 && layout_.colours != 4; ++c)
            background_[c] = static_cast<std::uint64_t>(std::lround(
                std::clamp(layout_.colours == 1 ? grey : background[c], 0.0, 1.0) * max));
        // A chunk of rows of about 256 KiB, or one row: memory follows the picture's width.
        chunkRows_ = static_cast<std::uint32_t>(
            std::max<std::size_t>(1, (std::size_t{256} << 10) / inner_->layout().RowBytes()));
    }

    void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) override {
        const PictureLayout& from = inner_->layout();
        std::uint8_t* out = bytes.data();
        while (rows > 0) {
            const std::uint32_t n = std::min(rows, chunkRows_);
            chunk_.resize(std::size_t{n} * from.RowBytes());
            inner_->ReadRows(n, chunk_);
            if (from.bits == 16)
                Composite<std::uint16_t>(n, out);
            else
                Composite<std::uint8_t>(n, out);
            out += std::size_t{n} * layout_.RowBytes();
            rows -= n;
        }
    }
    void Finish() override { inner_->Finish(); }
    void SetThreads(unsigned threads) override { inner_->SetThreads(threads); }
    void UsePool(WorkPool& pool) override { inner_->UsePool(pool); }

private:
    template <typename Sample> void Composite(std::uint32_t rows, std::uint8_t* out) const {
        static constexpr std::uint64_t kMax = Sample(~Sample{0});
        const std::size_t colours = static_cast<std::size_t>(layout_.colours);
        const std::size_t pixels = std::size_t{layout_.width} * rows;
        const std::uint8_t* in = chunk_.data();
        for (std::size_t p = 0; p < pixels; ++p) {
            Sample alpha;
            std::memcpy(&alpha, in + colours * sizeof(Sample), sizeof(Sample));
            for (std::size_t c = 0; c < colours; ++c) {
                Sample v;
                std::memcpy(&v, in + c * sizeof(Sample), sizeof(Sample));
                const std::uint64_t mixed =
                    (std::uint64_t{v} * alpha + background_[c] * (kMax - alpha) + kMax / 2) / kMax;
                const Sample s = static_cast<Sample>(mixed);
                std::memcpy(out + c * sizeof(Sample), &s, sizeof(Sample));
            }
            in += (colours + 1) * sizeof(Sample);
            out += colours * sizeof(Sample);
        }
    }

    std::unique_ptr<PictureReader> inner_;
    std::array<std::uint64_t, 4> background_{};
    std::uint32_t chunkRows_ = 1;
    std::vector<std::uint8_t> chunk_;
};

std::unique_ptr<PictureReader> FlattenAlpha(std::unique_ptr<PictureReader> reader,
                                            const std::array<double, 3>& background) {
    if (!reader->layout().alpha) return reader;
    return std::make_unique<FlattenedReader>(std::move(reader), background);
}

} // namespace kpf
