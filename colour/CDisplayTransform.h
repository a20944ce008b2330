#pragma once

#include "colour/CDisplayModel.h"
#include "colour/CTransform.h"
#include "colour/RgbSpace.h"

// Display RGB to XYZ and back through the gammas and matrices of an RgbSpace.
class CDisplayTransform final : public CTransform {
public:
    CDisplayModel model;
    RgbSpace space;

    CDisplayTransform();
    ~CDisplayTransform() = default;

    // Copies the model and builds the matrices from it; false for a null model or primaries that
    // give no invertible matrix.
    bool Initialise(std::int32_t newHandle, const CDisplayModel* source);

    std::int32_t ConvertArray(std::int32_t direction, std::int32_t count, const ColorRecord* input,
                              ColorRecord* output) override;
    std::int32_t ConvertOne(std::int32_t direction, const ColorRecord* input,
                            ColorRecord* output) override;

private:
    bool BuildMatrices();
};
