#pragma once

// The tone curves of ICC profiles, applied around the library's conversion. The library's
// displays decode and encode with a 2.2 power whatever curve a profile has; an ICC display's
// own curve is made exact at the edges instead: a source sample v goes in as curve(v)^(1/2.2),
// so the library's power gives the curve's linear value, and a destination's result d comes out
// as the inverse of its curve at d^2.2. Rows between the edges travel as 16-bit samples, which
// hold the power-encoded values to far better than one step of an 8-bit output.

#include "picture/Picture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kpf {

// A channel's curve: from a device value to its linear light (decode), or back (encode), both
// on [0, 1].
using ToneFunction = std::function<double(double)>;

// The 16-bit engine sample of each of `entries` (256 or 65536) input values, through `decode`
// then the library power's inverse; an empty `decode` is the library's own power.
std::vector<std::uint16_t> ToneInputTable(const ToneFunction& decode, std::size_t entries);
// The output sample (`bits` 8 or 16, held in 16 bits) of each 16-bit engine sample, through
// the library's power then `encode`; an empty `encode` is the power's inverse.
std::vector<std::uint16_t> ToneOutputTable(const ToneFunction& encode, int bits);

class ToneEdges {
public:
    // Curves per channel, red first (a grey picture takes the first); an empty function leaves
    // that edge to the library's own 2.2 power.
    ToneEdges(std::array<ToneFunction, 3> decode, std::array<ToneFunction, 3> encode);

    bool MapsInput() const { return mapsInput_; }
    bool MapsOutput() const { return mapsOutput_; }

    // The layout the engine takes the rows of `picture` in: the same, at 16 bits where the
    // input edge is mapped.
    PictureLayout EngineInput(const PictureLayout& picture) const;
    // The layout the engine gives the rows of `picture` in: 16 bits where the output edge is
    // mapped (and the picture holds display RGB).
    PictureLayout EngineOutput(const PictureLayout& picture) const;

    // `rows` rows of `picture` (as read) into the engine's layout; alpha is widened as the
    // engine widens it (v x 257).
    void MapInputRows(const PictureLayout& picture, std::uint32_t rows,
                      std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const;
    // `rows` rows from the engine's layout into `picture` (as written); alpha is narrowed as
    // the engine narrows it.
    void MapOutputRows(const PictureLayout& picture, std::uint32_t rows,
                       std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const;

private:
    // Per channel, the 16-bit engine sample of every 8-bit and every 16-bit input value.
    std::array<std::vector<std::uint16_t>, 3> in8_, in16_;
    // Per channel, the 8-bit and the 16-bit output sample of every 16-bit engine sample.
    std::array<std::vector<std::uint8_t>, 3> out8_;
    std::array<std::vector<std::uint16_t>, 3> out16_;
    bool mapsInput_ = false;
    bool mapsOutput_ = false;
};

} // namespace kpf
