#pragma once

#include "dezirir.h"
#include "stages/StageKernel.h"

#include <cstdint>
#include <memory>

// A printer conversion stage: intermediate RGB to printer values (toDevice) or back
// (fromDevice). Stages live on the heap, owned by the model that holds them.
class CSeparationStage {
public:
    virtual ~CSeparationStage() = default;
    // Back to the state of a newly built stage, freeing what it owns.
    virtual void Reset() = 0;
    // 1 when the colour was handled, 0 when not (an empty lookup cube).
    virtual std::int32_t Convert(const ColorRecord* in, ColorRecord* out,
                                 const StageOptions& options) const = 0;
    // A new stage with the same data, or null when it cannot be allocated.
    virtual std::unique_ptr<CSeparationStage> Clone() const = 0;
    // Copies the stage's data into a caller buffer whose layout depends on the class.
    virtual std::int32_t GetData(void* /*request*/) const { return 0; }
    // The array kernel of one conversion call. This one converts record by record through
    // Convert, for stage classes without a kernel of their own.
    virtual PreparedKernel PrepareKernel(const StageOptions& options) const;

protected:
    CSeparationStage() = default;
    CSeparationStage(const CSeparationStage&) = default;
    CSeparationStage& operator=(const CSeparationStage&) = default;
};
