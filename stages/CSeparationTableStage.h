#pragma once

#include "stages/CInkQuantiser.h"
#include "stages/CSeparationStage.h"

#include <algorithm>
#include <array>
#include <cstdint>

// Intermediate RGB to cyan, magenta, yellow and black through six 256-entry byte tables:
// one correction curve per coloured ink, under-colour removal, black generation and a final
// curve shared by all four inks.
class CSeparationTableStage final : public CSeparationStage {
public:
    using Curve = std::array<std::uint8_t, 256>;

    // Written directly by the printer profile reader.
    Curve cyanCurve;
    Curve magentaCurve;
    Curve yellowCurve;
    Curve ucrCurve;
    Curve blackCurve;
    Curve outputCurve;

    // Bytes that GetData delivers: the first five tables, in field order.
    static constexpr std::size_t kDataSize = 5 * 256;

    CSeparationTableStage() { Reset(); }

    void Reset() override;
    std::int32_t Convert(const ColorRecord* in, ColorRecord* out,
                         const StageOptions& options) const override;
    std::unique_ptr<CSeparationStage> Clone() const override;
    std::int32_t GetData(void* request) const override;
    PreparedKernel PrepareKernel(const StageOptions& options) const override;

    // The conversion itself; in and out may be the same record.
    void Separate(const ColorRecord& in, ColorRecord& out, bool pureBlackOn) const {
        if (pureBlackOn && in.c0 < 0.0001 && in.c1 < 0.0001 && in.c2 < 0.0001)
            return SeparateBlack(out);
        SeparateInks(CInkQuantiser::InkIndex(in.c0), CInkQuantiser::InkIndex(in.c1),
                     CInkQuantiser::InkIndex(in.c2), out);
    }
    // The same for linear RGB in [0, 1] still to be raised to the quantiser's exponent.
    void SeparateLinear(const ColorRecord& in, ColorRecord& out, bool pureBlackOn,
                        const CInkQuantiser& quantiser) const {
        if (pureBlackOn && quantiser.NearBlack(in.c0) && quantiser.NearBlack(in.c1) &&
            quantiser.NearBlack(in.c2))
            return SeparateBlack(out);
        SeparateInks(quantiser.Index(in.c0), quantiser.Index(in.c1), quantiser.Index(in.c2), out);
    }

private:
    static constexpr double kByteScale = 0.00392156862745098; // the double nearest 1/255

    static void SeparateBlack(ColorRecord& out) {
        out.c0 = 0.0;
        out.c1 = 0.0;
        out.c2 = 0.0;
        out.c3 = 1.0;
    }
    // The curves from the ink amounts 0..255 of the three channels.
    void SeparateInks(int c, int m, int y, ColorRecord& out) const {
        const int grey = std::min({c, m, y});
        const int removed = ucrCurve[static_cast<std::size_t>(grey)];
        const std::uint8_t k = blackCurve[static_cast<std::size_t>(grey)];
        out.c0 = outputCurve[cyanCurve[Remove(c, removed)]] * kByteScale;
        out.c1 = outputCurve[magentaCurve[Remove(m, removed)]] * kByteScale;
        out.c2 = outputCurve[yellowCurve[Remove(y, removed)]] * kByteScale;
        out.c3 = outputCurve[k] * kByteScale;
    }
    static std::size_t Remove(int ink, int removed) {
        return ink > removed ? static_cast<std::size_t>(ink - removed) : 0;
    }
};
