#include "colour/CPrinterTransform.h"

#include "colour/RgbConversion.h"

CPrinterTransform::CPrinterTransform() : CTransform(kPrinterTransform) {
    space.SetDefaults();
    model.ResetStages();
}

std::int32_t CPrinterTransform::Initialise(std::int32_t newHandle, const CPrinterModel* source) {
    if (source == nullptr) return 0;
    handle = newHandle;
    source->CopyTo(model);
    return 1;
}

std::int32_t CPrinterTransform::ConvertOne(std::int32_t direction, const ColorRecord* input,
                                           ColorRecord* output) {
    return ConvertArray(direction, 1, input, output);
}

std::int32_t CPrinterTransform::ConvertArray(std::int32_t direction, std::int32_t count,
                                             const ColorRecord* input, ColorRecord* output) {
    const RgbConversion conversion(space);
    CSeparationStage* stage = model.StageFor(direction);
    double v[3];
    if (direction == 0) {
        for (std::int32_t i = 0; i < count; ++i) {
            // Without a stage the intermediate colour stays black, so XYZ comes out 0.
            ColorRecord t{};
            if (stage != nullptr) stage->Convert(&input[i], &t);
            conversion.ToXyz(t.c0, t.c1, t.c2, v);
            output[i].c0 = v[0];
            output[i].c1 = v[1];
            output[i].c2 = v[2];
        }
    } else {
        if (stage == nullptr) return 1; // nothing to write without a separation
        for (std::int32_t i = 0; i < count; ++i) {
            conversion.FromXyz(input[i].c0, input[i].c1, input[i].c2, v);
            ColorRecord t{v[0], v[1], v[2], 0.0};
            stage->Convert(&t, &output[i]);
        }
    }
    return 1;
}
