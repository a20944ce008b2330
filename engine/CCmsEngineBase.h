#pragma once

#include "engine/CCmsInterface.h"

// The layer between the interface and the engine; it holds nothing.
class CCmsEngineBase : public CCmsInterface {
public:
    ~CCmsEngineBase() override;

protected:
    CCmsEngineBase() = default;
};
