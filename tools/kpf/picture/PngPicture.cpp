// PNG through libpng's row interface, so that only one row is decoded or encoded at a time.
// libpng reports errors by longjmp: every function that calls into it sets the jump point
// itself and holds no object with a destructor between setjmp and the calls.
#include "base/ToolError.h"
#include "picture/Picture.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace kpf {
namespace {

// The message of the last libpng error, then back to the jump point.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text != nullptr) *text = message != nullptr ? message : "unknown error";
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {} // ancillary-chunk trouble does not matter here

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
    PngHandles(bool forReading, std::FILE* opened, std::string* message)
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
    explicit PngReader(const std::string& path)
        : path_(path), handles_(true, OpenOrThrow(path, "rb", path), &message_), png_(handles_.png),
          info_(handles_.info), file_(handles_.file) {
        if (!ReadHeader()) Fail();
        CheckLayout();
    }

    void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) override {
        const std::size_t rowBytes = layout_.RowBytes();
        for (std::uint32_t r = 0; r < rows; ++r)
            if (!ReadRow(bytes.data() + r * rowBytes)) Fail();
    }

    void Finish() override {
        if (!ReadEnd()) Fail();
    }

private:
    [[noreturn]] void Fail() { throw ToolError(path_, "not a complete PNG picture: " + message_); }

    bool ReadHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, file_, ReadPngBytes);
        png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(png_, info_);
        bitDepth_ = png_get_bit_depth(png_, info_);
        colourType_ = png_get_color_type(png_, info_);
        interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileSize = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &profileSize) != 0)
            icc_.assign(profile, profile + profileSize);
        // Palettes, low-bit grey and transparency chunks expand to plain samples.
        png_set_expand(png_);
        if (bitDepth_ == 16) png_set_swap(png_);
        png_read_update_info(png_, info_);
        layout_.width = png_get_image_width(png_, info_);
        layout_.height = png_get_image_height(png_, info_);
        const int channels = png_get_channels(png_, info_);
        layout_.colours = channels >= 3 ? 3 : 1;
        layout_.alpha = channels == 2 || channels == 4;
        layout_.bits = png_get_bit_depth(png_, info_);
        return png_get_rowbytes(png_, info_) == layout_.RowBytes();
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
        // Adam7 rows come in seven passes over the whole picture: it would have to be held.
        if (interlaced_)
            throw ToolError(path_, "interlaced (Adam7) PNG is not supported: it cannot be "
                                   "converted a band at a time; save it non-interlaced");
        if (layout_.bits != 8 && layout_.bits != 16)
            throw ToolError(path_,
                            std::to_string(layout_.bits) + "-bit PNG samples are not supported");
    }

    std::string path_;
    std::string message_;
    PngHandles handles_;
    png_structp png_;
    png_infop info_;
    std::FILE* file_;
    int bitDepth_ = 0;
    int colourType_ = 0;
    bool interlaced_ = false;
};

class PngWriter final : public PictureWriter {
public:
    PngWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout)
        : shownName_(shownName), layout_(layout),
          handles_(false, OpenOrThrow(path, "wb", shownName), &message_), png_(handles_.png),
          info_(handles_.info) {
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
    [[noreturn]] void Fail() { throw ToolError(shownName_ + ": cannot be written: " + message_); }

    bool WriteHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, handles_.file);
        const int type = (layout_.colours == 3 ? PNG_COLOR_MASK_COLOR : 0) |
                         (layout_.alpha ? PNG_COLOR_MASK_ALPHA : 0);
        png_set_IHDR(png_, info_, layout_.width, layout_.height, layout_.bits, type,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        if (layout_.bits == 16) png_set_swap(png_);
        return true;
    }

    bool WriteRow(png_const_bytep row) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_row(png_, row);
        return true;
    }

    bool WriteEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return true;
    }

    std::string shownName_;
    PictureLayout layout_;
    std::string message_;
    PngHandles handles_;
    png_structp png_;
    png_infop info_;
};

} // namespace

bool IsPngPicture(std::span<const std::uint8_t> head) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return head.size() >= 8 && std::memcmp(head.data(), kSignature, 8) == 0;
}

std::unique_ptr<PictureReader> OpenPngPicture(const std::string& path) {
    return std::make_unique<PngReader>(path);
}

std::unique_ptr<PictureWriter> CreatePngWriter(const std::string& path,
                                               const std::string& shownName,
                                               const PictureLayout& layout, PictureCompression) {
    return std::make_unique<PngWriter>(path, shownName, layout);
}

} // namespace kpf
