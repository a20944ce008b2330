#pragma once

#include "stages/CSeparationStage.h"

#include <algorithm>
#include <array>
#include <cmath>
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
        constexpr double kByteScale = 0.00392156862745098; // the double nearest 1/255
        const double r = in.c0;
        const double g = in.c1;
        const double b = in.c2;
        if (pureBlackOn && r < 0.0001 && g < 0.0001 && b < 0.0001) {
            out.c0 = 0.0;
            out.c1 = 0.0;
            out.c2 = 0.0;
            out.c3 = 1.0;
            return;
        }
        const int c = InkIndex(r);
        const int m = InkIndex(g);
        const int y = InkIndex(b);
        const int grey = std::min({c, m, y});
        const int removed = ucrCurve[static_cast<std::size_t>(grey)];
        const std::uint8_t k = blackCurve[static_cast<std::size_t>(grey)];
        out.c0 = outputCurve[cyanCurve[Remove(c, removed)]] * kByteScale;
        out.c1 = outputCurve[magentaCurve[Remove(m, removed)]] * kByteScale;
        out.c2 = outputCurve[yellowCurve[Remove(y, removed)]] * kByteScale;
        out.c3 = outputCurve[k] * kByteScale;
    }

private:
    // Ink amount 0..255 of a channel: trunc((1 - v) * 255 + 0.5), clamped into the tables. A
    // channel that is not a number counts as 0, full ink.
    static int InkIndex(double v) {
        if (std::isnan(v)) return 255;
        const double t = (1.0 - v) * 255.0 + 0.5;
        if (!(t >= 0.0)) return 0;
        if (t >= 255.0) return 255;
        return static_cast<int>(t);
    }
    static std::size_t Remove(int ink, int removed) {
        return ink > removed ? static_cast<std::size_t>(ink - removed) : 0;
    }
};
