// The kernels one double at a time: the path of builds for other processors, and the body of
// DeterministicPow.
#include "stages/ConversionKernels.h"
#include "stages/DeterministicPowTables.h"

#include <cstdint>

namespace isa_scalar {
namespace {
#include "stages/Kernels_inl.h"
} // namespace
} // namespace isa_scalar

extern const ConversionKernels kConversionKernelsScalar = {
    .name = "scalar",
    .displayToXyz = isa_scalar::DisplayToXyz<isa_scalar::ScalarLanes>,
    .displayFromXyz = isa_scalar::DisplayFromXyz<isa_scalar::ScalarLanes>,
    .raise3 = isa_scalar::Raise3<isa_scalar::ScalarLanes>,
    .corners16 = isa_scalar::Corners16<isa_scalar::ScalarLanes>,
    .corners8 = isa_scalar::Corners8<isa_scalar::ScalarLanes>,
    .grid5 = nullptr,
    .cube16 = nullptr,
};

double ScalarPowPositive(double base, const PowExponent& power) {
    using Pow = isa_scalar::PowLanes<isa_scalar::ScalarLanes>;
    return Pow::Positive(base, Pow::Exponent(power));
}
