// The kernels two doubles at a time (SSE2, on every x86 build).
#include "stages/ConversionKernels.h"
#include "stages/DeterministicPowTables.h"

#include <immintrin.h>

#include <cstdint>

namespace isa_sse2 {
namespace {
#include "stages/KernelsSse2_inl.h"
#include "stages/Kernels_inl.h"
} // namespace
} // namespace isa_sse2

extern const ConversionKernels kConversionKernelsSse2 = {
    .name = "sse2",
    .displayToXyz = isa_sse2::DisplayToXyz<isa_sse2::Sse2Lanes>,
    .displayFromXyz = isa_sse2::DisplayFromXyz<isa_sse2::Sse2Lanes>,
    .raise3 = isa_sse2::Raise3<isa_sse2::Sse2Lanes>,
    .corners16 = isa_sse2::Corners16<isa_sse2::Sse2Lanes>,
    .corners8 = isa_sse2::Corners8<isa_sse2::Sse2Lanes>,
    .grid5 = nullptr,
    .cube16 = nullptr,
};
