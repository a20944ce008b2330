/*
 * Checks, extracts and converts the EXIF and IPTC blocks that pictures carry, with exiv2 doing the
 * parsing. Blocks come in as bytes and leave as bytes, entries or tags; what exiv2 throws on
 * becomes an empty result, with the reason in `problem` where a function takes one. Photoshop
 * resources and hex-text raw profiles are unwrapped to the plain block and wrapped again. The
 * functions share no state but exiv2's log level, which is muted before exiv2 parses.
 */
#include "picture/MetadataBlocks.h"

#include "base/Diagnostics.h"
#include "picture/Picture.h"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

namespace kpf {
namespace {

const Exiv2::byte* Bytes(std::span<const std::uint8_t> bytes) {
    return reinterpret_cast<const Exiv2::byte*>(bytes.data());
}

long Size(std::span<const std::uint8_t> bytes) {
    return static_cast<long>(bytes.size());
}

std::vector<std::uint8_t> Copy(const Exiv2::byte* data, std::size_t size) {
    return {data, data + size};
}

// Tags of the first directory that describe how the file is laid out, or how its samples
// encode colour, rather than what it shows: kept in a copy, whose samples are others, they
// would misdescribe it.
constexpr std::uint16_t kStructureTags[] = {
    0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x010A, 0x0111,
    0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011A, 0x011B, 0x011C, 0x0128, 0x0129,
    0x012D, 0x013D, 0x013E, 0x013F, 0x0140, 0x0142, 0x0143, 0x0144, 0x0145, 0x014A,
    0x014C, 0x014D, 0x014E, 0x0150, 0x0152, 0x0153, 0x0156, 0x0200, 0x0201, 0x0202,
    0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209, 0x0211, 0x0212, 0x0213, 0x0214};
// Blocks of their own, carried apart from EXIF.
constexpr std::array<std::uint16_t, 4> kSeparateTags = {0x02BC, 0x83BB, 0x8649, 0x8773};

constexpr long kMaxEntryBytes = 65535;

constexpr std::array<std::uint16_t, 6> kDescriptiveTags = {0x010F, 0x0110, 0x0132,
                                                           0x013B, 0x8298, 0x010E};

// Decides by directory first: the Photo, GPSInfo and Iop groups are kept whole, and of the others
// only Image, where the tag lists then take out single tags.
bool KeptFromTiff(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group == "Photo" || group == "GPSInfo" || group == "Iop") return true;
    if (group != "Image") return false; // thumbnails, sub-images, maker notes
    const std::uint16_t tag = datum.tag();
    return std::ranges::find(kStructureTags, tag) == std::end(kStructureTags) &&
           std::ranges::find(kSeparateTags, tag) == kSeparateTags.end() && tag != 0x8769 &&
           tag != 0x8825 && tag != 0x015B;
}

// An exception with an empty text still needs a reason, because an empty `problem` means that
// nothing went wrong.
std::string Reason(const std::exception& e) {
    return e.what()[0] != 0 ? e.what() : "exiv2 cannot read it";
}

} // namespace

// Does nothing for an empty `problem`, so callers can pass on the outcome of a check without
// testing it.
void WarnUnreadable(const std::string& path, std::string_view kind, const std::string& problem) {
    if (!problem.empty())
        Warn(path,
             "its " + std::string(kind) + " cannot be read (" + problem + "); it is left out");
}

// Replaces each block by its checked copy, which is empty when the block cannot be read, so a
// damaged block is dropped with a warning and the picture goes on.
void CheckExifAndIptc(const std::string& path, PictureMetadata& metadata) {
    std::string problem;
    if (!metadata.exif.empty()) {
        metadata.exif = CheckedExif(metadata.exif, problem);
        WarnUnreadable(path, "EXIF", problem);
    }
    // The checks set `problem` only on failure; without this, a complaint about the EXIF would be
    // repeated for a sound IPTC.
    problem.clear();
    if (!metadata.iptc.empty()) {
        metadata.iptc = CheckedIptc(metadata.iptc, problem);
        WarnUnreadable(path, "IPTC", problem);
    }
}

void QuietExiv2() {
    // The log level is one setting for the whole process, and pictures may be worked on by several
    // threads, so it is set exactly once.
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Decoding is only a test: on success the bytes given are returned, not a new encoding, so nothing
// in them shifts or is lost.
std::vector<std::uint8_t> CheckedExif(std::span<const std::uint8_t> exif, std::string& problem) {
    QuietExiv2();
    try {
        Exiv2::ExifData data;
        // Decoding can fail without throwing, by returning no byte order or by finding no tags;
        // both count as unreadable.
        if (Exiv2::ExifParser::decode(data, Bytes(exif), Size(exif)) == Exiv2::invalidByteOrder ||
            data.empty()) {
            problem = "it holds no tag that can be read";
            return {};
        }
        return {exif.begin(), exif.end()};
    } catch (const std::exception& e) {
        problem = Reason(e);
        return {};
    }
}

std::vector<std::uint8_t> CheckedIptc(std::span<const std::uint8_t> iptc, std::string& problem) {
    QuietExiv2();
    try {
        Exiv2::IptcData data;
        // The decoder returns 0 for success. Datasets that parse but hold nothing are refused as
        // well.
        if (Exiv2::IptcParser::decode(data, Bytes(iptc), static_cast<std::uint32_t>(iptc.size())) !=
                0 ||
            data.empty()) {
            problem = "its datasets cannot be read";
            return {};
        }
        return {iptc.begin(), iptc.end()};
    } catch (const std::exception& e) {
        problem = Reason(e);
        return {};
    }
}

// Finds the IPTC resource among Photoshop's image resources, cuts its header off and passes the
// datasets to CheckedIptc, so a result that is not empty has been decoded once.
std::vector<std::uint8_t> IptcOfPhotoshop(std::span<const std::uint8_t> resources,
                                          std::string& problem) {
    QuietExiv2();
    try {
        const Exiv2::byte* record = nullptr;
        std::uint32_t header = 0;
        std::uint32_t size = 0;
        const int found = Exiv2::Photoshop::locateIptcIrb(Bytes(resources), Size(resources),
                                                          &record, &header, &size);
        // No IPTC is an ordinary case: `problem` stays empty and no warning follows.
        if (found == 3) return {}; // resources without IPTC
        // The declared lengths must fit in what remains after `record`, and are added in 64 bits
        // so that the sum cannot wrap. With 100 bytes and the record at 20, a header of 12 and a
        // size of 68 just fit; a size of 69 is damage.
        if (found != 0 || record == nullptr ||
            std::uint64_t{header} + size >
                static_cast<std::uint64_t>(Bytes(resources) + resources.size() - record)) {
            problem = "its Photoshop resources are damaged";
            return {};
        }
        return CheckedIptc({record + header, size}, problem);
    } catch (const std::exception& e) {
        problem = Reason(e);
        return {};
    }
}

// The reverse of IptcOfPhotoshop: the datasets are decoded and written as a fresh set of
// resources. Failure gives an empty result and no reason.
std::vector<std::uint8_t> PhotoshopOfIptc(std::span<const std::uint8_t> iptc) {
    QuietExiv2();
    try {
        Exiv2::IptcData data;
        if (Exiv2::IptcParser::decode(data, Bytes(iptc), static_cast<std::uint32_t>(iptc.size())) !=
            0)
            return {};
        const Exiv2::DataBuf resources = Exiv2::Photoshop::setIptcIrb(nullptr, 0, data);
        return Copy(resources.pData_, static_cast<std::size_t>(resources.size_));
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::uint8_t> IptcOfRawProfile(std::span<const std::uint8_t> bytes,
                                           std::string& problem) {
    QuietExiv2();
    // A raw profile may hold the datasets inside Photoshop resources or bare; the resource
    // signature at the start tells which.
    if (Exiv2::Photoshop::isIrb(Bytes(bytes), Size(bytes))) return IptcOfPhotoshop(bytes, problem);
    return CheckedIptc(bytes, problem);
}

// A file's bytes mapped read-only, up to what exiv2 takes (4 GB, where classic TIFF's
// offsets end).
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
        // check for a regular file then turns away.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        struct stat status {};
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            // Clamped in 64 bits before narrowing, so the size also fits the 32-bit length that
            // exiv2 is given.
            size_ = static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size),
                                        std::numeric_limits<std::uint32_t>::max()));
            void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            // mmap reports failure as MAP_FAILED, not null; turning it into null lets one test
            // serve both bytes() and the destructor.
            data_ = at == MAP_FAILED ? nullptr : at;
        }
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }
    // Two copies would unmap the same range twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    std::span<const std::uint8_t> bytes() const {
        if (data_ == nullptr) return {};
        return {static_cast<const std::uint8_t*>(data_), size_};
    }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Decodes the whole TIFF in place, then encodes the tags that KeptFromTiff passes into a new EXIF
// block, and the IPTC into plain datasets. The result owns its bytes, as the mapping ends with
// this call.
TiffFileMetadata MetadataOfTiffFile(const std::string& path, std::string& problem) {
    QuietExiv2();
    TiffFileMetadata metadata;
    const MappedFile mapped(path);
    const std::span<const std::uint8_t> file = mapped.bytes();
    if (file.empty()) {
        problem = std::strerror(errno);
        return {};
    }
    try {
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        Exiv2::XmpData xmp; // read by libtiff
        const Exiv2::ByteOrder order = Exiv2::TiffParser::decode(
            exif, iptc, xmp, Bytes(file), static_cast<std::uint32_t>(file.size()));
        Exiv2::ExifData kept;
        for (const Exiv2::Exifdatum& datum : exif)
            if (KeptFromTiff(datum)) kept.add(datum);
        // A file without kept tags gives an empty block, not a header with nothing behind it.
        if (!kept.empty()) {
            Exiv2::Blob blob;
            // The new block keeps the file's byte order; big-endian stands in when the decoder
            // names none.
            Exiv2::ExifParser::encode(
                blob, order == Exiv2::invalidByteOrder ? Exiv2::bigEndian : order, kept);
            metadata.exif.assign(blob.begin(), blob.end());
        }
        if (!iptc.empty()) {
            const Exiv2::DataBuf datasets = Exiv2::IptcParser::encode(iptc);
            metadata.iptc = Copy(datasets.pData_, static_cast<std::size_t>(datasets.size_));
        }
    } catch (const std::exception& e) {
        problem = Reason(e);
        // Both blocks are given up, even when the EXIF was already built and only the IPTC failed.
        return {};
    }
    return metadata;
}

// Lists the text tags of the main directory in the order exiv2 holds them. A listed tag that is
// stored as something other than ASCII is passed over.
std::vector<std::pair<std::uint16_t, std::string>>
ExifDescriptiveTags(std::span<const std::uint8_t> exif) {
    QuietExiv2();
    std::vector<std::pair<std::uint16_t, std::string>> tags;
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, Bytes(exif), Size(exif));
        for (const Exiv2::Exifdatum& datum : data)
            if (datum.groupName() == "Image" && datum.typeId() == Exiv2::asciiString &&
                std::ranges::find(kDescriptiveTags, datum.tag()) != kDescriptiveTags.end()) {
                std::string text = datum.toString();
                // EXIF text ends in a zero byte and may be padded with more; a text of zeros alone
                // is not listed.
                while (!text.empty() && text.back() == '\0')
                    text.pop_back();
                if (!text.empty()) tags.emplace_back(datum.tag(), std::move(text));
            }
    } catch (const std::exception&) {
        return {};
    }
    return tags;
}

// Turns one directory into entries of two shapes: ASCII becomes text, all else a list of numbers.
// Byte-like types give one number for each byte, and other types one for each value, so a rational
// of 28/10 is the single number 2.8. An exception drops the entries gathered so far.
std::vector<ExifEntry> ExifDirectoryEntries(std::span<const std::uint8_t> exif,
                                            ExifDirectory directory) {
    const std::string group = directory == ExifDirectory::Exif ? "Photo" : "GPSInfo";
    QuietExiv2();
    std::vector<ExifEntry> entries;
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, Bytes(exif), Size(exif));
        for (const Exiv2::Exifdatum& datum : data) {
            // The interoperability directory's pointer, and the maker's notes, full of offsets.
            // Nor an entry larger than a JPEG's whole EXIF may be, which would be carried as
            // eight times its size in numbers.
            if (datum.groupName() != group || datum.tag() == 0xA005 || datum.tag() == 0x927C ||
                datum.count() == 0 || datum.size() > kMaxEntryBytes)
                continue;
            ExifEntry entry;
            entry.tag = datum.tag();
            if (datum.typeId() == Exiv2::asciiString) {
                entry.text = true;
                entry.ascii = datum.toString();
                while (!entry.ascii.empty() && entry.ascii.back() == '\0')
                    entry.ascii.pop_back();
            } else if (datum.typeId() == Exiv2::undefined ||
                       datum.typeId() == Exiv2::unsignedByte || datum.typeId() == Exiv2::comment) {
                // Sized by the entry's bytes, which is what copy writes; the size check above
                // bounds it.
                std::vector<Exiv2::byte> bytes(static_cast<std::size_t>(datum.size()));
                datum.copy(bytes.data(), Exiv2::bigEndian);
                entry.numbers.assign(bytes.begin(), bytes.end());
            } else {
                for (long i = 0; i < static_cast<long>(datum.count()); ++i)
                    entry.numbers.push_back(static_cast<double>(datum.toFloat(i)));
            }
            entries.push_back(std::move(entry));
        }
    } catch (const std::exception&) {
        return {};
    }
    return entries;
}

// Tells whether the block has anything that ExifDirectoryEntries and the main directory would not
// show: a tag of another group, such as a thumbnail's, or the maker's notes. An unreadable block
// counts as holding nothing more.
bool ExifHoldsMoreThanItsDirectories(std::span<const std::uint8_t> exif) {
    if (exif.empty()) return false;
    QuietExiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, Bytes(exif), Size(exif));
        return std::ranges::any_of(data, [](const Exiv2::Exifdatum& datum) {
            const std::string group = datum.groupName();
            return (group != "Image" && group != "Photo" && group != "GPSInfo") ||
                   datum.tag() == 0x927C;
        });
    } catch (const std::exception&) {
        return false;
    }
}

// Parses a name line, a decimal byte count and then hex digits, with white space allowed among
// them. "\nexif\n       3\n0a1Bff\n" gives the bytes 10, 27 and 255. An empty result stands for
// any malformed text.
std::vector<std::uint8_t> BytesOfRawProfile(std::string_view text) {
    std::size_t at = text.find_first_not_of('\n');
    at = at == std::string_view::npos ? at : text.find('\n', at); // past the name
    if (at == std::string_view::npos) return {};
    // from_chars does not skip white space, and the count is usually padded with it.
    at = text.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) return {};
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), length);
    // Each byte takes two digits, so a count above half the text cannot be true; refusing it here
    // also keeps a false count from reserving huge memory.
    if (error != std::errc() || length == 0 || length > text.size() / 2) return {};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    // The first digit of a pair waits here, with -1 for none, so a line break may fall between the
    // two.
    int high = -1;
    for (const char* c = end; c != text.data() + text.size() && bytes.size() < length; ++c) {
        const int digit = *c >= '0' && *c <= '9'   ? *c - '0'
                          : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                          : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10
                                                   : -1;
        if (digit < 0) {
            if (*c == '\n' || *c == ' ' || *c == '\r' || *c == '\t') continue;
            return {};
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // The loop stops at the declared count and ignores what follows, so a mismatch means too few
    // digits.
    if (bytes.size() != length) return {};
    return bytes;
}

// Writes the form BytesOfRawProfile reads: the name, the count padded to 8 columns, then lowercase
// hex.
std::string RawProfileOf(std::string_view name, std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    const std::string length = std::to_string(bytes.size());
    std::string text;
    // The 11 covers three line breaks and the 8 columns of the count; the last terms are the
    // breaks between hex lines and the closing one.
    text.reserve(name.size() + 11 + length.size() + bytes.size() * 2 + bytes.size() / 36 + 1);
    text.append(1, '\n').append(name).append(1, '\n');
    text.append(length.size() < 8 ? 8 - length.size() : 0, ' ').append(length).append(1, '\n');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
        // 36 bytes make a line of 72 digits: 40 bytes give one full line and one of 8 digits.
        if (i % 36 == 35) text += '\n';
    }
    text += '\n';
    return text;
}

} // namespace kpf
