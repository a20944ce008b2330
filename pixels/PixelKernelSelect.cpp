/*
 * Picks the table of sample loops for the process, once, on the first call of ActivePixelKernels.
 * A set named in the environment is tried first, then AVX2, SSE2 and the scalar loops, with
 * PixelKernelsFor telling whether the build and the CPU have a set.
 */
#include "PixelKernels.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern const PixelKernels kPixelKernelsScalar;
#if defined(DEZIRIR_HAVE_PIXEL_SSE2)
extern const PixelKernels kPixelKernelsSse2;
#endif
#if defined(DEZIRIR_HAVE_PIXEL_AVX2)
extern const PixelKernels kPixelKernelsAvx2;
#endif

namespace {

const PixelKernels* Choose() {
    static constexpr struct {
        const char* name;
        PixelIsa isa;
    } kNames[] = {
        {"scalar", PixelIsa::kScalar}, {"sse2", PixelIsa::kSse2}, {"avx2", PixelIsa::kAvx2}};
    // An unknown name, or a set that is not there, is passed over silently and the widest set is
    // used.
    if (const char* wanted = std::getenv("DEZIRIR_ISA"))
        for (const auto& entry : kNames)
            if (std::strcmp(wanted, entry.name) == 0)
                if (const PixelKernels* kernels = PixelKernelsFor(entry.isa)) return kernels;
    for (PixelIsa isa : {PixelIsa::kAvx2, PixelIsa::kSse2})
        if (const PixelKernels* kernels = PixelKernelsFor(isa)) return kernels;
    return &kPixelKernelsScalar;
}

} // namespace

const PixelKernels* PixelKernelsFor(PixelIsa isa) {
    switch (isa) {
    case PixelIsa::kScalar:
        return &kPixelKernelsScalar;
    case PixelIsa::kSse2:
#if defined(DEZIRIR_HAVE_PIXEL_SSE2)
        return &kPixelKernelsSse2;
#else
        return nullptr;
#endif
    case PixelIsa::kAvx2:
#if defined(DEZIRIR_HAVE_PIXEL_AVX2)
        __builtin_cpu_init();
        // Being compiled in is not enough here: the CPU must have AVX2 too.
        return __builtin_cpu_supports("avx2") ? &kPixelKernelsAvx2 : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

const PixelKernels& ActivePixelKernels() {
    static const PixelKernels* const chosen = Choose();
    return *chosen;
}
