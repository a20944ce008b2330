#include "colour/CDisplayTransform.h"

#include "colour/ColourMaths.h"
#include "colour/RgbConversion.h"

namespace {

void Store(const double v[3], ColorRecord& out) {
    out.c0 = v[0];
    out.c1 = v[1];
    out.c2 = v[2];
}

} // namespace

CDisplayTransform::CDisplayTransform() : CTransform(kDisplayTransform) {
    space.toXYZ.SetDefaultRgbToXyz();
    space.fromXYZ.SetDefaultXyzToRgb();
}

bool CDisplayTransform::Initialise(std::int32_t newHandle, const CDisplayModel* source) {
    if (source == nullptr) return false;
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

std::int32_t CDisplayTransform::ConvertArray(std::int32_t direction, std::int32_t count,
                                             const ColorRecord* input, ColorRecord* output) {
    const RgbConversion conversion(space);
    double v[3];
    if (direction == 0) {
        for (std::int32_t i = 0; i < count; ++i) {
            conversion.ToXyz(input[i].c0, input[i].c1, input[i].c2, v);
            Store(v, output[i]);
        }
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            conversion.FromXyz(input[i].c0, input[i].c1, input[i].c2, v);
            Store(v, output[i]);
        }
    }
    return 1;
}
