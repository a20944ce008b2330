// The AVX2 lane type and the loops tuned for four-lane registers: the link and the printer's
// table kernels. Included after stages/Kernels_inl.h inside an instruction set's namespace by
// the AVX2 source, and by the AVX-512 one for the table loops, whose records have four
// channels and so fill four lanes. Needs <immintrin.h>.

// Four doubles.
struct Avx2Lanes {
    static constexpr int kWidth = 4;
    struct D {
        __m256d v;
        friend D operator+(D a, D b) { return {_mm256_add_pd(a.v, b.v)}; }
        friend D operator-(D a, D b) { return {_mm256_sub_pd(a.v, b.v)}; }
        friend D operator*(D a, D b) { return {_mm256_mul_pd(a.v, b.v)}; }
        friend D operator/(D a, D b) { return {_mm256_div_pd(a.v, b.v)}; }
    };
    struct U {
        __m256i v;
        friend U operator&(U a, U b) { return {_mm256_and_si256(a.v, b.v)}; }
        friend U operator|(U a, U b) { return {_mm256_or_si256(a.v, b.v)}; }
        friend U operator+(U a, U b) { return {_mm256_add_epi64(a.v, b.v)}; }
        friend U operator-(U a, U b) { return {_mm256_sub_epi64(a.v, b.v)}; }
    };
    struct M {
        __m256d v;
    };
    static D Splat(double v) { return {_mm256_set1_pd(v)}; }
    static U SplatU(std::uint64_t v) { return {_mm256_set1_epi64x(static_cast<long long>(v))}; }
    // Ordered, non-signalling predicates: what <, >, >= and == are on doubles.
    static M Less(D a, D b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
    static D Min(D a, D b) { return {_mm256_min_pd(a.v, b.v)}; }
    static D Max(D a, D b) { return {_mm256_max_pd(a.v, b.v)}; }
    static M Greater(D a, D b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
    static M GreaterEqual(D a, D b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
    static M Equal(D a, D b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
    static M And(M a, M b) { return {_mm256_and_pd(a.v, b.v)}; }
    static M Or(M a, M b) { return {_mm256_or_pd(a.v, b.v)}; }
    static M AndNot(M a, M b) { return {_mm256_andnot_pd(a.v, b.v)}; }
    static bool All(M m) { return _mm256_movemask_pd(m.v) == 15; }
    static D Select(M m, D a, D b) { return {_mm256_blendv_pd(b.v, a.v, m.v)}; }
    static U Bits(D v) { return {_mm256_castpd_si256(v.v)}; }
    static D FromBits(U v) { return {_mm256_castsi256_pd(v.v)}; }
    template <int k> static U ShiftLeft(U v) { return {_mm256_slli_epi64(v.v, k)}; }
    template <int k> static U ShiftRight(U v) { return {_mm256_srli_epi64(v.v, k)}; }
    static D Gather(const double* table, U index) {
        return {_mm256_i64gather_pd(table, index.v, 8)};
    }
    static void Lane(D v, double* out) { _mm256_storeu_pd(out, v.v); }
    static D FromLanes(const double* v) { return {_mm256_loadu_pd(v)}; }
    static void Load3(const ColorRecord* in, D& a, D& b, D& c) {
        // Records 0 and 2, 1 and 3 side by side, then the pairs interleaved.
        const __m256d ab02 = _mm256_set_m128d(_mm_loadu_pd(&in[2].c0), _mm_loadu_pd(&in[0].c0));
        const __m256d ab13 = _mm256_set_m128d(_mm_loadu_pd(&in[3].c0), _mm_loadu_pd(&in[1].c0));
        a = {_mm256_unpacklo_pd(ab02, ab13)};
        b = {_mm256_unpackhi_pd(ab02, ab13)};
        const __m128d c01 = _mm_loadh_pd(_mm_load_sd(&in[0].c2), &in[1].c2);
        const __m128d c23 = _mm_loadh_pd(_mm_load_sd(&in[2].c2), &in[3].c2);
        c = {_mm256_set_m128d(c23, c01)};
    }
    static void Store3(ColorRecord* out, D a, D b, D c) {
        const __m256d ab02 = _mm256_unpacklo_pd(a.v, b.v);
        const __m256d ab13 = _mm256_unpackhi_pd(a.v, b.v);
        _mm_storeu_pd(&out[0].c0, _mm256_castpd256_pd128(ab02));
        _mm_storeu_pd(&out[1].c0, _mm256_castpd256_pd128(ab13));
        _mm_storeu_pd(&out[2].c0, _mm256_extractf128_pd(ab02, 1));
        _mm_storeu_pd(&out[3].c0, _mm256_extractf128_pd(ab13, 1));
        const __m128d c01 = _mm256_castpd256_pd128(c.v);
        const __m128d c23 = _mm256_extractf128_pd(c.v, 1);
        _mm_store_sd(&out[0].c2, c01);
        _mm_storeh_pd(&out[1].c2, c01);
        _mm_store_sd(&out[2].c2, c23);
        _mm_storeh_pd(&out[3].c2, c23);
    }
};

// The AVX2 loops of the link and the printer tables run in two passes over chunks of records:
// a block pass over kBlock records at a time (four, or eight where the AVX-512 source has a
// block of its own) that prepares what each record needs (its path or cell and weights), then
// a record pass that sums each record over its channels in one vector. Keeping the chain from
// the inputs through the look-ups apart from the sums lets those start at once. All of a chunk
// is read before any of it is written, so in may be out.
template <int kBlock, class Chunk, class Block, class Record>
void ByChunks(std::int32_t count, const ColorRecord* in, ColorRecord* out, Chunk& chunk,
              Block&& block, Record&& record) {
    for (std::int32_t i = 0; i < count;) {
        const int n = count - i < Chunk::kRecords ? count - i : Chunk::kRecords;
        int r = 0;
        for (; n - r >= kBlock; r += kBlock)
            block(in + i + r, chunk, r);
        if (r < n) { // the last few records through a block padded with zeros
            ColorRecord padded[kBlock] = {};
            for (int j = r; j < n; ++j)
                padded[j - r] = in[i + j];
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
    alignas(64) double weight[kCorners][kRecords];
    alignas(32) std::int32_t base[kRecords];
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
            row = _mm256_set1_pd(__builtin_nan(""));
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
    alignas(64) double t[3][kRecords];
    alignas(8) std::uint8_t code[kRecords];
};

// Unused where the AVX-512 source passes its eight-record block instead.
[[maybe_unused]] void SortLinkBlock(const ColorRecord* in, LinkSortedChunk& sorted, int at) {
    using L = Avx2Lanes;
    L::D x, y, z;
    L::Load3(in, x, y, z);
    const auto bits = [](unsigned b, L::M m) {
        return kLinkCodes.spread[b][_mm256_movemask_pd(m.v)];
    };
    const std::uint32_t codes = bits(0, L::GreaterEqual(x, y)) | bits(1, L::GreaterEqual(x, z)) |
                                bits(2, L::GreaterEqual(y, z)) | bits(3, L::GreaterEqual(y, x)) |
                                bits(4, L::GreaterEqual(z, x));
    __builtin_memcpy(&sorted.code[at], &codes,
                     sizeof codes); // byte i is lane i's on little-endian x86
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

// With kSort the block pass over kBlock records.
template <auto kSort, int kBlock>
void Corners8ByChunks(const PreparedKernel& kernel, std::int32_t count, const ColorRecord* in,
                      ColorRecord* out) {
    const LinkPathSteps steps(kernel.table);
    LinkSortedChunk sorted;
    ByChunks<kBlock>(count, in, out, sorted, kSort,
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

// Unused where the AVX-512 source passes its eight-record block instead.
[[maybe_unused]] void CubeWeightsBlock(const ColorRecord* in, CubeWeightsChunk& chunk, int at) {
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

// With kWeights the block pass over kBlock records.
template <auto kWeights, int kBlock>
void Cube16ByChunks(const PreparedKernel& kernel, std::int32_t count, const ColorRecord* in,
                    ColorRecord* out) {
    const std::uint32_t* cube = kernel.table;
    // Corner (b0, b1, b2), b2 fastest, is entry b0 + 16 b1 + 256 b2 of the cell.
    static constexpr int kOffsets[8] = {0, 256, 16, 272, 1, 257, 17, 273};
    CubeWeightsChunk chunk;
    ByChunks<kBlock>(count, in, out, chunk, kWeights,
                     [&](const CubeWeightsChunk& weights, int at, ColorRecord& record) {
                         _mm256_storeu_pd(&record.c0,
                                          ToUnit(SumCorners(cube, kOffsets, weights, at)));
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

// The steps' first entry, taken when compiling: a call of std::array's accessors would be an
// inline function of this set's.
constexpr const GridStep* kGridStepsData = kGridSteps.data();

// Unused where the AVX-512 source passes its eight-record block instead.
[[maybe_unused]] void GridWeightsBlock(const ColorRecord* in, GridWeightsChunk& chunk, int at) {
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
        const D high = {_mm256_mask_i32gather_pd(_mm256_setzero_pd(), &kGridStepsData->highWeight,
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

template <auto kWeights, int kBlock>
void Grid5ByChunks(const PreparedKernel& kernel, std::int32_t count, const ColorRecord* in,
                   ColorRecord* out) {
    const std::uint32_t* grid = kernel.table;
    // Corner (b0, b1, b2, b3), b3 fastest, is entry b0 + 5 b1 + 25 b2 + 125 b3 of the cell.
    static constexpr int kOffsets[16] = {0, 125, 25, 150, 5, 130, 30, 155,
                                         1, 126, 26, 151, 6, 131, 31, 156};
    GridWeightsChunk chunk;
    ByChunks<kBlock>(count, in, out, chunk, kWeights,
                     [&](const GridWeightsChunk& weights, int at, ColorRecord& record) {
                         StoreRgb(ToUnit(SumCorners(grid, kOffsets, weights, at)), record);
                     });
}
