// JPEG through libjpeg, scanline by scanline. libjpeg's warnings (a premature end of the data,
// corrupt entropy data) are errors here: it would otherwise fill the rest with grey.
// CMYK is written as the common tools write it, inverted and marked with Adobe's APP14 segment;
// on the way in, a file with that segment is taken as inverted and one without as plain.
#include "base/Diagnostics.h"
#include "base/ToolError.h"
#include "picture/ExifOrientation.h"
#include "picture/MemoryBudget.h"
#include "picture/MetadataBlocks.h"
#include "picture/Picture.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace kpf {
namespace {

// The APP1 segments' signatures, each with its terminating zero (EXIF's is padded to six).
constexpr std::string_view kExifSignature{"Exif\0\0", 6};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// APP13's, before Photoshop's image resources, where IPTC lives.
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
// From this quality up, chroma is not subsampled.
constexpr int kFullChromaQuality = 90;
// The data a marker segment holds after its length field.
constexpr std::size_t kMaxSegmentData = 65533;

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // While the embedded ICC profile is put together, a warning (a damaged ICC marker) only
    // marks the profile as unreadable: the pixels are another matter.
    bool readingIcc;
    char iccWarning[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (!errors->readingIcc) OnJpegError(info); // a warning: the data is damaged
    if (errors->iccWarning[0] == 0) info->err->format_message(info, errors->iccWarning);
}

// What libjpeg allocates for itself besides the picture's coefficients and rows: its tables and
// pools (under a megabyte).
constexpr double kLibjpegOwn = 1 << 20;

// The coefficients that a progressive (or multi-scan) JPEG is held as until its last scan:
// 64 of 16 bits for every 8 x 8 block of every component.
double CoefficientBytes(const jpeg_decompress_struct& info) {
    double blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const double rows =
            std::ceil(static_cast<double>(component.height_in_blocks) / component.v_samp_factor) *
            component.v_samp_factor;
        blocks += static_cast<double>(component.width_in_blocks) * rows;
    }
    return blocks * DCTSIZE2 * sizeof(JCOEF);
}

void InstallErrors(jpeg_error_mgr*& slot, JpegErrors& errors) {
    slot = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    errors.message[0] = 0;
    errors.readingIcc = false;
    errors.iccWarning[0] = 0;
}

// CMYK that carries Adobe's marker is stored inverted (0 is full ink).
void InvertSamples(std::uint8_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::uint8_t>(255 - samples[i]);
}

// The file and the decompressor, released however construction ends.
struct JpegState {
    std::FILE* file = nullptr;
    JpegErrors errors{};
    jpeg_decompress_struct info{};

    JpegState() = default;
    JpegState(const JpegState&) = delete;
    JpegState& operator=(const JpegState&) = delete;
    ~JpegState() {
        jpeg_destroy_decompress(&info); // nothing to release before jpeg_create_decompress
        if (file != nullptr) std::fclose(file);
    }
};

class JpegReader final : public PictureReader {
public:
    JpegReader(const std::string& path, MemoryBudget& budget) : path_(path) {
        state_.file = std::fopen(path.c_str(), "rb");
        if (state_.file == nullptr)
            throw ToolError(path, std::string("cannot be read: ") + std::strerror(errno));
        InstallErrors(info_.err, errors_);
        if (!ReadHeader()) Fail();
        if (!photoshop_.empty()) {
            std::string problem;
            metadata_.iptc = IptcOfPhotoshop(photoshop_, problem);
            WarnUnreadable(path_, "IPTC", problem);
            photoshop_ = {};
        }
        CheckExifAndIptc(path_, metadata_);
        layout_.orientation = ExifOrientation(metadata_.exif);
        if (info_.data_precision != 8)
            Unsupported(std::to_string(info_.data_precision) + "-bit JPEG");
        // Baseline JPEG decodes a band of 16 rows at a time; progressive JPEG keeps every
        // coefficient of the picture until its last scan.
        const double rows = 16.0 * static_cast<double>(info_.image_width) * info_.num_components;
        const bool whole = jpeg_has_multiple_scans(&info_) != 0;
        decoding_ = whole ? "decoding it, a progressive JPEG of " +
                                std::to_string(info_.image_width) + " x " +
                                std::to_string(info_.image_height) + " pixels, whole"
                          : "decoding its rows";
        const double claim = whole ? CoefficientBytes(info_) + rows : rows;
        budget.Claim(claim, path_, decoding_);
        // And libjpeg itself goes no further than what it was given and what is left, should it
        // need more: its count includes what it has allocated already.
        info_.mem->max_memory_to_use =
            static_cast<long>(std::min(static_cast<double>(std::numeric_limits<long>::max() / 2),
                                       claim + std::max(0.0, budget.remaining())) +
                              kLibjpegOwn);
        budget_ = &budget;
        if (!Start()) Fail();
        layout_.width = info_.output_width;
        layout_.height = info_.output_height;
        layout_.colours = info_.output_components;
        layout_.alpha = false;
        layout_.bits = 8;
    }

    void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) override {
        const std::size_t rowBytes = layout_.RowBytes();
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* row = bytes.data() + r * rowBytes;
            if (!ReadRow(row)) Fail();
            if (inverted_) InvertSamples(row, rowBytes);
        }
    }

    void Finish() override {
        if (!End()) Fail();
    }

private:
    [[noreturn]] void Fail() {
        // libjpeg has no backing store: past its memory limit it can only stop.
        if (info_.err->msg_code == JERR_NO_BACKING_STORE && budget_ != nullptr)
            budget_->Refuse(path_, decoding_);
        throw ToolError(path_, std::string("not a complete JPEG picture: ") + errors_.message);
    }
    [[noreturn]] void Unsupported(const std::string& layout) {
        throw ToolError(path_, layout + " is not supported (8-bit grey, colour or CMYK JPEG)");
    }

    bool ReadHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&info_);
        jpeg_stdio_src(&info_, state_.file);
        jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(&info_, JPEG_APP0 + 13, 0xFFFF);
        jpeg_read_header(&info_, TRUE);
        ReadMetadata();
        return true;
    }

    bool Start() {
        if (setjmp(errors_.jump)) return false;
        const bool cmyk = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
        info_.out_color_space = cmyk                        ? JCS_CMYK
                                : info_.num_components == 1 ? JCS_GRAYSCALE
                                                            : JCS_RGB;
        inverted_ = cmyk && info_.saw_Adobe_marker;
        jpeg_start_decompress(&info_);
        return true;
    }

    // Called within ReadHeader's jump point.
    void ReadMetadata() {
        errors_.readingIcc = true;
        JOCTET* profile = nullptr;
        unsigned int profileSize = 0;
        const bool read = jpeg_read_icc_profile(&info_, &profile, &profileSize);
        errors_.readingIcc = false;
        if (read) metadata_.icc.assign(profile, profile + profileSize);
        std::free(profile);
        if (errors_.iccWarning[0] != 0) {
            metadata_.icc.clear();
            iccProblem_ = std::string("its ICC profile markers are damaged: ") + errors_.iccWarning;
        }
        for (jpeg_saved_marker_ptr m = info_.marker_list; m != nullptr; m = m->next) {
            const std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
            if (m->marker == JPEG_APP0 + 13 && data.starts_with(kPhotoshopSignature) &&
                photoshop_.empty())
                photoshop_.assign(m->data + kPhotoshopSignature.size(), m->data + m->data_length);
            if (m->marker != JPEG_APP0 + 1) continue;
            if (data.starts_with(kExifSignature) && metadata_.exif.empty())
                metadata_.exif.assign(m->data + kExifSignature.size(), m->data + m->data_length);
            else if (data.starts_with(kXmpSignature) && metadata_.xmp.empty())
                metadata_.xmp.assign(m->data + kXmpSignature.size(), m->data + m->data_length);
        }
        // Without a unit, JFIF states only the pixels' aspect, and 1:1 is what it says by default.
        if (info_.saw_JFIF_marker && info_.X_density != 0 && info_.Y_density != 0 &&
            (info_.density_unit != 0 || info_.X_density != info_.Y_density))
            metadata_.resolution = PictureResolution{
                static_cast<double>(info_.X_density), static_cast<double>(info_.Y_density),
                info_.density_unit == 1   ? PictureResolution::Unit::Inch
                : info_.density_unit == 2 ? PictureResolution::Unit::Centimetre
                                          : PictureResolution::Unit::None};
    }

    bool ReadRow(JSAMPROW row) {
        if (setjmp(errors_.jump)) return false;
        JSAMPROW rows[1] = {row};
        return jpeg_read_scanlines(&info_, rows, 1) == 1;
    }

    bool End() {
        if (setjmp(errors_.jump)) return false;
        jpeg_finish_decompress(&info_);
        return true;
    }

    MemoryBudget* budget_ = nullptr; // set once the decoding is counted
    std::string decoding_;           // what the decoding needs memory for
    std::string path_;
    JpegState state_;
    std::vector<std::uint8_t> photoshop_; // APP13's resources, until their IPTC is read
    JpegErrors& errors_ = state_.errors;
    jpeg_decompress_struct& info_ = state_.info;
    bool inverted_ = false;
};

// The file and the compressor, released however construction ends.
struct JpegWriteState {
    std::FILE* file = nullptr;
    JpegErrors errors{};
    jpeg_compress_struct info{};

    JpegWriteState() = default;
    JpegWriteState(const JpegWriteState&) = delete;
    JpegWriteState& operator=(const JpegWriteState&) = delete;
    ~JpegWriteState() {
        jpeg_destroy_compress(&info);
        if (file != nullptr) std::fclose(file);
    }
};

class JpegWriter final : public PictureWriter {
public:
    JpegWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
               const PictureWriteOptions& options, MemoryBudget& budget)
        : shownName_(shownName), layout_(layout) {
        // libjpeg codes a band of 16 rows at a time (and inverts CMYK in a copy of a row).
        budget.Claim(17.0 * static_cast<double>(layout.RowBytes()), shownName,
                     "encoding its rows of " + std::to_string(layout.RowBytes()) + " bytes");
        state_.file = std::fopen(path.c_str(), "wb");
        if (state_.file == nullptr)
            throw ToolError(shownName + ": cannot be written: " + std::strerror(errno));
        InstallErrors(info_.err, errors_);
        const PictureMetadata& metadata = options.metadata;
        exif_ = metadata.exif;
        if (metadata.exif.size() + kExifSignature.size() > kMaxSegmentData) {
            // The orientation is how the rows are meant to be shown: it stays.
            const std::uint16_t orientation = ExifOrientation(metadata.exif);
            exif_ = orientation != 1 ? ExifOfOrientation(orientation) : std::vector<std::uint8_t>{};
            Warn(shownName,
                 "its EXIF (" + std::to_string(metadata.exif.size()) +
                     " bytes) is more than a JPEG segment holds; it is left out" +
                     (orientation != 1 ? " but for its orientation, which is kept" : ""));
        }
        if (metadata.xmp.size() + kXmpSignature.size() > kMaxSegmentData)
            Warn(shownName, "its XMP (" + std::to_string(metadata.xmp.size()) +
                                " bytes) is more than a JPEG segment holds; it is left out");
        photoshop_ = PhotoshopOfIptc(metadata.iptc);
        if (photoshop_.size() + kPhotoshopSignature.size() > kMaxSegmentData) {
            Warn(shownName, "its IPTC (" + std::to_string(metadata.iptc.size()) +
                                " bytes) is more than a JPEG segment holds; it is left out");
            photoshop_.clear();
        }
        if (!Start(options)) Fail();
        if (layout.colours == 4) row_.resize(layout.RowBytes());
    }

    void WriteRows(std::uint32_t rows, std::span<const std::uint8_t> bytes) override {
        const std::size_t rowBytes = layout_.RowBytes();
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* row = bytes.data() + r * rowBytes;
            if (!row_.empty()) {
                std::memcpy(row_.data(), row, rowBytes);
                InvertSamples(row_.data(), rowBytes);
                row = row_.data();
            }
            if (!WriteRow(row)) Fail();
        }
    }

    void Finish() override {
        if (!End()) Fail();
        const bool flushed = std::fflush(state_.file) == 0;
        const bool closed = std::fclose(state_.file) == 0;
        state_.file = nullptr;
        if (!flushed || !closed)
            throw ToolError(shownName_ + ": cannot be written: " + std::strerror(errno));
    }

private:
    [[noreturn]] void Fail() {
        throw ToolError(shownName_ + ": cannot be written: " + errors_.message);
    }

    bool Start(const PictureWriteOptions& options) {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_compress(&info_);
        jpeg_stdio_dest(&info_, state_.file);
        info_.image_width = layout_.width;
        info_.image_height = layout_.height;
        info_.input_components = layout_.colours;
        info_.in_color_space = layout_.colours == 4   ? JCS_CMYK
                               : layout_.colours == 3 ? JCS_RGB
                                                      : JCS_GRAYSCALE;
        jpeg_set_defaults(&info_); // CMYK: stored as CMYK, with Adobe's marker
        jpeg_set_quality(&info_, options.quality, TRUE);
        // As the common tools do, the chroma keeps every pixel at the higher qualities.
        if (options.quality >= kFullChromaQuality)
            for (int c = 0; c < info_.num_components; ++c)
                info_.comp_info[c].h_samp_factor = info_.comp_info[c].v_samp_factor = 1;
        if (const auto& resolution = options.metadata.resolution) {
            // Also for CMYK, where the JFIF segment is the only place for it that every
            // reader looks at.
            info_.write_JFIF_header = TRUE;
            info_.density_unit = resolution->unit == PictureResolution::Unit::Inch         ? 1
                                 : resolution->unit == PictureResolution::Unit::Centimetre ? 2
                                                                                           : 0;
            info_.X_density = Density(resolution->x);
            info_.Y_density = Density(resolution->y);
        }
        jpeg_start_compress(&info_, TRUE);
        WriteSegment(kExifSignature, exif_);
        WriteSegment(kXmpSignature, options.metadata.xmp);
        WriteSegment(kPhotoshopSignature, photoshop_, JPEG_APP0 + 13);
        const std::vector<std::uint8_t>& icc = options.metadata.icc;
        if (!icc.empty())
            jpeg_write_icc_profile(&info_, icc.data(), static_cast<unsigned int>(icc.size()));
        return true;
    }

    static UINT16 Density(double perUnit) {
        return static_cast<UINT16>(std::clamp(std::lround(perUnit), 1L, 65535L));
    }

    // Called within Start's jump point; what does not fit was warned of.
    void WriteSegment(std::string_view signature, const std::vector<std::uint8_t>& data,
                      int marker = JPEG_APP0 + 1) {
        if (data.empty() || data.size() + signature.size() > kMaxSegmentData) return;
        std::vector<JOCTET> segment(signature.begin(), signature.end());
        segment.insert(segment.end(), data.begin(), data.end());
        jpeg_write_marker(&info_, marker, segment.data(),
                          static_cast<unsigned int>(segment.size()));
    }

    bool WriteRow(const std::uint8_t* row) {
        if (setjmp(errors_.jump)) return false;
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        return jpeg_write_scanlines(&info_, rows, 1) == 1;
    }

    bool End() {
        if (setjmp(errors_.jump)) return false;
        jpeg_finish_compress(&info_);
        return true;
    }

    std::string shownName_;
    PictureLayout layout_;
    std::vector<std::uint8_t> exif_; // what is written of the EXIF
    JpegWriteState state_;
    JpegErrors& errors_ = state_.errors;
    jpeg_compress_struct& info_ = state_.info;
    std::vector<std::uint8_t> row_;       // an inverted copy of a CMYK row
    std::vector<std::uint8_t> photoshop_; // the IPTC, as APP13 holds it
};

} // namespace

bool IsJpegPicture(std::span<const std::uint8_t> head) {
    // Start of image, then the next marker.
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::unique_ptr<PictureReader> OpenJpegPicture(const std::string& path, MemoryBudget& budget) {
    return std::make_unique<JpegReader>(path, budget);
}

std::unique_ptr<PictureWriter>
CreateJpegWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
                 const PictureWriteOptions& options, MemoryBudget& budget) {
    return std::make_unique<JpegWriter>(path, shownName, layout, options, budget);
}

} // namespace kpf
