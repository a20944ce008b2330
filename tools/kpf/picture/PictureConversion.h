#pragma once

#include "picture/Picture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kpf {

// One call of CmsConvertColors per band: records of buffer `from` through the transform into
// buffer `to` (the same buffer is allowed).
struct ConversionStep {
    std::int32_t handle = 0;
    std::int32_t direction = 0;
    int from = 0;
    int to = 0;
};

inline constexpr int kRecordBuffers = 3;

// What happens to every pixel: its colour, as fractions v / max in buffer 0 (grey repeated
// into all three channels, c3 zero), goes through the steps in order; buffer `result` then
// holds the output colour, `outputColours` channels of it, each written as round(v × max) of
// the output depth after clamping to [0, 1]. Alpha is copied (rescaled only when the depths
// differ).
struct PixelPlan {
    std::vector<ConversionStep> steps;
    int result = 0;
    int outputColours = 3;
    // Pixels whose records in buffers `clipBefore` and `clipAfter` differ by more than
    // kClipTolerance in any channel are written in this colour (output samples) instead.
    std::optional<std::array<std::uint16_t, 4>> clipColour;
    int clipBefore = 0;
    int clipAfter = 0;
};

inline constexpr double kClipTolerance = 1e-6;

struct ConversionResult {
    std::uint64_t clippedPixels = 0;
};

// round(v × max) of a fraction clamped to [0, 1]; anything not above 0 (NaN too) gives 0.
inline std::uint16_t QuantiseFraction(double v, double max) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return static_cast<std::uint16_t>(max);
    return static_cast<std::uint16_t>(v * max + 0.5);
}

// An alpha sample carried from one depth to another: unchanged when they are equal.
inline std::uint16_t RescaleAlpha(std::uint16_t a, int fromBits, int toBits) {
    if (fromBits == toBits) return a;
    if (fromBits == 8) return static_cast<std::uint16_t>(a * 257u);
    return static_cast<std::uint16_t>((a * 255u + 32767u) / 65535u);
}

// Reads every row of `reader`, converts it by `plan` on `threads` threads (a band of rows
// each, streamed: memory does not grow with the picture) and writes it to `writer`, whose
// layout is `output`. `progress` is told the rows done so far. Throws a ToolError when the
// library refuses a conversion or a codec fails.
ConversionResult ConvertPicture(PictureReader& reader, PictureWriter& writer,
                                const PictureLayout& output, const PixelPlan& plan,
                                unsigned threads,
                                const std::function<void(std::uint32_t)>& progress);

} // namespace kpf
