/*
 * Keeps one static table of picture formats and answers questions about formats from it: which one
 * a path or name means, whether it can hold a given layout or metadata, and how messages should
 * list them. Reading goes through OpenPicture, which picks the row by the file's first bytes,
 * never by its extension, then stamps the reader's layout with that row. Writing goes the other
 * way: the caller's layout already points to a row, and CreatePictureWriter calls that row's
 * factory. That format pointer links the two halves, and the layout helpers dereference it
 * unchecked, so it must be set before they are called.
 */
#include "picture/PictureFormats.h"

#include "base/FileBytes.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "picture/MetadataBlocks.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kpf {

// Each codec's file (PngPicture.cpp, ...) gives its sniffer, reader and writer.
bool IsPngPicture(std::span<const std::uint8_t> head);
std::unique_ptr<PictureReader> OpenPngPicture(const std::string& path, MemoryBudget& budget);
std::unique_ptr<PictureWriter>
CreatePngWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
                const PictureWriteOptions& options, MemoryBudget& budget);
bool IsTiffPicture(std::span<const std::uint8_t> head);
std::unique_ptr<PictureReader> OpenTiffPicture(const std::string& path, MemoryBudget& budget);
std::unique_ptr<PictureWriter>
CreateTiffWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
                 const PictureWriteOptions& options, MemoryBudget& budget);
bool IsJpegPicture(std::span<const std::uint8_t> head);
std::unique_ptr<PictureReader> OpenJpegPicture(const std::string& path, MemoryBudget& budget);
std::unique_ptr<PictureWriter>
CreateJpegWriter(const std::string& path, const std::string& shownName, const PictureLayout& layout,
                 const PictureWriteOptions& options, MemoryBudget& budget);

namespace {

// The table's spans point into these arrays, so they need static storage. Entries must be lower
// case with a leading dot: lookups lower only the caller's text, and FormatNamed cuts off the
// first character.
constexpr std::string_view kPngExtensions[] = {".png"};
constexpr std::string_view kTiffExtensions[] = {".tif", ".tiff"};
constexpr std::string_view kJpegExtensions[] = {".jpg", ".jpeg"};

// Sniffed in this order.
const PictureFormat kFormats[] = {
    {.name = "PNG",
     .extensions = kPngExtensions,
     .sniff = IsPngPicture,
     .open = OpenPngPicture,
     .create = CreatePngWriter,
     .holds = {.eightBits = true,
               .sixteenBits = true,
               .alpha = true,
               .icc = true,
               .resolution = true,
               .exif = true,
               .exifWhole = true,
               .xmp = true,
               .iptc = true,
               .zlibLevel = true}},
    {.name = "TIFF",
     .extensions = kTiffExtensions,
     .sniff = IsTiffPicture,
     .open = OpenTiffPicture,
     .create = CreateTiffWriter,
     .holds = {.eightBits = true,
               .sixteenBits = true,
               .cmyk = true,
               .alpha = true,
               .premultiplied = true,
               .icc = true,
               .resolution = true,
               .exif = true,
               .xmp = true,
               .iptc = true},
     .compresses = true},
    {.name = "JPEG",
     .extensions = kJpegExtensions,
     .sniff = IsJpegPicture,
     .open = OpenJpegPicture,
     .create = CreateJpegWriter,
     .holds = {.eightBits = true,
               .cmyk = true,
               .icc = true,
               .resolution = true,
               .exif = true,
               .exifWhole = true,
               .xmp = true,
               .iptc = true,
               .quality = true}},
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which bytes above 127 become where char is signed.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

std::span<const PictureFormat> PictureFormats() {
    return kFormats;
}

// Any depth other than 16 is judged by eightBits, so this does not validate the depth itself. For
// example, 16-bit RGB fails for JPEG, and 4 colours fail for PNG. Premultiplied alpha is not
// looked at here.
bool FormatHolds(const PictureLayout& layout) {
    const PictureCapacity& holds = layout.format->holds;
    return (layout.bits == 16 ? holds.sixteenBits : holds.eightBits) &&
           (layout.colours != 4 || holds.cmyk) && (!layout.alpha || holds.alpha);
}

const PictureFormat* FormatForOutput(const std::string& path) {
    // Without a dot rfind gives npos, which std::min turns into the path's size, so substr yields
    // an empty string that matches no row instead of throwing. "Scan.TIFF" has its dot at 4 and
    // gives ".tiff".
    const std::string extension = Lower(path.substr(std::min(path.rfind('.'), path.size())));
    for (const PictureFormat& format : kFormats)
        for (std::string_view known : format.extensions)
            if (format.create != nullptr && extension == known) return &format;
    return nullptr;
}

const PictureFormat* FormatNamed(std::string_view name) {
    // "TIFF" matches a row's name and "tif" matches ".tif" without its dot, while ".tif" finds
    // nothing here.
    const std::string lower = Lower(name);
    for (const PictureFormat& format : kFormats) {
        if (format.create == nullptr) continue;
        if (lower == Lower(format.name)) return &format;
        for (std::string_view known : format.extensions)
            if (lower == known.substr(1)) return &format;
    }
    return nullptr;
}

std::vector<std::string> MetadataDropped(const PictureMetadata& from, const PictureFormat& to) {
    std::vector<std::string> dropped;
    if (!from.icc.empty() && !to.holds.icc) dropped.emplace_back("ICC profile");
    if (from.resolution && !to.holds.resolution) dropped.emplace_back("resolution");
    // At most one EXIF entry is added. A target without EXIF loses the whole block; one that keeps
    // only the directories, such as TIFF, loses just the extras, and only if the block has some.
    if (!from.exif.empty() && !to.holds.exif)
        dropped.emplace_back("EXIF");
    else if (!to.holds.exifWhole && ExifHoldsMoreThanItsDirectories(from.exif))
        dropped.emplace_back("EXIF maker notes and thumbnail");
    if (!from.xmp.empty() && !to.holds.xmp) dropped.emplace_back("XMP");
    if (!from.iptc.empty() && !to.holds.iptc) dropped.emplace_back("IPTC");
    return dropped;
}

std::string FormatNames(bool (*which)(const PictureFormat&), bool withExtensions) {
    std::vector<std::string> names;
    for (const PictureFormat& format : kFormats) {
        if (!which(format)) continue;
        std::string name(format.name);
        if (withExtensions) {
            const std::vector<std::string> extensions(format.extensions.begin(),
                                                      format.extensions.end());
            name += " (" + Alternatives(extensions) + ")";
        }
        names.push_back(std::move(name));
    }
    return Alternatives(names);
}

// Puts the extensions of all writable rows into one flat list, in table order, where FormatNames
// groups them by format.
std::string OutputExtensions() {
    std::vector<std::string> extensions;
    for (const PictureFormat& format : kFormats)
        if (format.create != nullptr)
            extensions.insert(extensions.end(), format.extensions.begin(), format.extensions.end());
    return Alternatives(extensions);
}

std::string DescribeLayout(const PictureLayout& layout) {
    // Indexed by the number of colour samples, so colours must be from 0 to 4; 0 and 2 have no
    // name. 16 bits, 3 colours and plain alpha in a PNG give "16-bit RGB with alpha, PNG".
    static constexpr const char* kColours[] = {"", "grey", "", "RGB", "CMYK"};
    std::string text = std::to_string(layout.bits) + "-bit " + kColours[layout.colours];
    if (layout.alpha) text += layout.premultiplied ? " with premultiplied alpha" : " with alpha";
    return text + ", " + std::string(layout.format->name);
}

std::unique_ptr<PictureReader> OpenPicture(const std::string& path, MemoryBudget& budget) {
    // Looked at first, so that no FIFO or device is opened (a FIFO would wait for a writer) and
    // the readers, which open the file again, see what was looked at here.
    if (const std::string why = UnreadableReason(path); !why.empty()) throw ToolError(path, why);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw ToolError(path, std::string("cannot be read: ") + std::strerror(errno));
    std::array<std::uint8_t, kSniffedBytes> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file);
    // Closed before any codec runs, because each row's open function takes the path and not this
    // handle.
    std::fclose(file);
    if (got == 0) throw ToolError(path, "is empty, not a picture");
    // The first sniffer to accept wins. Each sees only the bytes really read, so the zero padding
    // of a short file's buffer cannot take part in a match.
    for (const PictureFormat& format : kFormats) {
        if (!format.sniff(std::span(head).first(got))) continue;
        std::unique_ptr<PictureReader> reader = format.open(path, budget);
        // Set only once the reader is built, so a codec's constructor cannot rely on it. The
        // pointer stays valid for the whole run because the table is static.
        reader->layout_.format = &format;
        return reader;
    }
    throw ToolError(path, "is not a " + FormatNames([](const PictureFormat&) { return true; }) +
                              " picture");
}

std::unique_ptr<PictureWriter> CreatePictureWriter(const std::string& path,
                                                   const std::string& shownName,
                                                   const PictureLayout& layout,
                                                   const PictureWriteOptions& options,
                                                   MemoryBudget& budget) {
    // The layout's format must be non-null and have a create function, as rows returned by
    // FormatForOutput and FormatNamed do.
    return layout.format->create(path, shownName, layout, options, budget);
}

} // namespace kpf
