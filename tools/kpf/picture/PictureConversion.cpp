#include "picture/PictureConversion.h"

#include "base/ToolError.h"
#include "picture/MemoryBudget.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace kpf {
namespace {

// Bytes of one band of rows, input and output samples together: large bands make few of the
// pauses at which conversion waits for the codecs, and two of them bound the memory.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

// Memory left uninitialised: every byte is written before it is read.
class RawBytes {
public:
    void Allocate(std::size_t size) {
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        size_ = size;
    }
    std::uint8_t* data() { return data_.get(); }
    operator std::span<std::uint8_t>() { return {data_.get(), size_}; }
    operator std::span<const std::uint8_t>() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Rows read but not yet written: while one band converts, the other's input is read and its
// output written.
struct Band {
    RawBytes in;
    RawBytes out;
    // The rows as the codecs hold them, where tone curves stand between them and the engine.
    RawBytes read;
    RawBytes written;
    std::uint32_t rows = 0;
};

DzpImage ImageOf(const PictureLayout& layout, std::uint32_t rows, RawBytes& bytes) {
    DzpImage image{};
    image.rowStride = static_cast<std::int64_t>(layout.RowBytes());
    image.pixelStride = static_cast<std::int64_t>(layout.Samples() * (layout.bits / 8));
    image.width = layout.width;
    image.height = rows;
    image.sampleType = layout.bits == 16 ? DZP_SAMPLE_U16 : DZP_SAMPLE_U8;
    image.colours = layout.colours;
    image.alpha = layout.alpha ? 1 : 0;
    image.data = bytes.data();
    return image;
}

// The engine's blocks on the run's threads.
void RunOnPool(void* pool, std::int32_t parts, DzpWork work, void* job) {
    static_cast<WorkPool*>(pool)->Run(static_cast<unsigned>(parts), [&](unsigned part) {
        work(job, static_cast<std::int32_t>(part));
    });
}

class Plan {
public:
    Plan(const DzpRoute& route, WorkPool& pool) {
        if (const DzpStatus status = DzpCreatePlan(&route, &plan_); status != DZP_OK)
            throw ToolError(std::string("the picture engine refuses the route: ") +
                            DzpStatusText(status));
        const DzpRunner runner{RunOnPool, &pool};
        DzpSetRunner(plan_, &runner);
    }
    ~Plan() { DzpDeletePlan(plan_); }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    DzpPlan* get() const { return plan_; }

private:
    DzpPlan* plan_ = nullptr;
};

} // namespace

ConversionResult ConvertPicture(PictureReader& reader, PictureWriter& writer,
                                const PictureLayout& output, const DzpRoute& route,
                                unsigned threads, WorkPool& pool, MemoryBudget& budget,
                                const std::string& inputName,
                                const std::function<void(std::uint32_t)>& progress,
                                const ToneEdges* edges) {
    const PictureLayout& picture = reader.layout();
    const bool mapIn = edges != nullptr && edges->MapsInput();
    const bool mapOut = edges != nullptr && edges->MapsOutput() && output.colours == 3;
    // What the engine takes and gives: the codecs' layouts, or 16 bits behind tone curves.
    const PictureLayout input = mapIn ? edges->EngineInput(picture) : picture;
    const PictureLayout engineOutput = mapOut ? edges->EngineOutput(output) : output;
    const Plan plan(route, pool);
    const std::size_t rowBytes = input.RowBytes() + engineOutput.RowBytes() +
                                 (mapIn ? picture.RowBytes() : 0) +
                                 (mapOut ? output.RowBytes() : 0);
    const std::uint32_t bandRows = static_cast<std::uint32_t>(
        std::min<std::size_t>(input.height, std::max<std::size_t>(1, kBandBytes / rowBytes)));
    // Two bands of input and output (and of the codecs' rows beside them behind tone curves),
    // and what a writer codes a band in: a copy of it and its coded bytes, which LZW can make
    // half again as large.
    const double bandBytes = static_cast<double>(bandRows) * static_cast<double>(rowBytes);
    const double bandOut = static_cast<double>(bandRows) * static_cast<double>(output.RowBytes());
    budget.Claim(2 * bandBytes + 2.5 * bandOut, inputName,
                 "converting " + std::to_string(bandRows) + (bandRows == 1 ? " row" : " rows") +
                     " of " + std::to_string(input.width) + " pixels at a time");
    Band bands[2];
    for (Band& b : bands) {
        b.in.Allocate(bandRows * input.RowBytes());
        b.out.Allocate(bandRows * engineOutput.RowBytes());
        if (mapIn) b.read.Allocate(bandRows * picture.RowBytes());
        if (mapOut) b.written.Allocate(bandRows * output.RowBytes());
    }
    std::uint32_t read = 0;
    auto fill = [&](Band& band) {
        band.rows = std::min(bandRows, input.height - read);
        if (band.rows > 0) {
            if (mapIn) {
                reader.ReadRows(band.rows, band.read);
                edges->MapInputRows(picture, band.rows, band.read, band.in);
            } else {
                reader.ReadRows(band.rows, band.in);
            }
        }
        read += band.rows;
        return band.rows > 0;
    };
    auto drain = [&](Band& band, std::uint32_t rows) {
        if (mapOut) {
            edges->MapOutputRows(output, rows, band.out, band.written);
            writer.WriteRows(rows, band.written);
        } else {
            writer.WriteRows(rows, band.out);
        }
    };

    ConversionResult result;
    std::uint32_t written = 0;
    Band* current = &bands[0];
    Band* other = &bands[1];
    bool more = fill(*current);
    bool pending = false; // `other` holds converted rows not yet written
    while (more || pending) {
        // The codecs work on the other band, on the run's threads, while this one converts: its
        // output is written, and its input refilled (the two are separate buffers). Each codec
        // has one task at a time, so it is never entered twice at once.
        const std::uint32_t writtenRows = other->rows;
        WorkPool::Task writing, reading;
        if (pending)
            writing = pool.Start([&drain, other, writtenRows] { drain(*other, writtenRows); });
        bool filled = false;
        if (more) reading = pool.Start([&fill, &filled, other] { filled = fill(*other); });
        DzpStatus status = DZP_OK;
        if (more) {
            const DzpImage in = ImageOf(input, current->rows, current->in);
            const DzpImage out = ImageOf(engineOutput, current->rows, current->out);
            DzpResult done{};
            status = DzpConvert(plan.get(), &in, &out, static_cast<std::int32_t>(threads), &done);
            result.clippedPixels += done.clippedPixels;
            result.threadsNotStarted = std::max(result.threadsNotStarted, done.threadsNotStarted);
        }
        // Both codecs finish (and any error of theirs is thrown) before anything else.
        try {
            reading.Wait();
        } catch (...) {
            writing.Wait();
            throw;
        }
        writing.Wait();
        if (pending) {
            written += writtenRows;
            progress(written);
        }
        if (status != DZP_OK)
            throw ToolError(std::string("the picture engine failed: ") + DzpStatusText(status));
        pending = more;
        more = filled;
        std::swap(current, other);
    }
    reader.Finish();
    return result;
}

} // namespace kpf
