#include "colour/CPrinterModel.h"

void CPrinterModel::ResetStages() {
    if (toDevice) toDevice->Reset();
    if (fromDevice) fromDevice->Reset();
}

std::int32_t CPrinterModel::Convert(std::int32_t direction, const ColorRecord* in,
                                    ColorRecord* out) const {
    CSeparationStage* stage = StageFor(direction);
    return stage != nullptr ? stage->Convert(in, out) : 0;
}

std::int32_t CPrinterModel::GetStageData(std::int32_t direction, void* request) const {
    CSeparationStage* stage = StageFor(direction);
    return stage != nullptr ? stage->GetData(request) : 0;
}

void CPrinterModel::CopyTo(CPrinterModel& destination) const {
    CInkSet::CopyTo(destination);
    auto copyStage = [](const std::unique_ptr<CSeparationStage>& from,
                        std::unique_ptr<CSeparationStage>& to) {
        if (!from) return;
        if (CSeparationStage* clone = from->Clone()) to.reset(clone);
    };
    copyStage(toDevice, destination.toDevice);
    copyStage(fromDevice, destination.fromDevice);
}
