/*
 * Supplies the fallback array kernel, whose loop calls the stage's virtual Convert once per
 * record.
 */
#include "stages/CSeparationStage.h"

namespace {

void ConvertEachRecord(const PreparedKernel& kernel, std::size_t count, const ColorRecord* in,
                       ColorRecord* out) {
    for (std::size_t i = 0; i < count; ++i)
        kernel.stage->Convert(&in[i], &out[i], kernel.options);
}

} // namespace

PreparedKernel CSeparationStage::PrepareKernel(const StageOptions& options) const {
    PreparedKernel kernel;
    kernel.run = ConvertEachRecord;
    // The kernel only points at the stage, which must outlive it.
    kernel.stage = this;
    kernel.options = options;
    return kernel;
}
