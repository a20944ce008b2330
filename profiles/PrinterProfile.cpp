/*
 * Fills a printer model from a profile file. LoadPrinterProfile hands PrinterKind to the shared
 * loader, which reads the directory and calls ParsePrinterTags on a temporary model. That pass
 * walks the entries in file order and gives each known tag to its parser, with PassState carrying
 * the stages built so far from one tag to the next. The toDevice stage is either a set of curves
 * or a lookup cube, while fromDevice takes the corner table. Most tags pass through the shared
 * work buffer, so a parser checks the entry's size before it decodes.
 */
#include "profiles/PrinterProfile.h"

#include "colour/ColourMaths.h"
#include "profiles/CFileStream.h"
#include "profiles/ProfileEncoding.h"
#include "profiles/ProfileLoader.h"
#include "profiles/format/ProfileConstants.h"
#include "stages/CCornerStage.h"
#include "stages/CLookupCubeStage.h"
#include "stages/CSeparationTableStage.h"
#include "stages/DeterministicPow.h"
#include "stages/Interpolate.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// kCubeBytes comes from the format's entry count and the storage from the stage's. If the two
// differed, the read in ParseLookupCube would overrun the entries or leave some unfilled.
static_assert(CLookupCubeStage::kEntries == kCubeEntries);
constexpr std::uint32_t kCubeBytes = kCubeEntries * sizeof(std::uint32_t);

// Bytes a curve or a curve pair reads for its encoding; 0 for an unknown encoding.
std::uint32_t CurveBytes(std::uint32_t encoding, bool pair) {
    // The sizes include the encoding word: a stored curve needs 4 + 256 = 260 bytes, a stored pair
    // 4 + 2 × 256 = 516.
    if (encoding == kCurveStored) return pair ? kWordSize + 2 * kCurveSize : kWordSize + kCurveSize;
    if (encoding == kCurveExponent) return pair ? 3 * kWordSize : 2 * kWordSize;
    return 0;
}

// Entry i is trunc(pow(i / 255, exponent) * 255), of which the low 8 bits are kept.
void FillPowerCurve(double exponent, std::uint8_t* table) {
    for (int i = 0; i < 256; ++i) {
        // With exponent 2, entry 128 is (128 / 255)² × 255 = 64.25, which is stored as 64.
        const double v = std::trunc(DeterministicPow(i * 0.00392156862745098, exponent) * 255.0);
        // A finite exponent keeps v in [0, 255] (a little above at most); anything else is 0.
        const bool inRange = v >= 0.0 && v < 9223372036854775808.0;
        // The range test has to come before the cast, because converting a double outside the
        // int64 range is undefined. NaN fails both comparisons and so gives 0.
        table[i] = inRange ? static_cast<std::uint8_t>(
                                 static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) & 0xFFu)
                           : 0;
    }
}

// What one pass has built so far; each stage is owned by the model.
struct PassState {
    CPrinterModel& model;
    // At most one of tables and cube is set during a pass. Both would live in model.toDevice, so
    // installing the second would delete the first and leave its pointer here dangling.
    CSeparationTableStage* tables = nullptr;
    CLookupCubeStage* cube = nullptr;
    CCornerStage* corners = nullptr;
};

CmsStatus ParseWhite(const TagEntry& entry, const std::uint8_t* data, CPrinterModel& model) {
    // Even the encoding word needs this check: the work buffer keeps bytes of earlier tags, and a
    // tag of 2 bytes would be completed with them.
    if (RequireTagBytes(entry, kWordSize) != CMS_OK) return CMS_E_BAD_TAG;
    std::uint32_t needed = 0;
    switch (LoadWord(data)) {
    case kEncodingXyz:
    case kEncodingXyY:
        // The encoding word and three colour words make 16 bytes; a temperature is a single word,
        // so 8 are enough.
        needed = 16;
        break;
    case kEncodingTemperature:
        needed = 8;
        break;
    default:
        return CMS_E_BAD_WHITE;
    }
    if (RequireTagBytes(entry, needed) != CMS_OK) return CMS_E_BAD_TAG;
    // This slot is also one of those ParseInks fills, so when a file has both tags the later one
    // decides it.
    return DecodeTaggedColor(data, model.inks[8]) ? CMS_OK : CMS_E_BAD_WHITE;
}

CmsStatus ParseInks(const TagEntry& entry, const std::uint8_t* data, CPrinterModel& model) {
    if (RequireTagBytes(entry, kWordSize) != CMS_OK) return CMS_E_BAD_TAG;
    const std::uint32_t encoding = LoadWord(data);
    // A temperature describes a single colour only, so it is not accepted for the set.
    if (encoding != kEncodingXyz && encoding != kEncodingXyY) return CMS_E_BAD_COLORS;
    // The check counts kInkCount triples but the loop below runs to inks.size(). The two must stay
    // equal, or the loop would read beyond the checked bytes.
    if (RequireTagBytes(entry, kWordSize + kInkCount * kColourTripleSize) != CMS_OK)
        return CMS_E_BAD_TAG;
    for (std::size_t i = 0; i < model.inks.size(); ++i) {
        const std::uint8_t* triple = data + kWordSize + kColourTripleSize * i;
        model.inks[i] = encoding == kEncodingXyz ? DecodeXyzColor(triple) : DecodeXyYColor(triple);
    }
    return CMS_OK;
}

CmsStatus ParseSeparationTag(const TagEntry& entry, const std::uint8_t* data, PassState& pass) {
    // The first curve tag creates the stage and later ones add to it, each filling its own table.
    // A repeated tag overwrites its earlier curve.
    if (pass.tables == nullptr) {
        pass.tables = new (std::nothrow) CSeparationTableStage();
        if (pass.tables == nullptr) return CMS_E_NO_MEMORY;
        // The model owns the stage from here on; pass.tables only points at it, so toDevice must
        // not be reset again during the pass.
        pass.model.toDevice.reset(pass.tables);
    }
    CSeparationTableStage& stage = *pass.tables;
    // This tag alone carries two curves, so the same encoding word asks for more bytes.
    const bool pair = entry.tag == kTagBlackCurves;
    if (RequireTagBytes(entry, kWordSize) != CMS_OK) return CMS_E_BAD_TAG;
    const std::uint32_t encoding = LoadWord(data);
    const std::uint32_t needed = CurveBytes(encoding, pair);
    if (needed == 0) return CMS_E_BAD_TABLE;
    if (RequireTagBytes(entry, needed) != CMS_OK) return CMS_E_BAD_TAG;
    if (!pair) {
        // The last choice stands for kTagOutputCurve: IsSeparationTag lets five tags through, and
        // the pair has been set aside by now.
        std::uint8_t* table = entry.tag == kTagCyanCurve      ? stage.cyanCurve.data()
                              : entry.tag == kTagMagentaCurve ? stage.magentaCurve.data()
                              : entry.tag == kTagYellowCurve  ? stage.yellowCurve.data()
                                                              : stage.outputCurve.data();
        return BuildCurve(data, table) ? CMS_OK : CMS_E_BAD_TABLE;
    }
    if (encoding == kCurveStored) {
        std::memcpy(stage.ucrCurve.data(), data + kWordSize, kCurveSize);
        std::memcpy(stage.blackCurve.data(), data + kWordSize + kCurveSize, kCurveSize);
    } else {
        // Only the whole parts of the pair's exponents count.
        FillPowerCurve(LoadWord(data + kWordSize) >> 16, stage.ucrCurve.data());
        // A word of 0x00018000, 1.5 in 16.16, becomes 1 here, whereas BuildCurve would use the
        // full 1.5 for a single curve.
        FillPowerCurve(LoadWord(data + 8) >> 16, stage.blackCurve.data());
    }
    return CMS_OK;
}

CmsStatus ParseCornerTable(const TagEntry& entry, const std::uint8_t* data, PassState& pass) {
    if (pass.corners == nullptr) {
        pass.corners = new (std::nothrow) CCornerStage();
        if (pass.corners == nullptr) return CMS_E_NO_MEMORY;
        pass.model.fromDevice.reset(pass.corners);
    }
    CCornerStage& stage = *pass.corners;
    if (RequireTagBytes(entry, 8) != CMS_OK) return CMS_E_BAD_TAG;
    const double exponent = From824(LoadWord(data));
    const std::uint32_t n = LoadWord(data + kWordSize);
    // The count comes from the file, so it must be one that has a corner kind before it sizes the
    // allocation or the byte count 4 * n.
    const std::int32_t kind = CornerKindForEntryCount(n);
    if (kind == 0) return CMS_E_BAD_STAGE;
    stage.entries.reset(new (std::nothrow) std::uint32_t[n]);
    // The count stays 0 until the storage exists, so a failed allocation never leaves a stage that
    // claims entries. A repeated tag replaces the earlier table the same way.
    stage.count = 0;
    if (!stage.entries) return CMS_E_NO_MEMORY;
    stage.count = static_cast<std::int32_t>(n);
    // Rounding undoes the truncation of the 8.24 word: 2.2 is stored as 36909875, which decodes to
    // 2.19999999, and Round4 brings it back to 2.2.
    stage.exponent = Round4(exponent);
    stage.kind = kind;
    if (RequireTagBytes(entry, kTableHeaderSize) != CMS_OK) return CMS_E_BAD_TAG;
    if (LoadWord(data + 8) != 0) return CMS_E_BAD_STAGE;
    // Eight entries, for example, need 12 + 4 × 8 = 44 bytes.
    if (RequireTagBytes(entry, kTableHeaderSize + 4 * n) != CMS_OK) return CMS_E_BAD_TAG;
    for (std::uint32_t j = 0; j < n; ++j)
        stage.entries[j] = LoadWord(data + kTableHeaderSize + 4 * j);
    return CMS_OK;
}

// The cube goes straight from the file into its own storage; only its first 12 bytes pass
// through the work buffer, and the entry's size is not looked at.
CmsStatus ParseLookupCube(CByteStream& stream, const TagEntry& entry, std::uint8_t* workBuffer,
                          PassState& pass) {
    if (stream.ReadAt(entry.offset, kTableHeaderSize, workBuffer) < kTableHeaderSize)
        return CMS_E_BAD_TAG;
    if (pass.cube == nullptr) {
        pass.cube = new (std::nothrow) CLookupCubeStage();
        if (pass.cube == nullptr) return CMS_E_NO_MEMORY;
        pass.model.toDevice.reset(pass.cube);
    }
    CLookupCubeStage& stage = *pass.cube;
    // Of the three header words only this one, the entry count, is checked; the other two are
    // ignored.
    if (LoadWord(workBuffer + 4) != static_cast<std::uint32_t>(CLookupCubeStage::kEntries))
        return CMS_E_BAD_STAGE;
    stage.entries.reset(new (std::nothrow) std::uint32_t[CLookupCubeStage::kEntries]);
    stage.count = 0;
    if (!stage.entries) return CMS_E_NO_MEMORY;
    stage.count = CLookupCubeStage::kEntries;
    stage.kind = kCube16;
    // Data beyond 4 GiB cannot be read: no file that far is a profile.
    const std::uint64_t cubeOffset = std::uint64_t{entry.offset} + kTableHeaderSize;
    if (cubeOffset > 0xFFFFFFFFu) return CMS_E_BAD_TAG;
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(stage.entries.get());
    if (stream.ReadAt(static_cast<std::uint32_t>(cubeOffset), kCubeBytes, bytes) < kCubeBytes)
        return CMS_E_BAD_TAG;
    // The file's words are little-endian; turn them round where the host's are not.
    if constexpr (std::endian::native != std::endian::little) {
        // The conversion works in place, since each word is loaded from its own four bytes before
        // it is written back.
        for (std::int32_t i = 0; i < CLookupCubeStage::kEntries; ++i)
            stage.entries[static_cast<std::size_t>(i)] = LoadWord(bytes + 4 * i);
    }
    return CMS_OK;
}

// Relies on the five curve tags having consecutive numbers, the black pair among them. A new tag
// number inside that range would be taken for a curve.
bool IsSeparationTag(std::uint32_t tag) {
    return tag >= kTagCyanCurve && tag <= kTagOutputCurve;
}

} // namespace

bool DecodeTaggedColor(const std::uint8_t* data, XyYColor& target) {
    switch (LoadWord(data)) {
    case kEncodingXyz:
        target = DecodeXyzColor(data + kWordSize);
        return true;
    case kEncodingXyY:
        target = DecodeXyYColor(data + kWordSize);
        return true;
    case kEncodingTemperature:
        // Every temperature means the D65 white.
        WhiteFromTemperature(From1616(LoadWord(data + kWordSize)), target);
        return true;
    default:
        return false;
    }
}

bool BuildCurve(const std::uint8_t* data, std::uint8_t* table) {
    switch (LoadWord(data)) {
    case kCurveStored:
        std::memcpy(table, data + kWordSize, kCurveSize);
        return true;
    case kCurveExponent:
        FillPowerCurve(From1616(LoadWord(data + kWordSize)), table);
        return true;
    default:
        return false;
    }
}

CmsStatus ParsePrinterTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                           std::uint8_t* workBuffer, CPrinterModel& model) {
    PassState pass{model};
    for (std::uint32_t i = 0; i < tagCount; ++i) {
        const TagEntry& entry = directory[i];
        CmsStatus status = CMS_OK;
        if (entry.tag == kTagLookupCube) {
            // The kind of toDevice stage whose tag comes first wins.
            if (pass.tables == nullptr) status = ParseLookupCube(stream, entry, workBuffer, pass);
        } else if (IsSeparationTag(entry.tag)) {
            // Once a cube is in place, curve tags are passed over unread, so even a damaged one
            // does not fail the load.
            if (pass.cube == nullptr) {
                status = ReadTagData(stream, entry, workBuffer);
                if (status == CMS_OK) status = ParseSeparationTag(entry, workBuffer, pass);
            }
        } else if (entry.tag == kTagWhite || entry.tag == kTagInks ||
                   entry.tag == kTagCornerTable) {
            // Tags that match none of the branches keep status CMS_OK and are skipped without
            // reading their data.
            status = ReadTagData(stream, entry, workBuffer);
            if (status == CMS_OK)
                status = entry.tag == kTagWhite  ? ParseWhite(entry, workBuffer, pass.model)
                         : entry.tag == kTagInks ? ParseInks(entry, workBuffer, pass.model)
                                                 : ParseCornerTable(entry, workBuffer, pass);
        }
        // A failure may leave the model half filled. That does no harm to the caller's model,
        // because the loader takes over the temporary one only on success.
        if (status != CMS_OK) return status;
    }
    // A corner table alone is not enough: the file must have supplied a toDevice stage.
    return pass.tables == nullptr && pass.cube == nullptr ? CMS_E_NO_STAGES : CMS_OK;
}

namespace {

struct PrinterKind {
    using Model = CPrinterModel;
    static constexpr std::uint32_t kVersion = kPrinterProfileVersion;
    static constexpr TagPass<Model> Parse = ParsePrinterTags;
    // The built-in inks and no stages.
    static void PutBuiltIn(const Model& builtIn, Model& destination) {
        // The qualified call copies through the ink set's CopyTo only, so the stages have to be
        // dropped separately.
        builtIn.CInkSet::CopyTo(destination);
        destination.toDevice.reset();
        destination.fromDevice.reset();
    }
    static void Take(const Model& loaded, Model& destination) { loaded.CopyTo(destination); }
};

} // namespace

CmsStatus LoadPrinterProfile(const CmsChar16* path, CPrinterModel& destination) {
    return LoadProfileFile<PrinterKind>(path, destination);
}
