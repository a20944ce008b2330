// JPEG through libjpeg, scanline by scanline. libjpeg's warnings (a premature end of the data,
// corrupt entropy data) are errors here: it would otherwise fill the rest with grey.
#include "base/ToolError.h"
#include "picture/ExifOrientation.h"
#include "picture/MemoryBudget.h"
#include "picture/Picture.h"
#include "picture/PictureFormats.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace kpf {
namespace {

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

constexpr std::size_t kExifHeaderSize = 6; // "Exif\0\0"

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
        info_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = OnJpegError;
        errors_.manager.emit_message = OnJpegMessage;
        errors_.message[0] = 0;
        errors_.iccWarning[0] = 0;
        if (!ReadHeader()) Fail();
        if (info_.data_precision != 8)
            Unsupported(std::to_string(info_.data_precision) + "-bit JPEG");
        if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK)
            Unsupported("CMYK JPEG");
        // Baseline JPEG decodes a band of 16 rows at a time; progressive JPEG keeps every
        // coefficient of the picture until its last scan.
        const double rows = 16.0 * static_cast<double>(info_.image_width) * info_.num_components;
        if (jpeg_has_multiple_scans(&info_))
            budget.Claim(CoefficientBytes(info_) + rows, path_,
                         "decoding it, a progressive JPEG of " + std::to_string(info_.image_width) +
                             " x " + std::to_string(info_.image_height) + " pixels, whole");
        else
            budget.Claim(rows, path_, "decoding its rows");
        // And libjpeg itself refuses to go past what is left, should it need more.
        info_.mem->max_memory_to_use = static_cast<long>(std::max(0.0, budget.remaining()));
        if (!Start()) Fail();
        layout_.width = info_.output_width;
        layout_.height = info_.output_height;
        layout_.colours = info_.output_components;
        layout_.alpha = false;
        layout_.bits = 8;
    }

    void ReadRows(std::uint32_t rows, std::span<std::uint8_t> bytes) override {
        const std::size_t rowBytes = layout_.RowBytes();
        for (std::uint32_t r = 0; r < rows; ++r)
            if (!ReadRow(bytes.data() + r * rowBytes)) Fail();
    }

    void Finish() override {
        if (!End()) Fail();
    }

private:
    [[noreturn]] void Fail() {
        throw ToolError(path_, std::string("not a complete JPEG picture: ") + errors_.message);
    }
    [[noreturn]] void Unsupported(const std::string& layout) {
        throw ToolError(path_, layout + " is not supported (8-bit grey or colour JPEG)");
    }

    bool ReadHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&info_);
        jpeg_stdio_src(&info_, state_.file);
        jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&info_, TRUE);
        errors_.readingIcc = true;
        JOCTET* profile = nullptr;
        unsigned int profileSize = 0;
        const bool read = jpeg_read_icc_profile(&info_, &profile, &profileSize);
        errors_.readingIcc = false;
        if (read) icc_.assign(profile, profile + profileSize);
        std::free(profile);
        if (errors_.iccWarning[0] != 0) {
            icc_.clear();
            iccProblem_ = std::string("its ICC profile markers are damaged: ") + errors_.iccWarning;
        }
        for (jpeg_saved_marker_ptr m = info_.marker_list; m != nullptr; m = m->next)
            if (m->marker == JPEG_APP0 + 1 && m->data_length > kExifHeaderSize &&
                std::memcmp(m->data, "Exif\0\0", kExifHeaderSize) == 0) {
                layout_.orientation =
                    ExifOrientation({m->data + kExifHeaderSize, m->data_length - kExifHeaderSize});
                break;
            }
        return true;
    }

    bool Start() {
        if (setjmp(errors_.jump)) return false;
        if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK ||
            info_.data_precision != 8)
            return true; // refused by the caller, with the layout named
        info_.out_color_space = info_.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(&info_);
        return true;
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

    std::string path_;
    JpegState state_;
    JpegErrors& errors_ = state_.errors;
    jpeg_decompress_struct& info_ = state_.info;
};

} // namespace

bool IsJpegPicture(std::span<const std::uint8_t> head) {
    // Start of image, then the next marker.
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::unique_ptr<PictureReader> OpenJpegPicture(const std::string& path, MemoryBudget& budget) {
    return std::make_unique<JpegReader>(path, budget);
}

} // namespace kpf
