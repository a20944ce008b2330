#include "picture/PictureConversion.h"

#include "base/ToolError.h"
#include "dezirir.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <thread>

namespace kpf {
namespace {

// Pixels of a block, the unit a thread claims and takes through every step: each call of
// CmsConvertColors converts one block, enough to make the call's overhead vanish and few
// enough that the block's records stay in the thread's cache from step to step.
constexpr std::size_t kBlockPixels = 4096;
// Pixels of one slot of rows: large slots make few of the pauses at which the threads wait for
// the next slot, and memory stays bounded.
constexpr std::size_t kSlotPixels = std::size_t{1} << 19;

// Memory left uninitialised: every element is written before it is read, and the first
// writes, which fault the pages in, then fall to the worker threads rather than to the start.
template <class T> class RawBuffer {
public:
    void Allocate(std::size_t size) {
        data_ = std::make_unique_for_overwrite<T[]>(size);
        size_ = size;
    }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    operator std::span<T>() { return {data_.get(), size_}; }
    operator std::span<const T>() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

// Rows read but not yet written: one slot is converted while the other is read or written.
struct Slot {
    RawBuffer<std::uint8_t> in;
    RawBuffer<std::uint8_t> out;
    std::uint32_t rows = 0;
};

template <class Sample>
const Sample* SamplesAt(const RawBuffer<std::uint8_t>& bytes, std::size_t i) {
    return reinterpret_cast<const Sample*>(bytes.data()) + i;
}
template <class Sample> Sample* SamplesAt(RawBuffer<std::uint8_t>& bytes, std::size_t i) {
    return reinterpret_cast<Sample*>(bytes.data()) + i;
}

int RecordBuffersUsed(const PixelPlan& plan) {
    int used = std::max({plan.result, plan.clipBefore, plan.clipAfter});
    for (const ConversionStep& step : plan.steps)
        used = std::max({used, step.from, step.to});
    return used + 1;
}

// Worker threads that convert a slot together. Each claims the slot's blocks one after the
// other and takes each through all the plan's steps in its own records; the library's
// conversions may run on several threads at once, on the same transform or on different ones.
class ConversionCrew {
public:
    ConversionCrew(const PixelPlan& plan, const PictureLayout& input, const PictureLayout& output,
                   unsigned threads)
        : plan_(plan), input_(input), output_(output), threads_(threads), records_(threads) {
        const double max = input.bits == 16 ? 65535.0 : 255.0;
        fractions_.resize(static_cast<std::size_t>(max) + 1);
        for (std::size_t v = 0; v < fractions_.size(); ++v)
            fractions_[v] = static_cast<double>(v) / max;
        for (Records& records : records_)
            for (int b = 0; b < RecordBuffersUsed(plan); ++b)
                records[static_cast<std::size_t>(b)].Allocate(kBlockPixels);
        workers_.reserve(threads);
        for (unsigned w = 0; w < threads; ++w)
            workers_.emplace_back([this, w] { Work(records_[w]); });
    }

    ~ConversionCrew() {
        WaitUntilIdle();
        stop_ = true;
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }

    ConversionCrew(const ConversionCrew&) = delete;
    ConversionCrew& operator=(const ConversionCrew&) = delete;

    // Starts converting `slot`; the crew must be idle.
    void Start(Slot& slot) {
        nextBlock_ = 0;
        slot_ = &slot;
        busy_.store(threads_, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
    }

    // Waits until the slot started last is converted.
    void Wait() {
        WaitUntilIdle();
        if (refused_) throw ToolError("image: the library refused a conversion");
    }

    std::uint64_t clipped() const { return clipped_.load(); }

private:
    using Records = std::array<RawBuffer<ColorRecord>, kRecordBuffers>;

    void WaitUntilIdle() {
        for (std::uint32_t busy = busy_.load(std::memory_order_acquire); busy != 0;
             busy = busy_.load(std::memory_order_acquire))
            busy_.wait(busy, std::memory_order_acquire);
    }

    void Work(Records& records) {
        std::uint32_t seen = 0;
        for (;;) {
            // std::atomic's wait spins a little before it sleeps: the next slot is usually
            // ready within microseconds.
            generation_.wait(seen, std::memory_order_acquire);
            seen = generation_.load(std::memory_order_acquire);
            if (stop_) return;
            Slot& slot = *slot_;
            const std::size_t pixels = std::size_t{slot.rows} * input_.width;
            const std::size_t blocks = (pixels + kBlockPixels - 1) / kBlockPixels;
            for (std::size_t b = nextBlock_++; b < blocks; b = nextBlock_++) {
                const std::size_t first = b * kBlockPixels;
                const std::size_t count = std::min(kBlockPixels, pixels - first);
                Unpack(slot, first, count, records);
                for (const ConversionStep& step : plan_.steps)
                    Convert(step, count, records);
                Pack(slot, first, count, records);
            }
            if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) busy_.notify_all();
        }
    }

    void Convert(const ConversionStep& step, std::size_t count, Records& records) {
        const ColorRecord* in = records[static_cast<std::size_t>(step.from)].data();
        ColorRecord* out = records[static_cast<std::size_t>(step.to)].data();
        if (CmsConvertColors(step.handle, step.direction, static_cast<std::int32_t>(count), in,
                             out) == 0)
            refused_ = true;
    }

    void Unpack(const Slot& slot, std::size_t first, std::size_t count, Records& records) const {
        ColorRecord* out = records[0].data();
        if (input_.bits == 16)
            UnpackSamples(SamplesAt<std::uint16_t>(slot.in, first * Samples(input_)), count, out);
        else
            UnpackSamples(SamplesAt<std::uint8_t>(slot.in, first * Samples(input_)), count, out);
    }

    template <class Sample>
    void UnpackSamples(const Sample* in, std::size_t count, ColorRecord* out) const {
        const std::size_t samples = Samples(input_);
        const double* f = fractions_.data();
        for (std::size_t i = 0; i < count; ++i, in += samples) {
            if (input_.colours == 1)
                out[i] = ColorRecord{f[in[0]], f[in[0]], f[in[0]], 0.0};
            else
                out[i] = ColorRecord{f[in[0]], f[in[1]], f[in[2]], 0.0};
        }
    }

    void Pack(Slot& slot, std::size_t first, std::size_t count, const Records& records) {
        const std::size_t inAt = first * Samples(input_);
        const std::size_t outAt = first * Samples(output_);
        if (output_.bits == 16) {
            if (input_.bits == 16)
                PackSamples(SamplesAt<std::uint16_t>(slot.in, inAt),
                            SamplesAt<std::uint16_t>(slot.out, outAt), count, records);
            else
                PackSamples(SamplesAt<std::uint8_t>(slot.in, inAt),
                            SamplesAt<std::uint16_t>(slot.out, outAt), count, records);
        } else {
            if (input_.bits == 16)
                PackSamples(SamplesAt<std::uint16_t>(slot.in, inAt),
                            SamplesAt<std::uint8_t>(slot.out, outAt), count, records);
            else
                PackSamples(SamplesAt<std::uint8_t>(slot.in, inAt),
                            SamplesAt<std::uint8_t>(slot.out, outAt), count, records);
        }
    }

    template <class In, class Out>
    void PackSamples(const In* in, Out* out, std::size_t count, const Records& records) {
        const double max = output_.bits == 16 ? 65535.0 : 255.0;
        const ColorRecord* result = records[static_cast<std::size_t>(plan_.result)].data();
        const ColorRecord* before = records[static_cast<std::size_t>(plan_.clipBefore)].data();
        const ColorRecord* after = records[static_cast<std::size_t>(plan_.clipAfter)].data();
        const std::size_t inSamples = Samples(input_);
        const std::size_t colours = static_cast<std::size_t>(plan_.outputColours);
        std::uint64_t clipped = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (plan_.clipColour && Differ(before[i], after[i])) {
                for (std::size_t c = 0; c < colours; ++c)
                    out[c] = static_cast<Out>((*plan_.clipColour)[c]);
                ++clipped;
            } else {
                const ColorRecord& r = result[i];
                out[0] = static_cast<Out>(QuantiseFraction(r.c0, max));
                out[1] = static_cast<Out>(QuantiseFraction(r.c1, max));
                out[2] = static_cast<Out>(QuantiseFraction(r.c2, max));
                if (colours == 4) out[3] = static_cast<Out>(QuantiseFraction(r.c3, max));
            }
            out += colours;
            if (output_.alpha)
                *out++ =
                    static_cast<Out>(RescaleAlpha(in[input_.colours], input_.bits, output_.bits));
            in += inSamples;
        }
        if (clipped != 0) clipped_ += clipped;
    }

    static std::size_t Samples(const PictureLayout& layout) {
        return static_cast<std::size_t>(layout.Samples());
    }

    static bool Differ(const ColorRecord& a, const ColorRecord& b) {
        return !(std::fabs(a.c0 - b.c0) <= kClipTolerance &&
                 std::fabs(a.c1 - b.c1) <= kClipTolerance &&
                 std::fabs(a.c2 - b.c2) <= kClipTolerance);
    }

    const PixelPlan& plan_;
    PictureLayout input_;
    PictureLayout output_;
    unsigned threads_;
    std::vector<double> fractions_; // v / max for every input sample value
    std::vector<Records> records_;  // one set for each worker
    std::atomic<std::size_t> nextBlock_{0};
    Slot* slot_ = nullptr;
    // Start bumps the generation (the workers wait for it to change); each worker counts busy_
    // down when the slot is done (the caller waits for it to reach 0). Both are 32-bit, the
    // width whose waits go straight to the kernel.
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<std::uint32_t> busy_{0};
    bool stop_ = false;
    std::atomic<bool> refused_{false};
    std::atomic<std::uint64_t> clipped_{0};
    std::vector<std::thread> workers_; // last: they start once everything above exists
};

} // namespace

ConversionResult ConvertPicture(PictureReader& reader, PictureWriter& writer,
                                const PictureLayout& output, const PixelPlan& plan,
                                unsigned threads,
                                const std::function<void(std::uint32_t)>& progress) {
    const PictureLayout& input = reader.layout();
    threads = std::max(1u, threads);
    const std::uint32_t slotRows = static_cast<std::uint32_t>(
        std::min<std::size_t>(input.height, std::max<std::size_t>(1, kSlotPixels / input.width)));

    Slot slots[2];
    for (Slot& s : slots) {
        s.in.Allocate(slotRows * input.RowBytes());
        s.out.Allocate(slotRows * output.RowBytes());
    }
    std::uint32_t read = 0;
    auto fill = [&](Slot& slot) {
        slot.rows = std::min(slotRows, input.height - read);
        if (slot.rows > 0) reader.ReadRows(slot.rows, slot.in);
        read += slot.rows;
        return slot.rows > 0;
    };

    ConversionCrew crew(plan, input, output, threads);
    std::uint32_t written = 0;
    int current = 0;
    fill(slots[0]);
    crew.Start(slots[0]);
    for (;;) {
        Slot& next = slots[1 - current];
        const bool more = fill(next); // while the crew converts the current slot
        crew.Wait();
        if (more) crew.Start(next);
        writer.WriteRows(slots[current].rows, slots[current].out);
        written += slots[current].rows;
        progress(written);
        if (!more) break;
        current = 1 - current;
    }
    reader.Finish();
    return ConversionResult{crew.clipped()};
}

} // namespace kpf
