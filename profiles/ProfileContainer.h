#pragma once

#include "dezirir.h"
#include "profiles/CByteStream.h"
#include "profiles/format/ProfileConstants.h"

#include <cstdint>
#include <memory>

// The container all profiles share: a header (magic, directory offset, version, tag count), a
// directory of entries, and the tags' data anywhere in the file.

// Every tag a pass reads goes through this one buffer, so none may be longer.
inline constexpr std::uint32_t kWorkBufferSize = kMaxTagSize;

// One directory entry, in host byte order.
struct TagEntry {
    std::uint32_t tag;
    std::uint32_t size;
    std::uint32_t offset;
};
static_assert(sizeof(TagEntry) == kTagEntrySize);

// A kind's tag pass: handles directory[0 .. tagCount) in order and returns the first failure's
// status, or 0. workBuffer holds kWorkBufferSize bytes, zero before the first tag. model is the
// loader's temporary model of the pass's kind.
template <class Model>
using TagPass = CmsStatus (*)(CByteStream& stream, std::uint32_t tagCount,
                              const TagEntry* directory, std::uint8_t* workBuffer, Model& model);

// What the container holds for a tag pass: the directory in host order and the work buffer.
struct ContainerDirectory {
    std::uint32_t tagCount = 0;
    std::unique_ptr<TagEntry[]> entries;
    std::unique_ptr<std::uint8_t[]> workBuffer;
};

// Checks the length and the header of the file open in stream (position 0), reads the directory
// and allocates the work buffer. version: the kind's ProfileVersion; a file of another version
// gives 263, 273 or 277 for the display, printer and link versions. The stream stays open.
CmsStatus ReadDirectory(CByteStream& stream, std::uint32_t version, ContainerDirectory& out);

// ReadDirectory, then tagPass over the directory into model.
template <class Model>
CmsStatus ReadContainer(CByteStream& stream, std::uint32_t version, TagPass<Model> tagPass,
                        Model& model) {
    ContainerDirectory directory;
    const CmsStatus status = ReadDirectory(stream, version, directory);
    if (status != CMS_OK) return status;
    return tagPass(stream, directory.tagCount, directory.entries.get(), directory.workBuffer.get(),
                   model);
}

// The read of a known tag: 268 when its size is above kWorkBufferSize (nothing read then) or
// ReadAt delivers fewer than size bytes into workBuffer; else 0.
CmsStatus ReadTagData(CByteStream& stream, const TagEntry& entry, std::uint8_t* workBuffer);

// A decoder about to read bytes [0, bytes) of a tag calls this first: a tag shorter than that
// is refused with 268.
inline CmsStatus RequireTagBytes(const TagEntry& entry, std::uint32_t bytes) {
    return entry.size >= bytes ? CMS_OK : CMS_E_BAD_TAG;
}
