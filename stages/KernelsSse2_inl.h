// The SSE2 lane type, for the SSE2 source to include after stages/Kernels_inl.h inside its
// namespace. Needs <immintrin.h>.

// Two doubles.
struct Sse2Lanes {
    static constexpr int kWidth = 2;
    struct D {
        __m128d v;
        friend D operator+(D a, D b) { return {_mm_add_pd(a.v, b.v)}; }
        friend D operator-(D a, D b) { return {_mm_sub_pd(a.v, b.v)}; }
        friend D operator*(D a, D b) { return {_mm_mul_pd(a.v, b.v)}; }
        friend D operator/(D a, D b) { return {_mm_div_pd(a.v, b.v)}; }
    };
    struct U {
        __m128i v;
        friend U operator&(U a, U b) { return {_mm_and_si128(a.v, b.v)}; }
        friend U operator|(U a, U b) { return {_mm_or_si128(a.v, b.v)}; }
        friend U operator+(U a, U b) { return {_mm_add_epi64(a.v, b.v)}; }
        friend U operator-(U a, U b) { return {_mm_sub_epi64(a.v, b.v)}; }
    };
    struct M {
        // Each lane is all ones or all zeros, as the comparisons leave it; Select and All rely on
        // that.
        __m128d v;
    };
    static D Splat(double v) { return {_mm_set1_pd(v)}; }
    static U SplatU(std::uint64_t v) { return {_mm_set1_epi64x(static_cast<long long>(v))}; }
    static M Less(D a, D b) { return {_mm_cmplt_pd(a.v, b.v)}; }
    static D Min(D a, D b) { return {_mm_min_pd(a.v, b.v)}; }
    // Operand order matters: LinkBlock passes the value first and 0 second, so NaN becomes 0,
    // while swapped operands would let the NaN through.
    static D Max(D a, D b) { return {_mm_max_pd(a.v, b.v)}; }
    static M Greater(D a, D b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
    static M GreaterEqual(D a, D b) { return {_mm_cmpge_pd(a.v, b.v)}; }
    static M Equal(D a, D b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
    static M And(M a, M b) { return {_mm_and_pd(a.v, b.v)}; }
    static M Or(M a, M b) { return {_mm_or_pd(a.v, b.v)}; }
    static M AndNot(M a, M b) { return {_mm_andnot_pd(a.v, b.v)}; }
    // The sign bits of the two lanes form a number from 0 to 3; 1 would mean that just the low
    // lane holds.
    static bool All(M m) { return _mm_movemask_pd(m.v) == 3; }
    // A bitwise blend: a's bits where the mask is ones, b's elsewhere, so both sides are already
    // computed whichever is taken.
    static D Select(M m, D a, D b) {
        return {_mm_or_pd(_mm_and_pd(m.v, a.v), _mm_andnot_pd(m.v, b.v))};
    }
    static U Bits(D v) { return {_mm_castpd_si128(v.v)}; }
    static D FromBits(U v) { return {_mm_castsi128_pd(v.v)}; }
    template <int k> static U ShiftLeft(U v) { return {_mm_slli_epi64(v.v, k)}; }
    // Zeros shift in from the top, so a negative word must be biased first, as PowLanes::Positive
    // does before it shifts by 8.
    template <int k> static U ShiftRight(U v) { return {_mm_srli_epi64(v.v, k)}; }
    // Indices below 2^31, read from the low half of each 64-bit lane (also on 32-bit builds).
    static D Gather(const double* table, U index) {
        const int i0 = _mm_cvtsi128_si32(index.v);
        const int i1 = _mm_cvtsi128_si32(_mm_srli_si128(index.v, 8));
        // _mm_set_pd takes the high lane first: indices {5, 9} give {table[5], table[9]}.
        return {_mm_set_pd(table[i1], table[i0])};
    }
    // Unaligned, because callers pass plain double arrays.
    static void Lane(D v, double* out) { _mm_storeu_pd(out, v.v); }
    static D FromLanes(const double* v) { return {_mm_loadu_pd(v)}; }
    static void Load3(const ColorRecord* in, D& a, D& b, D& c) {
        // Reads c0 and c1 together, so they must stay adjacent doubles in ColorRecord; the unpacks
        // then turn two records into one vector per channel.
        const __m128d ab0 = _mm_loadu_pd(&in[0].c0);
        const __m128d ab1 = _mm_loadu_pd(&in[1].c0);
        a = {_mm_unpacklo_pd(ab0, ab1)};
        b = {_mm_unpackhi_pd(ab0, ab1)};
        c = {_mm_loadh_pd(_mm_load_sd(&in[0].c2), &in[1].c2)};
    }
    static void Store3(ColorRecord* out, D a, D b, D c) {
        _mm_storeu_pd(&out[0].c0, _mm_unpacklo_pd(a.v, b.v));
        _mm_storeu_pd(&out[1].c0, _mm_unpackhi_pd(a.v, b.v));
        // c2 is stored alone, as a full-width store here would overwrite c3.
        _mm_store_sd(&out[0].c2, c.v);
        _mm_storeh_pd(&out[1].c2, c.v);
    }
};
