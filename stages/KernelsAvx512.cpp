// The kernels eight doubles at a time (AVX-512F, DQ and VL; never a fused multiply-add, which
// rounds once where the formulas round twice). The printer's table loops sum each record in
// four lanes, its four channels, as on AVX2, after weights worked out eight records at a time;
// the link the same way, after eight records' paths.
#include "stages/ConversionKernels.h"
#include "stages/DeterministicPowTables.h"

#include <immintrin.h>

#include <cstdint>

namespace isa_avx512 {
namespace {
#include "stages/KernelsAvx2_inl.h"
#include "stages/KernelsAvx512_inl.h"
#include "stages/Kernels_inl.h"
} // namespace
} // namespace isa_avx512

extern const ConversionKernels kConversionKernelsAvx512 = {
    .name = "avx512",
    .displayToXyz = isa_avx512::DisplayToXyz<isa_avx512::Avx512Lanes>,
    .displayFromXyz = isa_avx512::DisplayFromXyz<isa_avx512::Avx512Lanes>,
    .raise3 = isa_avx512::Raise3<isa_avx512::Avx512Lanes>,
    .corners16 = isa_avx512::Corners16<isa_avx512::Avx512Lanes>,
    .corners8 = isa_avx512::Corners8ByChunks<isa_avx512::SortLinkBlock8, 8>,
    .grid5 = isa_avx512::Grid5ByChunks<isa_avx512::GridWeightsBlock8, 8>,
    .cube16 = isa_avx512::Cube16ByChunks<isa_avx512::CubeWeightsBlock8, 8>,
};
