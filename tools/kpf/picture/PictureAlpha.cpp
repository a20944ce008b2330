/*
 * Rewrites interleaved rows in place, either dividing colour samples by their pixel's alpha or
 * multiplying them by it. The two exported functions choose 8- or 16-bit samples from the layout,
 * and both conversions share one pixel walk that takes the arithmetic as a lambda. Layouts without
 * alpha are left untouched.
 */
#include "picture/Picture.h"

#include <algorithm>
#include <cstring>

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

} // namespace kpf
