/*
 * Passes printer conversions and data requests to the stage that StageFor picks by direction,
 * answering 0 when there is none, and copies a printer by cloning its stages.
 */
#include "colour/CPrinterModel.h"

void CPrinterModel::ResetStages() {
    if (toDevice) toDevice->Reset();
    if (fromDevice) fromDevice->Reset();
}

std::int32_t CPrinterModel::Convert(std::int32_t direction, const ColorRecord* in, ColorRecord* out,
                                    const StageOptions& options) const {
    const CSeparationStage* stage = StageFor(direction);
    return stage != nullptr ? stage->Convert(in, out, options) : 0;
}

std::int32_t CPrinterModel::GetStageData(std::int32_t direction, void* request) const {
    const CSeparationStage* stage = StageFor(direction);
    return stage != nullptr ? stage->GetData(request) : 0;
}

void CPrinterModel::CopyTo(CPrinterModel& destination) const {
    // The qualified call copies just the inks; an unqualified CopyTo would find this method again
    // and recurse without end.
    CInkSet::CopyTo(destination);
    auto copyStage = [](const std::unique_ptr<CSeparationStage>& from,
                        std::unique_ptr<CSeparationStage>& to) {
        if (!from) return;
        // Each model owns its stages, so the destination gets a clone, and the move frees the
        // stage it held.
        if (std::unique_ptr<CSeparationStage> clone = from->Clone()) to = std::move(clone);
    };
    copyStage(toDevice, destination.toDevice);
    copyStage(fromDevice, destination.fromDevice);
}
