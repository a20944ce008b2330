#include "profiles/DisplayProfile.h"

#include "colour/ColourMaths.h"
#include "profiles/CFileStream.h"
#include "profiles/DescriptiveTags.h"
#include "profiles/ProfileEncoding.h"
#include "profiles/format/ProfileConstants.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

void RoundEach(XyYColor& colour) {
    colour.x = Round4(colour.x);
    colour.y = Round4(colour.y);
    colour.Y = Round4(colour.Y);
}

CmsStatus ParseWhite(const TagEntry& entry, const std::uint8_t* data, CDisplayModel& model) {
    if (RequireTagBytes(entry, 4) != CMS_OK) return CMS_E_BAD_TAG;
    const std::uint32_t encoding = LoadWord(data);
    XyYColor white;
    switch (encoding) {
    case kEncodingXyz:
    case kEncodingXyY:
        if (RequireTagBytes(entry, 16) != CMS_OK) return CMS_E_BAD_TAG;
        white = encoding == kEncodingXyz ? DecodeXyzColor(data + 4) : DecodeXyYColor(data + 4);
        RoundEach(white);
        break;
    case kEncodingTemperature:
        if (RequireTagBytes(entry, 8) != CMS_OK) return CMS_E_BAD_TAG;
        // Every temperature means the D65 white, not rounded.
        WhiteFromTemperature(From1616(LoadWord(data + 4)), white);
        break;
    default:
        return CMS_E_BAD_WHITE;
    }
    model.white = white;
    return CMS_OK;
}

CmsStatus ParseGammas(const TagEntry& entry, const std::uint8_t* data, CDisplayModel& model) {
    if (RequireTagBytes(entry, 12) != CMS_OK) return CMS_E_BAD_TAG;
    double* gammas[3] = {&model.gammaRed, &model.gammaGreen, &model.gammaBlue};
    for (int c = 0; c < 3; ++c)
        *gammas[c] = std::clamp(Round4(From824(LoadWord(data + 4 * c))), 1.0, 5.0);
    return CMS_OK;
}

CmsStatus ParsePrimaries(const TagEntry& entry, const std::uint8_t* data, CDisplayModel& model) {
    if (RequireTagBytes(entry, 4) != CMS_OK) return CMS_E_BAD_TAG;
    const std::uint32_t encoding = LoadWord(data);
    if (encoding != kEncodingXyz && encoding != kEncodingXyY) return CMS_E_BAD_COLORS;
    if (RequireTagBytes(entry, 40) != CMS_OK) return CMS_E_BAD_TAG;
    XyYColor* primaries[3] = {&model.red, &model.green, &model.blue};
    for (int c = 0; c < 3; ++c) {
        const std::uint8_t* triple = data + 4 + 12 * c;
        XyYColor colour =
            encoding == kEncodingXyz ? DecodeXyzColor(triple) : DecodeXyYColor(triple);
        RoundEach(colour);
        *primaries[c] = colour;
    }
    return CMS_OK;
}

// Byte for byte the file every save produces. The stamp is fixed: 11:59:31 on 1 May 1996.
void FillDisplayProfile(const CDisplayModel& source, std::uint8_t* file) {
    static constexpr std::uint8_t kStamp[8] = {0x1F, 0x3B, 0x0B, 0x01, 0x05, 0xCC, 0x07, 0x00};
    std::memcpy(file, "HOBCMS00", 8);
    StoreWord(file + 8, kProfileHeaderSize);
    StoreWord(file + 12, kDisplayProfileVersion);
    StoreWord(file + 16, 7);
    const TagEntry entries[7] = {
        {kTagDateStamp, 8, 104}, {kTagUserValue, 0, static_cast<std::uint32_t>(source.userValue)},
        {kTagText1, 32, 112},    {kTagText2, 32, 144},
        {kTagWhite, 16, 176},    {kTagPrimaries, 40, 192},
        {kTagGammas, 12, 232},
    };
    for (int i = 0; i < 7; ++i) {
        std::uint8_t* entry = file + kProfileHeaderSize + 12 * i;
        StoreWord(entry, entries[i].tag);
        StoreWord(entry + 4, entries[i].size);
        StoreWord(entry + 8, entries[i].offset);
    }
    std::memcpy(file + 104, kStamp, sizeof kStamp);
    std::memcpy(file + 112, source.text1.data(), 32);
    std::memcpy(file + 144, source.text2.data(), 32);
    StoreWord(file + 176, kEncodingXyY);
    EncodeXyYColor(source.white, file + 180);
    StoreWord(file + 192, kEncodingXyY);
    EncodeXyYColor(source.red, file + 196);
    EncodeXyYColor(source.green, file + 208);
    EncodeXyYColor(source.blue, file + 220);
    StoreWord(file + 232, To824(source.gammaRed));
    StoreWord(file + 236, To824(source.gammaGreen));
    StoreWord(file + 240, To824(source.gammaBlue));
}

} // namespace

CmsStatus ParseDisplayTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                           std::uint8_t* workBuffer, CDeviceModel& model) {
    auto& display = static_cast<CDisplayModel&>(model);
    for (std::uint32_t i = 0; i < tagCount; ++i) {
        const TagEntry& entry = directory[i];
        CmsStatus status = CMS_OK;
        if (IsDescriptiveTag(entry.tag)) {
            status = ParseDescriptiveTag(stream, entry, workBuffer, display);
        } else if (entry.tag == kTagWhite || entry.tag == kTagGammas ||
                   entry.tag == kTagPrimaries) {
            status = ReadTagData(stream, entry, workBuffer);
            if (status == CMS_OK)
                status = entry.tag == kTagWhite    ? ParseWhite(entry, workBuffer, display)
                         : entry.tag == kTagGammas ? ParseGammas(entry, workBuffer, display)
                                                   : ParsePrimaries(entry, workBuffer, display);
        }
        if (status != CMS_OK) return status;
    }
    return CMS_OK;
}

CmsStatus LoadDisplayProfile(const CmsChar16* path, CDisplayModel& destination) {
    CFileStream stream;
    CDisplayModel loaded;
    if (path == nullptr) {
        destination = loaded;
        return CMS_OK;
    }
    if (stream.OpenRead(path) == 0) return CMS_E_OPEN_FAILED;
    const CmsStatus status =
        ReadContainer(stream, kDisplayProfileVersion, ParseDisplayTags, loaded);
    stream.Close();
    if (status == CMS_OK) destination = loaded;
    return status;
}

void EncodeXyYColor(const XyYColor& colour, std::uint8_t* triple) {
    StoreWord(triple, To824(colour.x));
    StoreWord(triple + 4, To824(colour.y));
    StoreWord(triple + 8, To824(colour.Y));
}

CmsStatus WriteDisplayProfile(CByteStream& stream, const CDisplayModel& source,
                              const CmsChar16* path) {
    if (path == nullptr) return CMS_E_NO_PATH;
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                                     std::uint8_t[kWorkBufferSize]());
    if (!buffer) return CMS_E_NO_MEMORY;
    if (stream.OpenWrite(path) == 0) return CMS_E_CREATE_FAILED;
    FillDisplayProfile(source, buffer.get());
    return stream.Write(buffer.get(), kDisplayProfileSize) == 1 ? CMS_OK : CMS_E_WRITE_FAILED;
}

CmsStatus SaveDisplayProfile(const CDisplayModel& source, const CmsChar16* path) {
    CFileStream stream;
    CmsStatus status = WriteDisplayProfile(stream, source, path);
    // Only a complete file takes the place of what was at path.
    if (status == CMS_OK && stream.Commit() == 0) status = CMS_E_WRITE_FAILED;
    stream.Close();
    return status;
}
