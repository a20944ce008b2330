#include "profiles/LinkProfile.h"

#include "profiles/CFileStream.h"
#include "profiles/DescriptiveTags.h"
#include "profiles/ProfileEncoding.h"
#include "profiles/format/ProfileConstants.h"

namespace {

// Word 0 and word 2 are not read; word 1 is the entry count, then the eight packed corners.
CmsStatus ParseCornerCube(CByteStream& stream, const TagEntry& entry, std::uint8_t* data,
                          CLinkModel& model) {
    CmsStatus status = ReadTagData(stream, entry, data);
    if (status == CMS_OK) status = RequireTagBytes(entry, 8);
    if (status != CMS_OK) return status;
    if (LoadWord(data + 4) != kLinkCornerCount) return CMS_E_BAD_STAGE;
    if (!model.AllocateEntries(kLinkCornerCount)) return CMS_E_NO_MEMORY;
    if (RequireTagBytes(entry, 12 + 4 * kLinkCornerCount) != CMS_OK) return CMS_E_BAD_TAG;
    for (std::uint32_t i = 0; i < kLinkCornerCount; ++i)
        model.entries[i] = LoadWord(data + 12 + 4 * i);
    return CMS_OK;
}

} // namespace

CmsStatus ParseLinkTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                        std::uint8_t* workBuffer, CDeviceModel& model) {
    auto& link = static_cast<CLinkModel&>(model);
    for (std::uint32_t i = 0; i < tagCount; ++i) {
        const TagEntry& entry = directory[i];
        CmsStatus status = CMS_OK;
        if (IsDescriptiveTag(entry.tag))
            status = ParseDescriptiveTag(stream, entry, workBuffer, link);
        else if (entry.tag == kTagCornerTable)
            status = ParseCornerCube(stream, entry, workBuffer, link);
        if (status != CMS_OK) return status;
    }
    return CMS_OK;
}

CmsStatus LoadLinkProfile(const CmsChar16* path, CLinkModel& destination) {
    CFileStream stream;
    CLinkModel loaded;
    if (path == nullptr) {
        destination.ClearEntries();
        destination.userValue = loaded.userValue;
        destination.timestamp = loaded.timestamp;
        destination.text1 = loaded.text1;
        destination.text2 = loaded.text2;
        return CMS_OK;
    }
    if (stream.OpenRead(path) == 0) return CMS_E_OPEN_FAILED;
    const CmsStatus status = ReadContainer(stream, kLinkProfileVersion, ParseLinkTags, loaded);
    stream.Close();
    // Copies nothing from a file without a cube: its descriptive fields are dropped.
    if (status == CMS_OK) loaded.CopyTo(destination);
    return status;
}
