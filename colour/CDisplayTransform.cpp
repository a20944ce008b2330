/*
 * Converts display RGB to XYZ and back by picking the matrix and exponents for a direction and
 * handing the whole array to the kernel table for this CPU. Initialise takes in a model and
 * derives both matrices from its primaries and white; until then the constructor's default
 * matrices serve. Direction 0 goes to XYZ, and every other value comes back to RGB.
 */
#include "colour/CDisplayTransform.h"

#include "colour/ColourMaths.h"
#include "stages/ConversionKernels.h"

CDisplayTransform::CDisplayTransform() : CTransform(kDisplayTransform) {
    space.toXYZ.SetDefaultRgbToXyz();
    space.fromXYZ.SetDefaultXyzToRgb();
}

bool CDisplayTransform::Initialise(std::int32_t newHandle, const CDisplayModel* source) {
    if (source == nullptr) return false;
    // Handle and model are replaced before the matrices are built, so a false return from
    // BuildMatrices leaves the new model beside the earlier matrices.
    handle = newHandle;
    model = *source;
    return BuildMatrices();
}

// Only the matrices follow the model: the conversions keep gamma 2.2 whatever the model says.
bool CDisplayTransform::BuildMatrices() {
    CMatrix3 primaries;
    ColorRecord column{};
    const XyYColor* colours[3] = {&model.red, &model.green, &model.blue};
    for (int c = 0; c < 3; ++c) {
        XyToXyz(*colours[c], column);
        primaries.m[0][c] = column.c0;
        primaries.m[1][c] = column.c1;
        primaries.m[2][c] = column.c2;
    }
    // BuildRgbMatrices overwrites toXYZ even when it fails, so a scratch space keeps the current
    // pair inverse to each other.
    RgbSpace scratch;
    if (!BuildRgbMatrices(model.white, primaries, scratch)) return false;
    space.toXYZ = scratch.toXYZ;
    space.fromXYZ = scratch.fromXYZ;
    return true;
}

std::int32_t CDisplayTransform::ConvertOne(std::int32_t direction, const ColorRecord* input,
                                           ColorRecord* output) {
    return ConvertArray(direction, 1, input, output);
}

// The gammas are prepared once per call; the loop is the widest this CPU runs, with the same
// bits as any other.
std::int32_t CDisplayTransform::ConvertArray(std::int32_t direction, std::int32_t count,
                                             const ColorRecord* input, ColorRecord* output) {
    const ConversionKernels& kernels = ActiveConversionKernels();
    if (direction == 0) {
        const PowExponent gammas[3] = {PowExponent(space.gammaRed), PowExponent(space.gammaGreen),
                                       PowExponent(space.gammaBlue)};
        kernels.displayToXyz(space.toXYZ.m, gammas, count, input, output);
    } else {
        // The reciprocals undo the forward exponents: 0.5 raised to 2.2 is about 0.218, and 0.218
        // raised to 1 / 2.2 is about 0.5 again.
        const PowExponent inverse[3] = {PowExponent(1.0 / space.gammaRed),
                                        PowExponent(1.0 / space.gammaGreen),
                                        PowExponent(1.0 / space.gammaBlue)};
        kernels.displayFromXyz(space.fromXYZ.m, inverse, count, input, output);
    }
    return 1;
}
