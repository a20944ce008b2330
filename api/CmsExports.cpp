// The exported functions: thin shims that forward to the one engine, or give their fixed
// default when there is none. All logic lives behind them.
#include "api/ProcessValues.h"
#include "colour/PureBlack.h"
#include "dezirir.h"
#include "engine/CCmsEngine.h"
#include "platform/LastError.h"

#include <new>

namespace {

// Mode 1 is the one mode that makes an engine. Another mode, a failed allocation or an Init that
// returns 0 gives null. After a failed Init the engine is deleted here, so the caller gets either
// an initialised engine or nothing to release.
CCmsEngine* CreateEngine(std::int32_t mode) {
    if (mode != 1) return nullptr;
    // With nothrow, lack of memory for the object gives null, which CmsStartup reports as 0
    // instead of letting std::bad_alloc cross the C interface.
    auto* engine = new (std::nothrow) CCmsEngine();
    if (engine == nullptr) return nullptr;
    if (engine->Init() == 0) {
        delete engine;
        return nullptr;
    }
    return engine;
}

} // namespace

extern "C" {

CMS_API uint16_t CMS_CALL CmsGetVersion(void) {
    return 0x0100;
}

CMS_API int32_t CMS_CALL CmsStartup(int32_t mode) {
    // A second start returns 0 and keeps the running engine, so a 0 does not prove that there is
    // none. CmsShutdown has to come before a new start.
    if (theEngine != nullptr) return 0;
    theEngine = CreateEngine(mode);
    return theEngine != nullptr ? 1 : 0;
}

CMS_API void CMS_CALL CmsShutdown(void) {
    // Deleting null does nothing, so a shutdown with no engine has no effect. The null stored next
    // sends later calls to their defaults and lets CmsStartup succeed again.
    delete theEngine;
    theEngine = nullptr;
}

CMS_API int32_t CMS_CALL CmsEnumProfiles(int32_t kind, CmsProfileCallback callback,
                                         const CmsChar16* directory, int32_t value,
                                         int32_t userData) {
    return theEngine != nullptr
               ? theEngine->EnumProfiles(kind, callback, directory, value, userData)
               : 0;
}

CMS_API int32_t CMS_CALL CmsLoadProfile(int32_t kind, const CmsChar16* path) {
    // The result is a status to compare with CMS_OK, so a missing engine gives an error code here
    // rather than 0.
    return theEngine != nullptr ? theEngine->LoadProfile(kind, path) : CMS_E_INVALID_CALL;
}

CMS_API int32_t CMS_CALL CmsSetDisplaySettings(const DisplaySettings* settings) {
    return theEngine != nullptr ? theEngine->SetDisplaySettings(settings) : CMS_E_INVALID_CALL;
}

CMS_API int32_t CMS_CALL CmsCreateTransform(int32_t kind) {
    return theEngine != nullptr ? theEngine->CreateTransform(kind) : 0;
}

CMS_API int32_t CMS_CALL CmsReserved(int32_t a, int32_t b) {
    return theEngine != nullptr ? theEngine->Reserved(a, b) : 0;
}

CMS_API int32_t CMS_CALL CmsSetTransformMode(int32_t handle, int32_t mode) {
    return theEngine != nullptr ? theEngine->SetTransformMode(handle, mode) : 0;
}

CMS_API int32_t CMS_CALL CmsConvertColor(int32_t handle, int32_t direction,
                                         const ColorRecord* input, ColorRecord* output) {
    return theEngine != nullptr ? theEngine->ConvertColor(handle, direction, input, output) : 0;
}

CMS_API int32_t CMS_CALL CmsConvertColors(int32_t handle, int32_t direction, int32_t count,
                                          const ColorRecord* input, ColorRecord* output) {
    return theEngine != nullptr ? theEngine->ConvertColors(handle, direction, count, input, output)
                                : 0;
}

CMS_API void CMS_CALL CmsDeleteTransform(int32_t handle) {
    if (theEngine != nullptr) theEngine->DeleteTransform(handle);
}

CMS_API int32_t CMS_CALL CmsQuery(int32_t kind, const void* in, void* out) {
    return theEngine != nullptr ? theEngine->Query(kind, in, out) : 0;
}

CMS_API int32_t CMS_CALL CmsSetPureBlack(int32_t value) {
    // The option is set without looking at theEngine, so this works before CmsStartup too. The
    // result echoes the argument, not the previous setting.
    SetPureBlack(value);
    return value;
}

#if !defined(_WIN32)
CMS_API uint32_t CmsGetLastError(void) {
    return platform::GetLastErrorValue();
}
CMS_API void CmsSetLastError(uint32_t value) {
    platform::SetLastErrorValue(value);
}
#endif

} // extern "C"
