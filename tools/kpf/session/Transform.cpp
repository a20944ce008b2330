/*
 * Ties a library transform to an object's lifetime; on handle 0 the constructor throws, so the
 * destructor never sees it.
 */
#include "session/Transform.h"

#include "base/ToolError.h"
#include "dezirir.h"

#include <string>

namespace kpf {

Transform::Transform(ProfileKind kind) : handle_(CmsCreateTransform(LibraryKindOf(kind))) {
    if (handle_ == 0)
        throw ToolError("the library cannot create a " + std::string(KindName(kind)) +
                        " transform");
}

Transform::~Transform() {
    CmsDeleteTransform(handle_);
}

} // namespace kpf
