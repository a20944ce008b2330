#pragma once

#include "colour/CPrinterModel.h"
#include "colour/CTransform.h"
#include "colour/RgbSpace.h"

// XYZ to printer values and back, through the built-in sRGB/D65 space and the model's stages.
class CPrinterTransform final : public CTransform {
public:
    CPrinterModel model;
    RgbSpace space;

    CPrinterTransform();
    ~CPrinterTransform() = default;

    // Copies the model, cloning its stages; false only for a null model.
    bool Initialise(std::int32_t newHandle, const CPrinterModel* source);

    std::int32_t ConvertArray(std::int32_t direction, std::int32_t count, const ColorRecord* input,
                              ColorRecord* output) override;
    std::int32_t ConvertOne(std::int32_t direction, const ColorRecord* input,
                            ColorRecord* output) override;

    std::int32_t GetToDeviceData(void* request) const { return model.GetStageData(1, request); }
    std::int32_t GetFromDeviceData(void* request) const { return model.GetStageData(0, request); }
};
