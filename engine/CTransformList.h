#pragma once

#include "colour/CTransform.h"
#include "engine/CLinkList.h"

// The engine's live transforms, in creation order; it owns them.
class CTransformList final : public CLinkList {
public:
    CTransformList() = default;
    // Destroys every transform still listed, newest first.
    ~CTransformList() override;

    static CTransform* FromLink(ListLink* link) { return static_cast<CTransform*>(link); }
    CTransform* First() const { return FromLink(head); }
    static CTransform* Next(const CTransform* transform) { return FromLink(transform->next); }

    // Destroys a transform through its concrete class, picked by its kind.
    static void Destroy(CTransform* transform);
};
