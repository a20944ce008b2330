#pragma once

#include "GamutMemo.h"
#include "OutputThresholds.h"
#include "PixelCrew.h"
#include "dezirir-pixels.h"
#include "dezirir.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One call of CmsConvertColors per block: records of buffer `from` through the transform into
// buffer `to` (the same buffer is allowed).
struct ConversionStep {
    std::int32_t handle = 0;
    std::int32_t direction = 0;
    int from = 0;
    int to = 0;
};

inline constexpr int kRecordBuffers = 3;

// Per-channel input rows of the route's first step, a display's device RGB to XYZ: the XYZ of
// (v, 0, 0), (0, v, 0) and (0, 0, v) for every sample value v. The display's conversion is
// powers per channel and then a matrix whose rows add red, green and blue in that order, so
// adding the three rows in that order gives its bits; a plan keeps the rows only when a sweep
// through the library agrees to the bit.
struct InputRows {
    std::unique_ptr<ColorRecord[]> rows; // 3 x (max + 1), red first; null: no shortcut
    bool tried = false;
};

// The XYZ of a worker's last 8-bit CMYK pixels (PixelPlan.cpp).
struct InkMemo;
struct InkMemoDeleter {
    void operator()(InkMemo* memo) const;
};

// A route compiled into steps over record buffers, with the tables of its shortcuts and the
// threads that convert with it.
class PixelPlan {
public:
    // DZP_OK and the plan, or why not. `warningInks`, four fractions, replaces the route's
    // warning colour on a CMYK output; null keeps it, as cyan, magenta and yellow.
    static DzpStatus Create(const DzpRoute& route, std::unique_ptr<PixelPlan>& plan,
                            const double* warningInks = nullptr);

    DzpStatus Convert(const DzpImage& in, const DzpImage& out, std::int32_t threads,
                      DzpResult* result);
    // Null: the plan's own crew.
    void SetRunner(const DzpRunner* runner);

    // Whether `in`'s samples take the input rows (tests and benchmarks report it).
    bool HasInputRows(int sampleType);
    // Whether output samples of this type come from the output thresholds.
    bool HasOutputThresholds(int sampleType);

private:
    struct Job;
    using Records = std::array<std::unique_ptr<ColorRecord[]>, kRecordBuffers>;
    // A worker's own memory: the records of the steps, and the pixels the output thresholds
    // leave undecided with their records, and which pixels the gamut check found clipped.
    struct Scratch {
        Records records;
        std::unique_ptr<ColorRecord[]> undecidedRecords;
        std::unique_ptr<std::uint32_t[]> undecided;
        std::unique_ptr<bool[]> clipped;
        std::unique_ptr<std::uint32_t[]> repeats;      // per pixel, the record it shares
        std::unique_ptr<InkMemo, InkMemoDeleter> inks; // 8-bit CMYK in: made on first use
    };
    struct Thresholds {
        std::unique_ptr<OutputThresholds> table;
        bool tried = false;
    };

    explicit PixelPlan(const DzpRoute& route) : route_(route) {}
    // A route from a printer: its CMYK through XYZ to a display or another printer.
    DzpStatus CompileFromPrinter();
    // The warning's colours are fractions and the threshold a ΔE2000 the check can use.
    bool GamutWarningValid() const;
    // The gamut check compares buffer 1's XYZ with what its trip through the check leaves in
    // buffer `after`, the last `checkSteps` steps being the check's own; the first form adds
    // the trip's way back, from the check's device values in buffer 2 (its way there added).
    void CheckTripIntoBuffer2(std::int32_t check);
    void CheckTripInto(int after, std::size_t checkSteps);
    DzpStatus Compile();
    DzpStatus CheckLayouts(const DzpImage& in, const DzpImage& out) const;
    // The rows and fractions of one integer depth, made on first use.
    DzpStatus PrepareDepth(int sampleType);
    void BuildInputRows(int sampleType);
    // The output thresholds of a sample type, made on first use; null where there are none.
    const OutputThresholds* PrepareOutput(int sampleType);
    void ConvertBlock(Job& job, std::size_t first, std::size_t count, Scratch& scratch) const;
    // The first step of an 8-bit CMYK block through the memo; false when the library refuses.
    bool ConvertInksThroughMemo(const Job& job, std::size_t first, std::size_t count,
                                Scratch& scratch) const;
    bool Clipped(const ColorRecord& before, const ColorRecord& after) const;
    // Pixels equal to the one before them (a photograph's flat areas) convert once: the front
    // buffer's records without the repeats, and per pixel the record it takes; the number of
    // records left.
    static std::size_t DropRepeats(ColorRecord* front, std::size_t count, std::uint32_t* repeats);
    // Every buffer's records back in place for each pixel.
    void RestoreRepeats(Records& records, std::size_t count, const std::uint32_t* repeats) const;
    // Which of the block's pixels are out of gamut, into scratch.clipped: by the memo, which
    // first learns the triples it does not know yet, or pixel by pixel; false when the library
    // refuses. Before the output is written, which may be the input.
    bool FindClipped(const Job& job, std::size_t first, std::size_t count, Scratch& scratch) const;

    DzpRoute route_;
    std::vector<ConversionStep> steps_;
    int result_ = 0;
    int outputColours_ = 3;
    bool inksIn_ = false;                // the input is CMYK, 4 colours
    std::array<double, 4> warning_ = {}; // the gamut warning's output colours
    int buffers_ = 1;
    bool clip_ = false;
    double clipThreshold_ = 0; // ΔE2000 of the round trip; 0: any clipping
    int clipBefore_ = 0;
    int clipAfter_ = 0;
    std::size_t clipSteps_ = 0; // the gamut check's steps, the last of steps_
    std::unique_ptr<GamutMemo> gamut8_;
    bool gamut8Tried_ = false;
    // The first step may be replaced by input rows into buffer rowsTo_.
    bool rowsPossible_ = false;
    int rowsTo_ = 0;
    InputRows rows8_;
    InputRows rows16_;
    std::unique_ptr<double[]> fractions8_;  // v / 255
    std::unique_ptr<double[]> fractions16_; // v / 65535
    // The step to a display's device values that output thresholds may replace, or -1.
    int outputStep_ = -1;
    Thresholds thresholds8_;

    std::mutex mutex_;             // one conversion at a time
    std::vector<Scratch> scratch_; // one set per worker
    PixelCrew crew_;
    std::optional<DzpRunner> runner_; // in place of the crew
};

// Pixels of a block, the unit a thread claims and takes through every step: enough to make the
// overhead of each library call vanish, few enough that the records stay in the thread's cache
// from step to step.
inline constexpr std::size_t kBlockPixels = 2048;
// Records of the gamut check that differ by more than this in any channel were clipped.
inline constexpr double kClipTolerance = 1e-6;
