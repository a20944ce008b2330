#pragma once

#include "PixelKernels.h"
#include "dezirir.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// A display's conversion from XYZ to integer samples without its powers. The display computes
// each channel's linear value from XYZ with a matrix, clamps it and raises it to 1 / gamma; the
// sample is round(v x max) of that. The sample only grows with the linear value, so it is the
// number of thresholds at or below it: the thresholds are found once by bisection through the
// display's own conversion, and the linear value is estimated from the display's matrix (the
// inverse of the columns its conversion to XYZ gives). The estimate and the thresholds are
// within about 1e-14 of the display's own values; a pixel whose estimate lies within a margin
// far wider than that of a threshold is left to the display itself, so every sample given is
// the display's own. A sweep through the library when the thresholds are made checks this.
class OutputThresholds {
public:
    // The thresholds of display transform `display` for samples of 8 bits (`max` 255) or 16
    // bits (65535); null when the display refuses a conversion, the thresholds are not
    // ordered, or the sweep finds a sample that differs.
    static std::unique_ptr<OutputThresholds> Build(std::int32_t display, int max);

    // The samples of `count` XYZ records into pixels `stride` bytes apart (3 samples of
    // `sampleBytes` each). Pixels too close to a threshold are not written: their indices go to
    // `undecided`, and their number is returned.
    std::size_t Quantise(const ColorRecord* xyz, std::size_t count, std::uint8_t* out,
                         std::ptrdiff_t stride, std::uint32_t* undecided) const {
        return ActivePixelKernels().quantise(tables_, xyz, count, out, stride, undecided);
    }

    // The tables as the quantising loops read them.
    ThresholdTables Tables() const;

private:
    OutputThresholds() = default;
    double Linear(int channel, const ColorRecord& xyz) const {
        return (fromXyz_[channel][0] * xyz.c0 + fromXyz_[channel][1] * xyz.c1) +
               fromXyz_[channel][2] * xyz.c2;
    }

    // Buckets by the top bits of a linear value's representation: its exponent and
    // mantissaBits_ of its mantissa, from 2^-40 up to 2. Fine enough that for 8 bits nearly
    // every pixel's buckets are clean (1 MiB for the three channels, which a core's cache
    // still holds), and that 16 bits' thresholds, which lie closer, mostly fall one per bucket.
    static constexpr int kLowestExponent = -40;
    std::uint64_t Key(double v) const;

    int max_ = 255;
    int mantissaBits_ = 12;
    std::uint64_t firstKey_ = 0;
    std::size_t buckets_ = 0;
    double fromXyz_[3][3] = {};
    // thresholds_[c * (max + 2) + 1 + n] is the least linear value whose sample is above n, for
    // n below max; each channel's entries lie between -infinity and +infinity, which end every
    // search and stand for no threshold below or above.
    std::unique_ptr<double[]> thresholds_;
    // Per channel and bucket, the thresholds below the bucket's first value.
    std::unique_ptr<std::uint16_t[]> below_;
    bool fewPerBucket_ = true;
    ThresholdTables tables_{};
};
