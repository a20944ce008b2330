#include "stages/CLookupCubeStage.h"

#include "stages/Interpolate.h"

#include <new>

void CLookupCubeStage::Reset() {
    entries.reset();
    kind = 0;
    count = 0;
}

std::int32_t CLookupCubeStage::Convert(const ColorRecord* in, ColorRecord* out) {
    const std::uint32_t* cube = Cube();
    if (cube == nullptr) return 0;
    InterpolateCube(kind, cube, in, out);
    return 1;
}

CSeparationStage* CLookupCubeStage::Clone() const {
    auto* clone = new (std::nothrow) CLookupCubeStage();
    if (clone == nullptr) return nullptr;
    if (!entries || count <= 0) return clone;
    const auto n = static_cast<std::size_t>(count);
    clone->entries.reset(new (std::nothrow) std::uint32_t[n]);
    if (!clone->entries) return clone; // an empty clone, which converts nothing
    for (std::size_t i = 0; i < n; ++i)
        clone->entries[i] = entries[i];
    clone->kind = kind;
    clone->count = count;
    return clone;
}
