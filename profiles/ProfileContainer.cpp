/*
 * Opens the container that the profile kinds share and fetches tag data from it. ReadDirectory
 * checks length, magic, version and tag count in that order, then loads the directory and
 * allocates the work buffer that ReadTagData later fills for one tag at a time. Each check guards
 * the steps after it, so their order also decides which status a damaged file gives.
 */
#include "profiles/ProfileContainer.h"

#include "profiles/ProfileEncoding.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The status names the kind the caller asked for, not the kind the file turned out to be.
CmsStatus VersionMismatch(std::uint32_t expected) {
    switch (expected) {
    case kDisplayProfileVersion:
        return CMS_E_NOT_DISPLAY_PROFILE;
    case kPrinterProfileVersion:
        return CMS_E_NOT_PRINTER_PROFILE;
    case kLinkProfileVersion:
        return CMS_E_NOT_LINK_PROFILE;
    default:
        return CMS_E_NOT_PROFILE;
    }
}

// The directory is read straight into the entries; on a big-endian host each word then needs
// its bytes turned round.
void EntriesToHostOrder(TagEntry* entries, std::uint32_t count) {
    if constexpr (std::endian::native != std::endian::little) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t bytes[sizeof(TagEntry)];
            // The bytes are copied out first, because assigning to the entry overwrites the words
            // still to be loaded.
            std::memcpy(bytes, &entries[i], sizeof bytes);
            entries[i] = {LoadWord(bytes), LoadWord(bytes + 4), LoadWord(bytes + 8)};
        }
    }
}

} // namespace

CmsStatus ReadDirectory(CByteStream& stream, std::uint32_t version, ContainerDirectory& out) {
    const std::uint64_t length = stream.GetLength();
    if (length < kMinProfileLength || length > kMaxProfileLength) return CMS_E_NOT_PROFILE;

    std::uint8_t header[kProfileHeaderSize];
    if (stream.Read(header, sizeof header) < sizeof header) return CMS_E_BAD_HEADER;
    if (std::memcmp(header, kProfileMagic.data(), kProfileMagic.size()) != 0)
        return CMS_E_NOT_PROFILE;
    if (LoadWord(header + kHeaderVersionAt) != version) return VersionMismatch(version);
    const std::uint32_t tagCount = LoadWord(header + kHeaderTagCountAt);
    if (tagCount == 0) return CMS_E_NO_TAGS;
    const std::uint32_t directoryOffset = LoadWord(header + kHeaderDirectoryOffsetAt);
    if (stream.Seek(directoryOffset) == 0) return CMS_E_SEEK_FAILED;

    // A directory that cannot lie inside the file is refused before anything is allocated; what
    // remains is at most 64 KiB, so its size fits the 32-bit read.
    const std::uint64_t directorySize = std::uint64_t{tagCount} * sizeof(TagEntry);
    if (directoryOffset + directorySize > length) return CMS_E_BAD_DIRECTORY;
    out.entries.reset(new (std::nothrow) TagEntry[tagCount]);
    if (!out.entries) return CMS_E_NO_MEMORY;
    if (stream.Read(out.entries.get(), static_cast<std::uint32_t>(directorySize)) < directorySize)
        return CMS_E_BAD_DIRECTORY;
    EntriesToHostOrder(out.entries.get(), tagCount);

    out.workBuffer.reset(new (std::nothrow) std::uint8_t[kWorkBufferSize]());
    if (!out.workBuffer) return CMS_E_NO_MEMORY;
    out.tagCount = tagCount;
    return CMS_OK;
}

CmsStatus ReadTagData(CByteStream& stream, const TagEntry& entry, std::uint8_t* workBuffer) {
    // This must precede the read, since the size comes from the file and the buffer is fixed.
    if (entry.size > kWorkBufferSize) return CMS_E_BAD_TAG;
    if (stream.ReadAt(entry.offset, entry.size, workBuffer) != entry.size) return CMS_E_BAD_TAG;
    return CMS_OK;
}
