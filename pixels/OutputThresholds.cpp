#include "OutputThresholds.h"

#include "PixelKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <random>

namespace {

// How far from a threshold an estimate must lie to be decided: far beyond the estimate's error
// (about 1e-14), and beyond anything a power within an ulp of its value could move.
double Margin(double threshold) {
    return 1e-9 * threshold + 1e-12;
}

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
    t->mantissaBits_ = max == 255 ? 10 : 12;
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
    t->thresholds_ = TryAllocate<double>(3 * (values + 1));
    t->below_ = TryAllocate<std::uint16_t>(3 * t->buckets_);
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
            if (!(th[n] - t->Linear(c, at(low[n])) < 1e-2 * Margin(th[n]))) return nullptr;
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
    }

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
    for (std::size_t p = 0; p < kProbes; ++p)
        for (int c = 0; c < 3; ++c) {
            const int n = t->Count(c, t->Linear(c, probes[p]));
            if (n >= 0 && n != QuantiseSample(Channel(library[p], c), maxSample)) return nullptr;
        }
    return t;
}

namespace {

// The thresholds at or below v: none below the first bucket (not above 0 included), all above
// the last, else counted from v's bucket; -1 when v lies within the margin of the one below or
// above, the infinities around the table standing for none. Branches, not selects, where they
// are nearly always predicted: a chain of selects would wait on every load.
inline int CountIn(const ThresholdChannel& t, double v) {
    const double* th = t.thresholds;
    const std::uint64_t key = std::bit_cast<std::uint64_t>(v) >> t.shift;
    std::size_t n = 0;
    if (!(v > 0.0) || key < t.firstKey) {
        n = 0;
    } else if (key - t.firstKey > t.lastBucket) {
        n = t.lastIndex;
    } else {
        n = t.below[key - t.firstKey];
        if (t.fewPerBucket) {
            n += th[n] <= v ? 1 : 0; // no bucket holds two: one step, and no branch to miss
        } else {
            while (th[n] <= v)
                ++n;
        }
    }
    if (v - th[n - 1] < Margin(th[n - 1])) return -1;
    if (th[n] - v < Margin(th[n])) return -1;
    return static_cast<int>(n);
}

} // namespace

ThresholdChannel OutputThresholds::Table(int channel) const {
    return {&thresholds_[static_cast<std::size_t>(channel) * (max_ + 2) + 1],
            &below_[static_cast<std::size_t>(channel) * buckets_],
            firstKey_,
            buckets_ - 1,
            static_cast<std::size_t>(max_),
            52 - mantissaBits_,
            fewPerBucket_};
}

int OutputThresholds::Count(int channel, double v) const {
    return CountIn(Table(channel), v);
}

std::size_t OutputThresholds::Quantise(const ColorRecord* xyz, std::size_t count, std::uint8_t* out,
                                       std::ptrdiff_t stride, std::uint32_t* undecided) const {
    const ThresholdChannel tables[3] = {Table(0), Table(1), Table(2)};
    double f[3][3];
    std::memcpy(f, fromXyz_, sizeof f);
    std::size_t left = 0;
    for (std::size_t i = 0; i < count; ++i, out += stride) {
        const ColorRecord& p = xyz[i];
        const int r = CountIn(tables[0], (f[0][0] * p.c0 + f[0][1] * p.c1) + f[0][2] * p.c2);
        const int g = CountIn(tables[1], (f[1][0] * p.c0 + f[1][1] * p.c1) + f[1][2] * p.c2);
        const int b = CountIn(tables[2], (f[2][0] * p.c0 + f[2][1] * p.c1) + f[2][2] * p.c2);
        if ((r | g | b) < 0) {
            undecided[left++] = static_cast<std::uint32_t>(i);
            continue;
        }
        if (max_ == 255) {
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
        } else {
            const std::uint16_t s[3] = {static_cast<std::uint16_t>(r),
                                        static_cast<std::uint16_t>(g),
                                        static_cast<std::uint16_t>(b)};
            std::memcpy(out, s, sizeof s);
        }
    }
    return left;
}
