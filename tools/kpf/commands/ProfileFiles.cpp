/*
 * Recognises files that are no .kpf profile by their first bytes, and finds the paper colour in a
 * printer profile. The ICC signature is tried before the picture formats, and bytes that match
 * neither pass without complaint, so a damaged profile still reaches the library. PrinterPaper
 * looks at the ICC container first, and otherwise searches the fields of DecodeProfile's report.
 */
#include "commands/ProfileFiles.h"

#include "base/FileBytes.h"
#include "base/ToolError.h"
#include "format/ProfileDecoder.h"
#include "icc/IccImport.h"
#include "icc/IccPrinterImport.h"

#ifdef KPF_PICTURES
#include "picture/PictureFormats.h"
#endif

#include <algorithm>

namespace kpf {
namespace {

// ICC profiles run to megabytes when they hold tables; a larger file is left to the library's
// reader, which refuses it in its own words.
constexpr std::uintmax_t kReadLimit = 64u << 20;

} // namespace

std::optional<ForeignFile> ForeignFileOf(std::span<const std::uint8_t> head) {
    if (HasIccSignature(head)) return ForeignFile{"an ICC profile", "see kpf icc import"};
    const std::string_view picture = PictureFormatOf(head);
    if (!picture.empty())
        return ForeignFile{"a " + std::string(picture) + " picture", "kpf image converts pictures"};
    return std::nullopt;
}

std::string_view PictureFormatOf([[maybe_unused]] std::span<const std::uint8_t> head) {
#ifdef KPF_PICTURES
    // first() requires a count within the span, so a head shorter than kSniffedBytes is taken
    // whole.
    const std::span<const std::uint8_t> sniffed = head.first(std::min(head.size(), kSniffedBytes));
    for (const PictureFormat& format : PictureFormats())
        if (format.sniff(sniffed)) return format.name;
#endif
    return {};
}

std::optional<std::array<double, 3>> PrinterPaper(std::span<const std::uint8_t> file) {
    if (HasIccSignature(file)) {
        const std::vector<std::uint8_t> carried = CarriedKpfProfile(file);
        // The carried profile's answer is final: when it states no paper, the result is none and
        // the ICC media white is not tried.
        if (!carried.empty()) return PrinterPaper(carried);
        const std::optional<cmsCIEXYZ> white = IccMediaWhite(file);
        if (!white) return std::nullopt;
        return std::array<double, 3>{white->X, white->Y, white->Z};
    }
    constexpr std::uint32_t kInksTag = 0x1005;
    constexpr std::size_t kPaperInk = 7;
    const ProfileReport report = DecodeProfile(file);
    for (const TagReport& tag : report.tags) {
        if (tag.entry.tag != kInksTag || !tag.problems.empty()) continue;
        for (const Field& field : tag.fields) {
            if (field.key != "inks" || !field.json.is_array() || field.json.size() <= kPaperInk)
                continue;
            // The decoder writes X, Y, Z, x, y for an XYZ triple but only x, y, Y for an xyY one,
            // so the key "X" tells them apart.
            const auto& c = field.json[kPaperInk];
            // Inks are stated on the scale of percent reflectance.
            if (c.contains("X"))
                return std::array<double, 3>{c["X"].get<double>() / 100, c["Y"].get<double>() / 100,
                                             c["Z"].get<double>() / 100};
            const double x = c["x"].get<double>();
            const double y = c["y"].get<double>();
            const double Y = c["Y"].get<double>() / 100;
            // y is the divisor below. With x 0.3457, y 0.3585 and Y 0.9, X is 0.868 and Z is
            // 0.743.
            if (!(y > 0)) return std::nullopt;
            return std::array<double, 3>{x / y * Y, Y, (1 - x - y) / y * Y};
        }
    }
    return std::nullopt;
}

void RefuseForeignProfile(const std::string& path) {
    const FileContents contents = ReadFileBytes(path, kReadLimit);
    if (contents.tooLarge) return;
    if (const auto foreign = ForeignFileOf(contents.bytes))
        throw ToolError(path, foreign->what + ", not a .kpf profile (" + foreign->use + ")");
}

} // namespace kpf
