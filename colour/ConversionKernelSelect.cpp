/*
 * Picks the table of conversion loops that the rest of the program calls through. A set named in
 * the environment comes first, then the widest one both built in and supported by the CPU, with
 * the scalar table as the last resort.
 */
#include "colour/ConversionKernels.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// A const at namespace scope is internal to its file by default; extern makes these names refer to
// the tables defined in the per-set builds.
extern const ConversionKernels kConversionKernelsScalar;
#if defined(DEZIRIR_HAVE_SSE2_KERNELS)
extern const ConversionKernels kConversionKernelsSse2;
#endif
#if defined(DEZIRIR_HAVE_AVX2_KERNELS)
extern const ConversionKernels kConversionKernelsAvx2;
#endif

namespace {

const ConversionKernels* Choose() {
    static constexpr struct {
        const char* name;
        KernelIsa isa;
    } kNames[] = {
        {"scalar", KernelIsa::kScalar}, {"sse2", KernelIsa::kSse2}, {"avx2", KernelIsa::kAvx2}};
    // The name must match exactly, case included. An unknown name, or a set that
    // ConversionKernelsFor cannot offer, falls through to the automatic choice: "avx2" on a CPU
    // without it ends at SSE2 if that was built.
    if (const char* wanted = std::getenv("DEZIRIR_ISA"))
        for (const auto& entry : kNames)
            if (std::strcmp(wanted, entry.name) == 0)
                if (const ConversionKernels* kernels = ConversionKernelsFor(entry.isa))
                    return kernels;
    for (KernelIsa isa : {KernelIsa::kAvx2, KernelIsa::kSse2})
        if (const ConversionKernels* kernels = ConversionKernelsFor(isa)) return kernels;
    return &kConversionKernelsScalar;
}

} // namespace

const ConversionKernels* ConversionKernelsFor(KernelIsa isa) {
    switch (isa) {
    case KernelIsa::kScalar:
        return &kConversionKernelsScalar;
    case KernelIsa::kSse2:
#if defined(DEZIRIR_HAVE_SSE2_KERNELS)
        return &kConversionKernelsSse2;
#else
        return nullptr;
#endif
    case KernelIsa::kAvx2:
#if defined(DEZIRIR_HAVE_AVX2_KERNELS)
        // The CPU and the operating system (which must save the wide registers) both.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &kConversionKernelsAvx2 : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

const ConversionKernels& ActiveConversionKernels() {
    // Initialised once, on the first call, even with several threads calling; later changes to the
    // environment have no effect.
    static const ConversionKernels* const chosen = Choose();
    return *chosen;
}
