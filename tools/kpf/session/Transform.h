#pragma once

#include "session/ProfileKind.h"

#include <cstdint>

namespace kpf {

// A transform handle, deleted when it goes out of scope.
class Transform {
public:
    // Throws a ToolError when the library cannot create the transform.
    explicit Transform(ProfileKind kind);
    ~Transform();
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    std::int32_t handle() const { return handle_; }

private:
    std::int32_t handle_;
};

} // namespace kpf
