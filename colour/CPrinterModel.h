#pragma once

#include "colour/CInkSet.h"
#include "stages/CSeparationStage.h"

#include <memory>

// A printer: its inks and the two conversion stages, which it owns.
class CPrinterModel : public CInkSet {
public:
    // Intermediate RGB to printer values; may be null.
    std::unique_ptr<CSeparationStage> toDevice;
    // Printer values to intermediate RGB; may be null.
    std::unique_ptr<CSeparationStage> fromDevice;

    CPrinterModel() = default;

    // Reset of each present stage; the inks stay.
    void ResetStages();
    // Nonzero direction through toDevice, 0 through fromDevice; 0 when that stage is absent.
    std::int32_t Convert(std::int32_t direction, const ColorRecord* in, ColorRecord* out,
                         const StageOptions& options) const;
    std::int32_t GetStageData(std::int32_t direction, void* request) const;
    // Inks, then clones of the stages present here. A stage this model lacks, or whose clone
    // cannot be made, leaves the destination's stage in place.
    void CopyTo(CPrinterModel& destination) const;

    const CSeparationStage* StageFor(std::int32_t direction) const {
        return direction != 0 ? toDevice.get() : fromDevice.get();
    }
};
