// The conversion kernels written once over a lane type: the lane type of one double, the
// series of DeterministicPow, and the array loops that every instruction set runs unless its
// own include has a tuned one. Each set's source (stages/Kernels<Set>.cpp) includes this inside
// namespace isa_<set> { namespace { ... } }, after <cstdint>, dezirir.h,
// stages/ConversionKernels.h and stages/DeterministicPowTables.h, so everything here has
// internal linkage and each set's copy is its own: a weak inline function compiled for a wider
// set could otherwise be picked by the linker for a caller of a narrower one. For the same
// reason nothing here calls an inline function of the standard library.
//
// A lane type L has kWidth lanes of D (doubles), U (64-bit words) and M (lane masks), and the
// operations below, each one IEEE operation or a bit operation, so that every lane type gives
// the same bits lane for lane.

constexpr double kInfinity = __builtin_inf();

// One double: the scalar kernels, DeterministicPow itself, and every set's last few records.
struct ScalarLanes {
    static constexpr int kWidth = 1;
    using D = double;
    using U = std::uint64_t;
    using M = bool;
    static D Splat(double v) { return v; }
    static U SplatU(std::uint64_t v) { return v; }
    static M Less(D a, D b) { return a < b; }
    static M Greater(D a, D b) { return a > b; }
    // What the SSE instructions do: the second operand unless the first is smaller (larger).
    static D Min(D a, D b) { return a < b ? a : b; }
    static D Max(D a, D b) { return a > b ? a : b; }
    static M GreaterEqual(D a, D b) { return a >= b; }
    static M Equal(D a, D b) { return a == b; }
    static M And(M a, M b) { return a && b; }
    static M Or(M a, M b) { return a || b; }
    static M AndNot(M a, M b) { return !a && b; } // b and not a
    static bool All(M m) { return m; }
    static D Select(M m, D a, D b) { return m ? a : b; }
    static U Bits(D v) { return __builtin_bit_cast(U, v); }
    static D FromBits(U v) { return __builtin_bit_cast(D, v); }
    template <int k> static U ShiftLeft(U v) { return v << k; }
    template <int k> static U ShiftRight(U v) { return v >> k; }
    static D Gather(const double* table, U index) { return table[index]; }
    static void Lane(D v, double* out) { out[0] = v; }
    static D FromLanes(const double* v) { return v[0]; }
    // c0, c1 and c2 of kWidth records; c3 is neither read nor written.
    static void Load3(const ColorRecord* in, D& a, D& b, D& c) {
        a = in->c0;
        b = in->c1;
        c = in->c2;
    }
    static void Store3(ColorRecord* out, D a, D b, D c) {
        out->c0 = a;
        out->c1 = b;
        out->c2 = c;
    }
};

// base^y for a positive finite base, as DeterministicPow computes it.
//
// The method: x = 2^e m with m in [1, 2), c = 1 + j/256 the largest such value <= m, v a
// 9-bit approximation of 1/c, and ln x = e ln2 - ln v + ln(1 + r), r = m v - 1, from a series.
// t = y ln x is carried as two doubles; e^t = 2^n 2^(i/256) e^w with |w| <= ln2/512 and a
// degree-5 series. Products that must be exact are split (no fused multiply-add exists on every
// target).
// An exponent's parts (PowExponent::exponent, exponentHigh, exponentLow) in every lane.
template <class L> struct ExponentLanes {
    typename L::D value;
    typename L::D high;
    typename L::D low;
};

template <class L> struct PowLanes {
    using D = typename L::D;
    using U = typename L::U;
    using M = typename L::M;

    static ExponentLanes<L> Exponent(const PowExponent& power) {
        return {L::Splat(power.exponent), L::Splat(power.exponentHigh),
                L::Splat(power.exponentLow)};
    }

    // a * b = high + low exactly (Dekker) with b already split into bh + bl, 26 bits each;
    // a below 2^995 in magnitude.
    static void TwoProductSplit(D a, D b, D bh, D bl, D& high, D& low) {
        const D ta = a * L::Splat(134217729.0);
        const D ah = ta - (ta - a);
        const D al = a - ah;
        high = a * b;
        low = ((ah * bh - high) + ah * bl + al * bh) + al * bl;
    }

    // a + b = sum + error exactly (Knuth), for any order of magnitude.
    static void TwoSum(D a, D b, D& sum, D& error) {
        sum = a + b;
        const D bv = sum - a;
        error = (a - (sum - bv)) + (b - bv);
    }

    // base^y for base positive and finite (subnormals included) and y as PowExponent::IsGeneral
    // accepts; other lanes give some finite value that the caller replaces.
    static D Positive(D x, const ExponentLanes<L>& power) {
        // Subnormals are scaled into the normal range first.
        const M tiny = L::Less(x, L::Splat(0x1p-1022));
        const D xs = L::Select(tiny, x * L::Splat(0x1p54), x);
        const D bias = L::Select(tiny, L::Splat(-1077.0), L::Splat(-1023.0));
        const U bits = L::Bits(xs);
        // The exponent field as a double: placed in the low bits of 2^52's mantissa.
        const D field =
            L::FromBits(L::template ShiftRight<52>(bits) | L::SplatU(0x4330000000000000u)) -
            L::Splat(0x1p52);
        const D e = field + bias;
        const U mantissa = bits & L::SplatU(0x000FFFFFFFFFFFFFu);
        const U one = L::SplatU(0x3FF0000000000000u);
        const D m = L::FromBits(mantissa | one);
        const D c = L::FromBits((mantissa & L::SplatU(0x000FF00000000000u)) | one);
        const U index = L::template ShiftRight<44>(mantissa);

        // r = m v - 1 = (c v - 1) + (m - c) v, v = 1/c in 9 bits: both parts exact, their sum
        // exact as rh + rl; |r| < 2^-8.
        const D inverse = L::Gather(kPowInverse, index);
        D rh, rl;
        TwoSum(c * inverse - L::Splat(1.0), (m - c) * inverse, rh, rl);
        // ln(1 + r) - r, to r^7, in pairs of terms (a shorter chain of dependent operations
        // than one term after the other).
        const D r2 = rh * rh;
        const D p =
            r2 *
            ((L::Splat(-0.5) + rh * L::Splat(0x1.5555555555555p-2)) +
             r2 * ((L::Splat(-0.25) + rh * L::Splat(0x1.999999999999ap-3)) +
                   r2 * (L::Splat(-0x1.5555555555555p-3) + rh * L::Splat(0x1.2492492492492p-3))));
        // ln x = e ln2 - ln v + r + p as gh + gl. e ln2's high part is exact and its exponent
        // is at least that of -ln v (below ln 2) unless e = 0, so the first error is exact.
        const D eHigh = e * L::Splat(kPowLn2High);
        const D lnInverse = L::Gather(kPowLnInverseHigh, index);
        const D s1 = eHigh + lnInverse;
        const D s1Error = lnInverse - (s1 - eHigh);
        D gh, s2Error;
        TwoSum(s1, rh, gh, s2Error);
        const D gl = (((s1Error + s2Error) + L::Gather(kPowLnInverseLow, index)) +
                      e * L::Splat(kPowLn2Low)) +
                     (rl + p);

        // t = y ln x as th + tl, th held where e^t plainly overflows or underflows.
        D th, t1;
        TwoProductSplit(gh, power.value, power.high, power.low, th, t1);
        const D tl = t1 + power.value * gl;
        th = L::Max(L::Min(th, L::Splat(760.0)), L::Splat(-760.0));

        // t = k ln2/256 + r, k the integer nearest 256 th / ln2; th - k ln2/256 exact, and
        // r = rh + rl.
        const D shifter = L::Splat(0x1.8p52);
        const D kShifted = th * L::Splat(kPow256ByLn2) + shifter;
        const D k = kShifted - shifter;
        const U kWord = L::Bits(kShifted) - L::Bits(shifter); // k in two's complement
        D wh, wl;
        TwoSum(th - k * L::Splat(kPowLn2By256High), tl - k * L::Splat(kPowLn2By256Low), wh, wl);
        // e^w - 1 = wh + wl + q, |w| < 2^-8.5.
        const D w2 = wh * wh;
        const D q =
            w2 * ((L::Splat(0.5) + wh * L::Splat(0x1.5555555555555p-3)) +
                  w2 * (L::Splat(0x1.5555555555555p-5) + wh * L::Splat(0x1.1111111111111p-7)));
        // 2^(i/256) e^w.
        const U i = kWord & L::SplatU(255u);
        const D tableHigh = L::Gather(kPowExp2High, i);
        const D tableLow = L::Gather(kPowExp2Low, i);
        const D w = wh + (wl + q);
        const D mantissaPart = tableHigh + (tableHigh * w + (tableLow + tableLow * w));

        // Times 2^n, n = (k - i)/256, in two exact steps but the last, so that results in the
        // subnormal range round once and those beyond the largest double overflow to infinity.
        // nBiased = n + 4096 stays positive, so logical shifts do.
        const U nBiased = L::template ShiftRight<8>((kWord + L::SplatU(1u << 20)) - i);
        const U halfBiased = L::template ShiftRight<1>(nBiased); // floor(n/2) + 2048
        const D scale1 = L::FromBits(L::template ShiftLeft<52>(halfBiased - L::SplatU(1025u)));
        const D scale2 =
            L::FromBits(L::template ShiftLeft<52>((nBiased - halfBiased) - L::SplatU(1025u)));
        return (mantissaPart * scale1) * scale2;
    }

    // base^y for every lane: the series path where it applies, PowExponent::Apply (which gives
    // the same bits) for the lanes it does not.
    // Whether every lane is 0 or 1 and the sign of -0 cannot show: the result is then
    // Select(x == 0, powOfPlusZero, 1).
    static bool ZerosAndOnesOnly(D x, const PowExponent& power) {
        return !power.isOddInteger &&
               L::All(L::Or(L::Equal(x, L::Splat(0.0)), L::Equal(x, L::Splat(1.0))));
    }

    static D Any(D x, const PowExponent& power) {
        if (power.form == PowExponent::kIdentity) return x;
        if (power.form == PowExponent::kConstantOne) return L::Splat(1.0);
        double bases[L::kWidth];
        double results[L::kWidth];
        const bool general = power.form == PowExponent::kGeneral;
        if (general) {
            // Zeros, the usual other case, are one value unless the sign of -0 can show. Blocks
            // of only zeros and ones, as clamped values often are, need no series (which gives
            // exactly 1 for 1); in blocks that mix them with other values the zeros are
            // selected rather than branched on, so those take the same path as the rest.
            const M zero = L::Equal(x, L::Splat(0.0));
            if (ZerosAndOnesOnly(x, power))
                return L::Select(zero, L::Splat(power.powOfPlusZero), L::Splat(1.0));
            const M positive =
                L::And(L::Greater(x, L::Splat(0.0)), L::Less(x, L::Splat(kInfinity)));
            const D r = Positive(x, Exponent(power));
            if (L::All(power.isOddInteger ? positive : L::Or(positive, zero)))
                return L::Select(zero, L::Splat(power.powOfPlusZero), r);
            L::Lane(r, results);
        }
        L::Lane(x, bases);
        for (int i = 0; i < L::kWidth; ++i)
            if (!general || !(bases[i] > 0.0 && bases[i] < kInfinity))
                results[i] = power.Apply(bases[i]);
        return L::FromLanes(results);
    }
};

// Three vectors of a lane type side by side, each operation done on all three: the three
// channels' pows as one, so that their long chains of dependent operations interleave instead
// of running one after the other. The same operations lane for lane, so the same bits.
template <class L> struct ThreeOf {
    static constexpr int kWidth = L::kWidth;
    struct D {
        typename L::D v[3];
        friend D operator+(D a, D b) {
            return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}};
        }
        friend D operator-(D a, D b) {
            return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
        }
        friend D operator*(D a, D b) {
            return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2]}};
        }
    };
    struct U {
        typename L::U v[3];
        friend U operator&(U a, U b) {
            return {{a.v[0] & b.v[0], a.v[1] & b.v[1], a.v[2] & b.v[2]}};
        }
        friend U operator|(U a, U b) {
            return {{a.v[0] | b.v[0], a.v[1] | b.v[1], a.v[2] | b.v[2]}};
        }
        friend U operator+(U a, U b) {
            return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}};
        }
        friend U operator-(U a, U b) {
            return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
        }
    };
    struct M {
        typename L::M v[3];
    };
    static D Splat(double x) {
        const typename L::D v = L::Splat(x);
        return {{v, v, v}};
    }
    static U SplatU(std::uint64_t x) {
        const typename L::U v = L::SplatU(x);
        return {{v, v, v}};
    }
    static M Less(D a, D b) {
        return {{L::Less(a.v[0], b.v[0]), L::Less(a.v[1], b.v[1]), L::Less(a.v[2], b.v[2])}};
    }
    static D Min(D a, D b) {
        return {{L::Min(a.v[0], b.v[0]), L::Min(a.v[1], b.v[1]), L::Min(a.v[2], b.v[2])}};
    }
    static D Max(D a, D b) {
        return {{L::Max(a.v[0], b.v[0]), L::Max(a.v[1], b.v[1]), L::Max(a.v[2], b.v[2])}};
    }
    static D Select(M m, D a, D b) {
        return {{L::Select(m.v[0], a.v[0], b.v[0]), L::Select(m.v[1], a.v[1], b.v[1]),
                 L::Select(m.v[2], a.v[2], b.v[2])}};
    }
    static U Bits(D v) { return {{L::Bits(v.v[0]), L::Bits(v.v[1]), L::Bits(v.v[2])}}; }
    static D FromBits(U v) {
        return {{L::FromBits(v.v[0]), L::FromBits(v.v[1]), L::FromBits(v.v[2])}};
    }
    template <int k> static U ShiftLeft(U v) {
        return {{L::template ShiftLeft<k>(v.v[0]), L::template ShiftLeft<k>(v.v[1]),
                 L::template ShiftLeft<k>(v.v[2])}};
    }
    template <int k> static U ShiftRight(U v) {
        return {{L::template ShiftRight<k>(v.v[0]), L::template ShiftRight<k>(v.v[1]),
                 L::template ShiftRight<k>(v.v[2])}};
    }
    static D Gather(const double* table, U index) {
        return {{L::Gather(table, index.v[0]), L::Gather(table, index.v[1]),
                 L::Gather(table, index.v[2])}};
    }
};

// Each of v[0..2] raised to its exponent, as PowLanes<L>::Any raises it: the three series at
// once where all three exponents take it and every lane is positive (or a zero whose sign
// cannot show), else one after the other. Up to four lanes, one series leaves the processor
// waiting on its chain; with eight, three side by side measured slower, their registers no
// longer fitting.
template <class L> void PowAny3(typename L::D (&v)[3], const PowExponent (&powers)[3]) {
    if constexpr (L::kWidth <= 4) {
        // A channel whose lanes are all 0 or 1 takes PowLanes::Any's shortcut instead.
        if (powers[0].form == PowExponent::kGeneral && powers[1].form == PowExponent::kGeneral &&
            powers[2].form == PowExponent::kGeneral &&
            !PowLanes<L>::ZerosAndOnesOnly(v[0], powers[0]) &&
            !PowLanes<L>::ZerosAndOnesOnly(v[1], powers[1]) &&
            !PowLanes<L>::ZerosAndOnesOnly(v[2], powers[2])) {
            using T = ThreeOf<L>;
            ExponentLanes<T> y;
            for (int k = 0; k < 3; ++k) {
                y.value.v[k] = L::Splat(powers[k].exponent);
                y.high.v[k] = L::Splat(powers[k].exponentHigh);
                y.low.v[k] = L::Splat(powers[k].exponentLow);
            }
            const typename T::D r = PowLanes<T>::Positive({{v[0], v[1], v[2]}}, y);
            typename L::M zero[3];
            bool handled = true;
            for (int k = 0; k < 3; ++k) {
                zero[k] = L::Equal(v[k], L::Splat(0.0));
                const typename L::M positive =
                    L::And(L::Greater(v[k], L::Splat(0.0)), L::Less(v[k], L::Splat(kInfinity)));
                handled =
                    handled && L::All(powers[k].isOddInteger ? positive : L::Or(positive, zero[k]));
            }
            if (handled) {
                for (int k = 0; k < 3; ++k)
                    v[k] = L::Select(zero[k], L::Splat(powers[k].powOfPlusZero), r.v[k]);
                return;
            }
        }
    }
    for (int k = 0; k < 3; ++k)
        v[k] = PowLanes<L>::Any(v[k], powers[k]);
}

// A matrix with each coefficient in every lane, so that loops broadcast it once per call.
template <class L> struct LaneMatrix {
    typename L::D m[3][3];

    explicit LaneMatrix(const double (&matrix)[3][3]) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = L::Splat(matrix[r][c]);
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
    typename L::D v[3] = {r, g, b};
    PowAny3<L>(v, gammas);
    L::Store3(out, matrix.Row(0, v[0], v[1], v[2]), matrix.Row(1, v[0], v[1], v[2]),
              matrix.Row(2, v[0], v[1], v[2]));
}

template <class L> typename L::D ClampToDisplay(typename L::D v) {
    v = L::Select(L::GreaterEqual(v, L::Splat(1e-10)), v, L::Splat(0.0));
    return L::Select(L::Greater(v, L::Splat(1.0)), L::Splat(1.0), v);
}

template <class L>
void DisplayFromXyzBlock(const LaneMatrix<L>& matrix, const PowExponent (&inverseGammas)[3],
                         const ColorRecord* in, ColorRecord* out) {
    typename L::D x, y, z;
    L::Load3(in, x, y, z);
    typename L::D v[3] = {ClampToDisplay<L>(matrix.Row(0, x, y, z)),
                          ClampToDisplay<L>(matrix.Row(1, x, y, z)),
                          ClampToDisplay<L>(matrix.Row(2, x, y, z))};
    PowAny3<L>(v, inverseGammas);
    L::Store3(out, v[0], v[1], v[2]);
}

// Full blocks of the wide lanes W, then the rest one record at a time: the same operations, so
// the same bits.
template <class W, class Block, class ScalarBlock>
void BlocksThenRecords(std::int32_t count, const ColorRecord* in, ColorRecord* out, Block&& block,
                       ScalarBlock&& scalarBlock) {
    std::int32_t i = 0;
    for (; count - i >= W::kWidth; i += W::kWidth)
        block(in + i, out + i);
    for (; i < count; ++i)
        scalarBlock(in + i, out + i);
}

template <class W>
void DisplayToXyz(const double (&toXyz)[3][3], const PowExponent (&gammas)[3], std::int32_t count,
                  const ColorRecord* in, ColorRecord* out) {
    const LaneMatrix<W> wide(toXyz);
    const LaneMatrix<ScalarLanes> narrow(toXyz);
    BlocksThenRecords<W>(
        count, in, out,
        [&](const ColorRecord* i, ColorRecord* o) { DisplayToXyzBlock(wide, gammas, i, o); },
        [&](const ColorRecord* i, ColorRecord* o) { DisplayToXyzBlock(narrow, gammas, i, o); });
}

template <class W>
void DisplayFromXyz(const double (&fromXyz)[3][3], const PowExponent (&inverseGammas)[3],
                    std::int32_t count, const ColorRecord* in, ColorRecord* out) {
    const LaneMatrix<W> wide(fromXyz);
    const LaneMatrix<ScalarLanes> narrow(fromXyz);
    BlocksThenRecords<W>(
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
    typename L::D v[3];
    L::Load3(in, v[0], v[1], v[2]);
    PowAny3<L>(v, exponents);
    L::Store3(out, v[0], v[1], v[2]);
}

template <class W>
void Raise3(const PowExponent (&exponents)[3], std::int32_t count, const ColorRecord* in,
            ColorRecord* out) {
    BlocksThenRecords<W>(
        count, in, out,
        [&](const ColorRecord* i, ColorRecord* o) { RaiseBlock<W>(exponents, i, o); },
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

template <class W>
void Corners16(const PreparedKernel& kernel, std::int32_t count, const ColorRecord* in,
               ColorRecord* out) {
    const LaneTerms16<W> wide(kernel.terms);
    const LaneTerms16<ScalarLanes> narrow(kernel.terms);
    BlocksThenRecords<W>(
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

template <class W>
void Corners8(const PreparedKernel& kernel, std::int32_t count, const ColorRecord* in,
              ColorRecord* out) {
    const LaneCorners<W> wide(kernel.table);
    const LaneCorners<ScalarLanes> narrow(kernel.table);
    BlocksThenRecords<W>(
        count, in, out, [&](const ColorRecord* i, ColorRecord* o) { LinkBlock(wide, i, o); },
        [&](const ColorRecord* i, ColorRecord* o) { LinkBlock(narrow, i, o); });
}
