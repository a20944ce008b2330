// The display and link array loops for one instruction set, chosen when this file is compiled:
// DEZIRIR_KERNEL_ISA_SCALAR, DEZIRIR_KERNEL_ISA_SSE2 or DEZIRIR_KERNEL_ISA_AVX2 (with -mavx2, and
// never -mfma: a fused multiply-add would round differently). The build compiles it once per
// set. Everything but the exported table has internal linkage, so code compiled for a wider set
// can never be picked by the linker for a caller of another.
#include "colour/ConversionKernels.h"

#include "stages/DeterministicPowTables.h"
#include "stages/Interpolate.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(DEZIRIR_KERNEL_ISA_SSE2)
#define DEZIRIR_LANES_SSE2
#include <immintrin.h>
#elif defined(DEZIRIR_KERNEL_ISA_AVX2)
#define DEZIRIR_LANES_AVX2
#include <immintrin.h>
#elif !defined(DEZIRIR_KERNEL_ISA_SCALAR)
#error "compile with one of DEZIRIR_KERNEL_ISA_SCALAR, _SSE2, _AVX2"
#endif

namespace {

#include "stages/LaneTypes.inc"
#include "stages/PowKernel.inc"

#if defined(DEZIRIR_KERNEL_ISA_SSE2)
using Lanes = Sse2Lanes;
#elif defined(DEZIRIR_KERNEL_ISA_AVX2)
using Lanes = Avx2Lanes;
#else
using Lanes = ScalarLanes;
#endif

// A matrix with each coefficient in every lane, so that loops broadcast it once per call.
template <class L> struct LaneMatrix {
    typename L::D m[3][3];

    explicit LaneMatrix(const CMatrix3& matrix) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = L::Splat(matrix.m[r][c]);
    }

    // As CMatrix3::Apply, in the same order.
    typename L::D Row(int r, typename L::D a, typename L::D b, typename L::D c) const {
        return m[r][0] * a + m[r][1] * b + m[r][2] * c;
    }
};

template <class L>
void DisplayToXyzBlock(const LaneMatrix<L>& matrix, const PowExponent (&gammas)[3],
                       const ColorRecord* in, ColorRecord* out) {
    typename L::D r, g, b;
    L::Load3(in, r, g, b);
    r = PowLanes<L>::Any(r, gammas[0]);
    g = PowLanes<L>::Any(g, gammas[1]);
    b = PowLanes<L>::Any(b, gammas[2]);
    L::Store3(out, matrix.Row(0, r, g, b), matrix.Row(1, r, g, b), matrix.Row(2, r, g, b));
}

template <class L> typename L::D ClampToDisplay(typename L::D v, const PowExponent& inverseGamma) {
    v = L::Select(L::GreaterEqual(v, L::Splat(1e-10)), v, L::Splat(0.0));
    v = L::Select(L::Greater(v, L::Splat(1.0)), L::Splat(1.0), v);
    return PowLanes<L>::Any(v, inverseGamma);
}

template <class L>
void DisplayFromXyzBlock(const LaneMatrix<L>& matrix, const PowExponent (&inverseGammas)[3],
                         const ColorRecord* in, ColorRecord* out) {
    typename L::D x, y, z;
    L::Load3(in, x, y, z);
    L::Store3(out, ClampToDisplay<L>(matrix.Row(0, x, y, z), inverseGammas[0]),
              ClampToDisplay<L>(matrix.Row(1, x, y, z), inverseGammas[1]),
              ClampToDisplay<L>(matrix.Row(2, x, y, z), inverseGammas[2]));
}

// Full blocks of the widest lanes, then the rest one record at a time: the same operations, so
// the same bits.
template <class Block, class ScalarBlock>
void BlocksThenRecords(std::int32_t count, const ColorRecord* in, ColorRecord* out, Block&& block,
                       ScalarBlock&& scalarBlock) {
    std::int32_t i = 0;
    for (; count - i >= Lanes::kWidth; i += Lanes::kWidth)
        block(in + i, out + i);
    for (; i < count; ++i)
        scalarBlock(in + i, out + i);
}

void DisplayToXyz(const CMatrix3& toXyz, const PowExponent (&gammas)[3], std::int32_t count,
                  const ColorRecord* in, ColorRecord* out) {
    const LaneMatrix<Lanes> wide(toXyz);
    const LaneMatrix<ScalarLanes> narrow(toXyz);
    BlocksThenRecords(
        count, in, out,
        [&](const ColorRecord* i, ColorRecord* o) { DisplayToXyzBlock(wide, gammas, i, o); },
        [&](const ColorRecord* i, ColorRecord* o) { DisplayToXyzBlock(narrow, gammas, i, o); });
}

void DisplayFromXyz(const CMatrix3& fromXyz, const PowExponent (&inverseGammas)[3],
                    std::int32_t count, const ColorRecord* in, ColorRecord* out) {
    const LaneMatrix<Lanes> wide(fromXyz);
    const LaneMatrix<ScalarLanes> narrow(fromXyz);
    BlocksThenRecords(
        count, in, out,
        [&](const ColorRecord* i, ColorRecord* o) {
            DisplayFromXyzBlock(wide, inverseGammas, i, o);
        },
        [&](const ColorRecord* i, ColorRecord* o) {
            DisplayFromXyzBlock(narrow, inverseGammas, i, o);
        });
}

template <class L>
void RaiseBlock(const PowExponent (&exponents)[3], const ColorRecord* in, ColorRecord* out) {
    typename L::D a, b, c;
    L::Load3(in, a, b, c);
    L::Store3(out, PowLanes<L>::Any(a, exponents[0]), PowLanes<L>::Any(b, exponents[1]),
              PowLanes<L>::Any(c, exponents[2]));
}

void Raise3(const PowExponent (&exponents)[3], std::int32_t count, const ColorRecord* in,
            ColorRecord* out) {
    BlocksThenRecords(
        count, in, out,
        [&](const ColorRecord* i, ColorRecord* o) { RaiseBlock<Lanes>(exponents, i, o); },
        [&](const ColorRecord* i, ColorRecord* o) { RaiseBlock<ScalarLanes>(exponents, i, o); });
}

// The 16-corner terms, each in every lane.
template <class L> struct LaneTerms16 {
    typename L::D d[16][3];

    explicit LaneTerms16(const double (&terms)[19][4]) {
        for (int t = 0; t < 16; ++t)
            for (int k = 0; k < 3; ++k)
                d[t][k] = L::Splat(terms[t][k]);
    }
};

// As InterpolateCorners16 without its exponent: the same products, the terms added in the same
// order, then to [0, 1] with NaN to 0.
template <class L>
void Corners16Block(const LaneTerms16<L>& terms, const ColorRecord* in, ColorRecord* out) {
    using D = typename L::D;
    D x0, x1, x2;
    L::Load3(in, x0, x1, x2);
    double fourth[L::kWidth];
    for (int i = 0; i < L::kWidth; ++i)
        fourth[i] = in[i].c3;
    const D x3 = L::FromLanes(fourth);
    const D x01 = x0 * x1;
    const D x02 = x0 * x2;
    const D x12 = x1 * x2;
    const D x012 = x01 * x2;
    const D p[16] = {
        x0,      x0,      x1,   x2,       x3,       x01,      x02,      x0 * x3, x12,
        x1 * x3, x2 * x3, x012, x01 * x3, x02 * x3, x12 * x3, x012 * x3}; // p[0] unused: term 0 is
                                                                          // alone
    D s[3];
    for (int k = 0; k < 3; ++k) {
        D sum = terms.d[0][k];
        for (int t = 1; t < 16; ++t)
            sum = sum + p[t] * terms.d[t][k];
        const D unit = sum * L::Splat(0.00392156862745098);
        const D floored = L::Select(L::GreaterEqual(unit, L::Splat(0.0)), unit, L::Splat(0.0));
        s[k] = L::Select(L::Greater(floored, L::Splat(1.0)), L::Splat(1.0), floored);
    }
    L::Store3(out, s[0], s[1], s[2]);
}

void Corners16(const double (&terms)[19][4], std::int32_t count, const ColorRecord* in,
               ColorRecord* out) {
    const LaneTerms16<Lanes> wide(terms);
    const LaneTerms16<ScalarLanes> narrow(terms);
    BlocksThenRecords(
        count, in, out, [&](const ColorRecord* i, ColorRecord* o) { Corners16Block(wide, i, o); },
        [&](const ColorRecord* i, ColorRecord* o) { Corners16Block(narrow, i, o); });
}

// The cube's eight corners, each channel in every lane: v[k][j] is channel k of corner j
// (corners black, red, green, yellow, blue, magenta, cyan, white: bit 0 red, 1 green, 2 blue).
template <class L> struct LaneCorners {
    typename L::D v[3][8];

    explicit LaneCorners(const std::uint32_t* cube) {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 8; ++j)
                v[k][j] = L::Splat(static_cast<double>((cube[j] >> (8 * k)) & 0xFFu));
    }
};

// The tetrahedron is picked as InterpolateCorners8 picks it: largest input first, ties going
// to x, then y, then z, and comparisons with NaN false.
template <class L>
void LinkBlock(const LaneCorners<L>& corners, const ColorRecord* in, ColorRecord* out) {
    using D = typename L::D;
    using M = typename L::M;
    D x, y, z;
    L::Load3(in, x, y, z);
    const M xy = L::GreaterEqual(x, y);
    const M xz = L::GreaterEqual(x, z);
    const M yz = L::GreaterEqual(y, z);
    const M yx = L::GreaterEqual(y, x);
    const M zx = L::GreaterEqual(z, x);
    const M xFirst = L::And(xy, xz);
    const M yFirst = L::AndNot(xFirst, L::And(yx, yz));
    const M firstTwo = L::Or(xFirst, yFirst); // else z is first
    const D t1 = L::Select(xFirst, x, L::Select(yFirst, y, z));
    const D t2 = L::Select(xFirst, L::Select(yz, y, z),
                           L::Select(yFirst, L::Select(zx, z, x), L::Select(xy, x, y)));
    const D t3 = L::Select(xFirst, L::Select(yz, z, y),
                           L::Select(yFirst, L::Select(zx, x, z), L::Select(xy, y, x)));
    // The path's second corner is yellow (3), magenta (5) or cyan (6).
    const M yellow = L::Or(L::And(xFirst, yz), L::AndNot(zx, yFirst));
    const M magenta = L::Or(L::AndNot(yz, xFirst), L::AndNot(firstTwo, xy));
    D s[3];
    for (int k = 0; k < 3; ++k) {
        const D* v = corners.v[k];
        const D first = L::Select(xFirst, v[1], L::Select(yFirst, v[2], v[4]));
        const D second = L::Select(yellow, v[3], L::Select(magenta, v[5], v[6]));
        const D sum = v[0] + t1 * (first - v[0]) + t2 * (second - first) + t3 * (v[7] - second);
        // To [0, 1], NaN to 0, with Max and Min as the SSE instructions define them
        // (NaN gives the second operand, 0).
        // The sum starts from +0, so it is never -0, the one value the clamp would keep.
        const D unit = sum * L::Splat(0.00392156862745098);
        s[k] = L::Min(L::Max(unit, L::Splat(0.0)), L::Splat(1.0));
    }
    L::Store3(out, s[0], s[1], s[2]);
}

#if defined(DEZIRIR_KERNEL_ISA_AVX2)
// The AVX2 loops of the link and the printer tables run in two passes over chunks of records:
// a block pass over four records at a time that prepares what each record needs (its path or
// cell and weights), then a record pass that sums each record over its channels in one vector.
// Keeping the chain from the inputs through the look-ups apart from the sums lets those start
// at once. All of a chunk is read before any of it is written, so in may be out.
template <class Chunk, class Block, class Record>
void ByChunks(std::int32_t count, const ColorRecord* in, ColorRecord* out, Chunk& chunk,
              Block&& block, Record&& record) {
    for (std::int32_t i = 0; i < count;) {
        const int n = std::min<std::int32_t>(Chunk::kRecords, count - i);
        int r = 0;
        for (; n - r >= 4; r += 4)
            block(in + i + r, chunk, r);
        if (r < n) { // the last few records through a block padded with zeros
            ColorRecord padded[4] = {};
            std::copy(in + i + r, in + i + n, padded);
            block(padded, chunk, r);
        }
        for (int j = 0; j < n; ++j)
            record(chunk, j, out[i + j]);
        i += n;
    }
}

// A sum of bytes times 1/255, clamped to [0, 1] with SSE's max and min: ClampUnit's result for
// every sum the loops form, none of which is -0, and NaN going to 0 as there.
__m256d ToUnit(__m256d sum) {
    const __m256d unit = _mm256_mul_pd(sum, _mm256_set1_pd(0.00392156862745098));
    return _mm256_min_pd(_mm256_max_pd(unit, _mm256_setzero_pd()), _mm256_set1_pd(1.0));
}

// c0, c1 and c2 of v into out; c3 untouched.
void StoreRgb(__m256d v, ColorRecord& out) {
    _mm_storeu_pd(&out.c0, _mm256_castpd256_pd128(v));
    _mm_store_sd(&out.c2, _mm256_extractf128_pd(v, 1));
}

// Weights for each of a table kernel's corners and the cell's first entry, per record.
template <int kCorners> struct WeightsChunk {
    static constexpr int kRecords = 32;
    alignas(32) double weight[kCorners][kRecords];
    alignas(16) std::int32_t base[kRecords];
};

// A record's weighted sum over the corners of its cell in corner order, each entry's four
// bytes widened to doubles by two instructions.
template <int kCorners>
__m256d SumCorners(const std::uint32_t* table, const int (&offsets)[kCorners],
                   const WeightsChunk<kCorners>& chunk, int at) {
    const std::uint32_t* cell = table + chunk.base[at];
    __m256d sum = _mm256_setzero_pd();
    for (int corner = 0; corner < kCorners; ++corner) {
        const __m256d value = _mm256_cvtepi32_pd(
            _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(cell[offsets[corner]]))));
        sum = _mm256_add_pd(sum,
                            _mm256_mul_pd(_mm256_broadcast_sd(&chunk.weight[corner][at]), value));
    }
    return sum;
}

// With four lanes, the link runs one record at a time over its channels instead: the
// tetrahedron becomes an index into steps prepared per call, in place of selecting corners and
// inputs lane by lane. The sum, the scale and the clamp are the same operations in the same
// order as LinkBlock's, channel for channel, so the bits are too.

// Path p's steps, V(p1) - V0, V(p2) - V(p1) and V7 - V(p2), each as a row of channels (the
// fourth lane 0). Path 6 takes records with NaN: steps of NaN bring all their channels to 0,
// as NaN does in LinkBlock.
struct LinkPathSteps {
    static constexpr int kNaNPath = 6;
    __m256d origin;
    __m256d step[7][3];

    explicit LinkPathSteps(const std::uint32_t* cube) {
        double v[8][4] = {};
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 3; ++k)
                v[j][k] = static_cast<double>((cube[j] >> (8 * k)) & 0xFFu);
        origin = _mm256_loadu_pd(v[0]);
        for (int p = 0; p < 6; ++p) {
            const double* first = v[kCorners8PathCorners[p][0]];
            const double* second = v[kCorners8PathCorners[p][1]];
            const __m256d a = _mm256_loadu_pd(first);
            const __m256d b = _mm256_loadu_pd(second);
            step[p][0] = _mm256_sub_pd(a, origin);
            step[p][1] = _mm256_sub_pd(b, a);
            step[p][2] = _mm256_sub_pd(_mm256_loadu_pd(v[7]), b);
        }
        for (__m256d& row : step[kNaNPath])
            row = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN());
    }
};

// Bits of a record's comparison code; the code picks the path as LinkBlock does. No two
// numbers fail both x >= y and y >= x, so a code failing both for x, y or for x, z has NaN.
enum : unsigned { kXy = 1, kXz = 2, kYz = 4, kYx = 8, kZx = 16 };
constexpr int LinkPathOfCode(unsigned code) {
    const bool xy = (code & kXy) != 0, xz = (code & kXz) != 0, yz = (code & kYz) != 0;
    const bool yx = (code & kYx) != 0, zx = (code & kZx) != 0;
    if ((!xy && !yx) || (!xz && !zx)) return LinkPathSteps::kNaNPath;
    if (xy && xz) return yz ? 0 : 1;
    if (yx && yz) return zx ? 2 : 3;
    return xy ? 4 : 5;
}

struct LinkCodeTables {
    // The byte offset of each code's path in LinkPathSteps::step.
    std::uint32_t stepOffset[32];
    // For comparison bit b and the four lanes' results m (a movemask): bit b in byte i for
    // each lane i whose result is true, so that five look-ups ORed give four codes.
    std::uint32_t spread[5][16];

    constexpr LinkCodeTables() : stepOffset{}, spread{} {
        for (unsigned code = 0; code < 32; ++code)
            stepOffset[code] = static_cast<std::uint32_t>(LinkPathOfCode(code) * 3 * 32);
        for (unsigned b = 0; b < 5; ++b)
            for (unsigned m = 0; m < 16; ++m)
                for (unsigned i = 0; i < 4; ++i)
                    if ((m & (1u << i)) != 0) spread[b][m] |= (1u << b) << (8 * i);
    }
};
constexpr LinkCodeTables kLinkCodes;

// A chunk of records sorted for the path loop: each record's inputs, largest first, and its
// comparison code.
struct LinkSortedChunk {
    static constexpr int kRecords = 64;
    alignas(32) double t[3][kRecords];
    alignas(4) std::uint8_t code[kRecords];
};

void SortLinkBlock(const ColorRecord* in, LinkSortedChunk& sorted, int at) {
    using L = Avx2Lanes;
    L::D x, y, z;
    L::Load3(in, x, y, z);
    const auto bits = [](unsigned b, L::M m) {
        return kLinkCodes.spread[b][_mm256_movemask_pd(m.v)];
    };
    const std::uint32_t codes = bits(0, L::GreaterEqual(x, y)) | bits(1, L::GreaterEqual(x, z)) |
                                bits(2, L::GreaterEqual(y, z)) | bits(3, L::GreaterEqual(y, x)) |
                                bits(4, L::GreaterEqual(z, x));
    std::memcpy(&sorted.code[at], &codes, sizeof codes); // byte i is lane i's on little-endian x86
    // What the path orders the inputs to: the same values whatever the ties (only the sign of a
    // zero can differ, and a zero product adds nothing to a sum that starts from +0). With NaN
    // the path is kNaNPath and these do not matter.
    const L::D low = L::Min(x, y);
    const L::D high = L::Max(x, y);
    _mm256_store_pd(&sorted.t[0][at], L::Max(high, z).v);
    _mm256_store_pd(&sorted.t[1][at], L::Max(low, L::Min(high, z)).v);
    _mm256_store_pd(&sorted.t[2][at], L::Min(low, z).v);
}

void LinkSortedRecord(const LinkPathSteps& steps, const LinkSortedChunk& sorted, int at,
                      ColorRecord& out) {
    const auto* base = reinterpret_cast<const unsigned char*>(steps.step);
    const auto* step =
        reinterpret_cast<const __m256d*>(base + kLinkCodes.stepOffset[sorted.code[at]]);
    __m256d sum =
        _mm256_add_pd(steps.origin, _mm256_mul_pd(_mm256_broadcast_sd(&sorted.t[0][at]), step[0]));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_broadcast_sd(&sorted.t[1][at]), step[1]));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_broadcast_sd(&sorted.t[2][at]), step[2]));
    StoreRgb(ToUnit(sum), out);
}

void LinkCorners8(const std::uint32_t* cube, std::int32_t count, const ColorRecord* in,
                  ColorRecord* out) {
    const LinkPathSteps steps(cube);
    LinkSortedChunk sorted;
    ByChunks(count, in, out, sorted, SortLinkBlock,
             [&](const LinkSortedChunk& chunk, int at, ColorRecord& record) {
                 LinkSortedRecord(steps, chunk, at, record);
             });
}

// The lookup cube, as RunCube16 computes it: the cell and the eight corner weights of four
// records at once, then each record's corners over its four channels.
using CubeWeightsChunk = WeightsChunk<8>;

// As ClampUnit: anything not >= 0 (NaN included) is 0, anything above 1 is 1.
Avx2Lanes::D ClampUnitLanes(Avx2Lanes::D v) {
    using L = Avx2Lanes;
    v = L::Select(L::GreaterEqual(v, L::Splat(0.0)), v, L::Splat(0.0));
    return L::Select(L::Greater(v, L::Splat(1.0)), L::Splat(1.0), v);
}

void CubeWeightsBlock(const ColorRecord* in, CubeWeightsChunk& chunk, int at) {
    using L = Avx2Lanes;
    using D = L::D;
    D x[3];
    L::Load3(in, x[0], x[1], x[2]);
    D w[3][2];
    __m128i base = _mm_setzero_si128();
    for (int j = 0; j < 3; ++j) {
        const D v = ClampUnitLanes(x[j]);
        // In [0, 15], so the truncation is LowByteOfIntegerPart's; 1.0 belongs to the last cell.
        const __m128i k =
            _mm_min_epi32(_mm256_cvttpd_epi32((v * L::Splat(15.0)).v), _mm_set1_epi32(14));
        // The cell's ends as kCubeCells holds them: k and k + 1 steps.
        const D kd = {_mm256_cvtepi32_pd(k)};
        const D low = kd * L::Splat(0.06666666666666667);
        const D high = (kd + L::Splat(1.0)) * L::Splat(0.06666666666666667);
        const D f = (v - low) / (high - low);
        w[j][0] = L::Splat(1.0) - f;
        w[j][1] = f;
        base = _mm_add_epi32(base, _mm_slli_epi32(k, 4 * j)); // strides 1, 16, 256
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(&chunk.base[at]), base);
    for (int b0 = 0; b0 < 2; ++b0)
        for (int b1 = 0; b1 < 2; ++b1) {
            const D w01 = w[0][b0] * w[1][b1];
            for (int b2 = 0; b2 < 2; ++b2)
                _mm256_store_pd(&chunk.weight[4 * b0 + 2 * b1 + b2][at], (w01 * w[2][b2]).v);
        }
}

void Cube16(const std::uint32_t* cube, std::int32_t count, const ColorRecord* in,
            ColorRecord* out) {
    // Corner (b0, b1, b2), b2 fastest, is entry b0 + 16 b1 + 256 b2 of the cell.
    static constexpr int kOffsets[8] = {0, 256, 16, 272, 1, 257, 17, 273};
    CubeWeightsChunk chunk;
    ByChunks(count, in, out, chunk, CubeWeightsBlock,
             [&](const CubeWeightsChunk& weights, int at, ColorRecord& record) {
                 _mm256_storeu_pd(&record.c0, ToUnit(SumCorners(cube, kOffsets, weights, at)));
             });
}

// The grid, as Grid5Loop computes it without its exponent: the cells and the 16 corner weights
// of four records at once, then each record's corners over its channels (the fourth lane,
// byte 3, is dropped).
using GridWeightsChunk = WeightsChunk<16>;

// The low 8 bits of the integer part of each lane, 0 for NaN, the infinities and beyond
// +-2^63, as LowByteOfIntegerPart gives them: the integer part less the multiple of 256 at or
// below it, every step exact.
__m128i LowBytesOfIntegerParts(__m256d v) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    const __m256d inRange =
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(9223372036854775808.0), _CMP_LT_OQ);
    const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d below = _mm256_mul_pd(
        _mm256_floor_pd(_mm256_mul_pd(whole, _mm256_set1_pd(0.00390625))), _mm256_set1_pd(256.0));
    return _mm256_cvttpd_epi32(_mm256_and_pd(inRange, _mm256_sub_pd(whole, below)));
}

void GridWeightsBlock(const ColorRecord* in, GridWeightsChunk& chunk, int at) {
    using L = Avx2Lanes;
    using D = L::D;
    D x[4];
    L::Load3(in, x[0], x[1], x[2]);
    x[3] = {_mm256_set_pd(in[3].c3, in[2].c3, in[1].c3, in[0].c3)};
    D w[4][2];
    __m128i base = _mm_setzero_si128();
    static constexpr int kStride[4] = {1, 5, 25, 125};
    for (int j = 0; j < 4; ++j) {
        // Out-of-range inputs wrap modulo 256 with the quantised byte.
        const __m128i q = LowBytesOfIntegerParts((x[j] * L::Splat(255.0) + L::Splat(0.5)).v);
        // kGridSteps[q]: the high node's weight looked up, the low one's is 1 less it there.
        static_assert(sizeof(GridStep) == 3 * sizeof(double), "entries 3 doubles apart");
        const D high = {_mm256_mask_i32gather_pd(_mm256_setzero_pd(), &kGridSteps[0].highWeight,
                                                 _mm_mullo_epi32(q, _mm_set1_epi32(3)),
                                                 _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8)};
        w[j][0] = L::Splat(1.0) - high;
        w[j][1] = high;
        // The low node, as FindGridInterval places q: one more past each of 63, 127 and 191.
        const __m128i node =
            _mm_sub_epi32(_mm_setzero_si128(),
                          _mm_add_epi32(_mm_add_epi32(_mm_cmpgt_epi32(q, _mm_set1_epi32(63)),
                                                      _mm_cmpgt_epi32(q, _mm_set1_epi32(127))),
                                        _mm_cmpgt_epi32(q, _mm_set1_epi32(191))));
        base = _mm_add_epi32(base, _mm_mullo_epi32(node, _mm_set1_epi32(kStride[j])));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(&chunk.base[at]), base);
    for (int b0 = 0; b0 < 2; ++b0)
        for (int b1 = 0; b1 < 2; ++b1) {
            const D w01 = w[0][b0] * w[1][b1];
            for (int b2 = 0; b2 < 2; ++b2) {
                const D w012 = w01 * w[2][b2];
                for (int b3 = 0; b3 < 2; ++b3)
                    _mm256_store_pd(&chunk.weight[8 * b0 + 4 * b1 + 2 * b2 + b3][at],
                                    (w012 * w[3][b3]).v);
            }
        }
}

void Grid5(const std::uint32_t* grid, std::int32_t count, const ColorRecord* in, ColorRecord* out) {
    // Corner (b0, b1, b2, b3), b3 fastest, is entry b0 + 5 b1 + 25 b2 + 125 b3 of the cell.
    static constexpr int kOffsets[16] = {0, 125, 25, 150, 5, 130, 30, 155,
                                         1, 126, 26, 151, 6, 131, 31, 156};
    GridWeightsChunk chunk;
    ByChunks(count, in, out, chunk, GridWeightsBlock,
             [&](const GridWeightsChunk& weights, int at, ColorRecord& record) {
                 StoreRgb(ToUnit(SumCorners(grid, kOffsets, weights, at)), record);
             });
}
#else
void LinkCorners8(const std::uint32_t* cube, std::int32_t count, const ColorRecord* in,
                  ColorRecord* out) {
    const LaneCorners<Lanes> wide(cube);
    const LaneCorners<ScalarLanes> narrow(cube);
    BlocksThenRecords(
        count, in, out, [&](const ColorRecord* i, ColorRecord* o) { LinkBlock(wide, i, o); },
        [&](const ColorRecord* i, ColorRecord* o) { LinkBlock(narrow, i, o); });
}
#endif

} // namespace

#if defined(DEZIRIR_KERNEL_ISA_SSE2)
extern const ConversionKernels kConversionKernelsSse2 = {
    "sse2", DisplayToXyz, DisplayFromXyz, Raise3, Corners16, LinkCorners8, nullptr, nullptr};
#elif defined(DEZIRIR_KERNEL_ISA_AVX2)
extern const ConversionKernels kConversionKernelsAvx2 = {
    "avx2", DisplayToXyz, DisplayFromXyz, Raise3, Corners16, LinkCorners8, Grid5, Cube16};
#else
extern const ConversionKernels kConversionKernelsScalar = {
    "scalar", DisplayToXyz, DisplayFromXyz, Raise3, Corners16, LinkCorners8, nullptr, nullptr};
#endif
