#pragma once

#include "colour/ListLink.h"
#include "dezirir.h"

#include <cstdint>

// Transform kinds as stored in a transform (one more than the host's kinds).
enum TransformKind : std::int32_t {
    kDisplayTransform = 2,
    kPrinterTransform = 3,
    kLinkTransform = 4,
};

// What every transform kind offers the registry. The transform list holds a transform by its
// link, the base subobject. There is deliberately no virtual destructor: the registry destroys
// a transform through its concrete class, picked by kind.
class CTransform : public ListLink {
public:
    std::int32_t mode = 2;
    std::int32_t handle = 0;
    const std::int32_t kind;

    // Stores the mode; nothing reads it.
    virtual std::int32_t SetMode(std::int32_t newMode);
    virtual std::int32_t ConvertArray(std::int32_t direction, std::int32_t count,
                                      const ColorRecord* input, ColorRecord* output) = 0;
    virtual std::int32_t ConvertOne(std::int32_t direction, const ColorRecord* input,
                                    ColorRecord* output) = 0;

    CTransform(const CTransform&) = delete;
    CTransform& operator=(const CTransform&) = delete;

protected:
    explicit CTransform(std::int32_t kind_) : kind(kind_) {}
    ~CTransform() = default;
};
