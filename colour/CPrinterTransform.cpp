#include "colour/CPrinterTransform.h"

#include "colour/PureBlack.h"
#include "colour/RgbConversion.h"
#include "stages/ConversionKernels.h"
#include "stages/Interpolate.h"

#include <algorithm>

namespace {

// Records converted per step: the intermediate RGB of a block waits in a scratch array on the
// stack (4 KiB), so the stage's kernel and the colour arithmetic each run as one loop.
constexpr std::size_t kBlock = 128;

// Printer values to XYZ: the stage writes intermediate RGB into scratch records that start
// black, so a stage that writes nothing gives XYZ 0.
void ToXyz(const RgbSpace& space, const PreparedKernel& kernel, std::size_t count,
           const ColorRecord* input, ColorRecord* output) {
    const ConversionKernels& loops = ActiveConversionKernels();
    const PowExponent gammas[3] = {PowExponent(space.gammaRed), PowExponent(space.gammaGreen),
                                   PowExponent(space.gammaBlue)};
    ColorRecord rgb[kBlock];
    for (std::size_t start = 0; start < count; start += kBlock) {
        const std::size_t n = std::min(kBlock, count - start);
        const auto records = static_cast<std::int32_t>(n);
        std::fill_n(rgb, n, ColorRecord{});
        // Kernels with a loop of this instruction set run it, and the exponent of any kernel
        // that can leave it out is taken afterwards, block-wide; the other kernels run as
        // prepared.
        bool raised = false;
        if (const ConversionKernels::StageLoop loop = StageLoopFor(loops, kernel.kind)) {
            loop(kernel, records, input + start, rgb);
        } else if (kernel.runUnraised != nullptr) {
            kernel.runUnraised(kernel, n, input + start, rgb);
        } else {
            RunKernel(kernel, n, input + start, rgb);
            raised = true;
        }
        if (!raised && kernel.power.form != PowExponent::kIdentity) {
            const PowExponent exponents[3] = {kernel.power, kernel.power, kernel.power};
            loops.raise3(exponents, records, rgb, rgb);
        }
        loops.displayToXyz(space.toXYZ.m, gammas, records, rgb, output + start);
    }
}

// XYZ to printer values: the stage reads intermediate RGB in [0, 1] with c3 = 0.
void ToDevice(const RgbSpace& space, const PowExponent (&inverseGammas)[3],
              const PreparedKernel& kernel, std::size_t count, const ColorRecord* input,
              ColorRecord* output) {
    const ConversionKernels& loops = ActiveConversionKernels();
    ColorRecord rgb[kBlock];
    std::fill_n(rgb, kBlock, ColorRecord{}); // the display loop leaves c3 alone
    for (std::size_t start = 0; start < count; start += kBlock) {
        const std::size_t n = std::min(kBlock, count - start);
        const auto records = static_cast<std::int32_t>(n);
        loops.displayFromXyz(space.fromXYZ.m, inverseGammas, records, input + start, rgb);
        if (const ConversionKernels::StageLoop loop = StageLoopFor(loops, kernel.kind)) {
            loop(kernel, records, rgb, output + start);
            if (kernel.power.form != PowExponent::kIdentity) {
                const PowExponent exponents[3] = {kernel.power, kernel.power, kernel.power};
                loops.raise3(exponents, records, output + start, output + start);
            }
        } else {
            RunKernel(kernel, n, rgb, output + start);
        }
    }
}

// The same for a stage that raises linear RGB to 1 / gamma itself.
void ToDeviceFromLinear(const RgbSpace& space, const PreparedKernel& kernel, std::size_t count,
                        const ColorRecord* input, ColorRecord* output) {
    ColorRecord rgb[kBlock];
    double v[3];
    for (std::size_t start = 0; start < count; start += kBlock) {
        const std::size_t n = std::min(kBlock, count - start);
        for (std::size_t i = 0; i < n; ++i) {
            const ColorRecord& in = input[start + i];
            RgbConversion::LinearFromXyz(space, in.c0, in.c1, in.c2, v);
            rgb[i] = {v[0], v[1], v[2], 0.0};
        }
        kernel.runLinear(kernel, n, rgb, output + start);
    }
}

} // namespace

CPrinterTransform::CPrinterTransform() : CTransform(kPrinterTransform) {
    space.SetDefaults();
    model.ResetStages();
}

bool CPrinterTransform::Initialise(std::int32_t newHandle, const CPrinterModel* source) {
    if (source == nullptr) return false;
    handle = newHandle;
    source->CopyTo(model);
    return true;
}

std::int32_t CPrinterTransform::ConvertOne(std::int32_t direction, const ColorRecord* input,
                                           ColorRecord* output) {
    return ConvertArray(direction, 1, input, output);
}

// The stage prepares its kernel once per call, with the pure-black option as it stands now; the
// per-record loops then run straight into that kernel.
std::int32_t CPrinterTransform::ConvertArray(std::int32_t direction, std::int32_t count,
                                             const ColorRecord* input, ColorRecord* output) {
    if (count <= 0) return 1;
    const CSeparationStage* stage = model.StageFor(direction);
    const auto n = static_cast<std::size_t>(count);
    StageOptions options{PureBlack() != 0};
    if (direction == 0) {
        const PreparedKernel kernel =
            stage != nullptr ? stage->PrepareKernel(options) : PreparedKernel{};
        ToXyz(space, kernel, n, input, output);
        return 1;
    }
    if (stage == nullptr) return 1; // nothing to write without a separation
    const PowExponent inverseGammas[3] = {PowExponent(1.0 / space.gammaRed),
                                          PowExponent(1.0 / space.gammaGreen),
                                          PowExponent(1.0 / space.gammaBlue)};
    // A stage that can take linear RGB raised to one shared exponent is offered it.
    const double shared = inverseGammas[0].exponent;
    if (shared == inverseGammas[1].exponent && shared == inverseGammas[2].exponent)
        options.linearExponent = shared;
    const PreparedKernel kernel = stage->PrepareKernel(options);
    if (kernel.runLinear != nullptr)
        ToDeviceFromLinear(space, kernel, n, input, output);
    else if (kernel.run != nullptr)
        ToDevice(space, inverseGammas, kernel, n, input, output);
    return 1;
}
