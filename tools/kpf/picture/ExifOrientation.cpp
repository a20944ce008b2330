/*
 * Reads and sets the orientation in an EXIF block through exiv2. Reading answers 1 whenever the
 * block gives no usable value, and setting relies on that: it reads first and turns to exiv2's
 * encoder only when the orientation asked for differs. exiv2's log is muted before it decodes or
 * encodes.
 */
#include "picture/ExifOrientation.h"

#include "picture/MetadataBlocks.h"

#include <exiv2/exiv2.hpp>

#include <exception>

namespace kpf {
namespace {

const Exiv2::ExifKey& OrientationKey() {
    static const Exiv2::ExifKey key("Exif.Image.Orientation");
    return key;
}

} // namespace

std::uint16_t ExifOrientation(std::span<const std::uint8_t> exif) {
    if (exif.empty()) return 1;
    QuietExiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(exif.data()),
                                  static_cast<long>(exif.size()));
        const auto found = data.findKey(OrientationKey());
        // A tag of another type, or one with several values, counts as none, so what is read below
        // is a single 16-bit number.
        if (found == data.end() || found->typeId() != Exiv2::unsignedShort || found->count() != 1)
            return 1;
        const long value = found->toLong();
        // 0 or 9, say, becomes 1.
        return value >= 1 && value <= 8 ? static_cast<std::uint16_t>(value) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

std::vector<std::uint8_t> ExifOfOrientation(std::uint16_t orientation) {
    QuietExiv2();
    Exiv2::ExifData data;
    data[OrientationKey().key()] = orientation;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, data);
    return {blob.begin(), blob.end()};
}

std::vector<std::uint8_t> ExifWithOrientation(std::span<const std::uint8_t> exif,
                                              std::uint16_t orientation) {
    if (exif.empty())
        return orientation == 1 ? std::vector<std::uint8_t>{} : ExifOfOrientation(orientation);
    // A block without the tag reads as 1, so asking for 1 hands it back byte for byte and adds no
    // tag.
    if (ExifOrientation(exif) == orientation) return {exif.begin(), exif.end()};
    QuietExiv2();
    try {
        Exiv2::ExifData data;
        const Exiv2::byte* bytes = reinterpret_cast<const Exiv2::byte*>(exif.data());
        const Exiv2::ByteOrder order =
            Exiv2::ExifParser::decode(data, bytes, static_cast<long>(exif.size()));
        data[OrientationKey().key()] = orientation;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, bytes, static_cast<long>(exif.size()),
                                  order == Exiv2::invalidByteOrder ? Exiv2::bigEndian : order,
                                  data);
        return {blob.begin(), blob.end()};
    } catch (const std::exception&) {
        // The orientation survives a block that exiv2 throws on; its other tags do not.
        return ExifOfOrientation(orientation);
    }
}

} // namespace kpf
