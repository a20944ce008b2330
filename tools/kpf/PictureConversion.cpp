/*
 * Converts a picture in chunks of rows, alternating two slots so that reading, converting and
 * writing overlap. ConvertPicture sizes the chunks and reads one slot while ConversionCrew
 * converts the other, then waits, starts the new slot and writes the finished one. Each worker
 * unpacks its band into floating-point records, runs the plan's steps over them and packs the
 * chosen buffer back into samples. The mutex guards the hand-over of a slot, the barrier the order
 * of steps inside it. Each Start needs a Wait before the next one.
 */
#include "PictureConversion.h"

#include "ToolError.h"
#include "dezirir.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kpf {
namespace {

// Records each thread converts per call: enough to make the call's overhead vanish, few
// enough that a thread's records stay in its cache.
constexpr std::size_t kBandPixels = 16384;

// Rows read but not yet written: one slot is converted while the other is read or written.
struct Slot {
    // One sample per 16-bit element, whatever the picture's depth. Both buffers are sized once for
    // a full chunk, so only the first `rows` rows are current.
    std::vector<std::uint16_t> in;
    std::vector<std::uint16_t> out;
    std::uint32_t rows = 0;
};

// Worker threads that convert a slot together, each its own band of its rows.
//
// The threads run the plan's steps in lock step: every thread calls CmsConvertColors with the
// same handle between two barriers, and before each step one call from a single thread (the
// calling thread, or the barrier's completion while the others wait) makes that handle the
// one the library's registry finds first. The conversions of a step then only read the
// registry, whose lookup keeps the handle last found: concurrent lookups of one handle
// modify nothing, while interleaved lookups of different handles would.
class ConversionCrew {
public:
    ConversionCrew(const PixelPlan& plan, const PictureLayout& input, const PictureLayout& output,
                   unsigned threads, std::size_t bandPixels)
        : plan_(plan), input_(input), output_(output), threads_(threads),
          barrier_(static_cast<std::ptrdiff_t>(threads), PrimeNext{this}) {
        // The table has 256 entries for 8-bit input and 65,536 for 16-bit, so Unpack looks
        // fractions up instead of dividing: 128 of 255 gives about 0.502.
        const double max = input.bits == 16 ? 65535.0 : 255.0;
        fractions_.resize(static_cast<std::size_t>(max) + 1);
        for (std::size_t v = 0; v < fractions_.size(); ++v)
            fractions_[v] = static_cast<double>(v) / max;
        records_.resize(threads);
        for (auto& buffers : records_)
            for (auto& buffer : buffers)
                buffer.resize(bandPixels);
        workers_.reserve(threads);
        for (unsigned w = 0; w < threads; ++w)
            workers_.emplace_back([this, w] { Work(w); });
    }

    ~ConversionCrew() {
        std::unique_lock lock(mutex_);
        // Workers test stop_ before they look for a new slot. Stopping while one had yet to pick
        // up the current slot would make it leave, and the others would wait at the barrier for
        // ever.
        done_.wait(lock, [this] { return busy_ == 0; });
        stop_ = true;
        lock.unlock();
        start_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }

    ConversionCrew(const ConversionCrew&) = delete;
    ConversionCrew& operator=(const ConversionCrew&) = delete;

    // Starts converting `slot`; the crew must be idle.
    void Start(Slot& slot) {
        // No lock is needed here: idle workers touch neither nextStep_ nor the registry. The plan
        // must have at least one step.
        nextStep_ = 0;
        Prime(plan_.steps[0]);
        {
            const std::lock_guard lock(mutex_);
            slot_ = &slot;
            busy_ = threads_;
            ++generation_;
        }
        start_.notify_all();
    }

    // Waits until the slot started last is converted.
    void Wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        if (refused_) throw ToolError("image: the library refused a conversion");
    }

    std::uint64_t clipped() const { return clipped_.load(); }

private:
    struct PrimeNext {
        ConversionCrew* crew;
        void operator()() noexcept {
            // Runs once between two steps, so a plan of three steps primes steps 1 and 2 here and
            // step 0 in Start.
            ++crew->nextStep_;
            if (crew->nextStep_ < crew->plan_.steps.size())
                crew->Prime(crew->plan_.steps[crew->nextStep_]);
        }
    };

    void Prime(const ConversionStep& step) noexcept {
        // Converts one black record and drops the result; the call matters only for moving the
        // handle to the front.
        const ColorRecord probe{0.0, 0.0, 0.0, 0.0};
        ColorRecord scratch{};
        CmsConvertColors(step.handle, step.direction, 1, &probe, &scratch);
    }

    void Work(unsigned w) {
        std::uint64_t seen = 0;
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                // Comparing generations rather than waiting for a bare signal means a worker that
                // arrives after notify_all still sees the new slot, and none takes the same slot
                // twice.
                start_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                slot = slot_;
            }
            // Neighbouring bands share their bound, so no row is lost or done twice: 10 rows on 4
            // threads split at 0, 2, 5, 7 and 10. The product is taken in 64 bits so that it
            // cannot wrap.
            const std::uint32_t begin =
                static_cast<std::uint32_t>(std::uint64_t{slot->rows} * w / threads_);
            const std::uint32_t end =
                static_cast<std::uint32_t>(std::uint64_t{slot->rows} * (w + 1) / threads_);
            const std::size_t pixels = std::size_t{end - begin} * input_.width;
            auto& records = records_[w];
            Unpack(slot->in.data() + begin * input_.RowSamples(), pixels, records[0].data());
            for (std::size_t s = 0; s < plan_.steps.size(); ++s) {
                // A worker whose band is empty must arrive too, because the barrier counts every
                // thread.
                if (s > 0) barrier_.arrive_and_wait();
                const ConversionStep& step = plan_.steps[s];
                // A refusal is only noted, and the worker carries on: leaving the loop would
                // strand the others at the barrier, and an exception escaping a thread ends the
                // program. Wait reports it before the slot is written.
                if (pixels > 0 &&
                    CmsConvertColors(step.handle, step.direction, static_cast<std::int32_t>(pixels),
                                     records[static_cast<std::size_t>(step.from)].data(),
                                     records[static_cast<std::size_t>(step.to)].data()) == 0)
                    refused_ = true;
            }
            Pack(records, slot->in.data() + begin * input_.RowSamples(), pixels,
                 slot->out.data() + begin * output_.RowSamples());
            {
                const std::lock_guard lock(mutex_);
                if (--busy_ == 0) done_.notify_all();
            }
        }
    }

    void Unpack(const std::uint16_t* in, std::size_t pixels, ColorRecord* out) const {
        const std::size_t samples = static_cast<std::size_t>(input_.Samples());
        const double* f = fractions_.data();
        for (std::size_t i = 0; i < pixels; ++i, in += samples) {
            // Grey input fills the first three channels with the same fraction.
            if (input_.colours == 1)
                out[i] = ColorRecord{f[in[0]], f[in[0]], f[in[0]], 0.0};
            else
                out[i] = ColorRecord{f[in[0]], f[in[1]], f[in[2]], 0.0};
        }
    }

    // Turns one band's records into output samples, reading `in` again only for alpha, which the
    // records don't carry. It runs after the last step, so the plan's result and clip buffers must
    // still hold their values by then.
    void Pack(const std::array<std::vector<ColorRecord>, kRecordBuffers>& records,
              const std::uint16_t* in, std::size_t pixels, std::uint16_t* out) {
        const double max = output_.bits == 16 ? 65535.0 : 255.0;
        const ColorRecord* result = records[static_cast<std::size_t>(plan_.result)].data();
        const ColorRecord* before = records[static_cast<std::size_t>(plan_.clipBefore)].data();
        const ColorRecord* after = records[static_cast<std::size_t>(plan_.clipAfter)].data();
        const std::size_t inSamples = static_cast<std::size_t>(input_.Samples());
        const std::size_t colours = static_cast<std::size_t>(plan_.outputColours);
        std::uint64_t clipped = 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            // With a clip colour set, a pixel whose two compared records differ is painted in that
            // colour and counted; its converted value is dropped.
            if (plan_.clipColour && Differ(before[i], after[i])) {
                std::copy_n(plan_.clipColour->data(), colours, out);
                ++clipped;
            } else {
                const ColorRecord& r = result[i];
                out[0] = QuantiseFraction(r.c0, max);
                out[1] = QuantiseFraction(r.c1, max);
                out[2] = QuantiseFraction(r.c2, max);
                if (colours == 4) out[3] = QuantiseFraction(r.c3, max);
            }
            out += colours;
            if (output_.alpha) *out++ = RescaleAlpha(in[input_.colours], input_.bits, output_.bits);
            in += inSamples;
        }
        // Added once per band, so the threads don't contend for the atomic at every pixel.
        clipped_ += clipped;
    }

    static bool Differ(const ColorRecord& a, const ColorRecord& b) {
        // Written as a negated "within tolerance" so that a NaN, which fails every comparison,
        // counts as a difference. The fourth channel is ignored.
        return !(std::fabs(a.c0 - b.c0) <= kClipTolerance &&
                 std::fabs(a.c1 - b.c1) <= kClipTolerance &&
                 std::fabs(a.c2 - b.c2) <= kClipTolerance);
    }

    // Held by reference, so the caller's plan must outlive the crew.
    const PixelPlan& plan_;
    PictureLayout input_;
    PictureLayout output_;
    unsigned threads_;
    std::vector<double> fractions_; // v / max for every input sample value
    std::vector<std::array<std::vector<ColorRecord>, kRecordBuffers>> records_;
    std::barrier<PrimeNext> barrier_;
    std::size_t nextStep_ = 0;

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    // Workers still busy with the current slot; zero means idle. Guarded by mutex_, like
    // generation_, stop_ and slot_.
    unsigned busy_ = 0;
    bool stop_ = false;
    Slot* slot_ = nullptr;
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
    // A picture 5,000 wide gets bands of 3 rows, and one wider than 16,384 still gets 1. Four
    // threads then make chunks of 12 rows, or fewer if the picture is shorter.
    const std::uint32_t bandRows =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandPixels / input.width));
    const std::uint32_t chunkRows = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(input.height, std::uint64_t{bandRows} * threads));
    // Rounded up because bands can be uneven: 10 rows on 4 threads give bands of up to 3 rows, and
    // the record buffers must hold the largest.
    const std::size_t bandPixels =
        static_cast<std::size_t>((chunkRows + threads - 1) / threads) * input.width;

    // Declared before the crew so that they are destroyed after it: if reading or writing throws,
    // the crew's destructor first lets the workers finish with these buffers.
    Slot slots[2];
    for (Slot& s : slots) {
        s.in.resize(chunkRows * input.RowSamples());
        s.out.resize(chunkRows * output.RowSamples());
    }
    std::uint32_t read = 0;
    // Reads the next chunk and returns false once no rows are left. A height of 10 in chunks of 4
    // yields 4, 4, 2 and then 0 rows.
    auto fill = [&](Slot& slot) {
        slot.rows = std::min(chunkRows, input.height - read);
        if (slot.rows > 0) reader.ReadRows(slot.rows, slot.in);
        read += slot.rows;
        return slot.rows > 0;
    };

    ConversionCrew crew(plan, input, output, threads, bandPixels);
    std::uint32_t written = 0;
    int current = 0;
    fill(slots[0]);
    crew.Start(slots[0]);
    for (;;) {
        Slot& next = slots[1 - current];
        const bool more = fill(next); // while the crew converts the current slot
        crew.Wait();
        // The next slot starts before the finished one is written, so the workers are busy during
        // the write as well.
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
