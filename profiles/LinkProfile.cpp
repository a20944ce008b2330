/*
 * Reads link profiles into a CLinkModel: the descriptive tags that display profiles share, and a
 * table of eight packed corners. LoadLinkProfile passes LinkKind to the shared LoadProfileFile,
 * which gets from it the version, the tag pass and the two ways of filling the destination. The
 * tag pass reuses one work buffer, so the corners are copied into the model's own entries.
 */
#include "profiles/LinkProfile.h"

#include "profiles/CFileStream.h"
#include "profiles/DescriptiveTags.h"
#include "profiles/ProfileEncoding.h"
#include "profiles/ProfileLoader.h"
#include "profiles/format/ProfileConstants.h"

namespace {

// Word 0 and word 2 are not read; word 1 is the entry count, then the eight packed corners.
CmsStatus ParseCornerCube(CByteStream& stream, const TagEntry& entry, std::uint8_t* data,
                          CLinkModel& model) {
    CmsStatus status = ReadTagData(stream, entry, data);
    // Eight bytes cover words 0 and 1, enough to read the count.
    if (status == CMS_OK) status = RequireTagBytes(entry, 8);
    if (status != CMS_OK) return status;
    if (LoadWord(data + kWordSize) != kLinkCornerCount) return CMS_E_BAD_STAGE;
    // A single count gets this far, so the file never decides how much is allocated.
    if (!model.AllocateEntries(kLinkCornerCount)) return CMS_E_NO_MEMORY;
    // Without this the loop could take corners from work-buffer bytes that the tag did not supply.
    if (RequireTagBytes(entry, kTableHeaderSize + kWordSize * kLinkCornerCount) != CMS_OK)
        return CMS_E_BAD_TAG;
    for (std::uint32_t i = 0; i < kLinkCornerCount; ++i)
        model.entries[i] = LoadWord(data + kTableHeaderSize + kWordSize * i);
    return CMS_OK;
}

} // namespace

CmsStatus ParseLinkTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                        std::uint8_t* workBuffer, CLinkModel& link) {
    for (std::uint32_t i = 0; i < tagCount; ++i) {
        const TagEntry& entry = directory[i];
        CmsStatus status = CMS_OK;
        if (IsDescriptiveTag(entry.tag))
            status = ParseDescriptiveTag(stream, entry, workBuffer, link);
        else if (entry.tag == kTagCornerTable)
            status = ParseCornerCube(stream, entry, workBuffer, link);
        // Tags of other kinds arrive here with CMS_OK and are skipped; the first failure ends the
        // pass and can leave link partly filled.
        if (status != CMS_OK) return status;
    }
    return CMS_OK;
}

namespace {

struct LinkKind {
    using Model = CLinkModel;
    static constexpr std::uint32_t kVersion = kLinkProfileVersion;
    static constexpr TagPass<Model> Parse = ParseLinkTags;
    // No cube, and the descriptive fields of a newly built link.
    static void PutBuiltIn(const Model& builtIn, Model& destination) {
        destination.ClearEntries();
        destination.userValue = builtIn.userValue;
        destination.timestamp = builtIn.timestamp;
        destination.text1 = builtIn.text1;
        destination.text2 = builtIn.text2;
    }
    // Copies nothing from a file without a cube: its descriptive fields are dropped.
    static void Take(const Model& loaded, Model& destination) { loaded.CopyTo(destination); }
};

} // namespace

CmsStatus LoadLinkProfile(const CmsChar16* path, CLinkModel& destination) {
    return LoadProfileFile<LinkKind>(path, destination);
}
