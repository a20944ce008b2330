#pragma once

#include "dezirir.h"
#include "stages/StageKernel.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Kernel kinds.
enum InterpolationKind : std::int32_t {
    kCorners16 = 2,
    kCorners16Alt = 2222,
    kGrid5 = 5,
    kGrid5Alt = 5555,
    kCorners8 = 222,
    kCube16 = 161616,
};

// Per-call preparation of each kernel: copies what the records share into kernel.
void PrepareCorners16(const std::uint32_t* table, double exponent, PreparedKernel& kernel);
void PrepareGrid5(const std::uint32_t* table, double exponent, PreparedKernel& kernel);
void PrepareCorners8(const std::uint32_t* table, double exponent, PreparedKernel& kernel);
void PrepareCube16(const std::uint32_t* table, double exponent, PreparedKernel& kernel);

// One row of the kernel table: what a kind reads and how its array kernel is prepared. The
// profile reader, the stages and the transforms all go through this one table.
struct KernelKind {
    std::int32_t kind;
    // Table entries the kernel reads; a stage holding fewer converts as an empty one.
    std::int32_t entriesRead;
    // Output channels written: 3 (c0..c2, finished with the exponent) or 4 (the cube).
    std::int32_t outputs;
    // The kind the profile reader stores for a table of entriesRead entries.
    bool storedByReader;
    // Fills kernel's run, table, exponent and per-call constants for table.
    void (*prepare)(const std::uint32_t* table, double exponent, PreparedKernel& kernel);
};

inline constexpr KernelKind kKernelKinds[] = {
    {kCorners16, 16, 3, false, PrepareCorners16}, {kCorners16Alt, 16, 3, true, PrepareCorners16},
    {kGrid5, 625, 3, false, PrepareGrid5},        {kGrid5Alt, 625, 3, true, PrepareGrid5},
    {kCorners8, 8, 3, true, PrepareCorners8},     {kCube16, 4096, 4, true, PrepareCube16},
};

// The row of a kind, or null for a kind without a kernel.
constexpr const KernelKind* FindKernelKind(std::int32_t kind) {
    for (const KernelKind& row : kKernelKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

// The three-output kind the profile reader stores for a corner table of count entries, or 0
// when no kernel reads such a table.
constexpr std::int32_t CornerKindForEntryCount(std::uint32_t count) {
    for (const KernelKind& row : kKernelKinds)
        if (row.outputs == 3 && row.storedByReader &&
            static_cast<std::uint32_t>(row.entriesRead) == count)
            return row.kind;
    return 0;
}

// The six tetrahedral paths through the eight-corner cube, in the order the kernels number
// them: the two middle corners of each (bit 0 of a corner is x, bit 1 y, bit 2 z).
inline constexpr int kCorners8PathCorners[6][2] = {{1, 3}, {1, 5}, {2, 6}, {2, 3}, {4, 5}, {4, 6}};

// Three-output kernels over packed RGB tables (byte k of an entry is output channel k). Each
// finished channel is clamped to [0, 1] and raised to the exponent; out.c3 is never touched.
// Any other kind writes nothing. The table must hold the entries the kind reads.
void Interpolate(std::int32_t kind, const std::uint32_t* table, double exponent,
                 const ColorRecord* in, ColorRecord* out);
// Four-output kernel (kind 161616) over a 16x16x16 cube; any other kind writes nothing.
void InterpolateCube(std::int32_t kind, const std::uint32_t* table, const ColorRecord* in,
                     ColorRecord* out);

void InterpolateCorners16(const std::uint32_t* table, double exponent, const ColorRecord* in,
                          ColorRecord* out);
void InterpolateGrid5(const std::uint32_t* table, double exponent, const ColorRecord* in,
                      ColorRecord* out);
void InterpolateCorners8(const std::uint32_t* table, double exponent, const ColorRecord* in,
                         ColorRecord* out);
void InterpolateCube16(const std::uint32_t* table, const ColorRecord* in, ColorRecord* out);

// The five-level grid's interval holding byte q: byte positions of its ends and their nodes.
struct GridInterval {
    std::uint8_t low;
    std::uint8_t high;
    std::uint8_t lowNode;
    std::uint8_t highNode;
};
constexpr GridInterval FindGridInterval(std::uint8_t q) {
    if (q <= 63) return {0, 63, 0, 1};
    if (q <= 127) return {63, 127, 1, 2};
    if (q <= 191) return {127, 191, 2, 3};
    return {191, 255, 3, 4};
}

// The cell of a quantised byte: the weights of its low and high node and the low node.
struct GridStep {
    double lowWeight;
    double highWeight;
    int lowNode;
};

constexpr std::array<GridStep, 256> MakeGridSteps() {
    std::array<GridStep, 256> steps{};
    for (int q = 0; q < 256; ++q) {
        const GridInterval cell = FindGridInterval(static_cast<std::uint8_t>(q));
        const double f =
            static_cast<double>(q - cell.low) / static_cast<double>(cell.high - cell.low);
        steps[static_cast<std::size_t>(q)] = {1.0 - f, f, cell.lowNode};
    }
    return steps;
}
// Computed at compile time with the run-time operations, so the fractions are the same bits
// as the per-record division gave.
inline constexpr std::array<GridStep, 256> kGridSteps = MakeGridSteps();
