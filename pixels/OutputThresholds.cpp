#include "OutputThresholds.h"

#include "PixelKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <random>

namespace {

template <class T> std::unique_ptr<T[]> TryAllocate(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

double Channel(const ColorRecord& r, int c) {
    return c == 0 ? r.c0 : c == 1 ? r.c1 : r.c2;
}

// Probes of the sweep that checks the thresholds: random pixels of the display converted to
// XYZ, random XYZ around the unit cube, and both scaled towards black.
constexpr std::size_t kProbes = 8192;

} // namespace

std::uint64_t OutputThresholds::Key(double v) const {
    return std::bit_cast<std::uint64_t>(v) >> (52 - mantissaBits_);
}

std::unique_ptr<OutputThresholds> OutputThresholds::Build(std::int32_t display, int max) {
    std::unique_ptr<OutputThresholds> t(new (std::nothrow) OutputThresholds);
    if (!t) return nullptr;
    t->max_ = max;
    t->mantissaBits_ = 12;
    t->firstKey_ = std::uint64_t{1023 + kLowestExponent} << t->mantissaBits_;
    t->buckets_ =
        static_cast<std::size_t>((std::uint64_t{1024} << t->mantissaBits_) - t->firstKey_);

    // The display's matrix from XYZ, as the inverse of the columns it converts its primaries to.
    const ColorRecord units[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    ColorRecord columns[3] = {};
    if (CmsConvertColors(display, CMS_DIRECTION_TO_XYZ, 3, units, columns) == 0) return nullptr;
    double m[3][3];
    for (int c = 0; c < 3; ++c) {
        m[0][c] = columns[c].c0;
        m[1][c] = columns[c].c1;
        m[2][c] = columns[c].c2;
    }
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][0] * m[2][2] - m[1][2] * m[2][0];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 - m[0][1] * c01 + m[0][2] * c02;
    if (!(det != 0.0) || !(det - det == 0.0)) return nullptr;
    double(&f)[3][3] = t->fromXyz_;
    f[0][0] = c00 / det;
    f[0][1] = -(m[0][1] * m[2][2] - m[0][2] * m[2][1]) / det;
    f[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    f[1][0] = -c01 / det;
    f[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    f[1][2] = -(m[0][0] * m[1][2] - m[0][2] * m[1][0]) / det;
    f[2][0] = c02 / det;
    f[2][1] = -(m[0][0] * m[2][1] - m[0][1] * m[2][0]) / det;
    f[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;

    const std::size_t values = static_cast<std::size_t>(max) + 1;
    // The two entries after the buckets stand for the values below and above them.
    t->thresholds_ = TryAllocate<double>(3 * (values + 1));
    t->below_ = TryAllocate<std::uint16_t>(3 * t->buckets_ + 2);
    std::unique_ptr<ColorRecord[]> ray = TryAllocate<ColorRecord>(values);
    std::unique_ptr<std::uint64_t[]> low = TryAllocate<std::uint64_t>(values);
    std::unique_ptr<std::uint64_t[]> high = TryAllocate<std::uint64_t>(values);
    if (!t->thresholds_ || !t->below_ || !ray || !low || !high) return nullptr;

    // Along the ray s x (primary c) the channel's sample climbs from 0 (s = 0) to max (s = 2);
    // the least s of each sample above n lies in (low, high]. The sample exceeds n where the
    // power reaches (n + 0.5) / max, so the display's own conversion of that device value to
    // XYZ lands next to it: a bracket a hair wide around it, checked through the display, holds
    // it nearly always; any other is bisected from the whole ray.
    const double maxSample = static_cast<double>(max);
    const std::size_t thresholds = static_cast<std::size_t>(max);
    std::unique_ptr<ColorRecord[]> ends = TryAllocate<ColorRecord>(2 * values);
    std::unique_ptr<std::size_t[]> open = TryAllocate<std::size_t>(values);
    if (!ends || !open) return nullptr;
    for (int c = 0; c < 3; ++c) {
        const ColorRecord& column = columns[c];
        const double along = Channel(column, 1) != 0.0 ? Channel(column, 1) : Channel(column, c);
        auto at = [&](std::uint64_t bits) {
            const double s = std::bit_cast<double>(bits);
            return ColorRecord{s * column.c0, s * column.c1, s * column.c2, 0.0};
        };
        auto above = [&](const ColorRecord& device, std::size_t n) {
            return QuantiseSample(Channel(device, c), maxSample) > n;
        };
        const std::uint64_t whole = std::bit_cast<std::uint64_t>(2.0);
        for (std::size_t n = 0; n < thresholds; ++n) {
            double device[3] = {0.0, 0.0, 0.0};
            device[c] = (static_cast<double>(n) + 0.5) / maxSample;
            ray[n] = ColorRecord{device[0], device[1], device[2], 0.0};
        }
        if (CmsConvertColors(display, CMS_DIRECTION_TO_XYZ, max, ray.get(), ray.get()) == 0)
            return nullptr;
        for (std::size_t n = 0; n < thresholds; ++n) {
            const double guess =
                (ray[n].c1 != 0.0 || c == 1 ? ray[n].c1 : Channel(ray[n], c)) / along;
            const double lowS = guess * (1.0 - 1e-13);
            const double highS = guess * (1.0 + 1e-13);
            low[n] = lowS > 0.0 && lowS < 2.0 ? std::bit_cast<std::uint64_t>(lowS) : 0;
            high[n] = highS > 0.0 && highS < 2.0 ? std::bit_cast<std::uint64_t>(highS) : whole;
            ends[2 * n] = at(low[n]);
            ends[2 * n + 1] = at(high[n]);
        }
        if (CmsConvertColors(display, CMS_DIRECTION_TO_DEVICE, 2 * max, ends.get(), ends.get()) ==
            0)
            return nullptr;
        std::size_t opened = 0;
        for (std::size_t n = 0; n < thresholds; ++n)
            if (above(ends[2 * n], n) || !above(ends[2 * n + 1], n)) {
                low[n] = 0;
                high[n] = whole;
                open[opened++] = n;
            }
        ColorRecord check[2] = {at(0), at(whole)};
        if (CmsConvertColors(display, CMS_DIRECTION_TO_DEVICE, 2, check, check) == 0 ||
            QuantiseSample(Channel(check[0], c), maxSample) != 0 ||
            QuantiseSample(Channel(check[1], c), maxSample) != max)
            return nullptr;
        for (int round = 0; round < 64 && opened > 0; ++round) {
            for (std::size_t i = 0; i < opened; ++i) {
                const std::size_t n = open[i];
                ray[i] = at(low[n] + (high[n] - low[n]) / 2);
            }
            if (CmsConvertColors(display, CMS_DIRECTION_TO_DEVICE,
                                 static_cast<std::int32_t>(opened), ray.get(), ray.get()) == 0)
                return nullptr;
            for (std::size_t i = 0; i < opened; ++i) {
                const std::size_t n = open[i];
                const std::uint64_t middle = low[n] + (high[n] - low[n]) / 2;
                (above(ray[i], n) ? high[n] : low[n]) = middle;
            }
        }
        double* th = &t->thresholds_[static_cast<std::size_t>(c) * (values + 1) + 1];
        th[-1] = -std::numeric_limits<double>::infinity();
        for (std::size_t n = 0; n < thresholds; ++n) {
            th[n] = t->Linear(c, at(high[n]));
            // The bracket must lie well inside the margin that the threshold stands for.
            if (!(th[n] - t->Linear(c, at(low[n])) < 1e-2 * ThresholdMargin(th[n]))) return nullptr;
            if (n > 0 && th[n] < th[n - 1]) return nullptr;
        }
        th[max] = std::numeric_limits<double>::infinity();
        // Every threshold inside the buckets, and clear of their ends.
        if (!(th[0] > std::bit_cast<double>(std::uint64_t{1023 + kLowestExponent + 1} << 52)) ||
            !(th[max - 1] < 1.0))
            return nullptr;
        std::size_t n = 0;
        std::uint16_t* below = &t->below_[static_cast<std::size_t>(c) * t->buckets_];
        for (std::size_t b = 0; b < t->buckets_; ++b) {
            const double start =
                std::bit_cast<double>((t->firstKey_ + b) << (52 - t->mantissaBits_));
            while (th[n] < start)
                ++n;
            below[b] = static_cast<std::uint16_t>(n);
            if (b > 0 && below[b] - below[b - 1] > 1) t->fewPerBucket_ = false;
        }
        if (static_cast<std::size_t>(max) - below[t->buckets_ - 1] > 1) t->fewPerBucket_ = false;
        // A bucket with no threshold inside whose values all lie clear of the margins of the
        // thresholds either side is decided by the bucket alone: checking its least and
        // greatest values is enough, since a difference of doubles only grows with its first
        // operand. Not for 16 bits, whose counts take every bit of an entry.
        if (max < kCleanBucket)
            for (std::size_t b = 0; b < t->buckets_; ++b) {
                const std::uint64_t start = (t->firstKey_ + b) << (52 - t->mantissaBits_);
                const double least = std::bit_cast<double>(start);
                const double greatest = std::bit_cast<double>(
                    start + (std::uint64_t{1} << (52 - t->mantissaBits_)) - 1);
                const std::ptrdiff_t k = below[b];
                const std::size_t next = b + 1 < t->buckets_ ? below[b + 1] : thresholds;
                if (next == below[b] && !(least - th[k - 1] < ThresholdMargin(th[k - 1])) &&
                    !(th[k] - greatest < ThresholdMargin(th[k])))
                    below[b] = static_cast<std::uint16_t>(below[b] | kCleanBucket);
            }
    }

    // Values below the buckets count 0 and values above them max; whether either is decided
    // for all three channels, checked at the value nearest the thresholds.
    if (max < kCleanBucket) {
        const int shift = 52 - t->mantissaBits_;
        const double belowAll = std::bit_cast<double>((t->firstKey_ << shift) - 1);
        const double aboveAll = std::bit_cast<double>((t->firstKey_ + t->buckets_) << shift);
        bool lowClean = true;
        bool highClean = true;
        for (int c = 0; c < 3; ++c) {
            const double* th = &t->thresholds_[static_cast<std::size_t>(c) * (values + 1) + 1];
            lowClean = lowClean && !(th[0] - belowAll < ThresholdMargin(th[0]));
            highClean = highClean && !(aboveAll - th[max - 1] < ThresholdMargin(th[max - 1]));
        }
        t->below_[3 * t->buckets_] = lowClean ? kCleanBucket : 0;
        t->below_[3 * t->buckets_ + 1] =
            static_cast<std::uint16_t>(max | (highClean ? kCleanBucket : 0));
    }
    t->tables_ = ThresholdTables{&t->thresholds_[1],
                                 t->below_.get(),
                                 values + 1,
                                 t->buckets_,
                                 t->firstKey_,
                                 52 - t->mantissaBits_,
                                 max,
                                 t->fewPerBucket_,
                                 {}};
    std::memcpy(t->tables_.fromXyz, t->fromXyz_, sizeof t->fromXyz_);

    // The sweep: every decided sample is the display's.
    std::unique_ptr<ColorRecord[]> probes = TryAllocate<ColorRecord>(kProbes);
    std::unique_ptr<ColorRecord[]> library = TryAllocate<ColorRecord>(kProbes);
    if (!probes || !library) return nullptr;
    std::mt19937 random(0x7e57);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> around(-0.05, 1.1);
    for (std::size_t p = 0; p < kProbes; ++p) {
        if (p % 2 == 0)
            probes[p] = ColorRecord{unit(random), unit(random), unit(random), 0.0};
        else
            probes[p] = ColorRecord{around(random), around(random), around(random), 0.0};
    }
    if (CmsConvertColors(display, CMS_DIRECTION_TO_XYZ, kProbes / 2, probes.get(), probes.get()) ==
        0)
        return nullptr;
    for (std::size_t p = 0; p < kProbes; p += 4) {
        const double scale = p % 8 == 0 ? 1e-3 : 1e-6;
        probes[p].c0 *= scale;
        probes[p].c1 *= scale;
        probes[p].c2 *= scale;
    }
    std::memcpy(library.get(), probes.get(), kProbes * sizeof(ColorRecord));
    if (CmsConvertColors(display, CMS_DIRECTION_TO_DEVICE, kProbes, library.get(), library.get()) ==
        0)
        return nullptr;
    // Through the scalar loop, which every set matches.
    std::unique_ptr<std::uint16_t[]> samples = TryAllocate<std::uint16_t>(3 * kProbes);
    std::unique_ptr<std::uint32_t[]> undecided = TryAllocate<std::uint32_t>(kProbes);
    if (!samples || !undecided) return nullptr;
    auto* bytes = reinterpret_cast<std::uint8_t*>(samples.get());
    const std::ptrdiff_t stride = max == 255 ? 3 : 6;
    const std::size_t left =
        PixelKernelsFor(PixelIsa::kScalar)
            ->quantise(t->tables_, probes.get(), kProbes, bytes, stride, undecided.get());
    for (std::size_t p = 0, u = 0; p < kProbes; ++p) {
        if (u < left && undecided[u] == p) {
            ++u;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            std::uint16_t n = bytes[p * 3 + static_cast<std::size_t>(c)];
            if (max != 255) std::memcpy(&n, bytes + p * 6 + 2 * static_cast<std::size_t>(c), 2);
            if (n != QuantiseSample(Channel(library[p], c), maxSample)) return nullptr;
        }
    }
    return t;
}

ThresholdTables OutputThresholds::Tables() const {
    return tables_;
}
