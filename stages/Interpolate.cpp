#include "stages/Interpolate.h"

#include <array>
#include <cmath>
#include <cstdint>

// Every kernel is split in two: a preparation run once per call, which turns the table into the
// constants all records share, and an array loop that does only per-record arithmetic. The
// loops keep the operation order of the per-colour formulas, so their results are the same bits.

namespace {

constexpr double kByteScale = 0.00392156862745098; // the double nearest 1/255
constexpr double kCubeStep = 0.06666666666666667;  // the double nearest 1/15

// Anything not >= 0 (NaN included) is 0, anything above 1 is 1.
double ClampUnit(double v) {
    if (!(v >= 0.0)) return 0.0;
    if (v > 1.0) return 1.0;
    return v;
}

// The low 8 bits of the integer part (toward zero) of v, without an out-of-range conversion.
// Beyond +-2^63 every double is a multiple of 2^11, so its low 8 bits are 0; NaN and the
// infinities have no integer part and give 0 as well.
std::uint8_t LowByteOfIntegerPart(double v) {
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!(std::fabs(v) < kLimit)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) &
                                     0xFFu);
}

int Channel(std::uint32_t entry, int k) {
    return static_cast<int>((entry >> (8 * k)) & 0xFFu);
}

// Every byte as a double: the grid loops look their channels up rather than convert them,
// which is the same value and cheaper than a conversion each.
constexpr std::array<double, 256> MakeByteValues() {
    std::array<double, 256> values{};
    for (int b = 0; b < 256; ++b)
        values[static_cast<std::size_t>(b)] = b;
    return values;
}
constexpr std::array<double, 256> kByteValues = MakeByteValues();

double ChannelValue(std::uint32_t entry, int k) {
    return kByteValues[(entry >> (8 * k)) & 0xFFu];
}

// Finishing step of the three-output kernels. Raising v to 1 gives v exactly; most tables carry
// that exponent, so kRaise is false for it and the call is skipped.
template <bool kRaise>
void Finish3(const double s[3], const PreparedKernel& kernel, ColorRecord& out) {
    double v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = ClampUnit(s[k] * kByteScale);
        if constexpr (kRaise) v[k] = kernel.power.Apply(v[k]);
    }
    out.c0 = v[0];
    out.c1 = v[1];
    out.c2 = v[2];
}

template <template <bool> class Loop>
void SetRun(PreparedKernel& kernel, const std::uint32_t* table, double exponent) {
    kernel.table = table;
    kernel.power = PowExponent(exponent);
    kernel.run = exponent == 1.0 ? Loop<false>::Run : Loop<true>::Run;
    if (exponent != 1.0) kernel.runUnraised = Loop<false>::Run;
}

// ---- 16 corners ----

// Corner j = 8*b0 + 4*b1 + 2*b2 + b3. Term t of the expanded multilinear form multiplies the
// t-th product of the inputs (1, x0, x1, x2, x3, x0x1, ..., x0x1x2x3) by the signed finite
// difference of the corners below it, formed in integers.
template <bool kRaise> struct Corners16Loop {
    static void Run(const PreparedKernel& kernel, std::size_t count, const ColorRecord* in,
                    ColorRecord* out) {
        const auto& d = kernel.terms;
        for (std::size_t i = 0; i < count; ++i) {
            const double x0 = in[i].c0;
            const double x1 = in[i].c1;
            const double x2 = in[i].c2;
            const double x3 = in[i].c3;
            const double x01 = x0 * x1;
            const double x02 = x0 * x2;
            const double x12 = x1 * x2;
            const double x012 = x01 * x2;
            const double p[16] = {1.0,      x0,       x1,       x2,       x3,      x01,
                                  x02,      x0 * x3,  x12,      x1 * x3,  x2 * x3, x012,
                                  x01 * x3, x02 * x3, x12 * x3, x012 * x3};
            double s[3];
            for (int k = 0; k < 3; ++k) {
                // The first term is the corner itself; 1.0 times it is exact.
                double sum = d[0][k];
                for (int t = 1; t < 16; ++t)
                    sum += p[t] * d[t][k];
                s[k] = sum;
            }
            Finish3<kRaise>(s, kernel, out[i]);
        }
    }
};

// ---- five-level grid ----

template <bool kRaise> struct Grid5Loop {
    static void Run(const PreparedKernel& kernel, std::size_t count, const ColorRecord* in,
                    ColorRecord* out) {
        const std::uint32_t* table = kernel.table;
        for (std::size_t i = 0; i < count; ++i) {
            const double x[4] = {in[i].c0, in[i].c1, in[i].c2, in[i].c3};
            static constexpr int kStride[4] = {1, 5, 25, 125};
            double w[4][2]; // per input: of the cell's low node, of its high node
            int base = 0;
            for (int j = 0; j < 4; ++j) {
                // Out-of-range inputs wrap modulo 256 with the quantised byte.
                const GridStep& step = kGridSteps[LowByteOfIntegerPart(x[j] * 255.0 + 0.5)];
                w[j][0] = step.lowWeight;
                w[j][1] = step.highWeight;
                base += kStride[j] * step.lowNode;
            }
            // The 16 cell corners in order of (b0, b1, b2, b3), b3 fastest; each weight is
            // ((w0 w1) w2) w3, its partial products shared between corners.
            double s[3] = {0.0, 0.0, 0.0};
            for (int b0 = 0; b0 < 2; ++b0)
                for (int b1 = 0; b1 < 2; ++b1) {
                    const double w01 = w[0][b0] * w[1][b1];
                    for (int b2 = 0; b2 < 2; ++b2) {
                        const double w012 = w01 * w[2][b2];
                        for (int b3 = 0; b3 < 2; ++b3) {
                            const double weight = w012 * w[3][b3];
                            const std::uint32_t entry =
                                table[base + b0 + 5 * b1 + 25 * b2 + 125 * b3];
                            s[0] += weight * ChannelValue(entry, 0);
                            s[1] += weight * ChannelValue(entry, 1);
                            s[2] += weight * ChannelValue(entry, 2);
                        }
                    }
                }
            Finish3<kRaise>(s, kernel, out[i]);
        }
    }
};

// ---- 8 corners, tetrahedral ----

// Row 0 of the prepared terms is corner 0; rows 1 + 3p to 3 + 3p the steps of path p,
// V(p1) - V0, V(p2) - V(p1) and V7 - V(p2).
constexpr const auto& kPathCorners = kCorners8PathCorners;

template <bool kRaise> struct Corners8Loop {
    static void Run(const PreparedKernel& kernel, std::size_t count, const ColorRecord* in,
                    ColorRecord* out) {
        const auto& d = kernel.terms;
        for (std::size_t i = 0; i < count; ++i) {
            const double x = in[i].c0;
            const double y = in[i].c1;
            const double z = in[i].c2;
            // Path through the cube: largest input first, ties going to x, then y, then z.
            double t1, t2, t3;
            int path;
            if (x >= y && x >= z) {
                if (y >= z) {
                    t1 = x, t2 = y, t3 = z, path = 0;
                } else {
                    t1 = x, t2 = z, t3 = y, path = 1;
                }
            } else if (y >= x && y >= z) {
                if (z >= x) {
                    t1 = y, t2 = z, t3 = x, path = 2;
                } else {
                    t1 = y, t2 = x, t3 = z, path = 3;
                }
            } else {
                if (x >= y) {
                    t1 = z, t2 = x, t3 = y, path = 4;
                } else {
                    t1 = z, t2 = y, t3 = x, path = 5;
                }
            }
            const double(*step)[4] = d + 1 + 3 * path;
            double s[3];
            for (int k = 0; k < 3; ++k)
                s[k] = d[0][k] + t1 * step[0][k] + t2 * step[1][k] + t3 * step[2][k];
            Finish3<kRaise>(s, kernel, out[i]);
        }
    }
};

// ---- 16-level cube ----

struct CubeCell {
    double low;
    double width;
};

constexpr std::array<CubeCell, 15> MakeCubeCells() {
    std::array<CubeCell, 15> cells{};
    for (int k = 0; k < 15; ++k) {
        const double lo = k * kCubeStep;
        const double hi = (k + 1) * kCubeStep;
        cells[static_cast<std::size_t>(k)] = {lo, hi - lo};
    }
    return cells;
}
constexpr std::array<CubeCell, 15> kCubeCells = MakeCubeCells();

void RunCube16(const PreparedKernel& kernel, std::size_t count, const ColorRecord* in,
               ColorRecord* out) {
    const std::uint32_t* table = kernel.table;
    static constexpr int kStride[3] = {1, 16, 256};
    for (std::size_t i = 0; i < count; ++i) {
        // Inputs are clamped first so that no cell lies outside the 4096 entries.
        const double x[3] = {ClampUnit(in[i].c0), ClampUnit(in[i].c1), ClampUnit(in[i].c2)};
        double w[3][2]; // per input: of the cell's low node, of its high node
        int base = 0;
        for (int j = 0; j < 3; ++j) {
            int k = LowByteOfIntegerPart(x[j] * 15.0);
            if (k == 15) k = 14; // 1.0 belongs to the last cell
            const CubeCell& cell = kCubeCells[static_cast<std::size_t>(k)];
            // A division, not a reciprocal: near a node 1 - f would lose its low bits.
            const double f = (x[j] - cell.low) / cell.width;
            w[j][0] = 1.0 - f;
            w[j][1] = f;
            base += kStride[j] * k;
        }
        // The 8 cell corners in order of (b0, b1, b2), b2 fastest; each weight is (w0 w1) w2.
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        for (int b0 = 0; b0 < 2; ++b0)
            for (int b1 = 0; b1 < 2; ++b1) {
                const double w01 = w[0][b0] * w[1][b1];
                for (int b2 = 0; b2 < 2; ++b2) {
                    const double weight = w01 * w[2][b2];
                    const std::uint32_t entry = table[base + b0 + 16 * b1 + 256 * b2];
                    for (int k = 0; k < 4; ++k)
                        sum[k] += weight * ChannelValue(entry, k);
                }
            }
        out[i].c0 = ClampUnit(sum[0] * kByteScale);
        out[i].c1 = ClampUnit(sum[1] * kByteScale);
        out[i].c2 = ClampUnit(sum[2] * kByteScale);
        out[i].c3 = ClampUnit(sum[3] * kByteScale);
    }
}

void RunOnce(std::int32_t kind, std::int32_t outputs, const std::uint32_t* table, double exponent,
             const ColorRecord* in, ColorRecord* out) {
    const KernelKind* row = FindKernelKind(kind);
    if (row == nullptr || row->outputs != outputs) return; // writes nothing
    PreparedKernel kernel;
    row->prepare(table, exponent, kernel);
    RunKernel(kernel, 1, in, out);
}

} // namespace

void PrepareCorners16(const std::uint32_t* table, double exponent, PreparedKernel& kernel) {
    // Subset t of the inputs as bits (b0 = 8, b1 = 4, b2 = 2, b3 = 1) for each term, in the
    // order the loop multiplies them.
    static constexpr int kTermCorners[16] = {0, 8, 4, 2, 1, 12, 10, 9, 6, 5, 3, 14, 13, 11, 7, 15};
    for (int k = 0; k < 3; ++k) {
        // Differencing along each input in turn leaves at corner j the signed finite
        // difference of the corners below it (inclusion-exclusion), all in integers.
        int d[16];
        for (int j = 0; j < 16; ++j)
            d[j] = Channel(table[j], k);
        for (int bit = 1; bit < 16; bit <<= 1)
            for (int j = 0; j < 16; ++j)
                if ((j & bit) != 0) d[j] -= d[j ^ bit];
        for (int t = 0; t < 16; ++t)
            kernel.terms[t][k] = d[kTermCorners[t]];
    }
    SetRun<Corners16Loop>(kernel, table, exponent);
    kernel.kind = kCorners16;
}

void PrepareGrid5(const std::uint32_t* table, double exponent, PreparedKernel& kernel) {
    SetRun<Grid5Loop>(kernel, table, exponent);
    kernel.kind = kGrid5;
}

void PrepareCorners8(const std::uint32_t* table, double exponent, PreparedKernel& kernel) {
    for (int k = 0; k < 3; ++k) {
        const int v0 = Channel(table[0], k);
        const int v7 = Channel(table[7], k);
        kernel.terms[0][k] = v0;
        for (int path = 0; path < 6; ++path) {
            const int v1 = Channel(table[kPathCorners[path][0]], k);
            const int v2 = Channel(table[kPathCorners[path][1]], k);
            kernel.terms[1 + 3 * path][k] = v1 - v0;
            kernel.terms[2 + 3 * path][k] = v2 - v1;
            kernel.terms[3 + 3 * path][k] = v7 - v2;
        }
    }
    SetRun<Corners8Loop>(kernel, table, exponent);
    kernel.kind = kCorners8;
}

void PrepareCube16(const std::uint32_t* table, double /*exponent*/, PreparedKernel& kernel) {
    kernel.table = table;
    kernel.run = RunCube16;
    kernel.kind = kCube16;
}

void InterpolateCorners16(const std::uint32_t* table, double exponent, const ColorRecord* in,
                          ColorRecord* out) {
    RunOnce(kCorners16, 3, table, exponent, in, out);
}

void InterpolateGrid5(const std::uint32_t* table, double exponent, const ColorRecord* in,
                      ColorRecord* out) {
    RunOnce(kGrid5, 3, table, exponent, in, out);
}

void InterpolateCorners8(const std::uint32_t* table, double exponent, const ColorRecord* in,
                         ColorRecord* out) {
    RunOnce(kCorners8, 3, table, exponent, in, out);
}

void InterpolateCube16(const std::uint32_t* table, const ColorRecord* in, ColorRecord* out) {
    RunOnce(kCube16, 4, table, 1.0, in, out);
}

void Interpolate(std::int32_t kind, const std::uint32_t* table, double exponent,
                 const ColorRecord* in, ColorRecord* out) {
    RunOnce(kind, 3, table, exponent, in, out); // not a three-output kind: nothing is written
}

void InterpolateCube(std::int32_t kind, const std::uint32_t* table, const ColorRecord* in,
                     ColorRecord* out) {
    RunOnce(kind, 4, table, 1.0, in, out);
}
