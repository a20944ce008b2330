#pragma once

#include "dezirir.h"
#include "stages/DeterministicPow.h"

#include <cstddef>
#include <cstdint>

class CInkQuantiser;
class CSeparationStage;

// What a conversion call tells its stage besides the colours.
struct StageOptions {
    // Near-black colours separate to black ink alone.
    bool pureBlack = false;
    // Nonzero: the caller can hand runLinear (below) linear RGB in [0, 1] whose channels are
    // still to be raised to this exponent.
    double linearExponent = 0.0;
};

// A stage's array conversion as one call prepares it: the kernel and every constant the
// records share, so the per-record loop only does per-record arithmetic. Built on the stack by
// the stage and valid while the stage is.
struct PreparedKernel {
    // Converts records [0, count) of in into out; in and out may be the same array. Null for a
    // stage that writes nothing.
    using Run = void (*)(const PreparedKernel& kernel, std::size_t count, const ColorRecord* in,
                         ColorRecord* out);

    Run run = nullptr;
    // The kernel kind behind run (kCorners16 for both of its kinds, and so on), 0 for a stage's
    // own loop: callers with a faster loop of the same kernel run that one.
    std::int32_t kind = 0;
    // When not null: the same conversion from linear RGB, raised to options.linearExponent on
    // the way, which the stage can do faster than the caller.
    Run runLinear = nullptr;
    const CInkQuantiser* quantiser = nullptr;
    // When not null: run without the final power, for callers that raise to power themselves,
    // many records at once.
    Run runUnraised = nullptr;
    const std::uint32_t* table = nullptr;
    // For kernels that go back to the stage object itself.
    const CSeparationStage* stage = nullptr;
    StageOptions options;
    // The three-output kernels' exponent, prepared once for every record.
    PowExponent power{1.0};
    // The 16-corner kernel's finite differences and the 8-corner kernel's steps per path, by
    // term and channel.
    double terms[19][4] = {};
};

// Runs a prepared kernel over count records.
inline void RunKernel(const PreparedKernel& kernel, std::size_t count, const ColorRecord* in,
                      ColorRecord* out) {
    if (kernel.run != nullptr && count > 0) kernel.run(kernel, count, in, out);
}
