// JPEG through libjpeg, scanline by scanline. libjpeg's warnings (a premature end of the data,
// corrupt entropy data) are errors here: it would otherwise fill the rest with grey.
#include "base/ToolError.h"
#include "picture/Picture.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace kpf {
namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0) OnJpegError(info); // a warning: the data is damaged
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
    explicit JpegReader(const std::string& path) : path_(path) {
        state_.file = std::fopen(path.c_str(), "rb");
        if (state_.file == nullptr)
            throw ToolError(path, std::string("cannot be read: ") + std::strerror(errno));
        info_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = OnJpegError;
        errors_.manager.emit_message = OnJpegMessage;
        errors_.message[0] = 0;
        if (!Start()) Fail();
        if (info_.data_precision != 8)
            Unsupported(std::to_string(info_.data_precision) + "-bit JPEG");
        if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK)
            Unsupported("CMYK JPEG");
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

    bool Start() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&info_);
        jpeg_stdio_src(&info_, state_.file);
        jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&info_, TRUE);
        JOCTET* profile = nullptr;
        unsigned int profileSize = 0;
        if (jpeg_read_icc_profile(&info_, &profile, &profileSize)) {
            icc_.assign(profile, profile + profileSize);
            std::free(profile);
        }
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

std::unique_ptr<PictureReader> OpenJpegPicture(const std::string& path) {
    return std::make_unique<JpegReader>(path);
}

} // namespace kpf
