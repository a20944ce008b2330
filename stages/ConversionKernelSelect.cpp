/*
 * Picks the array loops that conversions run with: a table pairs each compiled-in instruction set
 * with its kernels, a lookup withholds a set the CPU cannot run, and the first request fixes the
 * choice for the process.
 */
#include "stages/ConversionKernels.h"

extern const ConversionKernels kConversionKernelsScalar;
#if defined(DEZIRIR_HAVE_SSE2_KERNELS)
extern const ConversionKernels kConversionKernelsSse2;
#endif
#if defined(DEZIRIR_HAVE_AVX2_KERNELS)
extern const ConversionKernels kConversionKernelsAvx2;
#endif
#if defined(DEZIRIR_HAVE_AVX512_KERNELS)
extern const ConversionKernels kConversionKernelsAvx512;
#endif

namespace {

// Each set this build has, narrowest first.
struct IsaRow {
    KernelIsa isa;
    const ConversionKernels* kernels;
};

// A row needs the same macro as its extern declaration above, or it names an undeclared object.
constexpr IsaRow kIsas[] = {
    {KernelIsa::kScalar, &kConversionKernelsScalar},
#if defined(DEZIRIR_HAVE_SSE2_KERNELS)
    {KernelIsa::kSse2, &kConversionKernelsSse2},
#endif
#if defined(DEZIRIR_HAVE_AVX2_KERNELS)
    {KernelIsa::kAvx2, &kConversionKernelsAvx2},
#endif
#if defined(DEZIRIR_HAVE_AVX512_KERNELS)
    {KernelIsa::kAvx512, &kConversionKernelsAvx512},
#endif
};

const ConversionKernels* Choose() {
    // Sized from the table: one candidate in a scalar-only build, four with all three macros
    // defined.
    InstructionSet built[std::size(kIsas)];
    for (std::size_t i = 0; i < std::size(kIsas); ++i)
        built[i] = kIsas[i].isa;
    return ConversionKernelsFor(ChooseInstructionSet(built));
}

} // namespace

const ConversionKernels* ConversionKernelsFor(KernelIsa isa) {
    for (const IsaRow& row : kIsas)
        if (row.isa == isa) return InstructionSetRuns(isa) ? row.kernels : nullptr;
    return nullptr;
}

const ConversionKernels& ActiveConversionKernels() {
    // Initialised once, even when threads race here; the dereference relies on the choice being a
    // listed set that this CPU runs.
    static const ConversionKernels* const chosen = Choose();
    return *chosen;
}
