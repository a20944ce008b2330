#pragma once

#include "dezirir.h"
#include "platform/InstructionSet.h"

#include <cstddef>
#include <cstdint>

// A display's output thresholds as the quantising loop reads them (OutputThresholds explains
// them). Channel c's threshold n, for n from -1 (-infinity) to max (+infinity), is
// thresholds[c * thresholdStride + n]; its bucket b is below[c * buckets + b], the count of
// thresholds below the bucket (with kCleanBucket for 8 bits); for 8 bits below[3 * buckets]
// and below[3 * buckets + 1] stand for the values below and above all buckets.
struct ThresholdTables {
    const double* thresholds; // th[0] of channel 0
    const std::uint16_t* below;
    std::size_t thresholdStride;
    std::size_t buckets;
    std::uint64_t firstKey;
    int shift;         // a value's key: its representation shifted right this far
    int max;           // 255 or 65535: the samples' maximum and the thresholds per channel
    bool fewPerBucket; // no bucket holds more than one threshold
    double fromXyz[3][3];
};

// A bucket entry with this bit decides every value of its bucket: the count is the rest.
inline constexpr std::uint16_t kCleanBucket = 0x8000;

// How far from a threshold an estimate must lie to be decided: far beyond the estimate's error
// (about 1e-14), and beyond anything a power within an ulp of its value could move.
static inline double ThresholdMargin(double threshold) {
    return 1e-9 * threshold + 1e-12;
}

// The engine's array loops over samples: unpacking into records, the per-channel input rows,
// and packing with its rounding. One source (PixelKernels.cpp) is compiled once per
// instruction set; every set gives the same bits as the scalar one. Pixels lie `stride` bytes
// apart; their samples are contiguous and may be unaligned.
struct PixelKernels {
    const char* name;
    // v / max through `fractions` (max + 1 entries) into c0..c2, grey (1 colour) repeated, c3 0.
    void (*unpack8)(const std::uint8_t* in, std::ptrdiff_t stride, int colours,
                    const double* fractions, std::size_t count, ColorRecord* out);
    void (*unpack16)(const std::uint8_t* in, std::ptrdiff_t stride, int colours,
                     const double* fractions, std::size_t count, ColorRecord* out);
    // The sum of the three input rows of each pixel's samples, (red + green) + blue, each
    // row a record with c3 0: rows[c * (max + 1) + v]. Grey looks its sample up in all three.
    void (*rows8)(const std::uint8_t* in, std::ptrdiff_t stride, int colours,
                  const ColorRecord* rows, std::size_t count, ColorRecord* out);
    void (*rows16)(const std::uint8_t* in, std::ptrdiff_t stride, int colours,
                   const ColorRecord* rows, std::size_t count, ColorRecord* out);
    // round(v x max) of c0.. (`colours` of them, 3 or 4) clamped to [0, 1], NaN to 0.
    void (*pack8)(const ColorRecord* in, std::size_t count, int colours, std::uint8_t* out,
                  std::ptrdiff_t stride);
    void (*pack16)(const ColorRecord* in, std::size_t count, int colours, std::uint8_t* out,
                   std::ptrdiff_t stride);
    // The samples of `count` XYZ records by the thresholds into pixels `stride` bytes apart (3
    // samples of max's size each); the indices of pixels too close to a threshold to decide go
    // to `undecided` instead, and their number is returned.
    std::size_t (*quantise)(const ThresholdTables& tables, const ColorRecord* xyz,
                            std::size_t count, std::uint8_t* out, std::ptrdiff_t stride,
                            std::uint32_t* undecided);
};

using PixelIsa = InstructionSet;

// The loops of one instruction set, or null where this build or CPU lacks it.
const PixelKernels* PixelKernelsFor(PixelIsa isa);
// The loops the engine uses, chosen on first use by the library's rule, ChooseInstructionSet
// (AVX-512 asked for, the engine takes the widest it has).
const PixelKernels& ActivePixelKernels();

// round(v x max) of v clamped to [0, 1]; anything not above 0, NaN too, gives 0. The scalar
// form every loop matches.
inline std::uint16_t QuantiseSample(double v, double max) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return static_cast<std::uint16_t>(max);
    return static_cast<std::uint16_t>(v * max + 0.5);
}
