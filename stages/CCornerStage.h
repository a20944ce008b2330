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

    // The table, kind and exponent a conversion uses: the stage's own when its table holds
    // what the kind reads, else the built-in corners.
    struct Kernel {
        const std::uint32_t* table;
        std::int32_t kind;
        double exponent;
    };

    CCornerStage() = default;

    void Reset() override;
    std::int32_t Convert(const ColorRecord* in, ColorRecord* out) override;
    CSeparationStage* Clone() const override;
    // Request words: first word 1 asks for the table's size in bytes, 2 for the entries.
    std::int32_t GetData(void* request) override;

    Kernel ActiveKernel() const;
    static const std::uint32_t* BuiltInTable();
};
