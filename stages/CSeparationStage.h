#pragma once

#include "dezirir.h"

#include <cstdint>

// A printer conversion stage: intermediate RGB to printer values (toDevice) or back
// (fromDevice). Stages live on the heap, owned by the model that holds them.
class CSeparationStage {
public:
    virtual ~CSeparationStage() = default;
    // Back to the state of a newly built stage, freeing what it owns.
    virtual void Reset() = 0;
    // 1 when the colour was handled, 0 when not (an empty lookup cube).
    virtual std::int32_t Convert(const ColorRecord* in, ColorRecord* out) = 0;
    // A new stage with the same data, or null when it cannot be allocated.
    virtual CSeparationStage* Clone() const = 0;
    // Copies the stage's data into a caller buffer whose layout depends on the class.
    virtual std::int32_t GetData(void* /*request*/) { return 0; }

protected:
    CSeparationStage() = default;
    CSeparationStage(const CSeparationStage&) = default;
    CSeparationStage& operator=(const CSeparationStage&) = default;
};
