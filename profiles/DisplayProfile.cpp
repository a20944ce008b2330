/*
 * Reads display profiles into a CDisplayModel and writes a model back as a file of fixed size.
 * Loading hands DisplayKind to the shared LoadProfileFile; its tag pass brings the data of one tag
 * at a time into a work buffer and decodes it before the next tag overwrites it. Saving goes the
 * other way: the file is assembled in memory from the kSavedTags table, and only then is the path
 * opened, written in one call and committed.
 */
#include "profiles/DisplayProfile.h"

#include "colour/ColourMaths.h"
#include "profiles/CByteWriter.h"
#include "profiles/CFileStream.h"
#include "profiles/DescriptiveTags.h"
#include "profiles/ProfileEncoding.h"
#include "profiles/ProfileLoader.h"
#include "profiles/format/ProfileConstants.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

namespace {

void RoundEach(XyYColor& colour) {
    colour.x = Round4(colour.x);
    colour.y = Round4(colour.y);
    colour.Y = Round4(colour.Y);
}

// The encoding word must be present before it is read, and it then decides how much more is
// needed: 16 bytes for a colour, 8 for a temperature. The model is assigned last, so a refused tag
// leaves its white alone.
CmsStatus ParseWhite(const TagEntry& entry, const std::uint8_t* data, CDisplayModel& model) {
    if (RequireTagBytes(entry, kWordSize) != CMS_OK) return CMS_E_BAD_TAG;
    const std::uint32_t encoding = LoadWord(data);
    XyYColor white;
    switch (encoding) {
    case kEncodingXyz:
    case kEncodingXyY:
        if (RequireTagBytes(entry, 16) != CMS_OK) return CMS_E_BAD_TAG;
        white = encoding == kEncodingXyz ? DecodeXyzColor(data + kWordSize)
                                         : DecodeXyYColor(data + kWordSize);
        RoundEach(white);
        break;
    case kEncodingTemperature:
        if (RequireTagBytes(entry, 8) != CMS_OK) return CMS_E_BAD_TAG;
        // Every temperature means the D65 white, not rounded.
        WhiteFromTemperature(From1616(LoadWord(data + kWordSize)), white);
        break;
    default:
        return CMS_E_BAD_WHITE;
    }
    model.white = white;
    return CMS_OK;
}

CmsStatus ParseGammas(const TagEntry& entry, const std::uint8_t* data, CDisplayModel& model) {
    if (RequireTagBytes(entry, 3 * kWordSize) != CMS_OK) return CMS_E_BAD_TAG;
    // The words come in the order red, green, blue. A gamma out of range is pulled in rather than
    // refused: a decoded 0.5 becomes 1.0 and 7.0 becomes 5.0.
    double* gammas[3] = {&model.gammaRed, &model.gammaGreen, &model.gammaBlue};
    for (int c = 0; c < 3; ++c)
        *gammas[c] = std::clamp(Round4(From824(LoadWord(data + kWordSize * c))), 1.0, 5.0);
    return CMS_OK;
}

CmsStatus ParsePrimaries(const TagEntry& entry, const std::uint8_t* data, CDisplayModel& model) {
    if (RequireTagBytes(entry, kWordSize) != CMS_OK) return CMS_E_BAD_TAG;
    const std::uint32_t encoding = LoadWord(data);
    // Checked ahead of the full size, so a short tag with an unknown encoding reports bad colours,
    // not a bad tag. The one encoding word applies to all three primaries.
    if (encoding != kEncodingXyz && encoding != kEncodingXyY) return CMS_E_BAD_COLORS;
    // The whole tag is required before the first primary is stored, so a short one changes none of
    // them.
    if (RequireTagBytes(entry, kWordSize + kPrimaryCount * kColourTripleSize) != CMS_OK)
        return CMS_E_BAD_TAG;
    XyYColor* primaries[3] = {&model.red, &model.green, &model.blue};
    for (int c = 0; c < 3; ++c) {
        const std::uint8_t* triple = data + kWordSize + kColourTripleSize * c;
        XyYColor colour =
            encoding == kEncodingXyz ? DecodeXyzColor(triple) : DecodeXyYColor(triple);
        RoundEach(colour);
        *primaries[c] = colour;
    }
    return CMS_OK;
}

// The saved file's layout, one row per tag in directory order: the tag, the size of its data
// and what writes them. The data follow the directory in the same order, so each entry's offset
// is the sum of the sizes before it. The user value (size 0) is carried in its entry instead.
struct SavedTag {
    std::uint32_t tag;
    std::uint32_t size; // colours: an encoding word, then the triples
    // Must write exactly size bytes; null for a row whose value travels in its directory entry.
    void (*writeData)(const CDisplayModel& source, CByteWriter& out);
};

constexpr std::uint32_t kPrimariesSize = kWordSize + kPrimaryCount * kColourTripleSize;

void WriteXyY(CByteWriter& out, const XyYColor& colour) {
    out.Word(To824(colour.x));
    out.Word(To824(colour.y));
    out.Word(To824(colour.Y));
}

// Row order fixes both the directory and the data. Adding, removing or resizing a row changes the
// file's length and must be matched in kDisplayProfileSize, or the assertion below stops the
// build.
constexpr SavedTag kSavedTags[] = {
    {kTagDateStamp, kDateStampSize,
     [](const CDisplayModel&, CByteWriter& out) {
         // Every save carries the same stamp: 11:59:31 on 1 May 1996.
         static constexpr std::uint8_t kStamp[kDateStampSize] = {0x1F, 0x3B, 0x0B, 0x01,
                                                                 0x05, 0xCC, 0x07, 0x00};
         out.Raw(kStamp, sizeof kStamp);
     }},
    {kTagUserValue, 0, nullptr},
    {kTagText1, kTextSize,
     [](const CDisplayModel& m, CByteWriter& out) { out.Raw(m.text1.data(), m.text1.size()); }},
    {kTagText2, kTextSize,
     [](const CDisplayModel& m, CByteWriter& out) { out.Raw(m.text2.data(), m.text2.size()); }},
    {kTagWhite, kWordSize + kColourTripleSize,
     [](const CDisplayModel& m, CByteWriter& out) {
         // Colours are saved as xyY, the form the model holds, even when they were loaded as XYZ
         // or as a temperature.
         out.Word(kEncodingXyY);
         WriteXyY(out, m.white);
     }},
    // Primaries before gammas: the order every saved file has had.
    {kTagPrimaries, kPrimariesSize,
     [](const CDisplayModel& m, CByteWriter& out) {
         out.Word(kEncodingXyY);
         WriteXyY(out, m.red);
         WriteXyY(out, m.green);
         WriteXyY(out, m.blue);
     }},
    {kTagGammas, 3 * kWordSize,
     [](const CDisplayModel& m, CByteWriter& out) {
         out.Word(To824(m.gammaRed));
         out.Word(To824(m.gammaGreen));
         out.Word(To824(m.gammaBlue));
     }},
};
constexpr auto kSavedTagCount = static_cast<std::uint32_t>(std::size(kSavedTags));

constexpr std::uint32_t SavedFileSize() {
    std::uint32_t size = kProfileHeaderSize + kSavedTagCount * kTagEntrySize;
    for (const SavedTag& t : kSavedTags)
        size += t.size;
    return size;
}
// The header takes 20 bytes, the seven 12-byte entries 84 and the data 8 + 0 + 32 + 32 + 16 + 40 +
// 12 = 140, which makes 244.
static_assert(SavedFileSize() == kDisplayProfileSize);

// Byte for byte the file every save produces; false if a row's writer disagrees with its size.
bool FillDisplayProfile(const CDisplayModel& source, std::span<std::uint8_t> file) {
    CByteWriter out(file);
    out.Raw(kProfileMagic.data(), kProfileMagic.size());
    out.Word(kProfileHeaderSize);
    out.Word(kDisplayProfileVersion);
    out.Word(kSavedTagCount);
    // The first data byte follows the directory, at 20 + 84 = 104. The date stamp goes there, the
    // texts at 112 and 144, white at 176, primaries at 192 and gammas at 232.
    std::uint32_t offset = kProfileHeaderSize + kSavedTagCount * kTagEntrySize;
    for (const SavedTag& t : kSavedTags) {
        out.Word(t.tag);
        out.Word(t.size);
        // A row without a writer puts the user value where the offset would be;
        // ParseDescriptiveTag takes it from there when the size is 0.
        out.Word(t.writeData ? offset : static_cast<std::uint32_t>(source.userValue));
        offset += t.size;
    }
    for (const SavedTag& t : kSavedTags) {
        const std::size_t start = out.Position();
        if (t.writeData) t.writeData(source, out);
        // Checked row by row because errors could cancel out: one row four bytes short and another
        // four over would still fill the buffer, but with wrong offsets in the directory.
        if (out.Position() - start != t.size) return false;
    }
    return out.Complete();
}

} // namespace

// Tags are taken in directory order, so a repeated tag overwrites the earlier one. Unknown tags
// are skipped without an error, and absent ones are not reported here. The first failure ends the
// pass and can leave display partly filled.
CmsStatus ParseDisplayTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                           std::uint8_t* workBuffer, CDisplayModel& display) {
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

namespace {

// What LoadProfileFile needs to know about display profiles. Both copy steps assign the whole
// model, unlike those of link profiles.
struct DisplayKind {
    using Model = CDisplayModel;
    static constexpr std::uint32_t kVersion = kDisplayProfileVersion;
    static constexpr TagPass<Model> Parse = ParseDisplayTags;
    static void PutBuiltIn(const Model& builtIn, Model& destination) { destination = builtIn; }
    static void Take(const Model& loaded, Model& destination) { destination = loaded; }
};

} // namespace

CmsStatus LoadDisplayProfile(const CmsChar16* path, CDisplayModel& destination) {
    return LoadProfileFile<DisplayKind>(path, destination);
}

CmsStatus WriteDisplayProfile(CByteStream& stream, const CDisplayModel& source,
                              const CmsChar16* path) {
    if (path == nullptr) return CMS_E_NO_PATH;
    std::array<std::uint8_t, kDisplayProfileSize> file{};
    // Assembled before the stream is opened, so a layout error never touches the path. Once
    // opened, the stream is left open on success and on failure alike, for the caller to finish.
    if (!FillDisplayProfile(source, file)) return CMS_E_WRITE_FAILED;
    if (stream.OpenWrite(path) == 0) return CMS_E_CREATE_FAILED;
    return stream.Write(file.data(), kDisplayProfileSize) == 1 ? CMS_OK : CMS_E_WRITE_FAILED;
}

CmsStatus SaveDisplayProfile(const CDisplayModel& source, const CmsChar16* path) {
    CFileStream stream;
    CmsStatus status = WriteDisplayProfile(stream, source, path);
    // Only a complete file takes the place of what was at path.
    if (status == CMS_OK && !stream.Commit()) status = CMS_E_WRITE_FAILED;
    // After a failed write this discards what was written; after Commit the stream is already
    // closed.
    stream.Close();
    return status;
}
