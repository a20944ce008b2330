/*
 * Runs RGB through the link's cube by preparing a kernel from its eight corners and passing the
 * array to the loop for this CPU. ConvertOne is ConvertArray with a count of 1, and a result of 0
 * means that output was not written.
 */
#include "colour/CLinkTransform.h"

#include "stages/ConversionKernels.h"

CLinkTransform::CLinkTransform() : CTransform(kLinkTransform) {
    model.Reset();
}

bool CLinkTransform::Initialise(std::int32_t newHandle, const CLinkModel* source) {
    if (source == nullptr) return false;
    handle = newHandle;
    // CopyTo does nothing for a source without entries, so the model then keeps whatever it held
    // before this call.
    source->CopyTo(model);
    return true;
}

std::int32_t CLinkTransform::ConvertOne(std::int32_t direction, const ColorRecord* input,
                                        ColorRecord* output) {
    return ConvertArray(direction, 1, input, output);
}

std::int32_t CLinkTransform::ConvertArray(std::int32_t direction, std::int32_t count,
                                          const ColorRecord* input, ColorRecord* output) {
    // Checked once per call: the reverse direction and a missing or odd-sized cube convert
    // nothing.
    if (direction != 0) return 0;
    if (!model.entries || model.count != 8) return 0;
    PreparedKernel kernel;
    PrepareCorners8(model.entries.get(), 1.0, kernel);
    ActiveConversionKernels().corners8(kernel, count, input, output);
    return 1;
}
