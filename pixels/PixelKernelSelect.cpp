/*
 * Picks the pixel loops to run from the sets compiled into this build, either the one a caller
 * asks for or one chosen on first use and then kept.
 */
#include "PixelKernels.h"

#include <iterator>

extern const PixelKernels kPixelKernelsScalar;
#if defined(DEZIRIR_HAVE_PIXEL_SSE2)
extern const PixelKernels kPixelKernelsSse2;
#endif
#if defined(DEZIRIR_HAVE_PIXEL_AVX2)
extern const PixelKernels kPixelKernelsAvx2;
#endif

namespace {

// Each set this build has, narrowest first.
struct IsaRow {
    PixelIsa isa;
    const PixelKernels* kernels;
};

constexpr IsaRow kIsas[] = {
    {PixelIsa::kScalar, &kPixelKernelsScalar},
#if defined(DEZIRIR_HAVE_PIXEL_SSE2)
    {PixelIsa::kSse2, &kPixelKernelsSse2},
#endif
#if defined(DEZIRIR_HAVE_PIXEL_AVX2)
    {PixelIsa::kAvx2, &kPixelKernelsAvx2},
#endif
};

const PixelKernels* Choose() {
    // Sized and filled from the table, so only sets this build has are offered.
    InstructionSet built[std::size(kIsas)];
    for (std::size_t i = 0; i < std::size(kIsas); ++i)
        built[i] = kIsas[i].isa;
    return PixelKernelsFor(ChooseInstructionSet(built));
}

} // namespace

const PixelKernels* PixelKernelsFor(PixelIsa isa) {
    // Null covers both a set this build lacks and one that InstructionSetRuns turns down.
    for (const IsaRow& row : kIsas)
        if (row.isa == isa) return InstructionSetRuns(isa) ? row.kernels : nullptr;
    return nullptr;
}

const PixelKernels& ActivePixelKernels() {
    // A local static is initialised once even when threads arrive together.
    static const PixelKernels* const chosen = Choose();
    return *chosen;
}
