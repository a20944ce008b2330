/*
 * Turns ink values into RGB through a table of packed corners, choosing at each preparation
 * between the stage's own table and the built-in one. Convert holds no arithmetic: it runs, for
 * one colour, the kernel PrepareKernel makes from the current fields. Clone and GetData copy the
 * stage's own table, and treat a null table or a count of zero or less as none.
 */
#include "stages/CCornerStage.h"

#include "stages/Interpolate.h"

#include <cstring>
#include <new>

namespace {

// Corner 8*C + 4*M + 2*Y + K, packed 0x00BBGGRR.
constexpr std::uint32_t kBuiltInCorners[16] = {
    0xFFFFFF, 0x000000, 0x04ECF4, 0x003A40, 0x6A00EA, 0x20053D, 0x0014FF, 0x00003B,
    0xCA9700, 0x2C3008, 0x00C806, 0x00371F, 0x91006D, 0x200615, 0x00222A, 0x000000,
};

} // namespace

// Entry 10 (C = 1, M = 0, Y = 1, K = 0) is 0x00C806: blue 0, green 200, red 6.
const std::uint32_t* CCornerStage::BuiltInTable() {
    return kBuiltInCorners;
}

void CCornerStage::Reset() {
    entries.reset();
    kind = 0;
    count = 0;
    exponent = 1.0;
}

PreparedKernel CCornerStage::PrepareKernel(const StageOptions& /*options*/) const {
    PreparedKernel kernel;
    if (entries && count > 0) {
        // A kind without a three-output kernel writes nothing; a table shorter than its kind
        // reads converts like an empty stage.
        const KernelKind* row = FindKernelKind(kind);
        // Tested before the count, so an unknown kind gives the empty kernel even if its table is
        // also short.
        if (row == nullptr || row->outputs != 3) return kernel;
        if (count >= row->entriesRead) {
            row->prepare(entries.get(), exponent, kernel);
            return kernel;
        }
    }
    PrepareCorners16(kBuiltInCorners, 1.0, kernel);
    return kernel;
}

std::int32_t CCornerStage::Convert(const ColorRecord* in, ColorRecord* out,
                                   const StageOptions& options) const {
    RunKernel(PrepareKernel(options), 1, in, out);
    return 1;
}

std::unique_ptr<CSeparationStage> CCornerStage::Clone() const {
    std::unique_ptr<CCornerStage> clone(new (std::nothrow) CCornerStage());
    if (!clone) return nullptr;
    if (!entries || count <= 0) return clone;
    const auto n = static_cast<std::size_t>(count);
    clone->entries.reset(new (std::nothrow) std::uint32_t[n]);
    if (!clone->entries) return clone; // an empty clone converts with the built-in table
    for (std::size_t i = 0; i < n; ++i)
        clone->entries[i] = entries[i];
    // Set only after the entries are allocated, so that count never promises words the clone
    // lacks.
    clone->kind = kind;
    clone->count = count;
    clone->exponent = exponent;
    return clone;
}

std::int32_t CCornerStage::GetData(void* request) const {
    if (request == nullptr || !entries || count <= 0) return 0;
    // The host's buffer carries no alignment promise.
    std::int32_t first;
    std::memcpy(&first, request, sizeof first);
    const auto bytes = static_cast<std::size_t>(count) * sizeof(std::uint32_t);
    // The size replaces the request word: 16 entries give 64. The entries then need a buffer that
    // large, since no length is passed in.
    if (first == 1) {
        const auto size = static_cast<std::int32_t>(bytes);
        std::memcpy(request, &size, sizeof size);
        return 1;
    }
    if (first == 2) {
        std::memcpy(request, entries.get(), bytes);
        return 1;
    }
    return 0;
}
