#pragma once

#include "stages/CSeparationStage.h"
#include "stages/Interpolate.h"

#include <cstdint>
#include <memory>

// Intermediate RGB to four printer values by trilinear interpolation in a 16x16x16 cube of
// packed values (byte 0 cyan ... byte 3 black); node (r, g, b) is entry r + 16g + 256b. Without
// a cube it converts nothing.
class CLookupCubeStage final : public CSeparationStage {
public:
    static constexpr std::int32_t kEntries = FindKernelKind(kCube16)->entriesRead;

    // Set directly by the printer profile reader: 4096 entries with kind 161616.
    std::unique_ptr<std::uint32_t[]> entries;
    std::int32_t kind = 0;
    std::int32_t count = 0;

    CLookupCubeStage() = default;

    void Reset() override;
    // 0 for an empty stage, which writes nothing.
    std::int32_t Convert(const ColorRecord* in, ColorRecord* out,
                         const StageOptions& options) const override;
    std::unique_ptr<CSeparationStage> Clone() const override;
    // The cube's kernel; none (writing nothing) without a cube or for another kind.
    PreparedKernel PrepareKernel(const StageOptions& options) const override;

    // The cube when the stage holds one; a table shorter than the cube counts as none.
    const std::uint32_t* Cube() const {
        return entries && count >= kEntries ? entries.get() : nullptr;
    }
};
