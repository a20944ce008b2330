// The AVX-512 lane type (AVX-512F, with DQ for the logic on doubles), and the printer tables'
// weights and the link's paths eight records at a time, for the AVX-512 source to include after
// stages/Kernels_inl.h and stages/KernelsAvx2_inl.h inside its namespace. Needs <immintrin.h>.

// Eight doubles; masks are the set's mask registers.
struct Avx512Lanes {
    static constexpr int kWidth = 8;
    struct D {
        __m512d v;
        friend D operator+(D a, D b) { return {_mm512_add_pd(a.v, b.v)}; }
        friend D operator-(D a, D b) { return {_mm512_sub_pd(a.v, b.v)}; }
        friend D operator*(D a, D b) { return {_mm512_mul_pd(a.v, b.v)}; }
        friend D operator/(D a, D b) { return {_mm512_div_pd(a.v, b.v)}; }
    };
    struct U {
        __m512i v;
        friend U operator&(U a, U b) { return {_mm512_and_si512(a.v, b.v)}; }
        friend U operator|(U a, U b) { return {_mm512_or_si512(a.v, b.v)}; }
        friend U operator+(U a, U b) { return {_mm512_add_epi64(a.v, b.v)}; }
        friend U operator-(U a, U b) { return {_mm512_sub_epi64(a.v, b.v)}; }
    };
    using M = __mmask8;
    static D Splat(double v) { return {_mm512_set1_pd(v)}; }
    static U SplatU(std::uint64_t v) { return {_mm512_set1_epi64(static_cast<long long>(v))}; }
    // Ordered, non-signalling predicates: what <, >, >= and == are on doubles.
    static M Less(D a, D b) { return _mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ); }
    static D Min(D a, D b) { return {_mm512_min_pd(a.v, b.v)}; }
    static D Max(D a, D b) { return {_mm512_max_pd(a.v, b.v)}; }
    static M Greater(D a, D b) { return _mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ); }
    static M GreaterEqual(D a, D b) { return _mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ); }
    static M Equal(D a, D b) { return _mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ); }
    static M And(M a, M b) { return static_cast<M>(a & b); }
    static M Or(M a, M b) { return static_cast<M>(a | b); }
    static M AndNot(M a, M b) { return static_cast<M>(~a & b); } // b and not a
    static bool All(M m) { return m == 0xFF; }
    static D Select(M m, D a, D b) { return {_mm512_mask_blend_pd(m, b.v, a.v)}; }
    static U Bits(D v) { return {_mm512_castpd_si512(v.v)}; }
    static D FromBits(U v) { return {_mm512_castsi512_pd(v.v)}; }
    template <int k> static U ShiftLeft(U v) { return {_mm512_slli_epi64(v.v, k)}; }
    template <int k> static U ShiftRight(U v) { return {_mm512_srli_epi64(v.v, k)}; }
    static D Gather(const double* table, U index) {
        return {_mm512_i64gather_pd(index.v, table, 8)};
    }
    static void Lane(D v, double* out) { _mm512_storeu_pd(out, v.v); }
    static D FromLanes(const double* v) { return {_mm512_loadu_pd(v)}; }

    // Records 2i and 2i + 1 fill register i; channels are gathered across the four registers by
    // permutes, and stored back under a mask that leaves every c3 as it was.
    static void Load3(const ColorRecord* in, D& a, D& b, D& c) {
        const double* p = &in[0].c0;
        const __m512d r01 = _mm512_loadu_pd(p), r23 = _mm512_loadu_pd(p + 8);
        const __m512d r45 = _mm512_loadu_pd(p + 16), r67 = _mm512_loadu_pd(p + 24);
        // c0 and c1 of four records: c0 of 0..3, then c1 of 0..3.
        const __m512i c01 = _mm512_set_epi64(13, 9, 5, 1, 12, 8, 4, 0);
        const __m512i c23 = _mm512_set_epi64(15, 11, 7, 3, 14, 10, 6, 2);
        const __m512d ab0 = _mm512_permutex2var_pd(r01, c01, r23);
        const __m512d ab1 = _mm512_permutex2var_pd(r45, c01, r67);
        const __m512d cd0 = _mm512_permutex2var_pd(r01, c23, r23);
        const __m512d cd1 = _mm512_permutex2var_pd(r45, c23, r67);
        a = {_mm512_shuffle_f64x2(ab0, ab1, 0x44)}; // low halves of each
        b = {_mm512_shuffle_f64x2(ab0, ab1, 0xEE)}; // high halves
        c = {_mm512_shuffle_f64x2(cd0, cd1, 0x44)};
    }
    static void Store3(ColorRecord* out, D a, D b, D c) {
        const __m512d ab0 = _mm512_shuffle_f64x2(a.v, b.v, 0x44); // a0..a3, b0..b3
        const __m512d ab1 = _mm512_shuffle_f64x2(a.v, b.v, 0xEE); // a4..a7, b4..b7
        const __m512d c0 = _mm512_shuffle_f64x2(c.v, c.v, 0x44);  // c0..c3 twice
        const __m512d c1 = _mm512_shuffle_f64x2(c.v, c.v, 0xEE);  // c4..c7 twice
        const __m512i even = _mm512_set_epi64(9, 9, 5, 1, 8, 8, 4, 0);
        const __m512i odd = _mm512_set_epi64(11, 11, 7, 3, 10, 10, 6, 2);
        double* p = &out[0].c0;
        constexpr __mmask8 kRgb = 0x77;
        _mm512_mask_storeu_pd(p, kRgb, _mm512_permutex2var_pd(ab0, even, c0));
        _mm512_mask_storeu_pd(p + 8, kRgb, _mm512_permutex2var_pd(ab0, odd, c0));
        _mm512_mask_storeu_pd(p + 16, kRgb, _mm512_permutex2var_pd(ab1, even, c1));
        _mm512_mask_storeu_pd(p + 24, kRgb, _mm512_permutex2var_pd(ab1, odd, c1));
    }
};

// CubeWeightsBlock's and GridWeightsBlock's operations on eight records at once: the same bits.
using D8 = Avx512Lanes::D;

// As ClampUnit: anything not >= 0 (NaN included) is 0, anything above 1 is 1.
D8 ClampUnitLanes8(D8 v) {
    using L = Avx512Lanes;
    v = L::Select(L::GreaterEqual(v, L::Splat(0.0)), v, L::Splat(0.0));
    return L::Select(L::Greater(v, L::Splat(1.0)), L::Splat(1.0), v);
}

void CubeWeightsBlock8(const ColorRecord* in, CubeWeightsChunk& chunk, int at) {
    using L = Avx512Lanes;
    D8 x[3];
    L::Load3(in, x[0], x[1], x[2]);
    D8 w[3][2];
    __m256i base = _mm256_setzero_si256();
    for (int j = 0; j < 3; ++j) {
        const D8 v = ClampUnitLanes8(x[j]);
        const __m256i k =
            _mm256_min_epi32(_mm512_cvttpd_epi32((v * L::Splat(15.0)).v), _mm256_set1_epi32(14));
        const D8 kd = {_mm512_cvtepi32_pd(k)};
        const D8 low = kd * L::Splat(0.06666666666666667);
        const D8 high = (kd + L::Splat(1.0)) * L::Splat(0.06666666666666667);
        const D8 f = (v - low) / (high - low);
        w[j][0] = L::Splat(1.0) - f;
        w[j][1] = f;
        base = _mm256_add_epi32(base, _mm256_slli_epi32(k, 4 * j));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(&chunk.base[at]), base);
    for (int b0 = 0; b0 < 2; ++b0)
        for (int b1 = 0; b1 < 2; ++b1) {
            const D8 w01 = w[0][b0] * w[1][b1];
            for (int b2 = 0; b2 < 2; ++b2)
                _mm512_store_pd(&chunk.weight[4 * b0 + 2 * b1 + b2][at], (w01 * w[2][b2]).v);
        }
}

// LowBytesOfIntegerParts on eight lanes.
__m256i LowBytesOfIntegerParts8(__m512d v) {
    const __m512d magnitude = _mm512_andnot_pd(_mm512_set1_pd(-0.0), v);
    const __mmask8 inRange =
        _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(9223372036854775808.0), _CMP_LT_OQ);
    const __m512d whole = _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512d below =
        _mm512_mul_pd(_mm512_roundscale_pd(_mm512_mul_pd(whole, _mm512_set1_pd(0.00390625)),
                                           _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                      _mm512_set1_pd(256.0));
    return _mm512_cvttpd_epi32(_mm512_maskz_sub_pd(inRange, whole, below));
}

void GridWeightsBlock8(const ColorRecord* in, GridWeightsChunk& chunk, int at) {
    using L = Avx512Lanes;
    D8 x[4];
    L::Load3(in, x[0], x[1], x[2]);
    x[3] = {_mm512_set_pd(in[7].c3, in[6].c3, in[5].c3, in[4].c3, in[3].c3, in[2].c3, in[1].c3,
                          in[0].c3)};
    D8 w[4][2];
    __m256i base = _mm256_setzero_si256();
    static constexpr int kStride[4] = {1, 5, 25, 125};
    for (int j = 0; j < 4; ++j) {
        const __m256i q = LowBytesOfIntegerParts8((x[j] * L::Splat(255.0) + L::Splat(0.5)).v);
        const D8 high = {_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF,
                                                  _mm256_mullo_epi32(q, _mm256_set1_epi32(3)),
                                                  &kGridStepsData->highWeight, 8)};
        w[j][0] = L::Splat(1.0) - high;
        w[j][1] = high;
        const __m256i node = _mm256_sub_epi32(
            _mm256_setzero_si256(),
            _mm256_add_epi32(_mm256_add_epi32(_mm256_cmpgt_epi32(q, _mm256_set1_epi32(63)),
                                              _mm256_cmpgt_epi32(q, _mm256_set1_epi32(127))),
                             _mm256_cmpgt_epi32(q, _mm256_set1_epi32(191))));
        base = _mm256_add_epi32(base, _mm256_mullo_epi32(node, _mm256_set1_epi32(kStride[j])));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(&chunk.base[at]), base);
    for (int b0 = 0; b0 < 2; ++b0)
        for (int b1 = 0; b1 < 2; ++b1) {
            const D8 w01 = w[0][b0] * w[1][b1];
            for (int b2 = 0; b2 < 2; ++b2) {
                const D8 w012 = w01 * w[2][b2];
                for (int b3 = 0; b3 < 2; ++b3)
                    _mm512_store_pd(&chunk.weight[8 * b0 + 4 * b1 + 2 * b2 + b3][at],
                                    (w012 * w[3][b3]).v);
            }
        }
}

// For an eight-lane comparison mask m: byte i is 1 where lane i's result is true, so that five
// look-ups, shifted to their bits and ORed, give eight records' comparison codes.
struct LaneBytes {
    std::uint64_t of[256];

    constexpr LaneBytes() : of{} {
        for (unsigned m = 0; m < 256; ++m)
            for (unsigned i = 0; i < 8; ++i)
                if ((m & (1u << i)) != 0) of[m] |= std::uint64_t{1} << (8 * i);
    }
};
constexpr LaneBytes kLaneBytes;

// SortLinkBlock's operations on eight records at once: the same codes and inputs.
void SortLinkBlock8(const ColorRecord* in, LinkSortedChunk& sorted, int at) {
    using L = Avx512Lanes;
    D8 x, y, z;
    L::Load3(in, x, y, z);
    const auto bits = [](unsigned b, L::M m) { return kLaneBytes.of[m] << b; };
    const std::uint64_t codes = bits(0, L::GreaterEqual(x, y)) | bits(1, L::GreaterEqual(x, z)) |
                                bits(2, L::GreaterEqual(y, z)) | bits(3, L::GreaterEqual(y, x)) |
                                bits(4, L::GreaterEqual(z, x));
    __builtin_memcpy(&sorted.code[at], &codes, sizeof codes); // byte i is lane i's
    const D8 low = L::Min(x, y);
    const D8 high = L::Max(x, y);
    _mm512_store_pd(&sorted.t[0][at], L::Max(high, z).v);
    _mm512_store_pd(&sorted.t[1][at], L::Max(low, L::Min(high, z)).v);
    _mm512_store_pd(&sorted.t[2][at], L::Min(low, z).v);
}
