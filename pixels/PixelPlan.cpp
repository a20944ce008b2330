/*
 * Turns a route into a short list of colour-library conversions between numbered record buffers,
 * then runs pictures through that list in blocks of pixels shared out among workers. Create
 * compiles and probes the list; Convert checks the layouts, prepares the tables the input depth
 * needs, and lets the workers take blocks from a shared counter until none is left or the library
 * refuses one. Within a block, samples are unpacked, converted, tested against the gamut and
 * packed, in that order, with tables and memos standing in for library steps where they apply.
 * Tables, memos and worker scratch stay in the plan between calls, so Convert and the two Has...
 * queries hold its mutex throughout.
 */
#include "PixelPlan.h"
#include "ColourDifference.h"

#include "PixelKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <thread>

namespace {

// Random pixels in the sweep that decides whether the input rows give the library's bits,
// besides every grey.
constexpr std::size_t kRandomProbes = 4096;
constexpr unsigned kMaxThreads = 256;

// Whatever is neither 8 nor 16 bits counts as float64 here; CheckLayouts refuses unknown types
// before a conversion asks.
int SampleBytes(int sampleType) {
    return sampleType == DZP_SAMPLE_U8 ? 1 : sampleType == DZP_SAMPLE_U16 ? 2 : 8;
}

// Float64 would get 255 as well, but PrepareDepth returns for that type before it asks for a
// maximum.
double SampleMax(int sampleType) {
    return sampleType == DZP_SAMPLE_U16 ? 65535.0 : 255.0;
}

// The trailing parentheses value-initialise the array, so plain numbers start at zero. A failed
// allocation gives null rather than an exception, and the caller must test for it.
template <class T> std::unique_ptr<T[]> TryAllocate(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// Row and column are made signed before multiplying because strides may be negative, as in a
// picture stored bottom row first; data then points at the first row, not at the lowest address.
const std::uint8_t* PixelAt(const DzpImage& image, std::size_t row, std::size_t col) {
    return static_cast<const std::uint8_t*>(image.data) +
           static_cast<std::ptrdiff_t>(row) * image.rowStride +
           static_cast<std::ptrdiff_t>(col) * image.pixelStride;
}

std::uint8_t* WritablePixelAt(const DzpImage& image, std::size_t row, std::size_t col) {
    return static_cast<std::uint8_t*>(image.data) +
           static_cast<std::ptrdiff_t>(row) * image.rowStride +
           static_cast<std::ptrdiff_t>(col) * image.pixelStride;
}

void UnpackDoubles(const std::uint8_t* in, std::ptrdiff_t stride, int colours, std::size_t count,
                   ColorRecord* out) {
    // With one colour the green and blue offsets fall on the grey sample, so it is read three
    // times and the pixel becomes a neutral RGB.
    const int g = colours == 1 ? 0 : 1;
    const int b = colours == 1 ? 0 : 2;
    for (std::size_t i = 0; i < count; ++i, in += stride) {
        double v[3];
        // Copied byte by byte in effect, since a sample need not be aligned for a double.
        std::memcpy(&v[0], in, 8);
        std::memcpy(&v[1], in + 8 * g, 8);
        std::memcpy(&v[2], in + 8 * b, 8);
        out[i] = ColorRecord{v[0], v[1], v[2], 0.0};
    }
}

// CMYK samples as fractions: four to a record.
template <class Sample>
void UnpackInks(const std::uint8_t* in, std::ptrdiff_t stride, const double* fractions,
                std::size_t count, ColorRecord* out) {
    for (std::size_t i = 0; i < count; ++i, in += stride) {
        Sample s[4];
        // Four samples, 4 or 8 bytes, possibly unaligned. The fractions table has an entry for
        // each value the sample type can hold, so the lookups below need no range check.
        std::memcpy(s, in, sizeof s);
        out[i] = ColorRecord{fractions[s[0]], fractions[s[1]], fractions[s[2]], fractions[s[3]]};
    }
}

void UnpackInkDoubles(const std::uint8_t* in, std::ptrdiff_t stride, std::size_t count,
                      ColorRecord* out) {
    // One copy fills c0 to c3, which relies on the record holding them as four consecutive
    // doubles. Values are taken as they are, outside [0, 1] too.
    for (std::size_t i = 0; i < count; ++i, in += stride)
        std::memcpy(&out[i].c0, in, 4 * 8);
}

void PackDoubles(const ColorRecord* in, std::size_t count, int colours, std::uint8_t* out,
                 std::ptrdiff_t stride) {
    // Float64 output is neither clamped nor rounded. With 3 colours c3 is left out, with 4 it is
    // the last ink.
    for (std::size_t i = 0; i < count; ++i, out += stride)
        std::memcpy(out, &in[i].c0, static_cast<std::size_t>(colours) * 8);
}

// One sample as a fraction, and a fraction as a sample of a type.
double SampleFraction(const std::uint8_t* at, int type) {
    if (type == DZP_SAMPLE_U8) return at[0] / 255.0;
    if (type == DZP_SAMPLE_U16) {
        std::uint16_t v;
        std::memcpy(&v, at, 2);
        return v / 65535.0;
    }
    double v;
    std::memcpy(&v, at, 8);
    return v;
}

// The integer types go through QuantiseSample, so they are clamped and NaN becomes 0, while
// float64 keeps the value exactly, even out of range.
void StoreFraction(double v, int type, std::uint8_t* at) {
    if (type == DZP_SAMPLE_U8) {
        at[0] = static_cast<std::uint8_t>(QuantiseSample(v, 255.0));
    } else if (type == DZP_SAMPLE_U16) {
        const std::uint16_t s = QuantiseSample(v, 65535.0);
        std::memcpy(at, &s, 2);
    } else {
        std::memcpy(at, &v, 8);
    }
}

// Alpha unchanged between equal types; 8 and 16 bits by the integer forms of v / max in and
// round(v x max) out; float64 as the fraction.
void CopyAlpha(const std::uint8_t* in, std::ptrdiff_t inStride, int inType, std::uint8_t* out,
               std::ptrdiff_t outStride, int outType, std::size_t count) {
    const std::size_t bytes = static_cast<std::size_t>(SampleBytes(inType));
    for (std::size_t i = 0; i < count; ++i, in += inStride, out += outStride) {
        if (inType == outType) {
            std::memcpy(out, in, bytes);
        } else if (inType == DZP_SAMPLE_U8 && outType == DZP_SAMPLE_U16) {
            // 65535 / 255 is exactly 257, so no rounding is needed: 255 gives 65535 and 128 gives
            // 32896.
            const std::uint16_t a = static_cast<std::uint16_t>(in[0] * 257u);
            std::memcpy(out, &a, 2);
        } else if (inType == DZP_SAMPLE_U16 && outType == DZP_SAMPLE_U8) {
            std::uint16_t a;
            std::memcpy(&a, in, 2);
            // Adding 32767, just under half the divisor, rounds to nearest: 128 gives 65407 /
            // 65535 = 0 and 129 gives 65662 / 65535 = 1. The largest numerator, 16744192, fits 32
            // bits.
            out[0] = static_cast<std::uint8_t>((a * 255u + 32767u) / 65535u);
        } else {
            // Reached when exactly one side is float64: the value passes through a fraction in
            // double.
            StoreFraction(SampleFraction(in, inType), outType, out);
        }
    }
}

// Written as "not all within tolerance" rather than "some beyond it", so that a NaN in either
// record, which fails each comparison, counts as a difference.
bool Differ(const ColorRecord& a, const ColorRecord& b) {
    return !(std::fabs(a.c0 - b.c0) <= kClipTolerance && std::fabs(a.c1 - b.c1) <= kClipTolerance &&
             std::fabs(a.c2 - b.c2) <= kClipTolerance);
}

// The 8-bit RGB triple of a pixel, grey standing for its three equal samples.
std::uint32_t TripleAt(const std::uint8_t* s, int colours) {
    // A grey pixel gets the same key as the RGB pixel with three equal samples, so grey and colour
    // pictures can share the answers of one gamut memo.
    return colours == 1 ? GamutMemo::Triple(s[0], s[0], s[0]) : GamutMemo::Triple(s[0], s[1], s[2]);
}

// Width and height are left out because CheckLayouts compares them on their own.
bool SameLayout(const DzpImage& a, const DzpImage& b) {
    return a.rowStride == b.rowStride && a.pixelStride == b.pixelStride &&
           a.sampleType == b.sampleType && a.colours == b.colours && a.alpha == b.alpha;
}

// The row and column of each run of a block's pixels that lies in one picture row.
template <class Segment>
void ForSegments(std::size_t first, std::size_t count, std::size_t width, Segment&& segment) {
    // Splits the run at row ends. With width 100, first 250 and count 300 the calls are row 2
    // column 50 for 50 pixels, rows 3 and 4 for 100 each, then row 5 for 50, with `at` 0, 50, 150
    // and 250. The width must not be 0, which holds because an empty picture has no blocks.
    std::size_t at = 0;
    while (at < count) {
        const std::size_t p = first + at;
        const std::size_t row = p / width;
        const std::size_t col = p % width;
        const std::size_t n = std::min(width - col, count - at);
        segment(row, col, n, at);
        at += n;
    }
}

} // namespace

// The XYZ of the 8-bit CMYK pixels a worker converted last, in a direct-mapped table by the
// pixel's four samples: a printer's conversion is costly, and a picture repeats its colours
// near one another. A hit is the record the library gave for those samples, so the bits stay
// the library's.
struct InkMemo {
    static constexpr std::size_t kSlots = 16384;
    // Bit 32 lies above the 32 bits of samples. Without it the zeroed key of an unused slot would
    // match a pixel whose four samples are all 0, and that pixel would get a record nobody
    // computed.
    static constexpr std::uint64_t kFilled = std::uint64_t{1} << 32;
    std::uint64_t keys[kSlots] = {}; // the samples, with kFilled once the slot holds them
    ColorRecord xyz[kSlots];
    std::uint32_t missed[kBlockPixels]; // a block's pixels not found, then their records
    ColorRecord missedRecords[kBlockPixels];

    static std::size_t Slot(std::uint32_t samples) {
        return (samples * 2654435761u) >> 18; // Fibonacci hashing onto 14 bits
    }
};

// Defined after InkMemo because deleting it needs the complete type.
void InkMemoDeleter::operator()(InkMemo* memo) const {
    delete memo;
}

// The state of one Convert call, shared by its workers. Everything but the three atomics is set
// before the workers start and only read by them; the atomics hand out blocks, spread a refusal
// and add up the clipped pixels.
struct PixelPlan::Job {
    DzpImage in;
    DzpImage out;
    const PixelKernels* kernels = nullptr;
    const ColorRecord* rows = nullptr;            // the input rows, or null
    const double* fractions = nullptr;            // v / max of the input depth
    const OutputThresholds* thresholds = nullptr; // in place of the output step, or null
    GamutMemo* gamut = nullptr;                   // in place of the gamut check's steps, or null
    // Room for the largest case, four colours of 8 bytes each.
    std::uint8_t warning[4 * 8] = {};             // the warning colour as output samples
    std::size_t pixels = 0;
    std::size_t blocks = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> refused{false};
    std::atomic<std::uint64_t> clipped{0};
    bool memo = false; // 8-bit CMYK through the workers' ink memos
};

// The caller's plan is replaced only when compiling succeeds; on any failure it is left as it was
// and the half-made plan is freed.
DzpStatus PixelPlan::Create(const DzpRoute& route, std::unique_ptr<PixelPlan>& plan,
                            const double* warningInks) {
    std::unique_ptr<PixelPlan> made(new (std::nothrow) PixelPlan(route));
    if (!made) return DZP_E_NO_MEMORY;
    // Given inks supply all four values. Otherwise the route's three colours are used and the
    // fourth value is 0, so that GamutWarningValid can check all four whatever the route.
    for (std::size_t c = 0; c < 4; ++c)
        made->warning_[c] = warningInks != nullptr ? warningInks[c]
                            : c < 3                ? route.warning[c]
                                                   : 0.0;
    const DzpStatus status = made->Compile();
    if (status == DZP_OK) plan = std::move(made);
    return status;
}

// Each step names a handle, a direction, the buffer it reads and the buffer it writes. The order
// of the list matters beyond the conversions themselves: the input rows and the ink memo replace
// step 0, outputStep_ is an index into the list, and a separate gamut check must come last because
// it is counted from the end.
DzpStatus PixelPlan::Compile() {
    const DzpRoute& r = route_;
    // Unknown option bits are refused rather than ignored.
    if ((r.options & ~DZP_OPTION_NO_SHORTCUTS) != 0) return DZP_E_INVALID_ARGUMENT;
    switch (r.kind) {
    case DZP_ROUTE_DISPLAY:
    case DZP_ROUTE_PRINTER:
        if (r.source == 0 || r.destination == 0) return DZP_E_INVALID_ARGUMENT;
        steps_ = {{r.source, CMS_DIRECTION_TO_XYZ, 0, 0},
                  {r.destination, CMS_DIRECTION_TO_DEVICE, 0, 0}};
        outputColours_ = r.kind == DZP_ROUTE_PRINTER ? 4 : 3;
        rowsPossible_ = true;
        if (r.kind == DZP_ROUTE_DISPLAY) outputStep_ = 1;
        break;
    case DZP_ROUTE_LINK:
        if (r.destination == 0) return DZP_E_INVALID_ARGUMENT;
        // A link is a single conversion, made in place in buffer 0. It gets neither input rows nor
        // output thresholds.
        steps_ = {{r.destination, CMS_DIRECTION_TO_XYZ, 0, 0}};
        break;
    case DZP_ROUTE_PROOF:
        if (r.source == 0 || r.destination == 0 || r.printer == 0) return DZP_E_INVALID_ARGUMENT;
        // Buffer 1 keeps the source XYZ; buffer 2 holds it after the gamut check's RGB cube, the
        // printer's intermediate one, which is where the printer clips.
        steps_ = {{r.source, CMS_DIRECTION_TO_XYZ, 0, 1},
                  {r.printer, CMS_DIRECTION_TO_DEVICE, 1, 0},
                  {r.printer, CMS_DIRECTION_TO_XYZ, 0, 0},
                  {r.destination, CMS_DIRECTION_TO_DEVICE, 0, 0}};
        if (r.gamutCheck != 0) {
            // Checked only when a gamut check is asked for, so a route without one may carry any
            // warning colour and threshold.
            if (!GamutWarningValid()) return DZP_E_INVALID_ARGUMENT;
            if (r.gamutCheck == r.printer) {
                // The check's trip is the proof's own, which leaves it in buffer 0 when the
                // display's step writes elsewhere: made once, not twice.
                steps_[3].to = 2;
                result_ = 2;
                CheckTripInto(0, 0);
            } else {
                // Starts again from the source XYZ kept in buffer 1 and works in buffer 2, so the
                // proof's result in buffer 0 is untouched. The second half of the trip is added by
                // the call below.
                steps_.push_back({r.gamutCheck, CMS_DIRECTION_TO_DEVICE, 1, 2});
                CheckTripIntoBuffer2(r.gamutCheck);
            }
        }
        rowsPossible_ = true;
        // The rows give XYZ directly and so replace the first step, which writes buffer 1; they
        // must therefore write there and not in buffer 0.
        rowsTo_ = 1;
        outputStep_ = 3;
        break;
    case DZP_ROUTE_PRINTER_TO_DISPLAY:
    case DZP_ROUTE_PRINTER_TO_PRINTER:
        if (const DzpStatus status = CompileFromPrinter(); status != DZP_OK) return status;
        break;
    default:
        return DZP_E_INVALID_ARGUMENT;
    }
    // Turns off the rows and the thresholds here. The ink memo, the gamut memo and the dropping of
    // repeats test the same option where they would be used.
    if ((r.options & DZP_OPTION_NO_SHORTCUTS) != 0) {
        rowsPossible_ = false;
        outputStep_ = -1;
    }
    // Buffers are numbered from 0, so the count is the highest index in use plus one. A proof with
    // its own gamut check uses buffers 0, 1 and 2 and so needs three per worker.
    buffers_ = std::max({result_, clipBefore_, clipAfter_}) + 1;
    for (const ConversionStep& step : steps_)
        buffers_ = std::max({buffers_, step.from + 1, step.to + 1});
    // Every transform converts, or the plan is refused now rather than picture by picture.
    for (const ConversionStep& step : steps_) {
        const ColorRecord probe{0.5, 0.5, 0.5, 0.0};
        ColorRecord out = probe;
        if (CmsConvertColors(step.handle, step.direction, 1, &probe, &out) == 0)
            return DZP_E_REFUSED;
    }
    return DZP_OK;
}

// The comparisons are written so that NaN fails them, in the colour and in the threshold. A
// threshold of 0 is valid and makes Clipped use the plain XYZ tolerance instead of a colour
// difference.
bool PixelPlan::GamutWarningValid() const {
    for (const double w : warning_)
        if (!(w >= 0.0 && w <= 1.0)) return false;
    return route_.gamutThreshold >= 0.0 && route_.gamutThreshold < 1e6;
}

// CMYK has no per-channel rows: each ink's effect depends on the others. The display's output
// thresholds serve the preview; the gamut check of a re-separation keeps the source XYZ in
// buffer 1 and, when it goes through the destination itself, reuses the destination's CMYK.
DzpStatus PixelPlan::CompileFromPrinter() {
    const DzpRoute& r = route_;
    if (r.source == 0 || r.destination == 0 || r.printer != 0) return DZP_E_INVALID_ARGUMENT;
    // Set before anything else because it also decides what CheckLayouts accepts as input: four
    // colours and nothing else.
    inksIn_ = true;
    if (r.kind == DZP_ROUTE_PRINTER_TO_DISPLAY) {
        if (r.gamutCheck != 0) return DZP_E_INVALID_ARGUMENT; // the source prints all it holds
        steps_ = {{r.source, CMS_DIRECTION_TO_XYZ, 0, 0},
                  {r.destination, CMS_DIRECTION_TO_DEVICE, 0, 0}};
        outputStep_ = 1;
        return DZP_OK;
    }
    outputColours_ = 4;
    if (r.gamutCheck == 0) {
        steps_ = {{r.source, CMS_DIRECTION_TO_XYZ, 0, 0},
                  {r.destination, CMS_DIRECTION_TO_DEVICE, 0, 0}};
        return DZP_OK;
    }
    if (!GamutWarningValid()) return DZP_E_INVALID_ARGUMENT;
    steps_ = {{r.source, CMS_DIRECTION_TO_XYZ, 0, 1},
              {r.destination, CMS_DIRECTION_TO_DEVICE, 1, 0}};
    if (r.gamutCheck == r.destination) {
        // The CMYK in buffer 0 is both the result to pack and the start of the check. Writing its
        // XYZ to buffer 2 keeps the result whole, and this one step is all the check adds.
        steps_.push_back({r.destination, CMS_DIRECTION_TO_XYZ, 0, 2});
        CheckTripInto(2, 1);
    } else {
        steps_.push_back({r.gamutCheck, CMS_DIRECTION_TO_DEVICE, 1, 2});
        CheckTripIntoBuffer2(r.gamutCheck);
    }
    return DZP_OK;
}

// The second half of a check's trip. The caller must have just added the step that puts the
// check's device values in buffer 2, since the two steps are counted together from the end of the
// list.
void PixelPlan::CheckTripIntoBuffer2(std::int32_t check) {
    steps_.push_back({check, CMS_DIRECTION_TO_XYZ, 2, 2});
    CheckTripInto(2, 2);
}

// Buffer 1 must hold the source XYZ on each route that gets here. `checkSteps` is how many steps
// at the end of the list exist only for the check, which the gamut memo may then run for a few
// pixels; 0 means that the proof's own steps make the trip for every pixel.
void PixelPlan::CheckTripInto(int after, std::size_t checkSteps) {
    clip_ = true;
    clipThreshold_ = route_.gamutThreshold;
    clipBefore_ = 1;
    clipAfter_ = after;
    clipSteps_ = checkSteps;
}

// Builds the rows if they have not been tried, so the first query for a depth can cost the whole
// sweep; later ones, and Convert, reuse its outcome. Float64 has no finite set of values to
// tabulate and gives false at once.
bool PixelPlan::HasInputRows(int sampleType) {
    const std::lock_guard lock(mutex_);
    if (sampleType != DZP_SAMPLE_U8 && sampleType != DZP_SAMPLE_U16) return false;
    if (PrepareDepth(sampleType) != DZP_OK) return false;
    return (sampleType == DZP_SAMPLE_U8 ? rows8_ : rows16_).rows != nullptr;
}

bool PixelPlan::HasOutputThresholds(int sampleType) {
    const std::lock_guard lock(mutex_);
    return PrepareOutput(sampleType) != nullptr;
}

// 8-bit samples only: the 16-bit thresholds and their buckets (2.5 MiB) do not stay in a core's
// cache, and looking them up costs more than the display's own vectorised powers.
const OutputThresholds* PixelPlan::PrepareOutput(int sampleType) {
    if (outputStep_ < 0 || sampleType != DZP_SAMPLE_U8) return nullptr;
    if (!thresholds8_.tried) {
        // Marked before building, so a failed build is not repeated for each picture: the null
        // table simply keeps the output step on the library's path.
        thresholds8_.tried = true;
        thresholds8_.table =
            OutputThresholds::Build(steps_[static_cast<std::size_t>(outputStep_)].handle, 255);
    }
    return thresholds8_.table.get();
}

// The caller must hold the mutex. Only a missing fractions table is an error, because unpacking
// needs it; rows that could not be built leave their pointer null and the conversion goes through
// the library.
DzpStatus PixelPlan::PrepareDepth(int sampleType) {
    if (sampleType == DZP_SAMPLE_F64) return DZP_OK;
    std::unique_ptr<double[]>& fractions = sampleType == DZP_SAMPLE_U8 ? fractions8_ : fractions16_;
    const double max = SampleMax(sampleType);
    const std::size_t values = static_cast<std::size_t>(max) + 1;
    if (!fractions) {
        fractions = TryAllocate<double>(values);
        if (!fractions) return DZP_E_NO_MEMORY;
        for (std::size_t v = 0; v < values; ++v)
            fractions[v] = static_cast<double>(v) / max;
    }
    InputRows& rows = sampleType == DZP_SAMPLE_U8 ? rows8_ : rows16_;
    if (rowsPossible_ && !rows.tried) BuildInputRows(sampleType);
    return DZP_OK;
}

// The rows through the library, then the sweep: every grey and random pixels, each the sum of
// its rows against the library's conversion of it. Any difference, or a refusal, and the
// depth keeps the library's path.
void PixelPlan::BuildInputRows(int sampleType) {
    InputRows& rows = sampleType == DZP_SAMPLE_U8 ? rows8_ : rows16_;
    // Marked first, so that each early return below settles the matter for the life of the plan:
    // no rows for this depth.
    rows.tried = true;
    const double* f = (sampleType == DZP_SAMPLE_U8 ? fractions8_ : fractions16_).get();
    const std::size_t values = static_cast<std::size_t>(SampleMax(sampleType)) + 1;
    const std::int32_t source = steps_.front().handle;

    // One row for each value of each channel: 768 records for 8 bits, 196608 for 16.
    std::unique_ptr<ColorRecord[]> table = TryAllocate<ColorRecord>(3 * values);
    // The sweep a chunk at a time, so that its memory stays small beside the rows.
    constexpr std::size_t kChunk = 4096;
    std::unique_ptr<ColorRecord[]> library = TryAllocate<ColorRecord>(kChunk);
    std::unique_ptr<std::uint16_t[]> samples = TryAllocate<std::uint16_t>(3 * kChunk);
    if (!table || !library || !samples) return;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t v = 0; v < values; ++v) {
            // Each record lights one channel and leaves the others at 0. Where the library applies
            // a curve to each channel and then a matrix, the XYZ of a pixel is the sum of three
            // such records; the sweep below tests whether that holds to the last bit.
            double channel[3] = {0.0, 0.0, 0.0};
            channel[c] = f[v];
            table[c * values + v] = ColorRecord{channel[0], channel[1], channel[2], 0.0};
        }
    if (CmsConvertColors(source, CMS_DIRECTION_TO_XYZ, static_cast<std::int32_t>(3 * values),
                         table.get(), table.get()) == 0)
        return;
    // The kernels add whole records, so a row with anything else in c3 would carry it into the
    // pixel's c3, which has to be 0.
    for (std::size_t i = 0; i < 3 * values; ++i)
        table[i].c3 = 0.0;

    // A fixed seed, so that a build probes the same pixels on each run and its choice of path does
    // not vary from run to run.
    std::mt19937 random(0x5eed);
    std::uniform_int_distribution<std::size_t> value(0, values - 1);
    // For 8 bits 256 + 4096 = 4352 probes in two chunks, for 16 bits 65536 + 4096 = 69632 in
    // seventeen.
    const std::size_t probes = values + kRandomProbes;
    for (std::size_t first = 0; first < probes; first += kChunk) {
        const std::size_t count = std::min(kChunk, probes - first);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = first + i;
            std::uint16_t* s = &samples[3 * i];
            if (p < values)
                s[0] = s[1] = s[2] = static_cast<std::uint16_t>(p);
            else
                for (int c = 0; c < 3; ++c)
                    s[c] = static_cast<std::uint16_t>(value(random));
            library[i] = ColorRecord{f[s[0]], f[s[1]], f[s[2]], 0.0};
        }
        if (CmsConvertColors(source, CMS_DIRECTION_TO_XYZ, static_cast<std::int32_t>(count),
                             library.get(), library.get()) == 0)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t* s = &samples[3 * i];
            const ColorRecord& r = table[s[0]];
            const ColorRecord& g = table[values + s[1]];
            const ColorRecord& b = table[2 * values + s[2]];
            // Added in the kernels' order, (red + green) + blue. Floating-point addition is not
            // associative, so another order could pass here and still give other bits in a
            // conversion.
            const double sum[3] = {(r.c0 + g.c0) + b.c0, (r.c1 + g.c1) + b.c1,
                                   (r.c2 + g.c2) + b.c2};
            // Compares bits, not values: even 0 against -0 counts as a difference and gives up the
            // rows.
            if (std::memcmp(sum, &library[i].c0, sizeof sum) != 0) return;
        }
    }
    // The table is published only now, after the last chunk has agreed.
    rows.rows = std::move(table);
}

namespace {

std::uint64_t Magnitude(std::int64_t v) {
    // Unsigned, so that INT64_MIN has one too.
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Whether every address the conversion steps through, one stride past the last pixel and the
// last row included, is a pointer difference it can compute.
bool AddressesFit(const DzpImage& image) {
    // Dividing the limit avoids the overflow that multiplying first could cause. Once both
    // products are known to fit, the subtraction in the last line cannot go below 0, and it tests
    // their sum the same way.
    constexpr std::uint64_t kMost = std::numeric_limits<std::int64_t>::max();
    const std::uint64_t pixels = Magnitude(image.pixelStride), rows = Magnitude(image.rowStride);
    if (image.width != 0 && pixels > kMost / image.width) return false;
    if (image.height != 0 && rows > kMost / image.height) return false;
    return pixels * image.width <= kMost - rows * image.height;
}

} // namespace

DzpStatus PixelPlan::CheckLayouts(const DzpImage& in, const DzpImage& out) const {
    for (const DzpImage* image : {&in, &out}) {
        const int t = image->sampleType;
        if (t != DZP_SAMPLE_U8 && t != DZP_SAMPLE_U16 && t != DZP_SAMPLE_F64)
            return DZP_E_INVALID_ARGUMENT;
        if ((image->alpha != 0 && image->alpha != 1) || image->reserved != 0)
            return DZP_E_INVALID_ARGUMENT;
        // An empty picture may have null data, since none of its pixels is read or written.
        if (image->data == nullptr && image->width != 0 && image->height != 0)
            return DZP_E_INVALID_ARGUMENT;
        if (!AddressesFit(*image)) return DZP_E_INVALID_ARGUMENT;
    }
    // Grey and RGB are both taken on RGB routes; a CMYK source takes four colours only.
    if (inksIn_ ? in.colours != 4 : in.colours != 1 && in.colours != 3)
        return DZP_E_INVALID_ARGUMENT;
    if (out.colours != outputColours_) return DZP_E_INVALID_ARGUMENT;
    // Alpha can be dropped but not invented: an output with alpha needs an input that has it.
    if (out.alpha > in.alpha) return DZP_E_INVALID_ARGUMENT;
    if (in.width != out.width || in.height != out.height) return DZP_E_INVALID_ARGUMENT;
    // Output pixels must not overlap one another.
    const std::uint64_t pixelBytes =
        static_cast<std::uint64_t>(out.colours + out.alpha) * SampleBytes(out.sampleType);
    if (Magnitude(out.pixelStride) < pixelBytes ||
        (out.height > 1 && Magnitude(out.rowStride) < pixelBytes))
        return DZP_E_INVALID_ARGUMENT;
    // Converting in place needs the same layout on both sides. Then each block overwrites just the
    // pixels it has read itself; with another layout a worker could write over pixels that another
    // has yet to read.
    if (in.data == out.data && in.data != nullptr && !SameLayout(in, out))
        return DZP_E_INVALID_ARGUMENT;
    return DZP_OK;
}

// The runner struct is copied, so the caller's may go, but what its context points to must outlive
// its use by later conversions. Null returns to the plan's own crew. The lock makes the change
// wait for a conversion in progress.
void PixelPlan::SetRunner(const DzpRunner* runner) {
    const std::lock_guard lock(mutex_);
    runner_.reset();
    if (runner != nullptr) runner_ = *runner;
}

// Holding the mutex for the whole call means that one plan converts one picture at a time, which
// lets calls share scratch_. After a refusal the output may be partly written, because blocks are
// stored as they finish.
DzpStatus PixelPlan::Convert(const DzpImage& in, const DzpImage& out, std::int32_t threads,
                             DzpResult* result) {
    const std::lock_guard lock(mutex_);
    // Cleared before the first check, so that an early error leaves zeros and not the caller's old
    // values.
    if (result != nullptr) *result = DzpResult{0, 0, 0};
    if (const DzpStatus status = CheckLayouts(in, out); status != DZP_OK) return status;
    if (const DzpStatus status = PrepareDepth(in.sampleType); status != DZP_OK) return status;

    Job job;
    job.in = in;
    job.out = out;
    job.kernels = &ActivePixelKernels();
    if (in.sampleType == DZP_SAMPLE_U8) {
        job.rows = rows8_.rows.get();
        job.fractions = fractions8_.get();
    } else if (in.sampleType == DZP_SAMPLE_U16) {
        job.rows = rows16_.rows.get();
        job.fractions = fractions16_.get();
    }
    job.thresholds = PrepareOutput(out.sampleType);
    job.memo = inksIn_ && in.sampleType == DZP_SAMPLE_U8 &&
               (route_.options & DZP_OPTION_NO_SHORTCUTS) == 0;
    // The memo is keyed by 8-bit triples, so it serves grey and RGB input only. If it cannot be
    // made, the pointer stays null and FindClipped compares each pixel instead.
    if (clip_ && in.sampleType == DZP_SAMPLE_U8 && (in.colours == 1 || in.colours == 3) &&
        (route_.options & DZP_OPTION_NO_SHORTCUTS) == 0) {
        if (!gamut8Tried_) {
            gamut8Tried_ = true;
            gamut8_ = GamutMemo::Create();
        }
        job.gamut = gamut8_.get();
    }
    if (clip_)
        for (int c = 0; c < out.colours; ++c)
            StoreFraction(warning_[static_cast<std::size_t>(c)], out.sampleType,
                          job.warning + c * SampleBytes(out.sampleType));
    // Widened before multiplying, so that the product is not taken in the width's own, possibly
    // narrower, type.
    job.pixels = std::size_t{in.width} * in.height;
    // Rounds up: one pixel more than a full block makes two blocks, the second with a single
    // pixel.
    job.blocks = (job.pixels + kBlockPixels - 1) / kBlockPixels;
    if (job.blocks == 0) return DZP_OK;

    // Zero or a negative count asks for as many threads as the hardware has. The standard library
    // may answer 0 when it does not know, hence the floor of 1.
    unsigned wanted = threads > 0 ? static_cast<unsigned>(threads)
                                  : std::max(1u, std::thread::hardware_concurrency());
    wanted = static_cast<unsigned>(std::min<std::size_t>({wanted, kMaxThreads, job.blocks}));
    // Kept before memory or threads run short, so that the result can report how many workers were
    // lost.
    const unsigned useful = wanted;
    // Scratch only grows and is kept for later pictures. When memory runs out the incomplete set
    // is dropped and the conversion goes on with the workers it has; only having none at all is an
    // error.
    while (scratch_.size() < wanted) {
        Scratch scratch;
        bool complete = true;
        for (int b = 0; b < buffers_; ++b) {
            scratch.records[static_cast<std::size_t>(b)] = TryAllocate<ColorRecord>(kBlockPixels);
            complete = complete && scratch.records[static_cast<std::size_t>(b)] != nullptr;
        }
        scratch.undecidedRecords = TryAllocate<ColorRecord>(kBlockPixels);
        scratch.undecided = TryAllocate<std::uint32_t>(kBlockPixels);
        scratch.clipped = TryAllocate<bool>(kBlockPixels);
        scratch.repeats = TryAllocate<std::uint32_t>(kBlockPixels);
        if (job.memo) scratch.inks.reset(new (std::nothrow) InkMemo);
        if (!complete || !scratch.undecidedRecords || !scratch.undecided || !scratch.clipped ||
            !scratch.repeats || (job.memo && !scratch.inks))
            break;
        scratch_.push_back(std::move(scratch));
    }
    if (scratch_.empty()) return DZP_E_NO_MEMORY;
    wanted = std::min<unsigned>(wanted, static_cast<unsigned>(scratch_.size()));
    // Workers made for another depth have no memo yet.
    for (unsigned w = 0; job.memo && w < wanted; ++w)
        if (!scratch_[w].inks) {
            scratch_[w].inks.reset(new (std::nothrow) InkMemo);
            // Workers are numbered from 0, so when the memo of worker 3 cannot be made, workers 0
            // to 2 still run. A failure at worker 0 leaves a count of 1, which the test below
            // turns into an error.
            if (!scratch_[w].inks) wanted = std::max(1u, w);
        }
    if (job.memo && !scratch_[0].inks) return DZP_E_NO_MEMORY;

    auto work = [&](unsigned worker) {
        Scratch& scratch = scratch_[worker];
        // Each worker takes the next unclaimed block, so slow blocks do not hold up a fixed share
        // of the picture. A refusal elsewhere stops it before its next block, not in the middle of
        // one.
        for (std::size_t b = job.next++; b < job.blocks && !job.refused; b = job.next++) {
            const std::size_t first = b * kBlockPixels;
            ConvertBlock(job, first, std::min(kBlockPixels, job.pixels - first), scratch);
        }
    };
    unsigned ran = wanted; // the runner's owner knows its threads
    // The runner takes a plain function and a context, so the lambda captures nothing and gets
    // `work` by address. That object and the job live on this stack: run must not return before
    // its parts are done. Part numbers must lie below `wanted` and be distinct, as each one picks
    // a scratch set.
    if (runner_)
        runner_->run(
            runner_->context, static_cast<std::int32_t>(wanted),
            [](void* call, std::int32_t part) {
                (*static_cast<decltype(work)*>(call))(static_cast<unsigned>(part));
            },
            &work);
    else
        ran = crew_.Run(wanted, [&](unsigned worker, unsigned) { work(worker); });
    if (result != nullptr) {
        result->clippedPixels = job.clipped;
        // Counts both kinds of loss: with 8 useful workers, scratch for 6 and 5 threads running it
        // gives 3. With a runner only the shortage of scratch shows.
        result->threadsNotStarted = useful - ran;
    }
    return job.refused ? DZP_E_REFUSED : DZP_OK;
}

// Does step 0 for a block: hits are copied from the memo, the rest are gathered, converted in one
// library call and put back in their places. Input and output may be the same buffer, since each
// pixel touches only its own record. False means that the library refused, and then nothing new
// has been stored.
bool PixelPlan::ConvertInksThroughMemo(const Job& job, std::size_t first, std::size_t count,
                                       Scratch& scratch) const {
    InkMemo& memo = *scratch.inks;
    const ConversionStep& step = steps_.front();
    const ColorRecord* in = scratch.records[static_cast<std::size_t>(step.from)].get();
    ColorRecord* out = scratch.records[static_cast<std::size_t>(step.to)].get();
    std::size_t misses = 0;
    ForSegments(first, count, job.in.width,
                [&](std::size_t row, std::size_t col, std::size_t n, std::size_t at) {
                    const std::uint8_t* s = PixelAt(job.in, row, col);
                    for (std::size_t i = 0; i < n; ++i, s += job.in.pixelStride) {
                        std::uint32_t samples;
                        // The four samples are read as one 32-bit key. Lookup and store read them
                        // alike, so the byte order does not matter.
                        std::memcpy(&samples, s, 4);
                        const std::size_t slot = InkMemo::Slot(samples);
                        if (memo.keys[slot] == (samples | InkMemo::kFilled)) {
                            out[at + i] = memo.xyz[slot];
                        } else {
                            // New records are stored only after the whole block has been looked
                            // up, so a colour the memo lacks is gathered once for each of its
                            // pixels.
                            memo.missed[misses] = static_cast<std::uint32_t>(at + i);
                            memo.missedRecords[misses++] = in[at + i];
                        }
                    }
                });
    if (misses == 0) return true;
    if (CmsConvertColors(step.handle, step.direction, static_cast<std::int32_t>(misses),
                         memo.missedRecords, memo.missedRecords) == 0)
        return false;
    for (std::size_t m = 0; m < misses; ++m) {
        const std::size_t p = memo.missed[m];
        out[p] = memo.missedRecords[m];
        const std::size_t at = first + p;
        std::uint32_t samples;
        std::memcpy(&samples, PixelAt(job.in, at / job.in.width, at % job.in.width), 4);
        const std::size_t slot = InkMemo::Slot(samples);
        // Whatever held the slot is replaced, so of two colours that share one the later stays.
        // The other will miss next time and be converted again, with the same result.
        memo.keys[slot] = samples | InkMemo::kFilled;
        memo.xyz[slot] = memo.missedRecords[m];
    }
    return true;
}

// The order of the stages is binding. Repeats are restored before anything indexes records by
// pixel, the gamut test runs before any output is stored, and the warning colour goes on after all
// other colours. On a refusal the block ends at once, with the shared flag set for the other
// workers.
void PixelPlan::ConvertBlock(Job& job, std::size_t first, std::size_t count,
                             Scratch& scratch) const {
    Records& records = scratch.records;
    const DzpImage& in = job.in;
    const DzpImage& out = job.out;
    const PixelKernels& k = *job.kernels;
    const std::size_t width = in.width;
    // Samples go to buffer 0 for the first step, but the rows already give that step's result and
    // so go to the buffer it would have written.
    ColorRecord* front = records[static_cast<std::size_t>(job.rows ? rowsTo_ : 0)].get();
    ForSegments(
        first, count, width, [&](std::size_t row, std::size_t col, std::size_t n, std::size_t at) {
            const std::uint8_t* s = PixelAt(in, row, col);
            if (inksIn_) {
                if (in.sampleType == DZP_SAMPLE_U8)
                    UnpackInks<std::uint8_t>(s, in.pixelStride, job.fractions, n, front + at);
                else if (in.sampleType == DZP_SAMPLE_U16)
                    UnpackInks<std::uint16_t>(s, in.pixelStride, job.fractions, n, front + at);
                else
                    UnpackInkDoubles(s, in.pixelStride, n, front + at);
            } else if (job.rows != nullptr) {
                (in.sampleType == DZP_SAMPLE_U8 ? k.rows8 : k.rows16)(s, in.pixelStride, in.colours,
                                                                      job.rows, n, front + at);
            } else if (in.sampleType == DZP_SAMPLE_U8) {
                k.unpack8(s, in.pixelStride, in.colours, job.fractions, n, front + at);
            } else if (in.sampleType == DZP_SAMPLE_U16) {
                k.unpack16(s, in.pixelStride, in.colours, job.fractions, n, front + at);
            } else {
                UnpackDoubles(s, in.pixelStride, in.colours, n, front + at);
            }
        });
    // 8-bit CMYK's first step through the memo, which takes every repeat a block holds.
    const bool memo = job.memo;
    if (memo && !ConvertInksThroughMemo(job, first, count, scratch)) {
        job.refused = true;
        return;
    }
    // The steps through the library: all but those the shortcuts take.
    const auto throughLibrary = [&](std::size_t i) {
        // A proof checked against another printer has six steps. With the rows, the thresholds and
        // the gamut memo all at work, 0, 3, 4 and 5 are skipped here and only the printer's round
        // trip, steps 1 and 2, goes through the library.
        return i >= (job.rows != nullptr || memo ? 1u : 0u) &&
               !(job.thresholds != nullptr && static_cast<int>(i) == outputStep_) &&
               !(job.gamut != nullptr && i >= steps_.size() - clipSteps_);
    };
    // With rows and thresholds a display route may have no library step left, and then looking for
    // repeats would save nothing.
    bool libraryWork = false;
    for (std::size_t i = 0; i < steps_.size(); ++i)
        libraryWork = libraryWork || throughLibrary(i);
    // Not after the ink memo: it has already written the first step's output at each pixel's own
    // place, and closing up the front buffer would break the match between pixels and records.
    const std::size_t distinct =
        libraryWork && !memo && (route_.options & DZP_OPTION_NO_SHORTCUTS) == 0
            ? DropRepeats(front, count, scratch.repeats.get())
            : count;
    const auto records32 = static_cast<std::int32_t>(distinct);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (!throughLibrary(i)) continue;
        const ConversionStep& step = steps_[i];
        if (CmsConvertColors(step.handle, step.direction, records32,
                             records[static_cast<std::size_t>(step.from)].get(),
                             records[static_cast<std::size_t>(step.to)].get()) == 0) {
            job.refused = true;
            return;
        }
    }
    // From here on records are found by pixel position, so the closed-up buffers must be spread
    // out again first.
    if (distinct < count) RestoreRepeats(records, count, scratch.repeats.get());
    const ColorRecord* result = records[static_cast<std::size_t>(result_)].get();
    // What the output thresholds take in place of the output step: its input.
    const ColorRecord* xyz =
        outputStep_ < 0
            ? result
            : records[static_cast<std::size_t>(steps_[static_cast<std::size_t>(outputStep_)].from)]
                  .get();
    // Must come before the packing loop. The memo reads the triples from the input, which may be
    // the very memory the output goes to, and it borrows the undecided array that the thresholds
    // are about to fill.
    if (clip_ && !FindClipped(job, first, count, scratch)) {
        job.refused = true;
        return;
    }
    const std::size_t outBytes = static_cast<std::size_t>(SampleBytes(out.sampleType));
    const std::size_t inBytes = static_cast<std::size_t>(SampleBytes(in.sampleType));
    // The colours: packed from the result records, or straight from XYZ by the output
    // thresholds, which leave the pixels near a threshold to the output step itself.
    std::size_t undecided = 0;
    ForSegments(first, count, width,
                [&](std::size_t row, std::size_t col, std::size_t n, std::size_t at) {
                    std::uint8_t* o = WritablePixelAt(out, row, col);
                    if (job.thresholds != nullptr) {
                        // The indices come back counted from the start of this segment. Adding
                        // `at` makes them positions in the block: index 5 in a segment that starts
                        // at 300 becomes 305.
                        const std::size_t left = job.thresholds->Quantise(
                            xyz + at, n, o, out.pixelStride, scratch.undecided.get() + undecided);
                        for (std::size_t u = undecided; u < undecided + left; ++u)
                            scratch.undecided[u] += static_cast<std::uint32_t>(at);
                        undecided += left;
                    } else if (out.sampleType == DZP_SAMPLE_U8) {
                        k.pack8(result + at, n, out.colours, o, out.pixelStride);
                    } else if (out.sampleType == DZP_SAMPLE_U16) {
                        k.pack16(result + at, n, out.colours, o, out.pixelStride);
                    } else {
                        PackDoubles(result + at, n, out.colours, o, out.pixelStride);
                    }
                });
    // The undecided pixels of all segments take the output step in one library call. Their XYZ is
    // still there because that step was skipped, so nothing has overwritten the buffer it reads.
    if (undecided > 0) {
        ColorRecord* left = scratch.undecidedRecords.get();
        for (std::size_t u = 0; u < undecided; ++u)
            left[u] = xyz[scratch.undecided[u]];
        const ConversionStep& step = steps_[static_cast<std::size_t>(outputStep_)];
        if (CmsConvertColors(step.handle, step.direction, static_cast<std::int32_t>(undecided),
                             left, left) == 0) {
            job.refused = true;
            return;
        }
        for (std::size_t u = 0; u < undecided; ++u) {
            const std::size_t p = first + scratch.undecided[u];
            std::uint8_t* o = WritablePixelAt(out, p / width, p % width);
            (out.sampleType == DZP_SAMPLE_U8 ? k.pack8 : k.pack16)(left + u, 1, out.colours, o,
                                                                   out.pixelStride);
        }
    }
    // Counted locally and added once a block, so that workers do not contend for the shared
    // counter at each clipped pixel.
    std::uint64_t clipped = 0;
    ForSegments(
        first, count, width, [&](std::size_t row, std::size_t col, std::size_t n, std::size_t at) {
            std::uint8_t* o = WritablePixelAt(out, row, col);
            if (clip_)
                for (std::size_t i = 0; i < n; ++i)
                    if (scratch.clipped[at + i]) {
                        // Replaces the colours only; alpha lies behind them. This has to follow
                        // the undecided pixels' packing, or a late pixel would overwrite its
                        // warning.
                        std::memcpy(o + static_cast<std::ptrdiff_t>(i) * out.pixelStride,
                                    job.warning, static_cast<std::size_t>(out.colours) * outBytes);
                        ++clipped;
                    }
            if (out.alpha != 0)
                CopyAlpha(PixelAt(in, row, col) + static_cast<std::size_t>(in.colours) * inBytes,
                          in.pixelStride, in.sampleType,
                          o + static_cast<std::size_t>(out.colours) * outBytes, out.pixelStride,
                          out.sampleType, n);
        });
    if (clipped != 0) job.clipped += clipped;
}

bool PixelPlan::Clipped(const ColorRecord& before, const ColorRecord& after) const {
    // A threshold above 0 is a CIEDE2000 difference the round trip must exceed. At 0 any component
    // that moves by more than kClipTolerance counts.
    return clipThreshold_ > 0 ? XyzDeltaE2000(before, after) > clipThreshold_
                              : Differ(before, after);
}

// With the memo: the pixels of triples not yet known, their source XYZ gathered into the gamut
// buffer and taken through the check's steps there (each record converts on its own, so the
// answer is the one the whole block would give), unless the proof's own trip is the check;
// then every pixel's answer from the memo.
bool PixelPlan::FindClipped(const Job& job, std::size_t first, std::size_t count,
                            Scratch& scratch) const {
    const ColorRecord* before = scratch.records[static_cast<std::size_t>(clipBefore_)].get();
    ColorRecord* after = scratch.records[static_cast<std::size_t>(clipAfter_)].get();
    bool* clipped = scratch.clipped.get();
    // Without the memo the check's steps ran with the others, so both buffers hold a record for
    // each pixel.
    if (job.gamut == nullptr) {
        for (std::size_t i = 0; i < count; ++i)
            clipped[i] = Clipped(before[i], after[i]);
        return true;
    }
    const DzpImage& in = job.in;
    std::uint32_t* unknown = scratch.undecided.get(); // the output's are not gathered yet
    std::size_t unknowns = 0;
    // A colour repeats within a block of a photograph: the triples already gathered, by a hash
    // (one plus the triple; 0 is none), so that most repeats are checked once.
    std::array<std::uint32_t, 1024> gathered{};
    ForSegments(first, count, in.width,
                [&](std::size_t row, std::size_t col, std::size_t n, std::size_t at) {
                    const std::uint8_t* s = PixelAt(in, row, col);
                    for (std::size_t i = 0; i < n; ++i, s += in.pixelStride) {
                        const std::uint32_t triple = TripleAt(s, in.colours);
                        // The shift by 22 leaves the top 10 bits, one of the 1024 entries. Two
                        // triples that share an entry push each other out, which costs at most a
                        // second check with the same answer.
                        std::uint32_t& seen = gathered[(triple * 2654435761u) >> 22];
                        if (seen == triple + 1 || job.gamut->Look(triple) >= 0) continue;
                        seen = triple + 1;
                        unknown[unknowns++] = static_cast<std::uint32_t>(at + i);
                    }
                });
    // The trip of unknown u: made by the proof for every pixel, or here for these alone.
    const bool own = clipSteps_ > 0;
    if (own && unknowns > 0) {
        // The check's steps were skipped for the block, so this buffer is free to hold the
        // gathered records. They are source XYZ, so the trailing steps must start from XYZ. The
        // re-separation whose check starts from CMYK has CMYK input and therefore no memo.
        for (std::size_t u = 0; u < unknowns; ++u)
            after[u] = before[unknown[u]];
        // Runs in place on the gathered records; the buffers named in the steps are not used here.
        for (std::size_t i = steps_.size() - clipSteps_; i < steps_.size(); ++i)
            if (CmsConvertColors(steps_[i].handle, steps_[i].direction,
                                 static_cast<std::int32_t>(unknowns), after, after) == 0)
                return false;
    }
    for (std::size_t u = 0; u < unknowns; ++u) {
        const std::size_t p = first + unknown[u];
        job.gamut->Record(TripleAt(PixelAt(in, p / in.width, p % in.width), in.colours),
                          Clipped(before[unknown[u]], after[own ? u : unknown[u]]));
    }
    // A second pass, after the new answers are in, covers the pixels known before, the new ones
    // and their repeats alike. Only an answer of 1 marks a pixel as clipped.
    ForSegments(first, count, in.width,
                [&](std::size_t row, std::size_t col, std::size_t n, std::size_t at) {
                    const std::uint8_t* s = PixelAt(in, row, col);
                    for (std::size_t i = 0; i < n; ++i, s += in.pixelStride)
                        clipped[at + i] = job.gamut->Look(TripleAt(s, in.colours)) == 1;
                });
    return true;
}

// Closes up runs of equal neighbours in place and notes for each pixel where its record went. A A
// B A becomes A B A with repeats 0, 0, 1, 2 and returns 3: the last A is kept again because only
// the previous kept record is compared. The write position never passes the read position, so no
// unread record is lost.
std::size_t PixelPlan::DropRepeats(ColorRecord* front, std::size_t count, std::uint32_t* repeats) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (kept > 0 && std::memcmp(&front[i], &front[kept - 1], sizeof(ColorRecord)) == 0) {
            repeats[i] = static_cast<std::uint32_t>(kept - 1);
            continue;
        }
        front[kept] = front[i];
        repeats[i] = static_cast<std::uint32_t>(kept++);
    }
    return kept;
}

// Backwards: a pixel's record lies at or before it, and is moved only after every later pixel
// has taken its copy.
void PixelPlan::RestoreRepeats(Records& records, std::size_t count,
                               const std::uint32_t* repeats) const {
    // Each buffer is spread out, since the result, the kept source XYZ and the check's XYZ are all
    // read by pixel later. For A B A with repeats 0, 0, 1, 2, pixel 3 takes record 2, pixel 2
    // takes record 1, then pixel 1 takes record 0. Going forwards, pixel 1 would overwrite B
    // before pixel 2 had copied it.
    for (int b = 0; b < buffers_; ++b) {
        ColorRecord* r = records[static_cast<std::size_t>(b)].get();
        for (std::size_t i = count; i-- > 0;)
            r[i] = r[repeats[i]];
    }
}
