/*
 * Deletes transforms as the concrete class their kind names, so kind must match the class a
 * transform was made as. The destructor detaches each link before destroying its transform, so the
 * list does not point to freed memory.
 */
#include "engine/CTransformList.h"

#include "colour/CDisplayTransform.h"
#include "colour/CLinkTransform.h"
#include "colour/CPrinterTransform.h"

CTransformList::~CTransformList() {
    while (ListLink* link = RemoveTail())
        Destroy(FromLink(link));
}

void CTransformList::Destroy(CTransform* transform) {
    switch (transform->kind) {
    case kDisplayTransform:
        delete static_cast<CDisplayTransform*>(transform);
        break;
    case kPrinterTransform:
        delete static_cast<CPrinterTransform*>(transform);
        break;
    case kLinkTransform:
        delete static_cast<CLinkTransform*>(transform);
        break;
    default:
        break; // every transform is one of the three kinds
    }
}
