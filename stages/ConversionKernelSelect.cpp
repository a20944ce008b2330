/*
 * Picks which instruction set's loops run the conversions. The kIsas table pairs each compiled set
 * with a runtime test, and both lookups walk it: ConversionKernelsFor for one requested set,
 * Choose for the set named in the environment or else the widest runnable one.
 * ActiveConversionKernels keeps the result of Choose for the life of the process.
 */
#include "stages/ConversionKernels.h"

#include <cstdlib>
#include <cstring>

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

// Each set this build has, narrowest first, with what the CPU and the operating system (which
// must save the wide registers) need for it.
struct IsaRow {
    const char* name;
    KernelIsa isa;
    const ConversionKernels* kernels;
    bool (*runs)();
};

bool Always() {
    return true;
}

constexpr IsaRow kIsas[] = {
    {.name = "scalar",
     .isa = KernelIsa::kScalar,
     .kernels = &kConversionKernelsScalar,
     .runs = Always},
#if defined(DEZIRIR_HAVE_SSE2_KERNELS)
    {.name = "sse2", .isa = KernelIsa::kSse2, .kernels = &kConversionKernelsSse2, .runs = Always},
#endif
#if defined(DEZIRIR_HAVE_AVX2_KERNELS)
    {.name = "avx2",
     .isa = KernelIsa::kAvx2,
     .kernels = &kConversionKernelsAvx2,
     .runs =
         [] {
             // Fills the CPU data that __builtin_cpu_supports reads, which matters if this runs
             // before static constructors have.
             __builtin_cpu_init();
             return __builtin_cpu_supports("avx2") != 0;
         }},
#endif
#if defined(DEZIRIR_HAVE_AVX512_KERNELS)
    {.name = "avx512",
     .isa = KernelIsa::kAvx512,
     .kernels = &kConversionKernelsAvx512,
     .runs =
         [] {
             __builtin_cpu_init();
             return __builtin_cpu_supports("avx512f") != 0 &&
                    __builtin_cpu_supports("avx512dq") != 0 &&
                    __builtin_cpu_supports("avx512vl") != 0;
         }},
#endif
};

const ConversionKernels* Choose() {
    // An unknown name, or a set this CPU cannot run, falls through to the automatic choice.
    if (const char* wanted = std::getenv("DEZIRIR_ISA"))
        for (const IsaRow& row : kIsas)
            if (std::strcmp(wanted, row.name) == 0 && row.runs()) return row.kernels;
    const ConversionKernels* widest = &kConversionKernelsScalar;
    // The last runnable row wins, so a new set must be placed in kIsas by width.
    for (const IsaRow& row : kIsas)
        if (row.runs()) widest = row.kernels;
    return widest;
}

} // namespace

const ConversionKernels* ConversionKernelsFor(KernelIsa isa) {
    for (const IsaRow& row : kIsas)
        if (row.isa == isa) return row.runs() ? row.kernels : nullptr;
    return nullptr;
}

const ConversionKernels& ActiveConversionKernels() {
    // Initialised once, even with concurrent first calls; later changes to the environment
    // variable have no effect.
    static const ConversionKernels* const chosen = Choose();
    return *chosen;
}
