// PNG through libpng's row interface, so that only one row is decoded or encoded at a time.
// libpng reports errors by longjmp: every function that calls into it sets the jump point
// itself and holds no object with a destructor between setjmp and the calls.
#include "base/ToolError.h"
#include "picture/ExifOrientation.h"
#include "picture/MemoryBudget.h"
#include "picture/Picture.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace kpf {
namespace {

// libpng's own limit of pixels across and down (its default), for reading and writing alike.
constexpr std::uint32_t kPngMaxSide = 1'000'000;
// Ancillary chunks kept at most (libpng's own default is 1000), and the most one of them may
// take once inflated: an embedded ICC profile of a few megabytes fits.
constexpr png_uint_32 kChunkCacheMax = 128;
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{16} << 20;
// Chunks nothing here reads, dropped unread: texts and suggested palettes, which a small file
// can inflate a thousandfold.
constexpr png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0sPLT";
// libpng's own reader of EXIF allocates what the chunk's length declares; read as an unknown
// chunk, it is kept only within the chunk limit above.
constexpr png_byte kExifChunk[] = "eXIf";

// What libpng said last: the error, and the warning before it (libpng explains a refused
// header only in a warning).
struct PngMessages {
    std::string error;
    std::string warning;
    std::string iccWarning; // the first about the iCCP chunk, which libpng then drops
};

// The message of the last libpng error, then back to the jump point.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (messages != nullptr) messages->error = message != nullptr ? message : "unknown error";
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (messages == nullptr || message == nullptr) return;
    messages->warning = message;
    if (messages->iccWarning.empty() && std::string_view(message).starts_with("iCCP"))
        messages->iccWarning = message;
}

std::string PngLimitText() {
    const std::string side = std::to_string(kPngMaxSide);
    return "PNG pictures are read and written up to " + side + " by " + side + " pixels";
}

// libpng's own reader says only "Read Error" when the file ends early.
void ReadPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, file) != length)
        png_error(png,
                  std::ferror(file) != 0 ? "the file cannot be read" : "the file ends too early");
}

// The file and libpng's two structures, released however construction ends.
struct PngHandles {
    bool reading = true;
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;

    PngHandles(const PngHandles&) = delete;
    PngHandles& operator=(const PngHandles&) = delete;
    PngHandles(bool forReading, std::FILE* opened, PngMessages* message)
        : reading(forReading), file(opened) {
        png =
            reading
                ? png_create_read_struct(PNG_LIBPNG_VER_STRING, message, OnPngError, OnPngWarning)
                : png_create_write_struct(PNG_LIBPNG_VER_STRING, message, OnPngError, OnPngWarning);
        if (png != nullptr) info = png_create_info_struct(png);
        if (info == nullptr) {
            Release();
            throw std::bad_alloc();
        }
    }
    ~PngHandles() { Release(); }
    void Release() {
        if (reading)
            png_destroy_read_struct(&png, &info, nullptr);
        else
            png_destroy_write_struct(&png, &info);
        if (file != nullptr) std::fclose(file);
        file = nullptr;
    }
};

constexpr double kMetresPerInch = 0.0254;

// PNG counts pixels per metre: a whole number of pixels per inch (300 dpi is 11811 per metre)
// comes back as that number, anything else as pixels per centimetre.
PictureResolution ResolutionFromPhys(png_uint_32 x, png_uint_32 y, int unit) {
    if (unit != PNG_RESOLUTION_METER)
        return {static_cast<double>(x), static_cast<double>(y), PictureResolution::Unit::None};
    const double xInch = x * kMetresPerInch;
    const double yInch = y * kMetresPerInch;
    if (std::fabs(xInch - std::round(xInch)) < 0.01 && std::fabs(yInch - std::round(yInch)) < 0.01)
        return {std::round(xInch), std::round(yInch), PictureResolution::Unit::Inch};
    return {x / 100.0, y / 100.0, PictureResolution::Unit::Centimetre};
}

png_uint_32 PerMetre(double perUnit, PictureResolution::Unit unit) {
    const double perMetre = unit == PictureResolution::Unit::Inch         ? perUnit / kMetresPerInch
                            : unit == PictureResolution::Unit::Centimetre ? perUnit * 100.0
                                                                          : perUnit;
    return static_cast<png_uint_32>(std::clamp(std::round(perMetre), 1.0, 2147483647.0));
}

std::FILE* OpenOrThrow(const std::string& path, const char* mode, const std::string& shownName) {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr)
        throw ToolError(shownName +
                        (mode[0] == 'r' ? ": cannot be read: " : ": cannot be written: ") +
                        std::strerror(errno));
    return file;
}

class PngReader final : public PictureReader {
public:
    PngReader(const std::string& path, MemoryBudget& budget)
        : path_(path), handles_(true, OpenOrThrow(path, "rb", path), &messages_),
          png_(handles_.png), info_(handles_.info), file_(handles_.file) {
        if (!ReadInfo()) FailHeader();
        // libpng keeps the row it decodes and the one before, for the filters; an interlaced
        // picture, whose rows come in seven passes over all of it, is decoded whole.
        const double rowBytes = static_cast<double>(ExpandedRowBytes());
        budget.Claim(2.0 * (rowBytes + 1), path_,
                     "decoding its rows of " + std::to_string(ExpandedRowBytes()) + " bytes");
        if (interlaced_)
            budget.Claim(rowBytes * png_get_image_height(png_, info_), path_,
                         "an interlaced (Adam7) PNG is decoded whole (save it non-interlaced "
                         "to convert it a band at a time), and this one");
        if (!ReadUpdatedInfo()) Fail();
        CheckLayout();
    }

    void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) override {
        const std::size_t rowBytes = layout_.RowBytes();
        if (interlaced_) {
            if (whole_.empty()) ReadWhole();
            std::memcpy(bytes.data(), whole_.data() + std::size_t{row_} * rowBytes,
                        std::size_t{rows} * rowBytes);
            row_ += rows;
            return;
        }
        for (std::uint32_t r = 0; r < rows; ++r)
            if (!ReadRow(bytes.data() + r * rowBytes)) Fail();
    }

    void Finish() override {
        if (!ReadEnd()) Fail();
    }

private:
    [[noreturn]] void Fail() {
        throw ToolError(path_, "not a complete PNG picture: " + messages_.error);
    }

    [[noreturn]] void FailHeader() {
        if (messages_.warning.find("exceeds user limit") != std::string::npos)
            throw ToolError(path_, "is more than " + std::to_string(kPngMaxSide) +
                                       " pixels wide or high: " + PngLimitText());
        Fail();
    }

    bool ReadInfo() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, file_, ReadPngBytes);
        png_set_user_limits(png_, kPngMaxSide, kPngMaxSide);
        png_set_chunk_cache_max(png_, kChunkCacheMax);
        png_set_chunk_malloc_max(png_, kChunkMallocMax);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, 4);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
        png_read_info(png_, info_);
        bitDepth_ = png_get_bit_depth(png_, info_);
        colourType_ = png_get_color_type(png_, info_);
        interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileSize = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &profileSize) != 0)
            metadata_.icc.assign(profile, profile + profileSize);
        else if (!messages_.iccWarning.empty())
            iccProblem_ = "its ICC profile (iCCP chunk) cannot be read: libpng says \"" +
                          messages_.iccWarning + "\"" +
                          (messages_.iccWarning.ends_with("exceeds application limits")
                               ? " (kpf reads PNG chunks of up to " +
                                     std::to_string(kChunkMallocMax >> 20) + " MiB)"
                               : "");
        png_unknown_chunkp chunks = nullptr;
        const int count = png_get_unknown_chunks(png_, info_, &chunks);
        for (int c = 0; c < count; ++c)
            if (std::memcmp(chunks[c].name, kExifChunk, 4) == 0) {
                metadata_.exif.assign(chunks[c].data, chunks[c].data + chunks[c].size);
                layout_.orientation = ExifOrientation(metadata_.exif);
            }
        png_uint_32 x = 0;
        png_uint_32 y = 0;
        int unit = PNG_RESOLUTION_UNKNOWN;
        if (png_get_pHYs(png_, info_, &x, &y, &unit) != 0 && x != 0 && y != 0)
            metadata_.resolution = ResolutionFromPhys(x, y, unit);
        return true;
    }

    // A row as it comes out: palettes, low-bit grey and transparency chunks expand to plain
    // samples of 8 or 16 bits.
    std::size_t ExpandedRowBytes() const {
        const bool alpha =
            (colourType_ & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png_, info_, PNG_INFO_tRNS);
        const std::size_t channels =
            ((colourType_ & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1) + (alpha ? 1 : 0);
        return std::size_t{png_get_image_width(png_, info_)} * channels * (bitDepth_ == 16 ? 2 : 1);
    }

    bool ReadUpdatedInfo() {
        if (setjmp(png_jmpbuf(png_))) return false;
        // Palettes, low-bit grey and transparency chunks expand to plain samples.
        png_set_expand(png_);
        if (bitDepth_ == 16) png_set_swap(png_);
        if (interlaced_) png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        layout_.width = png_get_image_width(png_, info_);
        layout_.height = png_get_image_height(png_, info_);
        const int channels = png_get_channels(png_, info_);
        layout_.colours = channels >= 3 ? 3 : 1;
        layout_.alpha = channels == 2 || channels == 4;
        layout_.bits = png_get_bit_depth(png_, info_);
        return png_get_rowbytes(png_, info_) == layout_.RowBytes();
    }

    // Adam7 spreads every row over seven passes through the whole picture: it is decoded whole.
    void ReadWhole() {
        const std::size_t rowBytes = layout_.RowBytes();
        whole_.resize(rowBytes * layout_.height);
        std::vector<png_bytep> rows(layout_.height);
        for (std::uint32_t y = 0; y < layout_.height; ++y)
            rows[y] = whole_.data() + std::size_t{y} * rowBytes;
        if (!ReadImage(rows.data())) Fail();
    }

    bool ReadImage(png_bytepp rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows);
        return true;
    }

    // 16-bit samples arrive in host order (png_set_swap).
    bool ReadRow(png_bytep row) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, row, nullptr);
        return true;
    }

    bool ReadEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_end(png_, nullptr);
        return true;
    }

    void CheckLayout() const {
        if (layout_.bits != 8 && layout_.bits != 16)
            throw ToolError(path_,
                            std::to_string(layout_.bits) + "-bit PNG samples are not supported");
    }

    std::string path_;
    PngMessages messages_;
    PngHandles handles_;
    png_structp png_;
    png_infop info_;
    std::FILE* file_;
    int bitDepth_ = 0;
    int colourType_ = 0;
    bool interlaced_ = false;
    std::vector<std::uint8_t> whole_; // an interlaced picture, decoded
    std::uint32_t row_ = 0;
};

class PngWriter final : public PictureWriter {
public:
    PngWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
              const PictureMetadata& metadata, MemoryBudget& budget)
        : shownName_(shownName), layout_(layout), metadata_(metadata),
          handles_(false, OpenOrThrow(path, "wb", shownName), &messages_), png_(handles_.png),
          info_(handles_.info) {
        if (layout.width > kPngMaxSide || layout.height > kPngMaxSide)
            throw ToolError(shownName, "cannot be written: " + std::to_string(layout.width) +
                                           " x " + std::to_string(layout.height) +
                                           " pixels: " + PngLimitText());
        // libpng keeps the row it encodes, the one before and the filtered trials.
        budget.Claim(3.0 * static_cast<double>(layout.RowBytes() + 1), shownName,
                     "encoding its rows of " + std::to_string(layout.RowBytes()) + " bytes");
        if (!WriteHeader()) Fail();
    }

    void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) override {
        const std::size_t rowBytes = layout_.RowBytes();
        for (std::uint32_t r = 0; r < rows; ++r)
            if (!WriteRow(bytes.data() + r * rowBytes)) Fail();
    }

    void Finish() override {
        if (!WriteEnd()) Fail();
        const bool flushed = std::fflush(handles_.file) == 0;
        const bool closed = std::fclose(handles_.file) == 0;
        handles_.file = nullptr;
        if (!flushed || !closed)
            throw ToolError(shownName_ + ": cannot be written: " + std::strerror(errno));
    }

private:
    // libpng says only "Write Error" when the file cannot take more: the system's reason
    // (a full disk, a file-size limit) follows it.
    [[noreturn]] void Fail() {
        throw ToolError(shownName_ + ": cannot be written: " + messages_.error +
                        (writeErrno_ != 0 ? std::string(": ") + std::strerror(writeErrno_) : ""));
    }

    bool Failed() {
        writeErrno_ = std::ferror(handles_.file) != 0 ? errno : 0;
        return false;
    }

    bool WriteHeader() {
        errno = 0;
        if (setjmp(png_jmpbuf(png_))) return Failed();
        png_init_io(png_, handles_.file);
        png_set_user_limits(png_, kPngMaxSide, kPngMaxSide);
        const int type = (layout_.colours == 3 ? PNG_COLOR_MASK_COLOR : 0) |
                         (layout_.alpha ? PNG_COLOR_MASK_ALPHA : 0);
        png_set_IHDR(png_, info_, layout_.width, layout_.height, layout_.bits, type,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!metadata_.icc.empty())
            png_set_iCCP(png_, info_, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                         metadata_.icc.data(), static_cast<png_uint_32>(metadata_.icc.size()));
        if (const auto& r = metadata_.resolution)
            png_set_pHYs(png_, info_, PerMetre(r->x, r->unit), PerMetre(r->y, r->unit),
                         r->unit == PictureResolution::Unit::None ? PNG_RESOLUTION_UNKNOWN
                                                                  : PNG_RESOLUTION_METER);
        if (!metadata_.exif.empty())
            png_set_eXIf_1(png_, info_, static_cast<png_uint_32>(metadata_.exif.size()),
                           metadata_.exif.data());
        png_write_info(png_, info_);
        if (layout_.bits == 16) png_set_swap(png_);
        return true;
    }

    bool WriteRow(png_const_bytep row) {
        errno = 0;
        if (setjmp(png_jmpbuf(png_))) return Failed();
        png_write_row(png_, row);
        return true;
    }

    bool WriteEnd() {
        errno = 0;
        if (setjmp(png_jmpbuf(png_))) return Failed();
        png_write_end(png_, nullptr);
        return true;
    }

    std::string shownName_;
    PictureLayout layout_;
    PictureMetadata metadata_; // libpng points into it until the header is written
    PngMessages messages_;
    PngHandles handles_;
    png_structp png_;
    png_infop info_;
    int writeErrno_ = 0;
};

} // namespace

bool IsPngPicture(std::span<const std::uint8_t> head) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return head.size() >= 8 && std::memcmp(head.data(), kSignature, 8) == 0;
}

std::unique_ptr<PictureReader> OpenPngPicture(const std::string& path, MemoryBudget& budget) {
    return std::make_unique<PngReader>(path, budget);
}

std::unique_ptr<PictureWriter>
CreatePngWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
                const PictureWriteOptions& options, MemoryBudget& budget) {
    return std::make_unique<PngWriter>(path, shownName, layout, options.metadata, budget);
}

} // namespace kpf
