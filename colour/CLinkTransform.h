#pragma once

#include "colour/CLinkModel.h"
#include "colour/CTransform.h"

// RGB through the link's eight-corner cube, tetrahedrally; only direction 0 converts.
class CLinkTransform final : public CTransform {
public:
    CLinkModel model;

    CLinkTransform();
    ~CLinkTransform() = default;

    // Copies the model; a model without a cube is accepted. False only for a null model.
    bool Initialise(std::int32_t newHandle, const CLinkModel* source);

    std::int32_t ConvertArray(std::int32_t direction, std::int32_t count, const ColorRecord* input,
                              ColorRecord* output) override;
    std::int32_t ConvertOne(std::int32_t direction, const ColorRecord* input,
                            ColorRecord* output) override;
};
