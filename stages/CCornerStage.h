#pragma once

#include "stages/CSeparationStage.h"

#include <cstdint>
#include <memory>

// Printer values (cyan, magenta, yellow, black) to intermediate RGB by interpolation in a
// table of packed RGB colours. Without a usable table it converts with a built-in 16-corner
// table of a generic four-ink printer.
class CCornerStage final : public CSeparationStage {
public:
    // Set directly by the printer profile reader, which pairs count with kind.
    std::unique_ptr<std::uint32_t[]> entries;
    std::int32_t kind = 0;
    std::int32_t count = 0;
    double exponent = 1.0;

    CCornerStage() = default;

    void Reset() override;
    // Always 1, also for a kind without a kernel, which writes nothing.
    std::int32_t Convert(const ColorRecord* in, ColorRecord* out,
                         const StageOptions& options) const override;
    std::unique_ptr<CSeparationStage> Clone() const override;
    // Request words: first word 1 asks for the table's size in bytes, 2 for the entries.
    std::int32_t GetData(void* request) const override;
    // The stage's own table, kind and exponent when its table holds what the kind reads, else
    // the built-in corners with exponent 1.
    PreparedKernel PrepareKernel(const StageOptions& options) const override;

    static const std::uint32_t* BuiltInTable();
};
