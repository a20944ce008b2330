// The sample loops for one instruction set, chosen when this file is compiled:
// DEZIRIR_PIXEL_ISA_SCALAR, _SSE2 or _AVX2 (with -mavx2 and never -mfma). Each vector loop does
// the scalar loop's IEEE operations lane for lane, so every set gives the same bits. Everything
// but the exported table has internal linkage, so code compiled for a wider set is never
// picked by the linker for a caller of another.
#include "PixelKernels.h"

#include <bit>
#include <cstring>

#if defined(DEZIRIR_PIXEL_ISA_SSE2) || defined(DEZIRIR_PIXEL_ISA_AVX2)
#include <immintrin.h>
#elif !defined(DEZIRIR_PIXEL_ISA_SCALAR)
#error "compile with one of DEZIRIR_PIXEL_ISA_SCALAR, _SSE2, _AVX2"
#endif

namespace {

template <class Sample> Sample LoadSample(const std::uint8_t* at, int index) {
    Sample s;
    std::memcpy(&s, at + static_cast<std::size_t>(index) * sizeof(Sample), sizeof s);
    return s;
}

// Indices of red, green and blue among a pixel's samples: grey has one sample for all three.
struct ChannelIndex {
    int g;
    int b;
    explicit ChannelIndex(int colours) : g(colours == 1 ? 0 : 1), b(colours == 1 ? 0 : 2) {}
};

template <class Sample>
void Unpack(const std::uint8_t* in, std::ptrdiff_t stride, int colours, const double* f,
            std::size_t count, ColorRecord* out) {
    const ChannelIndex at(colours);
    for (std::size_t i = 0; i < count; ++i, in += stride) {
        const double r = f[LoadSample<Sample>(in, 0)];
        const double g = f[LoadSample<Sample>(in, at.g)];
        const double b = f[LoadSample<Sample>(in, at.b)];
#if defined(DEZIRIR_PIXEL_ISA_AVX2)
        _mm256_storeu_pd(&out[i].c0, _mm256_set_pd(0.0, b, g, r));
#elif defined(DEZIRIR_PIXEL_ISA_SSE2)
        _mm_storeu_pd(&out[i].c0, _mm_set_pd(g, r));
        _mm_storeu_pd(&out[i].c2, _mm_set_pd(0.0, b));
#else
        out[i] = ColorRecord{r, g, b, 0.0};
#endif
    }
}

template <class Sample>
void Rows(const std::uint8_t* in, std::ptrdiff_t stride, int colours, const ColorRecord* rows,
          std::size_t count, ColorRecord* out) {
    const ChannelIndex at(colours);
    const std::size_t values = std::size_t{1} << (8 * sizeof(Sample));
    const ColorRecord* red = rows;
    const ColorRecord* green = rows + values;
    const ColorRecord* blue = rows + 2 * values;
    for (std::size_t i = 0; i < count; ++i, in += stride) {
        const ColorRecord& r = red[LoadSample<Sample>(in, 0)];
        const ColorRecord& g = green[LoadSample<Sample>(in, at.g)];
        const ColorRecord& b = blue[LoadSample<Sample>(in, at.b)];
#if defined(DEZIRIR_PIXEL_ISA_AVX2)
        const __m256d sum = _mm256_add_pd(
            _mm256_add_pd(_mm256_loadu_pd(&r.c0), _mm256_loadu_pd(&g.c0)), _mm256_loadu_pd(&b.c0));
        _mm256_storeu_pd(&out[i].c0, sum);
#elif defined(DEZIRIR_PIXEL_ISA_SSE2)
        _mm_storeu_pd(&out[i].c0, _mm_add_pd(_mm_add_pd(_mm_loadu_pd(&r.c0), _mm_loadu_pd(&g.c0)),
                                             _mm_loadu_pd(&b.c0)));
        _mm_storeu_pd(&out[i].c2, _mm_add_pd(_mm_add_pd(_mm_loadu_pd(&r.c2), _mm_loadu_pd(&g.c2)),
                                             _mm_loadu_pd(&b.c2)));
#else
        out[i] = ColorRecord{(r.c0 + g.c0) + b.c0, (r.c1 + g.c1) + b.c1, (r.c2 + g.c2) + b.c2,
                             (r.c3 + g.c3) + b.c3};
#endif
    }
}

#if defined(DEZIRIR_PIXEL_ISA_AVX2)
// QuantiseSample on all four channels of a record: v x max + 0.5, max from 1 up, 0 unless
// above 0 (NaN too), then truncated.
__m128i QuantiseRecord(const ColorRecord& record, __m256d max) {
    const __m256d v = _mm256_loadu_pd(&record.c0);
    __m256d t = _mm256_add_pd(_mm256_mul_pd(v, max), _mm256_set1_pd(0.5));
    t = _mm256_blendv_pd(t, max, _mm256_cmp_pd(v, _mm256_set1_pd(1.0), _CMP_GE_OQ));
    t = _mm256_and_pd(t, _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ));
    return _mm256_cvttpd_epi32(t);
}
#elif defined(DEZIRIR_PIXEL_ISA_SSE2)
__m128i QuantisePair(const double* v2, __m128d max) {
    const __m128d v = _mm_loadu_pd(v2);
    __m128d t = _mm_add_pd(_mm_mul_pd(v, max), _mm_set1_pd(0.5));
    const __m128d high = _mm_cmpge_pd(v, _mm_set1_pd(1.0));
    t = _mm_or_pd(_mm_and_pd(high, max), _mm_andnot_pd(high, t));
    t = _mm_and_pd(t, _mm_cmpgt_pd(v, _mm_setzero_pd()));
    return _mm_cvttpd_epi32(t);
}
// Both halves of a record, four 32-bit integers.
__m128i QuantiseRecord(const ColorRecord& record, __m128d max) {
    return _mm_unpacklo_epi64(QuantisePair(&record.c0, max), QuantisePair(&record.c2, max));
}
#endif

// One pixel's `kColours` samples, through the set's widest quantising.
template <class Sample, int kColours, class Max>
void PackOne(const ColorRecord& record, Max max, std::uint8_t* out) {
    Sample s[4];
#if defined(DEZIRIR_PIXEL_ISA_SCALAR)
    const double v[4] = {record.c0, record.c1, record.c2, record.c3};
    for (int c = 0; c < 4; ++c)
        s[c] = static_cast<Sample>(QuantiseSample(v[c], max));
#else
    alignas(16) std::int32_t q[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), QuantiseRecord(record, max));
    for (int c = 0; c < 4; ++c)
        s[c] = static_cast<Sample>(q[c]);
#endif
    std::memcpy(out, s, kColours * sizeof(Sample));
}

#if defined(DEZIRIR_PIXEL_ISA_AVX2)
// Four pixels of packed samples (`kColours` each, nothing between them) at once: the records'
// integers narrowed with saturation, which keeps them as they are, then the fourth channel
// dropped for three colours.
template <class Sample, int kColours>
void PackFour(const ColorRecord* in, __m256d max, std::uint8_t* out) {
    const __m128i q0 = QuantiseRecord(in[0], max);
    const __m128i q1 = QuantiseRecord(in[1], max);
    const __m128i q2 = QuantiseRecord(in[2], max);
    const __m128i q3 = QuantiseRecord(in[3], max);
    const __m128i w01 = _mm_packus_epi32(q0, q1);
    const __m128i w23 = _mm_packus_epi32(q2, q3);
    if constexpr (sizeof(Sample) == 1) {
        __m128i b = _mm_packus_epi16(w01, w23);
        if constexpr (kColours == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
        } else {
            b = _mm_shuffle_epi8(
                b, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), b);
            const std::int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(b, 8));
            std::memcpy(out + 8, &tail, 4);
        }
    } else if constexpr (kColours == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), w01);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), w23);
    } else {
        const __m128i drop = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
        const __m128i a = _mm_shuffle_epi8(w01, drop);
        const __m128i b = _mm_shuffle_epi8(w23, drop);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), a);
        const std::int32_t aTail = _mm_cvtsi128_si32(_mm_srli_si128(a, 8));
        std::memcpy(out + 8, &aTail, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), b);
        const std::int32_t bTail = _mm_cvtsi128_si32(_mm_srli_si128(b, 8));
        std::memcpy(out + 20, &bTail, 4);
    }
}
#endif

template <class Sample, int kColours>
void PackColours(const ColorRecord* in, std::size_t count, std::uint8_t* out,
                 std::ptrdiff_t stride) {
    constexpr double kMax = sizeof(Sample) == 1 ? 255.0 : 65535.0;
#if defined(DEZIRIR_PIXEL_ISA_AVX2)
    const __m256d max = _mm256_set1_pd(kMax);
#elif defined(DEZIRIR_PIXEL_ISA_SSE2)
    const __m128d max = _mm_set1_pd(kMax);
#else
    const double max = kMax;
#endif
    std::size_t i = 0;
#if defined(DEZIRIR_PIXEL_ISA_AVX2)
    constexpr std::ptrdiff_t kPixelBytes = kColours * sizeof(Sample);
    if (stride == kPixelBytes)
        for (; i + 4 <= count; i += 4, out += 4 * kPixelBytes)
            PackFour<Sample, kColours>(in + i, max, out);
#endif
    for (; i < count; ++i, out += stride)
        PackOne<Sample, kColours>(in[i], max, out);
}

template <class Sample>
void Pack(const ColorRecord* in, std::size_t count, int colours, std::uint8_t* out,
          std::ptrdiff_t stride) {
    if (colours == 4)
        PackColours<Sample, 4>(in, count, out, stride);
    else
        PackColours<Sample, 3>(in, count, out, stride);
}

// The thresholds of channel c at or below v: none below the first bucket (not above 0
// included), all above the last, else counted from v's bucket; -1 when v lies within the
// margin of the one below or above, the infinities around the table standing for none.
// Branches, not selects, where they are nearly always predicted: a chain of selects would wait
// on every load.
inline int CountIn(const ThresholdTables& t, int c, double v) {
    const double* th = t.thresholds + static_cast<std::size_t>(c) * t.thresholdStride;
    const std::uint16_t* below = t.below + static_cast<std::size_t>(c) * t.buckets;
    const std::uint64_t key = std::bit_cast<std::uint64_t>(v) >> t.shift;
    std::ptrdiff_t n = 0;
    if (!(v > 0.0) || key < t.firstKey) {
        n = 0;
    } else if (key - t.firstKey >= t.buckets) {
        n = t.max;
    } else {
        n = below[key - t.firstKey];
        if (t.max < kCleanBucket && (n & kCleanBucket) != 0)
            return static_cast<int>(n & ~kCleanBucket);
        if (t.fewPerBucket) {
            n += th[n] <= v ? 1 : 0; // no bucket holds two: one step, and no branch to miss
        } else {
            while (th[n] <= v)
                ++n;
        }
    }
    if (v - th[n - 1] < ThresholdMargin(th[n - 1])) return -1;
    if (th[n] - v < ThresholdMargin(th[n])) return -1;
    return static_cast<int>(n);
}

template <class Sample> void StoreSamples(std::uint8_t* out, int r, int g, int b) {
    const Sample s[3] = {static_cast<Sample>(r), static_cast<Sample>(g), static_cast<Sample>(b)};
    std::memcpy(out, s, sizeof s);
}

// One pixel by the scalar rule: its linear values by the matrix's rows, in that order.
template <class Sample>
bool QuantiseOne(const ThresholdTables& t, const ColorRecord& p, std::uint8_t* out) {
    const double(&f)[3][3] = t.fromXyz;
    const int r = CountIn(t, 0, (f[0][0] * p.c0 + f[0][1] * p.c1) + f[0][2] * p.c2);
    const int g = CountIn(t, 1, (f[1][0] * p.c0 + f[1][1] * p.c1) + f[1][2] * p.c2);
    const int b = CountIn(t, 2, (f[2][0] * p.c0 + f[2][1] * p.c1) + f[2][2] * p.c2);
    if ((r | g | b) < 0) return false;
    StoreSamples<Sample>(out, r, g, b);
    return true;
}

template <class Sample>
std::size_t QuantiseEach(const ThresholdTables& t, const ColorRecord* xyz, std::size_t count,
                         std::uint8_t* out, std::ptrdiff_t stride, std::uint32_t* undecided) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < count; ++i, out += stride)
        if (!QuantiseOne<Sample>(t, xyz[i], out)) undecided[left++] = static_cast<std::uint32_t>(i);
    return left;
}

#if defined(DEZIRIR_PIXEL_ISA_AVX2)
// A pixel's three channels at once, lanes red, green, blue and a fourth whose matrix row is
// zero: the same products and sums lane for lane, then each channel's entry. When all three
// are clean they give the samples; any other pixel takes the scalar rule. (Gathering the
// entries costs more than three loads.)
template <class Sample>
std::size_t QuantiseVector(const ThresholdTables& t, const ColorRecord* xyz, std::size_t count,
                           std::uint8_t* out, std::ptrdiff_t stride, std::uint32_t* undecided) {
    const double(&f)[3][3] = t.fromXyz;
    const __m256d column0 = _mm256_setr_pd(f[0][0], f[1][0], f[2][0], 0.0);
    const __m256d column1 = _mm256_setr_pd(f[0][1], f[1][1], f[2][1], 0.0);
    const __m256d column2 = _mm256_setr_pd(f[0][2], f[1][2], f[2][2], 0.0);
    const auto buckets = static_cast<long long>(t.buckets);
    const __m256i bucketAt = _mm256_setr_epi64x(0, buckets, 2 * buckets, 0);
    const __m256i firstKey = _mm256_set1_epi64x(static_cast<long long>(t.firstKey));
    const __m256i lastBucket = _mm256_set1_epi64x(buckets - 1);
    const __m256i minusOne = _mm256_set1_epi64x(-1);
    const __m256i belowAll = _mm256_set1_epi64x(3 * buckets);
    const __m256i aboveAll = _mm256_set1_epi64x(3 * buckets + 1);
    const __m128i shift = _mm_cvtsi32_si128(t.shift);
    std::size_t left = 0;
    for (std::size_t i = 0; i < count; ++i, out += stride) {
        const ColorRecord& p = xyz[i];
        const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(column0, _mm256_set1_pd(p.c0)),
                                                      _mm256_mul_pd(column1, _mm256_set1_pd(p.c1))),
                                        _mm256_mul_pd(column2, _mm256_set1_pd(p.c2)));
        // v > 0 leaves the sign bit clear, so keys compare as signed integers.
        const __m256i positive =
            _mm256_castpd_si256(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ));
        const __m256i bucket =
            _mm256_sub_epi64(_mm256_srl_epi64(_mm256_castpd_si256(v), shift), firstKey);
        const __m256i inside = _mm256_and_si256(positive, _mm256_cmpgt_epi64(bucket, minusOne));
        const __m256i above = _mm256_and_si256(inside, _mm256_cmpgt_epi64(bucket, lastBucket));
        const __m256i within = _mm256_andnot_si256(above, inside);
        // Each lane's entry: its bucket's, or the one for below or above all buckets.
        const __m256i entry = _mm256_blendv_epi8(_mm256_blendv_epi8(belowAll, aboveAll, above),
                                                 _mm256_add_epi64(bucket, bucketAt), within);
        alignas(32) std::int64_t at[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), entry);
        const std::uint16_t r = t.below[at[0]];
        const std::uint16_t g = t.below[at[1]];
        const std::uint16_t b = t.below[at[2]];
        if ((r & g & b & kCleanBucket) == 0) {
            // The scalar rule for the channels not decided, on the same linear values.
            alignas(32) double linear[4];
            _mm256_store_pd(linear, v);
            const std::uint16_t entries[3] = {r, g, b};
            int n[3];
            for (int c = 0; c < 3; ++c)
                n[c] = (entries[c] & kCleanBucket) != 0 ? entries[c] & ~kCleanBucket
                                                        : CountIn(t, c, linear[c]);
            if ((n[0] | n[1] | n[2]) < 0) {
                undecided[left++] = static_cast<std::uint32_t>(i);
                continue;
            }
            StoreSamples<Sample>(out, n[0], n[1], n[2]);
            continue;
        }
        StoreSamples<Sample>(out, r & ~kCleanBucket, g & ~kCleanBucket, b & ~kCleanBucket);
    }
    return left;
}
#endif

std::size_t Quantise(const ThresholdTables& t, const ColorRecord* xyz, std::size_t count,
                     std::uint8_t* out, std::ptrdiff_t stride, std::uint32_t* undecided) {
#if defined(DEZIRIR_PIXEL_ISA_AVX2)
    if (t.max < kCleanBucket)
        return t.max == 255 ? QuantiseVector<std::uint8_t>(t, xyz, count, out, stride, undecided)
                            : QuantiseVector<std::uint16_t>(t, xyz, count, out, stride, undecided);
#endif
    return t.max == 255 ? QuantiseEach<std::uint8_t>(t, xyz, count, out, stride, undecided)
                        : QuantiseEach<std::uint16_t>(t, xyz, count, out, stride, undecided);
}

} // namespace

#if defined(DEZIRIR_PIXEL_ISA_SSE2)
extern const PixelKernels kPixelKernelsSse2 = {
#elif defined(DEZIRIR_PIXEL_ISA_AVX2)
extern const PixelKernels kPixelKernelsAvx2 = {
#else
extern const PixelKernels kPixelKernelsScalar = {
#endif
#if defined(DEZIRIR_PIXEL_ISA_SSE2)
    "sse2",
#elif defined(DEZIRIR_PIXEL_ISA_AVX2)
    "avx2",
#else
    "scalar",
#endif
    Unpack<std::uint8_t>,
    Unpack<std::uint16_t>,
    Rows<std::uint8_t>,
    Rows<std::uint16_t>,
    Pack<std::uint8_t>,
    Pack<std::uint16_t>,
    Quantise,
};
