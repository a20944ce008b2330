#include "commands/ProfileFiles.h"

#include "base/FileBytes.h"
#include "base/ToolError.h"
#include "icc/IccImport.h"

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
    const std::span<const std::uint8_t> sniffed = head.first(std::min(head.size(), kSniffedBytes));
    for (const PictureFormat& format : PictureFormats())
        if (format.sniff(sniffed)) return format.name;
#endif
    return {};
}

void RefuseForeignProfile(const std::string& path) {
    const FileContents contents = ReadFileBytes(path, kReadLimit);
    if (contents.tooLarge) return;
    if (const auto foreign = ForeignFileOf(contents.bytes))
        throw ToolError(path, foreign->what + ", not a .kpf profile (" + foreign->use + ")");
}

} // namespace kpf
