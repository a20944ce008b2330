#pragma once

#include "colour/CDisplayModel.h"
#include "colour/CLinkModel.h"
#include "colour/CPrinterModel.h"
#include "engine/CCmsEngineBase.h"
#include "engine/CScreenTable.h"
#include "engine/CTransformList.h"

#include <atomic>
#include <limits>

// All of the library's state between startup and shutdown: the three current models, the live
// transforms and the screen table. The state is reached through the operations only; the tests
// look at what no operation shows through CCmsEngineTestSeam, which they define.
class CCmsEngine final : public CCmsEngineBase {
public:
    CCmsEngine() = default;
    ~CCmsEngine() override = default;

    std::int32_t Init() override;
    std::int32_t EnumProfiles(std::int32_t kind, CmsProfileCallback callback,
                              const CmsChar16* directory, std::int32_t value,
                              std::int32_t userData) override;
    CmsStatus SetDisplaySettings(const DisplaySettings* settings) override;
    CmsStatus LoadProfile(std::int32_t kind, const CmsChar16* path) override;
    std::int32_t CreateTransform(std::int32_t kind) override;
    std::int32_t Reserved(std::int32_t a, std::int32_t b) override;
    std::int32_t SetTransformMode(std::int32_t handle, std::int32_t mode) override;
    std::int32_t ConvertColors(std::int32_t handle, std::int32_t direction, std::int32_t count,
                               const ColorRecord* input, ColorRecord* output) override;
    std::int32_t ConvertColor(std::int32_t handle, std::int32_t direction, const ColorRecord* input,
                              ColorRecord* output) override;
    void DeleteTransform(std::int32_t handle) override;
    std::int32_t Query(std::int32_t kind, const void* in, void* out) override;

    // Posts a status as the thread's last-error value (bit 29 set unless 0) and returns it.
    static CmsStatus PostStatus(CmsStatus code);

private:
    friend class CCmsEngineTestSeam;

    // Handles are never reused, so once this one has been given out no transform is created
    // until the engine ends.
    static constexpr std::int32_t kLastHandle = std::numeric_limits<std::int32_t>::max();

    CDisplayModel displayModel;
    CPrinterModel printerModel;
    CLinkModel linkModel;
    std::int32_t lastHandle = 1;
    // Destroyed before the models, as the transforms were made from them.
    CTransformList transforms;
    // The one-entry lookup cache. Conversions on several threads at once all read and write
    // it, so it is atomic; what it points to was made before any of them started.
    std::atomic<CTransform*> lastFound{nullptr};
    CScreenTable screenTable;

    // Only while lastHandle is below kLastHandle.
    std::int32_t NextHandle() { return ++lastHandle; }
    // Through the one-entry cache, then a walk from the head; a miss clears the cache. Safe on
    // several threads at once as long as no transform is created or deleted meanwhile.
    CTransform* FindTransform(std::int32_t handle);
    template <class Transform, class Model> std::int32_t CreateTransformOf(const Model& model);
    std::int32_t QueryStageData(std::int32_t kind, const void* in, void* out);
    void WriteDisplaySettings(DisplaySettings& out) const;
};
