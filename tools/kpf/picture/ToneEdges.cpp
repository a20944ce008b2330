/*
 * Turns tone curves into lookup tables once, so that converting rows takes a table read per colour
 * sample and no power function. The constructor builds tables only for an edge with at least one
 * curve; the tables of an unmapped edge stay empty, so its row method must not be called. Check
 * MapsInput and MapsOutput first, lay out the buffers by EngineInput and EngineOutput, then run
 * MapInputRows before the conversion and MapOutputRows after it.
 */
#include "picture/ToneEdges.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kpf {
namespace {

// The power the library's displays apply.
constexpr double kLibraryGamma = 2.2;

// Rounds to the nearest step, halves upwards: 0.5 with max 255 gives floor(128.0) = 128. A NaN
// fails the v > 0.0 test and so becomes 0. max must fit in Sample.
template <typename Sample> Sample Quantise(double v, double max) {
    // NaN and values past the ends come out clamped, as the engine's do.
    const double clamped = v > 0.0 ? std::min(v, 1.0) : 0.0;
    return static_cast<Sample>(std::floor(clamped * max + 0.5));
}

std::vector<std::uint16_t> InputTable(const ToneFunction& decode, std::size_t entries) {
    std::vector<std::uint16_t> table(entries);
    // The last index must map to exactly 1.0, hence entries - 1; entries must be at least 2.
    const double max = static_cast<double>(entries - 1);
    for (std::size_t v = 0; v < entries; ++v) {
        // A negative base with a fractional exponent would make pow return NaN. With the default
        // power the two exponents cancel, so entry 128 of 256 is 128 / 255 x 65535 = 32896.
        const double linear = std::max(0.0, decode(static_cast<double>(v) / max));
        table[v] = Quantise<std::uint16_t>(std::pow(linear, 1.0 / kLibraryGamma), 65535.0);
    }
    return table;
}

template <typename Sample> std::vector<Sample> OutputTable(const ToneFunction& encode, double max) {
    // One entry per 16-bit value, so a sample can index the table without a bounds check.
    std::vector<Sample> table(65536);
    for (std::size_t u = 0; u < table.size(); ++u)
        table[u] = Quantise<Sample>(
            encode(std::pow(static_cast<double>(u) / 65535.0, kLibraryGamma)), max);
    return table;
}

// Copies bytes because a row buffer need not be aligned for 16-bit access; samples are in the
// machine's byte order.
template <typename Sample> Sample Load(const std::uint8_t* at) {
    Sample v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <typename Sample> void Store(std::uint8_t* at, Sample v) {
    std::memcpy(at, &v, sizeof v);
}

std::uint16_t Widen(std::uint8_t a) {
    return static_cast<std::uint16_t>(a * 257u);
}

// Adding half the divisor rounds to nearest, which undoes Widen exactly: 128 widens to 32896, and
// (32896 x 255 + 32767) / 65535 is 128 again.
std::uint8_t Narrow(std::uint16_t a) {
    return static_cast<std::uint8_t>((a * 255u + 32767u) / 65535u);
}

const ToneFunction kPower = [](double v) { return std::pow(v, kLibraryGamma); };
const ToneFunction kRoot = [](double v) { return std::pow(v, 1.0 / kLibraryGamma); };

} // namespace

std::vector<std::uint16_t> ToneInputTable(const ToneFunction& decode, std::size_t entries) {
    // Calling an empty std::function throws, so the default has to be chosen before the table
    // loop.
    return InputTable(decode ? decode : kPower, entries);
}

std::vector<std::uint16_t> ToneOutputTable(const ToneFunction& encode, int bits) {
    return OutputTable<std::uint16_t>(encode ? encode : kRoot, bits == 8 ? 255.0 : 65535.0);
}

ToneEdges::ToneEdges(std::array<ToneFunction, 3> decode, std::array<ToneFunction, 3> encode) {
    mapsInput_ = std::any_of(decode.begin(), decode.end(), [](const auto& f) { return bool(f); });
    mapsOutput_ = std::any_of(encode.begin(), encode.end(), [](const auto& f) { return bool(f); });
    // An edge left to the library is the identity on 16-bit samples, so every channel of a
    // mapped edge gets a table.
    for (std::size_t c = 0; c < 3; ++c) {
        if (mapsInput_) {
            in8_[c] = ToneInputTable(decode[c], 256);
            in16_[c] = ToneInputTable(decode[c], 65536);
        }
        if (mapsOutput_) {
            const std::vector<std::uint16_t> out8 = ToneOutputTable(encode[c], 8);
            // Narrowing to bytes loses nothing, since Quantise held these entries to 0..255.
            out8_[c].assign(out8.begin(), out8.end());
            out16_[c] = ToneOutputTable(encode[c], 16);
        }
    }
}

PictureLayout ToneEdges::EngineInput(const PictureLayout& picture) const {
    PictureLayout layout = picture;
    if (mapsInput_) layout.bits = 16;
    return layout;
}

PictureLayout ToneEdges::EngineOutput(const PictureLayout& picture) const {
    PictureLayout layout = picture;
    // Other colour counts keep their depth: MapOutputRows indexes three tables by channel with no
    // clamp.
    if (mapsOutput_ && picture.colours == 3) layout.bits = 16;
    return layout;
}

// Rows are packed without padding, with alpha straight after the colours. Output takes two bytes
// per sample, so 8-bit input doubles in size and cannot be converted in place. The span lengths
// are not checked here.
void ToneEdges::MapInputRows(const PictureLayout& picture, std::uint32_t rows,
                             std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const {
    const std::size_t samples = static_cast<std::size_t>(picture.Samples());
    const std::size_t pixels = std::size_t{picture.width} * rows;
    const std::size_t colours = static_cast<std::size_t>(picture.colours);
    std::uint8_t* out = to.data();
    if (picture.bits == 8) {
        const std::uint8_t* in = from.data();
        for (std::size_t p = 0; p < pixels; ++p, in += samples, out += 2 * samples) {
            // A grey picture uses table 0; channels past the third reuse the third table.
            for (std::size_t c = 0; c < colours; ++c)
                Store<std::uint16_t>(out + 2 * c, in8_[std::min<std::size_t>(c, 2)][in[c]]);
            if (picture.alpha) Store<std::uint16_t>(out + 2 * colours, Widen(in[colours]));
        }
    } else {
        const std::uint8_t* in = from.data();
        for (std::size_t p = 0; p < pixels; ++p, in += 2 * samples, out += 2 * samples) {
            for (std::size_t c = 0; c < colours; ++c)
                Store<std::uint16_t>(
                    out + 2 * c,
                    in16_[std::min<std::size_t>(c, 2)][Load<std::uint16_t>(in + 2 * c)]);
            if (picture.alpha) std::memcpy(out + 2 * colours, in + 2 * colours, 2);
        }
    }
}

// The source holds 16-bit samples whatever the depth of picture, which describes the destination.
// It may have at most three colours.
void ToneEdges::MapOutputRows(const PictureLayout& picture, std::uint32_t rows,
                              std::span<const std::uint8_t> from,
                              std::span<std::uint8_t> to) const {
    const std::size_t samples = static_cast<std::size_t>(picture.Samples());
    const std::size_t pixels = std::size_t{picture.width} * rows;
    const std::size_t colours = static_cast<std::size_t>(picture.colours);
    const std::uint8_t* in = from.data();
    std::uint8_t* out = to.data();
    if (picture.bits == 8) {
        for (std::size_t p = 0; p < pixels; ++p, in += 2 * samples, out += samples) {
            for (std::size_t c = 0; c < colours; ++c)
                out[c] = out8_[c][Load<std::uint16_t>(in + 2 * c)];
            // Alpha is coverage, not light, so it bypasses the tone tables.
            if (picture.alpha) out[colours] = Narrow(Load<std::uint16_t>(in + 2 * colours));
        }
    } else {
        for (std::size_t p = 0; p < pixels; ++p, in += 2 * samples, out += 2 * samples) {
            for (std::size_t c = 0; c < colours; ++c)
                Store<std::uint16_t>(out + 2 * c, out16_[c][Load<std::uint16_t>(in + 2 * c)]);
            if (picture.alpha) std::memcpy(out + 2 * colours, in + 2 * colours, 2);
        }
    }
}

} // namespace kpf
