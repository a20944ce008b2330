#pragma once

#include "engine/CCmsEngine.h"

// What the engine tests may see or set of the engine's state beyond its operations; the engine
// names this class its friend, and nothing else reaches inside.
class CCmsEngineTestSeam {
public:
    static const CLinkModel& LinkModel(const CCmsEngine& engine) { return engine.linkModel; }
    static std::int32_t TransformCount(const CCmsEngine& engine) { return engine.transforms.count; }
    // As if that many handles had been given out already.
    static void SetLastHandle(CCmsEngine& engine, std::int32_t handle) {
        engine.lastHandle = handle;
    }
};
