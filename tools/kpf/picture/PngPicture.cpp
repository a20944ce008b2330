// PNG through libpng's row interface, so that only one row is decoded or encoded at a time.
// libpng reports errors by longjmp: every function that calls into it sets the jump point
// itself and holds no object with a destructor between setjmp and the calls.
#include "base/ToolError.h"
#include "picture/ExifOrientation.h"
#include "picture/MemoryBudget.h"
#include "picture/MetadataBlocks.h"
#include "picture/Picture.h"
#include "picture/TaskCrew.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace kpf {
namespace {

// libpng's own limit of pixels across and down (its default), for reading and writing alike.
constexpr std::uint32_t kPngMaxSide = 1'000'000;
// Ancillary chunks kept at most (libpng's own default is 1000), and the most one of them may
// take once inflated: an embedded ICC profile of a few megabytes fits.
constexpr png_uint_32 kChunkCacheMax = 128;
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{16} << 20;
// Chunks nothing here reads, dropped unread: suggested palettes.
constexpr png_byte kIgnoredChunks[] = "sPLT";
// Text chunks, where XMP and common tools' IPTC and EXIF are kept: libpng's own reader keeps
// every one inflated (a small file can inflate them a thousandfold), so they are taken as
// unknown chunks, one at a time within the chunk limit above, and only the first of each kind
// is inflated, up to that limit too.
constexpr png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";
constexpr std::string_view kIptcKeyword = "Raw profile type iptc";
constexpr std::string_view kExifKeywords[] = {"Raw profile type exif", "Raw profile type APP1"};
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

// zlib's stream inflated up to kChunkMallocMax; false when it is damaged or inflates past it.
bool InflateText(std::span<const std::uint8_t> deflated, std::vector<std::uint8_t>& text) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(deflated.data());
    stream.avail_in = static_cast<uInt>(deflated.size());
    int status = Z_OK;
    std::array<std::uint8_t, 65536> buffer;
    while (status == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t made = buffer.size() - stream.avail_out;
        if (text.size() + made > kChunkMallocMax)
            status = Z_MEM_ERROR;
        else
            text.insert(text.end(), buffer.data(), buffer.data() + made);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

// The metadata PNG's text chunks carry, as they are met.
struct PngTexts {
    bool open = true; // until the rows: what follows them comes too late for the output
    std::vector<std::uint8_t> xmp, iptc, exif;
    std::string xmpProblem, iptcProblem, exifProblem;

    // The keyword and text of a tEXt, zTXt or iTXt chunk, the text inflated where the chunk
    // says so, into `into` when it is still empty.
    void Take(const png_unknown_chunk& chunk, std::vector<std::uint8_t>& into,
              std::string& problem) {
        if (!into.empty() || !problem.empty()) return;
        const std::span<const std::uint8_t> data(chunk.data, chunk.size);
        // Just past the zero that ends the field at `from`; past the end when there is none.
        const auto pastZero = [data](std::size_t from) {
            if (from >= data.size()) return data.size() + 1;
            return static_cast<std::size_t>(std::ranges::find(data.subspan(from), 0) -
                                            data.subspan(from).begin()) +
                   from + 1;
        };
        std::size_t at = pastZero(0); // the keyword
        bool deflated = false;
        if (std::memcmp(chunk.name, "zTXt", 4) == 0) {
            deflated = true;
            at += 1; // the method
        } else if (std::memcmp(chunk.name, "iTXt", 4) == 0) {
            deflated = at < data.size() && data[at] != 0;
            at = pastZero(pastZero(at + 2)); // the flag, the method, the language, the translation
        }
        if (at > data.size()) {
            problem = "its text chunk is cut short";
            return;
        }
        const std::span<const std::uint8_t> text = data.subspan(at);
        if (!deflated)
            into.assign(text.begin(), text.end());
        else if (!InflateText(text, into)) {
            into.clear();
            problem = "its text chunk is damaged or inflates past " +
                      std::to_string(kChunkMallocMax >> 20) + " MiB";
        }
    }

    // libpng's user chunk callback: 1 for a text chunk, handled here and then dropped.
    static int OnChunk(png_structp png, png_unknown_chunkp chunk) {
        if (std::memcmp(chunk->name, "tEXt", 4) != 0 && std::memcmp(chunk->name, "zTXt", 4) != 0 &&
            std::memcmp(chunk->name, "iTXt", 4) != 0)
            return 0;
        auto* texts = static_cast<PngTexts*>(png_get_user_chunk_ptr(png));
        if (!texts->open) return 1;
        const std::string_view data(reinterpret_cast<const char*>(chunk->data), chunk->size);
        const std::string_view keyword = data.substr(0, data.find('\0'));
        try {
            if (keyword == kXmpKeyword) {
                texts->Take(*chunk, texts->xmp, texts->xmpProblem);
            } else if (keyword == kIptcKeyword) {
                texts->Take(*chunk, texts->iptc, texts->iptcProblem);
            } else if (std::ranges::find(kExifKeywords, keyword) != std::end(kExifKeywords)) {
                texts->Take(*chunk, texts->exif, texts->exifProblem);
            }
        } catch (const std::bad_alloc&) {
            texts->xmp.clear();
            texts->iptc.clear();
            texts->exif.clear();
            texts->xmpProblem = "there is no memory for its text chunks";
        }
        return 1;
    }
};

// EXIF as "Raw profile type exif" holds it: after JPEG's "Exif\0\0" where it has one.
std::vector<std::uint8_t> ExifOfRawProfile(std::vector<std::uint8_t> bytes) {
    constexpr std::string_view kSignature{"Exif\0\0", 6};
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                                std::min(bytes.size(), kSignature.size()));
    if (head == kSignature) bytes.erase(bytes.begin(), bytes.begin() + kSignature.size());
    return bytes;
}

class PngReader final : public PictureReader {
public:
    PngReader(const std::string& path, MemoryBudget& budget)
        : path_(path), handles_(true, OpenOrThrow(path, "rb", path), &messages_),
          png_(handles_.png), info_(handles_.info), file_(handles_.file) {
        if (!ReadInfo()) FailHeader();
        TakeTexts();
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

    // What the text chunks held, checked, beside what the eXIf chunk held.
    void TakeTexts() {
        const auto raw = [](const std::vector<std::uint8_t>& text, std::string& problem) {
            std::vector<std::uint8_t> bytes =
                BytesOfRawProfile({reinterpret_cast<const char*>(text.data()), text.size()});
            if (bytes.empty() && problem.empty()) problem = "its raw profile text is damaged";
            return bytes;
        };
        WarnUnreadable(path_, "XMP", texts_.xmpProblem);
        metadata_.xmp = std::move(texts_.xmp);
        if (!texts_.iptc.empty()) {
            const std::vector<std::uint8_t> bytes = raw(texts_.iptc, texts_.iptcProblem);
            if (!bytes.empty()) metadata_.iptc = IptcOfRawProfile(bytes, texts_.iptcProblem);
        }
        WarnUnreadable(path_, "IPTC", texts_.iptcProblem);
        if (metadata_.exif.empty() && !texts_.exif.empty())
            metadata_.exif = ExifOfRawProfile(raw(texts_.exif, texts_.exifProblem));
        WarnUnreadable(path_, "EXIF", texts_.exifProblem);
        texts_ = {};
        CheckExifAndIptc(path_, metadata_);
        layout_.orientation = ExifOrientation(metadata_.exif);
    }

    bool ReadInfo() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, file_, ReadPngBytes);
        png_set_user_limits(png_, kPngMaxSide, kPngMaxSide);
        png_set_chunk_cache_max(png_, kChunkCacheMax);
        png_set_chunk_malloc_max(png_, kChunkMallocMax);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, 4);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, kTextChunks, 3);
        png_set_read_user_chunk_fn(png_, &texts_, PngTexts::OnChunk);
        png_read_info(png_, info_);
        texts_.open = false;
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
            if (std::memcmp(chunks[c].name, kExifChunk, 4) == 0)
                metadata_.exif.assign(chunks[c].data, chunks[c].data + chunks[c].size);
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
    PngTexts texts_;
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

// Rows filtered as libpng filters them: each of the five filters tried, and the one whose
// bytes, read as signed, sum to the least in magnitude kept (the earliest on a tie). A picture
// of one row has no row above to filter against, and one of one pixel no pixel to the left.
class PngRowFilter {
public:
    PngRowFilter(std::size_t rowBytes, std::size_t pixelBytes, std::uint32_t width,
                 std::uint32_t height)
        : rowBytes_(rowBytes), pixelBytes_(pixelBytes), above_(height > 1), left_(width > 1),
          trial_(rowBytes + 1) {}

    bool Filters() const { return above_ || left_; }

    // Writes the filter's byte and the filtered row, rowBytes + 1 bytes, to `out`; `above` is
    // the row before (zeros before the first).
    void Filter(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out) {
        const std::size_t n = rowBytes_;
        const std::size_t bpp = std::min(pixelBytes_, n);
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        if (!Filters()) return;
        std::size_t least = Weight(out + 1, n);
        // Filters a chunk at a time, and gives up on a filter once its sum is no smaller than
        // the least so far: it could not be chosen.
        auto consider = [&](std::uint8_t type, auto&& filtered) {
            std::uint8_t* t = trial_.data() + 1;
            std::size_t weight = 0;
            for (std::size_t from = 0; from < n; from += kChunk) {
                const std::size_t to = std::min(n, from + kChunk);
                filtered(from, to, t);
                weight += Weight(t + from, to - from);
                if (weight >= least) return;
            }
            least = weight;
            trial_[0] = type;
            std::memcpy(out, trial_.data(), n + 1);
        };
        // The first pixel of a row has nothing to its left: zeros stand in.
        if (left_)
            consider(1, [&](std::size_t from, std::size_t to, std::uint8_t* t) {
                for (std::size_t i = from; i < std::min(to, bpp); ++i)
                    t[i] = row[i];
                for (std::size_t i = std::max(from, bpp); i < to; ++i)
                    t[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
            });
        if (above_)
            consider(2, [&](std::size_t from, std::size_t to, std::uint8_t* t) {
                for (std::size_t i = from; i < to; ++i)
                    t[i] = static_cast<std::uint8_t>(row[i] - above[i]);
            });
        if (above_ && left_) {
            consider(3, [&](std::size_t from, std::size_t to, std::uint8_t* t) {
                for (std::size_t i = from; i < std::min(to, bpp); ++i)
                    t[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
                for (std::size_t i = std::max(from, bpp); i < to; ++i)
                    t[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
            });
            consider(4, [&](std::size_t from, std::size_t to, std::uint8_t* t) {
                for (std::size_t i = from; i < std::min(to, bpp); ++i)
                    t[i] = static_cast<std::uint8_t>(row[i] - above[i]);
                for (std::size_t i = std::max(from, bpp); i < to; ++i)
                    t[i] = static_cast<std::uint8_t>(row[i] -
                                                     Paeth(row[i - bpp], above[i], above[i - bpp]));
            });
        }
    }

private:
    static constexpr std::size_t kChunk = 1024;

    static std::size_t Weight(const std::uint8_t* bytes, std::size_t n) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
        return sum;
    }

    static std::uint8_t Paeth(int left, int up, int upLeft) {
        const int p = left + up - upLeft;
        const int pa = std::abs(p - left);
        const int pb = std::abs(p - up);
        const int pc = std::abs(p - upLeft);
        return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
    }

    std::size_t rowBytes_;
    std::size_t pixelBytes_;
    bool above_;
    bool left_;
    std::vector<std::uint8_t> trial_;
};

// deflate's window: the filtered bytes before a piece that it may refer back to.
constexpr std::size_t kDeflateWindow = 32768;
// Filtered bytes of a piece, about: enough that its dictionary's filtering and its blocks'
// fresh code tables cost little, few enough that a band makes pieces for every thread.
constexpr std::size_t kPieceBytes = 256 * 1024;

// A piece of rows being coded: its filtered rows (after those of its dictionary), its raw
// deflate data and the Adler-32 of its filtered rows.
struct PngPiece {
    z_stream zlib{};
    bool zlibReady = false;
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> coded;
    std::size_t codedSize = 0;
    std::size_t size = 0; // filtered bytes of its own rows
    uLong adler = 1;
    std::string error;

    PngPiece() = default;
    PngPiece(const PngPiece&) = delete;
    PngPiece& operator=(const PngPiece&) = delete;
    ~PngPiece() {
        if (zlibReady) deflateEnd(&zlib);
    }
};

// libpng writes the header and the ancillary chunks; the image data is coded here, in pieces
// of rows on the writer's threads. Each piece is filtered as libpng would filter it, deflated
// with the 32 KiB of filtered bytes before it as its dictionary, and ends on a sync flush (a
// byte boundary): the pieces joined make one zlib stream, behind one header, with their
// Adler-32s combined. The pieces' bounds follow from the rows alone, so the file is the same on
// any number of threads; memory holds a few pieces per thread, whatever the picture's size.
class PngWriter final : public PictureWriter {
public:
    PngWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
              const PictureWriteOptions& options, MemoryBudget& budget)
        : shownName_(shownName), layout_(layout), metadata_(options.metadata),
          level_(std::clamp(options.pngLevel, 0, 9)),
          handles_(false, OpenOrThrow(path, "wb", shownName), &messages_), png_(handles_.png),
          info_(handles_.info), budget_(budget), rowBytes_(layout.RowBytes()),
          stride_(rowBytes_ + 1) {
        if (layout.width > kPngMaxSide || layout.height > kPngMaxSide)
            throw ToolError(shownName, "cannot be written: " + std::to_string(layout.width) +
                                           " x " + std::to_string(layout.height) +
                                           " pixels: " + PngLimitText());
        pieceRows_ = static_cast<std::uint32_t>(
            std::clamp<std::size_t>(kPieceBytes / stride_, 1, layout.height));
        dictionaryRows_ = static_cast<std::uint32_t>(
            std::min<std::size_t>((kDeflateWindow + stride_ - 1) / stride_, layout.height));
        if (!metadata_.iptc.empty())
            iptcProfile_ = RawProfileOf("iptc", PhotoshopOfIptc(metadata_.iptc));
        xmpText_.assign(metadata_.xmp.begin(), metadata_.xmp.end());
        if (!WriteHeader()) Fail();
    }

    // A batch holds two pieces per thread, so that the threads stay busy to its end; each
    // piece keeps deflate's state (about 256 KiB at the default memory level) and its buffers.
    // Eight threads keep that bounded whatever the conversion's threads. Called before the
    // first row, or the writer codes on one.
    void SetThreads(unsigned threads) override {
        if (pieces_.empty()) Prepare(std::clamp(threads, 1u, 8u));
    }

    void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) override {
        if (pieces_.empty()) Prepare(1);
        if (rows > layout_.height - first_ - (held_ - context_)) {
            messages_.error = "more rows than the picture has";
            Fail();
        }
        const std::uint8_t* at = bytes.data();
        while (rows > 0) {
            const std::uint32_t room = batchRows_ - (held_ - context_);
            const std::uint32_t n = std::min(rows, room);
            std::uint8_t* to = raw_[filling_].data() + std::size_t{held_} * rowBytes_;
            if (layout_.bits == 16 && std::endian::native == std::endian::little)
                SwapToBigEndian(at, to, std::size_t{n} * rowBytes_);
            else
                std::memcpy(to, at, std::size_t{n} * rowBytes_);
            held_ += n;
            rows -= n;
            at += std::size_t{n} * rowBytes_;
            if (held_ - context_ == batchRows_ || first_ + (held_ - context_) == layout_.height)
                StartBatch();
        }
    }

    void Finish() override {
        WriteBatch();
        if (first_ != layout_.height) {
            messages_.error = "fewer rows than the picture has";
            Fail();
        }
        if (!WriteChunk(kIend, nullptr, 0)) Fail();
        const bool flushed = std::fflush(handles_.file) == 0;
        const bool closed = std::fclose(handles_.file) == 0;
        handles_.file = nullptr;
        if (!flushed || !closed)
            throw ToolError(shownName_ + ": cannot be written: " + std::strerror(errno));
    }

private:
    static constexpr png_byte kIdat[5] = "IDAT";
    static constexpr png_byte kIend[5] = "IEND";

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
        // XMP as its packet in plain iTXt, where readers look first; IPTC as common tools keep
        // it, Photoshop's resources in hexadecimal in zTXt.
        std::array<png_text, 2> texts{};
        int count = 0;
        if (!xmpText_.empty()) {
            png_text& t = texts[static_cast<std::size_t>(count++)];
            t.compression = PNG_ITXT_COMPRESSION_NONE;
            t.key = const_cast<png_charp>(kXmpKeyword.data());
            t.text = xmpText_.data();
            t.itxt_length = xmpText_.size();
        }
        if (!iptcProfile_.empty()) {
            png_text& t = texts[static_cast<std::size_t>(count++)];
            t.compression = PNG_TEXT_COMPRESSION_zTXt;
            t.key = const_cast<png_charp>(kIptcKeyword.data());
            t.text = iptcProfile_.data();
            t.text_length = iptcProfile_.size();
        }
        if (count > 0) png_set_text(png_, info_, texts.data(), count);
        png_write_info(png_, info_);
        return true;
    }

    bool WriteChunk(const png_byte* name, const std::uint8_t* data, std::size_t size) {
        errno = 0;
        if (setjmp(png_jmpbuf(png_))) return Failed();
        png_write_chunk(png_, name, data, size);
        return true;
    }

    static void SwapToBigEndian(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes) {
        for (std::size_t i = 0; i + 1 < bytes; i += 2) {
            to[i] = from[i + 1];
            to[i + 1] = from[i];
        }
    }

    // Bytes two batches of `pieces` hold: the raw rows of the one being coded and of the one
    // being filled, each with the rows before it, and for each piece its filtered rows, its
    // coded bytes and deflate's state.
    double BatchBytes(std::size_t pieces) const {
        const double rows = 2.0 * (static_cast<double>(pieces) * pieceRows_ + dictionaryRows_ + 1);
        const double piece = static_cast<double>(pieceRows_ + dictionaryRows_) * stride_ +
                             static_cast<double>(pieceRows_) * stride_ * 1.01 + 300e3;
        return rows * static_cast<double>(rowBytes_) + static_cast<double>(pieces) * piece;
    }

    // The batch's buffers, once the threads are known: fewer pieces when the budget holds no
    // more, and at least one.
    void Prepare(unsigned threads) {
        // At most a quarter of what is left for more than one piece, so that the conversion's
        // bands still fit.
        std::size_t pieces = 2 * std::size_t{threads};
        while (pieces > 1 && (BatchBytes(pieces) > budget_.remaining() / 4 ||
                              !budget_.TryClaim(BatchBytes(pieces))))
            --pieces;
        if (pieces == 1)
            budget_.Claim(BatchBytes(1), shownName_,
                          "encoding its rows of " + std::to_string(rowBytes_) + " bytes, " +
                              std::to_string(pieceRows_) + " at a time");
        batchRows_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{pieceRows_} * pieces, layout_.height));
        for (auto& raw : raw_)
            raw.resize((std::size_t{batchRows_} + dictionaryRows_ + 1) * rowBytes_);
        zeros_.assign(rowBytes_, 0);
        const PngRowFilter filter(rowBytes_,
                                  static_cast<std::size_t>(layout_.Samples()) *
                                      static_cast<std::size_t>(layout_.bits / 8),
                                  layout_.width, layout_.height);
        // libpng deflates filtered rows with zlib's strategy for filtered data.
        const int strategy = filter.Filters() ? Z_FILTERED : Z_DEFAULT_STRATEGY;
        pieces_.resize(pieces);
        filters_.assign(pieces, filter);
        for (auto& piece : pieces_) {
            piece = std::make_unique<PngPiece>();
            piece->filtered.resize(std::size_t{pieceRows_ + dictionaryRows_} * stride_);
            if (deflateInit2(&piece->zlib, level_, Z_DEFLATED, -15, 8, strategy) != Z_OK)
                throw std::bad_alloc();
            piece->zlibReady = true;
            piece->coded.resize(
                deflateBound(&piece->zlib, static_cast<uLong>(pieceRows_) * stride_) + 16);
        }
        // Coded beside the conversion, while the next batch fills.
        if (threads > 1 && pieces > 1)
            crew_ = std::make_unique<TaskCrew>(
                static_cast<unsigned>(std::min<std::size_t>(threads, pieces)), pool_);
        codePiece_ = [this](std::size_t p) {
            const std::uint32_t top = coding_.first + static_cast<std::uint32_t>(p) * pieceRows_;
            CodePiece(top, std::min(top + pieceRows_, coding_.first + coding_.rows), *pieces_[p],
                      filters_[p]);
        };
    }

    // The raw row `row` of the picture, in the batch being coded.
    const std::uint8_t* RawRow(std::uint32_t row) const {
        return coding_.raw + std::size_t{row - (coding_.first - coding_.context)} * rowBytes_;
    }

    // Filters and deflates the piece of rows from `top` to `end`, the last of the picture when
    // `end` is its height.
    void CodePiece(std::uint32_t top, std::uint32_t end, PngPiece& piece, PngRowFilter& filter) {
        piece.error.clear();
        const std::uint32_t from = top - std::min(top, dictionaryRows_);
        for (std::uint32_t r = from; r < end; ++r)
            filter.Filter(RawRow(r), r == 0 ? zeros_.data() : RawRow(r - 1),
                          piece.filtered.data() + std::size_t{r - from} * stride_);
        const std::size_t before = std::size_t{top - from} * stride_;
        const std::size_t dictionary = std::min(before, kDeflateWindow);
        piece.size = std::size_t{end - top} * stride_;
        std::uint8_t* own = piece.filtered.data() + before;
        z_stream& z = piece.zlib;
        if (deflateReset(&z) != Z_OK ||
            (dictionary > 0 &&
             deflateSetDictionary(&z, own - dictionary, static_cast<uInt>(dictionary)) != Z_OK)) {
            piece.error = "deflate cannot start a piece";
            return;
        }
        z.next_in = own;
        z.avail_in = static_cast<uInt>(piece.size);
        z.next_out = piece.coded.data();
        z.avail_out = static_cast<uInt>(piece.coded.size());
        const int flush = end == layout_.height ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&z, flush);
        if ((flush == Z_FINISH ? status != Z_STREAM_END : status != Z_OK) || z.avail_in != 0 ||
            z.avail_out == 0) {
            piece.error = z.msg != nullptr ? z.msg : "deflate cannot code a piece";
            return;
        }
        piece.codedSize = piece.coded.size() - z.avail_out;
        piece.adler = adler32(1, own, static_cast<uInt>(piece.size));
    }

    // Starts coding the rows held after the context, once the batch before is written, and
    // goes on filling the other buffer from the rows the next batch filters and refers back to.
    void StartBatch() {
        WriteBatch();
        const std::uint32_t rows = held_ - context_;
        coding_ = {raw_[filling_].data(), first_, context_, rows, true};
        const std::uint32_t keep = std::min(held_, dictionaryRows_ + 1);
        filling_ ^= 1;
        std::memcpy(raw_[filling_].data(), coding_.raw + std::size_t{held_ - keep} * rowBytes_,
                    std::size_t{keep} * rowBytes_);
        held_ = context_ = keep;
        first_ += rows;
        const std::size_t count = (rows + pieceRows_ - 1) / pieceRows_;
        if (crew_)
            crew_->Start(count, codePiece_);
        else
            for (std::size_t p = 0; p < count; ++p)
                codePiece_(p);
    }

    // Waits for the batch being coded, if any, and writes its pieces as IDAT chunks in order.
    void WriteBatch() {
        if (!coding_.pending) return;
        if (crew_) crew_->Wait();
        coding_.pending = false;
        const std::size_t count = (coding_.rows + pieceRows_ - 1) / pieceRows_;
        for (std::size_t p = 0; p < count; ++p) {
            PngPiece& piece = *pieces_[p];
            if (!piece.error.empty()) {
                messages_.error = piece.error;
                Fail();
            }
            if (coding_.first == 0 && p == 0 && !WriteZlibHeader()) Fail();
            adler_ = adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.size));
            if (!WriteChunk(kIdat, piece.coded.data(), piece.codedSize)) Fail();
        }
        if (coding_.first + coding_.rows == layout_.height) {
            const std::uint8_t trailer[4] = {
                static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
            if (!WriteChunk(kIdat, trailer, 4)) Fail();
        }
    }

    // zlib's two bytes: deflate with a 32 KiB window, the level's class, and the check that
    // makes them a multiple of 31.
    bool WriteZlibHeader() {
        const unsigned levelClass = level_ < 2 ? 0 : level_ < 6 ? 1 : level_ == 6 ? 2 : 3;
        const unsigned head = 0x7800u | levelClass << 6;
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(head >> 8),
                                       static_cast<std::uint8_t>((head | (31 - head % 31)) & 0xFF)};
        return WriteChunk(kIdat, bytes, 2);
    }

    std::string shownName_;
    PictureLayout layout_;
    PictureMetadata metadata_; // libpng points into it until the header is written
    // The XMP and the IPTC as their text chunks hold them, ending in the zero libpng looks
    // for; likewise.
    std::string xmpText_, iptcProfile_;
    int level_;
    PngMessages messages_;
    PngHandles handles_;
    png_structp png_;
    png_infop info_;
    int writeErrno_ = 0;
    MemoryBudget& budget_;
    std::size_t rowBytes_;
    std::size_t stride_; // a filtered row: the filter's byte and the row
    std::uint32_t pieceRows_ = 1;
    std::uint32_t dictionaryRows_ = 0; // rows before a piece that its dictionary spans
    std::uint32_t batchRows_ = 0;
    // Two batches of raw rows, each after the rows before it: one filling, one being coded.
    std::array<std::vector<std::uint8_t>, 2> raw_;
    unsigned filling_ = 0;
    std::vector<std::uint8_t> zeros_;
    std::uint32_t held_ = 0;    // rows in the filling batch's buffer, the rows before included
    std::uint32_t context_ = 0; // of those, the rows before
    std::uint32_t first_ = 0;   // the filling batch's first row
    struct Batch {
        const std::uint8_t* raw = nullptr;
        std::uint32_t first = 0;
        std::uint32_t context = 0;
        std::uint32_t rows = 0;
        bool pending = false; // coded, or being coded, and not yet written
    };
    Batch coding_;
    uLong adler_ = 1;
    std::vector<std::unique_ptr<PngPiece>> pieces_;
    std::vector<PngRowFilter> filters_; // one per piece: each keeps its trial row
    std::function<void(std::size_t)> codePiece_;
    std::unique_ptr<TaskCrew> crew_; // last: its threads end before what they code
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
    return std::make_unique<PngWriter>(path, shownName, layout, options, budget);
}

} // namespace kpf
