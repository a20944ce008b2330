/*
 * Declares the abstract operations through which callers drive an engine without knowing its
 * concrete class. CreateTransform gives out an integer handle, and the mode, conversion and
 * deletion operations take that handle back. Settings and profile loads answer with a CmsStatus,
 * the other operations with a plain integer or nothing.
 */
#pragma once

#include "dezirir.h"

#include <cstdint>

// What the exported functions call: one operation per forwarding entry point, arguments in the
// same order. No operation lets an exception escape.
class CCmsInterface {
public:
    // Virtual, so that deleting an engine through this interface also destroys the concrete class
    // and the state it holds.
    virtual ~CCmsInterface() = default;
    virtual std::int32_t Init() = 0;
    virtual std::int32_t EnumProfiles(std::int32_t kind, CmsProfileCallback callback,
                                      const CmsChar16* directory, std::int32_t value,
                                      std::int32_t userData) = 0;
    virtual CmsStatus SetDisplaySettings(const DisplaySettings* settings) = 0;
    virtual CmsStatus LoadProfile(std::int32_t kind, const CmsChar16* path) = 0;
    virtual std::int32_t CreateTransform(std::int32_t kind) = 0;
    virtual std::int32_t Reserved(std::int32_t a, std::int32_t b) = 0;
    virtual std::int32_t SetTransformMode(std::int32_t handle, std::int32_t mode) = 0;
    virtual std::int32_t ConvertColors(std::int32_t handle, std::int32_t direction,
                                       std::int32_t count, const ColorRecord* input,
                                       ColorRecord* output) = 0;
    virtual std::int32_t ConvertColor(std::int32_t handle, std::int32_t direction,
                                      const ColorRecord* input, ColorRecord* output) = 0;
    virtual void DeleteTransform(std::int32_t handle) = 0;
    virtual std::int32_t Query(std::int32_t kind, const void* in, void* out) = 0;

protected:
    CCmsInterface() = default;
    // Copying is ruled out here for every derived class, so an engine's state cannot end up with
    // two holders.
    CCmsInterface(const CCmsInterface&) = delete;
    CCmsInterface& operator=(const CCmsInterface&) = delete;
};
