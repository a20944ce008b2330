/*
 * Converts a colour through the stage's cube, preparing a kernel for each call and running it on
 * one record. Convert and PrepareKernel both ask Cube() first, so a missing or short table
 * converts nothing.
 */
#include "stages/CLookupCubeStage.h"

#include <new>

void CLookupCubeStage::Reset() {
    entries.reset();
    kind = 0;
    count = 0;
}

PreparedKernel CLookupCubeStage::PrepareKernel(const StageOptions& /*options*/) const {
    PreparedKernel kernel;
    const KernelKind* row = FindKernelKind(kind);
    // Kinds without exactly four outputs are refused, which leaves the kernel as constructed.
    if (Cube() != nullptr && row != nullptr && row->outputs == 4) row->prepare(Cube(), 1.0, kernel);
    return kernel;
}

std::int32_t CLookupCubeStage::Convert(const ColorRecord* in, ColorRecord* out,
                                       const StageOptions& options) const {
    if (Cube() == nullptr) return 0;
    RunKernel(PrepareKernel(options), 1, in, out);
    return 1;
}

std::unique_ptr<CSeparationStage> CLookupCubeStage::Clone() const {
    std::unique_ptr<CLookupCubeStage> clone(new (std::nothrow) CLookupCubeStage());
    if (!clone) return nullptr;
    if (!entries || count <= 0) return clone;
    const auto n = static_cast<std::size_t>(count);
    clone->entries.reset(new (std::nothrow) std::uint32_t[n]);
    if (!clone->entries) return clone; // an empty clone, which converts nothing
    for (std::size_t i = 0; i < n; ++i)
        clone->entries[i] = entries[i];
    // Set only after the copy, so a failed allocation leaves the clone's kind and count at 0.
    clone->kind = kind;
    clone->count = count;
    return clone;
}
