#include "stages/Interpolate.h"

#include "stages/DeterministicPow.h"

#include <cmath>
#include <cstdint>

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

// pow(v, 1) is exactly v; most tables carry that exponent, so the call is skipped for it.
double Finish(double s, double exponent) {
    const double v = ClampUnit(s * kByteScale);
    return exponent == 1.0 ? v : DeterministicPow(v, exponent);
}

void Write3(ColorRecord* out, const double s[3], double exponent) {
    out->c0 = Finish(s[0], exponent);
    out->c1 = Finish(s[1], exponent);
    out->c2 = Finish(s[2], exponent);
}

} // namespace

GridInterval FindGridInterval(std::uint8_t q) {
    if (q <= 63) return {0, 63, 0, 1};
    if (q <= 127) return {63, 127, 1, 2};
    if (q <= 191) return {127, 191, 2, 3};
    return {191, 255, 3, 4};
}

void InterpolateCorners16(const std::uint32_t* table, double exponent, const ColorRecord* in,
                          ColorRecord* out) {
    const double x0 = in->c0;
    const double x1 = in->c1;
    const double x2 = in->c2;
    const double x3 = in->c3;
    // Products of the inputs, shared by the three channels.
    const double x01 = x0 * x1;
    const double x02 = x0 * x2;
    const double x03 = x0 * x3;
    const double x12 = x1 * x2;
    const double x13 = x1 * x3;
    const double x23 = x2 * x3;
    const double x012 = x01 * x2;
    const double x013 = x01 * x3;
    const double x023 = x02 * x3;
    const double x123 = x12 * x3;
    const double x0123 = x012 * x3;
    double s[3];
    for (int k = 0; k < 3; ++k) {
        int v[16];
        for (int j = 0; j < 16; ++j)
            v[j] = Channel(table[j], k);
        // Corner j = 8*b0 + 4*b1 + 2*b2 + b3. Each coefficient is the signed finite difference
        // of the corners below it, formed in integers before any input multiplies it.
        const int d0 = v[8] - v[0];
        const int d1 = v[4] - v[0];
        const int d2 = v[2] - v[0];
        const int d3 = v[1] - v[0];
        const int d01 = v[12] - v[8] - v[4] + v[0];
        const int d02 = v[10] - v[8] - v[2] + v[0];
        const int d03 = v[9] - v[8] - v[1] + v[0];
        const int d12 = v[6] - v[4] - v[2] + v[0];
        const int d13 = v[5] - v[4] - v[1] + v[0];
        const int d23 = v[3] - v[2] - v[1] + v[0];
        const int d012 = v[14] - v[12] - v[10] - v[6] + v[8] + v[4] + v[2] - v[0];
        const int d013 = v[13] - v[12] - v[9] - v[5] + v[8] + v[4] + v[1] - v[0];
        const int d023 = v[11] - v[10] - v[9] - v[3] + v[8] + v[2] + v[1] - v[0];
        const int d123 = v[7] - v[6] - v[5] - v[3] + v[4] + v[2] + v[1] - v[0];
        const int d0123 = v[15] - v[14] - v[13] - v[11] - v[7] + v[12] + v[10] + v[9] + v[6] +
                          v[5] + v[3] - v[8] - v[4] - v[2] - v[1] + v[0];
        s[k] = v[0] + x0 * d0 + x1 * d1 + x2 * d2 + x3 * d3 + x01 * d01 + x02 * d02 + x03 * d03 +
               x12 * d12 + x13 * d13 + x23 * d23 + x012 * d012 + x013 * d013 + x023 * d023 +
               x123 * d123 + x0123 * d0123;
    }
    Write3(out, s, exponent);
}

void InterpolateGrid5(const std::uint32_t* table, double exponent, const ColorRecord* in,
                      ColorRecord* out) {
    const double x[4] = {in->c0, in->c1, in->c2, in->c3};
    int base = 0;
    double weight[4][2]; // per input: of the cell's low node, of its high node
    static constexpr int kStride[4] = {1, 5, 25, 125};
    for (int i = 0; i < 4; ++i) {
        // Out-of-range inputs wrap modulo 256 with the quantised byte.
        const std::uint8_t q = LowByteOfIntegerPart(x[i] * 255.0 + 0.5);
        const GridInterval cell = FindGridInterval(q);
        const double f =
            static_cast<double>(q - cell.low) / static_cast<double>(cell.high - cell.low);
        weight[i][0] = 1.0 - f;
        weight[i][1] = f;
        base += kStride[i] * cell.lowNode;
    }
    // The 16 cell corners in order of (b0, b1, b2, b3), b3 fastest; the three channels are
    // summed side by side, each in that order.
    double s[3] = {0.0, 0.0, 0.0};
    for (int c = 0; c < 16; ++c) {
        const int b0 = (c >> 3) & 1;
        const int b1 = (c >> 2) & 1;
        const int b2 = (c >> 1) & 1;
        const int b3 = c & 1;
        const double w = weight[0][b0] * weight[1][b1] * weight[2][b2] * weight[3][b3];
        const std::uint32_t entry = table[base + b0 + 5 * b1 + 25 * b2 + 125 * b3];
        s[0] += w * Channel(entry, 0);
        s[1] += w * Channel(entry, 1);
        s[2] += w * Channel(entry, 2);
    }
    Write3(out, s, exponent);
}

void InterpolateCorners8(const std::uint32_t* table, double exponent, const ColorRecord* in,
                         ColorRecord* out) {
    const double x = in->c0;
    const double y = in->c1;
    const double z = in->c2;
    // Path through the cube: largest input first, ties going to x, then y, then z.
    double t1, t2, t3;
    int p1, p2;
    if (x >= y && x >= z) {
        if (y >= z) {
            t1 = x, t2 = y, t3 = z, p1 = 1, p2 = 3;
        } else {
            t1 = x, t2 = z, t3 = y, p1 = 1, p2 = 5;
        }
    } else if (y >= x && y >= z) {
        if (z >= x) {
            t1 = y, t2 = z, t3 = x, p1 = 2, p2 = 6;
        } else {
            t1 = y, t2 = x, t3 = z, p1 = 2, p2 = 3;
        }
    } else {
        if (x >= y) {
            t1 = z, t2 = x, t3 = y, p1 = 4, p2 = 5;
        } else {
            t1 = z, t2 = y, t3 = x, p1 = 4, p2 = 6;
        }
    }
    double s[3];
    for (int k = 0; k < 3; ++k) {
        const int v0 = Channel(table[0], k);
        const int v1 = Channel(table[p1], k);
        const int v2 = Channel(table[p2], k);
        const int v7 = Channel(table[7], k);
        s[k] = v0 + t1 * (v1 - v0) + t2 * (v2 - v1) + t3 * (v7 - v2);
    }
    Write3(out, s, exponent);
}

void InterpolateCube16(const std::uint32_t* table, const ColorRecord* in, ColorRecord* out) {
    // Inputs are clamped first so that no cell lies outside the 4096 entries.
    const double x[3] = {ClampUnit(in->c0), ClampUnit(in->c1), ClampUnit(in->c2)};
    int base = 0;
    double weight[3][2]; // per input: of the cell's low node, of its high node
    static constexpr int kStride[3] = {1, 16, 256};
    for (int i = 0; i < 3; ++i) {
        int k = LowByteOfIntegerPart(x[i] * 15.0);
        if (k == 15) k = 14; // 1.0 belongs to the last cell
        const double lo = k * kCubeStep;
        const double hi = (k + 1) * kCubeStep;
        const double f = (x[i] - lo) / (hi - lo);
        weight[i][0] = 1.0 - f;
        weight[i][1] = f;
        base += kStride[i] * k;
    }
    // The 8 cell corners in order of (b0, b1, b2), b2 fastest; the four channels are summed
    // side by side, each in that order.
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < 8; ++c) {
        const int b0 = (c >> 2) & 1;
        const int b1 = (c >> 1) & 1;
        const int b2 = c & 1;
        const double w = weight[0][b0] * weight[1][b1] * weight[2][b2];
        const std::uint32_t entry = table[base + b0 + 16 * b1 + 256 * b2];
        for (int k = 0; k < 4; ++k)
            sum[k] += w * Channel(entry, k);
    }
    double v[4];
    for (int k = 0; k < 4; ++k)
        v[k] = ClampUnit(sum[k] * kByteScale);
    out->c0 = v[0];
    out->c1 = v[1];
    out->c2 = v[2];
    out->c3 = v[3];
}

void Interpolate(std::int32_t kind, const std::uint32_t* table, double exponent,
                 const ColorRecord* in, ColorRecord* out) {
    switch (kind) {
    case kCorners16:
    case kCorners16Alt:
        InterpolateCorners16(table, exponent, in, out);
        break;
    case kGrid5:
    case kGrid5Alt:
        InterpolateGrid5(table, exponent, in, out);
        break;
    case kCorners8:
        InterpolateCorners8(table, exponent, in, out);
        break;
    default:
        break; // not a three-output kind: nothing is written
    }
}

void InterpolateCube(std::int32_t kind, const std::uint32_t* table, const ColorRecord* in,
                     ColorRecord* out) {
    if (kind == kCube16) InterpolateCube16(table, in, out);
}
