// The kernels four doubles at a time (AVX2, never FMA: a fused multiply-add rounds once where
// the formulas round twice).
#include "stages/ConversionKernels.h"
#include "stages/DeterministicPowTables.h"

#include <immintrin.h>

#include <cstdint>

namespace isa_avx2 {
namespace {
#include "stages/KernelsAvx2_inl.h"
#include "stages/Kernels_inl.h"
} // namespace
} // namespace isa_avx2

extern const ConversionKernels kConversionKernelsAvx2 = {
    .name = "avx2",
    .displayToXyz = isa_avx2::DisplayToXyz<isa_avx2::Avx2Lanes>,
    .displayFromXyz = isa_avx2::DisplayFromXyz<isa_avx2::Avx2Lanes>,
    .raise3 = isa_avx2::Raise3<isa_avx2::Avx2Lanes>,
    .corners16 = isa_avx2::Corners16<isa_avx2::Avx2Lanes>,
    .corners8 = isa_avx2::Corners8ByChunks<isa_avx2::SortLinkBlock, 4>,
    .grid5 = isa_avx2::Grid5ByChunks<isa_avx2::GridWeightsBlock, 4>,
    .cube16 = isa_avx2::Cube16ByChunks<isa_avx2::CubeWeightsBlock, 4>,
};
