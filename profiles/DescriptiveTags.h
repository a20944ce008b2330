#pragma once

#include "profiles/ProfileContainer.h"
#include "profiles/ProfileEncoding.h"
#include "profiles/format/ProfileConstants.h"

#include <cstring>

// Tags kTagDateStamp to kTagText2, which display and link profiles read alike into the fields of
// the same names: the date stamp, the user value and the two 32-byte texts.
inline bool IsDescriptiveTag(std::uint32_t tag) {
    return tag >= kTagDateStamp && tag <= kTagText2;
}

template <class Model>
CmsStatus ParseDescriptiveTag(CByteStream& stream, const TagEntry& entry, std::uint8_t* workBuffer,
                              Model& model) {
    // A user value of size 0 is carried in the entry itself.
    if (entry.tag == kTagUserValue && entry.size == 0) {
        model.userValue = static_cast<std::int32_t>(entry.offset);
        return CMS_OK;
    }
    CmsStatus status = ReadTagData(stream, entry, workBuffer);
    if (status != CMS_OK) return status;
    const std::uint32_t needed = entry.tag == kTagDateStamp   ? 8
                                 : entry.tag == kTagUserValue ? 4
                                                              : 32;
    status = RequireTagBytes(entry, needed);
    if (status != CMS_OK) return status;
    switch (entry.tag) {
    case kTagDateStamp:
        model.timestamp = {LoadWord(workBuffer), LoadWord(workBuffer + 4)};
        break;
    case kTagUserValue:
        model.userValue = static_cast<std::int32_t>(LoadWord(workBuffer));
        break;
    case kTagText1:
        std::memcpy(model.text1.data(), workBuffer, model.text1.size());
        break;
    default:
        std::memcpy(model.text2.data(), workBuffer, model.text2.size());
        break;
    }
    return CMS_OK;
}
