/*
 * Predicts the outcome of a load by walking the file's bytes. PredictLoad starts from the caller's
 * built-in display, Predict checks the header and directory, and the pass for the kind then takes
 * the entries in directory order. The first error ends the walk, so the order of the checks
 * decides which status is predicted, and a failed prediction may be left partly filled.
 * DisplayMismatch later compares an actual display with the predicted one, within the slack that
 * was stored next to the values.
 */
#include "fuzz/ProfileOracle.h"

#include "ProfileArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using Bytes = std::span<const std::uint8_t>;

// Positions from here on cannot be sought to.
constexpr std::uint32_t kSeekLimit = 0x80000000u;
constexpr double kByteScale = 0.00392156862745098;
// Serves both as the allowed difference for values away from a rounding boundary and as the margin
// put around pow() results before they are truncated.
constexpr double kTolerance = 1e-9;

// One status covers a tag that is too long, one that reaches past the end of the file and one too
// small for its contents.
constexpr CmsStatus kShortTag = CMS_E_BAD_TAG;

// Callers must have checked that the four bytes exist: subspan past the end is undefined.
std::uint32_t WordAt(Bytes bytes, std::size_t at) {
    return LoadWord(bytes.subspan(at, kWordSize).data());
}

// How many bytes a positioned read of count bytes gets from the file.
std::uint64_t Delivered(Bytes file, std::uint32_t position, std::uint64_t count) {
    // Without the size test the subtraction below would wrap. In a 100-byte file, a read of 12
    // bytes at 95 delivers 5.
    if (position >= kSeekLimit || position >= file.size()) return 0;
    return std::min<std::uint64_t>(count, file.size() - position);
}

// The three words of a directory entry in file order. For an empty user value tag, offset holds
// the value itself and is no position.
struct Entry {
    std::uint32_t tag;
    std::uint32_t size;
    std::uint32_t offset;
};

// A known tag's data; false when it is too long for the work buffer or not all in the file.
bool ReadTag(Bytes file, const Entry& entry, Bytes& data) {
    if (entry.size > kMaxTagSize) return false;
    if (Delivered(file, entry.offset, entry.size) != entry.size) return false;
    // An empty tag passes the test above with any offset, even one past the end, so subspan must
    // not see that offset.
    data = entry.size == 0 ? Bytes{} : file.subspan(entry.offset, entry.size);
    return true;
}

// Near a rounding boundary a last-bit difference before rounding moves the result by 1e-4.
double SlackFor(double raw) {
    // Rounding to four places turns on which side of a whole number this falls. A raw value of
    // 0.00005 scales to about 1, so the reader may give 0 or 0.0001 and gets the wide slack;
    // 0.3127 scales to about 3127.5 and gets the narrow one.
    const double scaled = raw * 10000.0 + 0.5;
    return std::abs(scaled - std::round(scaled)) < 1e-6 ? 1.5e-4 : kTolerance;
}

struct Chromaticity {
    double x;
    double y;
    double Y;
};

Chromaticity DecodeXyz(Bytes data, std::size_t at) {
    const double X = From428(WordAt(data, at));
    const double Y = From428(WordAt(data, at + 4));
    const double Z = From428(WordAt(data, at + 8));
    const double sum = Z + Y + X;
    // A zero sum has no chromaticity, and dividing by it would give NaN or infinity.
    if (sum == 0.0) return {0.0, 0.0, 0.0};
    return {X / sum, Y / sum, Y};
}

Chromaticity DecodeXyY(Bytes data, std::size_t at) {
    return {From824(WordAt(data, at)), From824(WordAt(data, at + 4)),
            From824(WordAt(data, at + 8))};
}

// ---- display ----

template <class Settings> auto& DisplayColour(Settings& settings, int index) {
    // The index follows the layout of displaySlack, where colour i owns slots 3i to 3i + 2; white
    // is index 3. The auto& return lets the same function serve settings to be written and const
    // ones to be compared.
    switch (index) {
    case 0:
        return settings.red;
    case 1:
        return settings.green;
    case 2:
        return settings.blue;
    default:
        return settings.white;
    }
}

// Slack is taken from the unrounded value, since the rounded one no longer shows how near the
// boundary it was. Value and slack are stored together so that a repeated tag replaces both.
void StoreRounded(LoadPrediction& p, int index, Chromaticity c) {
    CmsXyY& colour = DisplayColour(p.display, index);
    colour.x = Round4(c.x);
    colour.y = Round4(c.y);
    colour.Y = Round4(c.Y);
    p.displaySlack[3 * index] = SlackFor(c.x);
    p.displaySlack[3 * index + 1] = SlackFor(c.y);
    p.displaySlack[3 * index + 2] = SlackFor(c.Y);
}

// A repeated tag is applied again, so the last one wins, and a field without a tag keeps its
// built-in value.
CmsStatus DisplayPass(Bytes file, std::span<const Entry> entries, LoadPrediction& p) {
    DisplaySettings& s = p.display;
    for (const Entry& entry : entries) {
        const std::uint32_t tag = entry.tag;
        // Tags unknown to a display are skipped before their size or offset is looked at, so a bad
        // one among them does not fail the load.
        if (!((tag >= kTagDateStamp && tag <= kTagWhite) || tag == kTagGammas ||
              tag == kTagPrimaries))
            continue;
        // This must come before ReadTag: an empty tag would pass there with no bytes and then be
        // refused below for having fewer than four.
        if (tag == kTagUserValue && entry.size == 0) {
            s.userValue = static_cast<std::int32_t>(entry.offset);
            continue;
        }
        Bytes d;
        if (!ReadTag(file, entry, d)) return kShortTag;
        const std::size_t n = d.size();
        switch (tag) {
        case kTagDateStamp:
            if (n < kDateStampSize) return kShortTag;
            std::memcpy(s.timestamp, d.data(), kDateStampSize);
            break;
        case kTagUserValue:
            if (n < 4) return kShortTag;
            s.userValue = static_cast<std::int32_t>(WordAt(d, 0));
            break;
        case kTagText1:
        case kTagText2:
            if (n < kTextSize) return kShortTag;
            std::memcpy(tag == kTagText1 ? s.text1 : s.text2, d.data(), kTextSize);
            break;
        case kTagWhite: {
            if (n < 4) return kShortTag;
            const std::uint32_t encoding = WordAt(d, 0);
            if (encoding == kEncodingTemperature) {
                // The temperature word must be present, but its value is not used: the white
                // becomes the fixed point below.
                if (n < 8) return kShortTag;
                s.white.x = 0.3127;
                s.white.y = 0.3290;
                s.white.Y = 1.0;
                // Slots 9 to 11 are the white's. They are set back because an earlier white tag in
                // the same file may have left the wide slack there.
                for (int i = 9; i < 12; ++i)
                    p.displaySlack[i] = kTolerance;
            } else if (encoding == kEncodingXyz || encoding == kEncodingXyY) {
                if (n < 4 + kColourTripleSize) return kShortTag;
                StoreRounded(p, 3, encoding == kEncodingXyz ? DecodeXyz(d, 4) : DecodeXyY(d, 4));
            } else {
                return CMS_E_BAD_WHITE;
            }
            break;
        }
        case kTagGammas: {
            if (n < 12) return kShortTag;
            double* gammas[3] = {&s.gammaRed, &s.gammaGreen, &s.gammaBlue};
            for (int i = 0; i < 3; ++i) {
                // Rounding comes before clamping: 0.5 becomes 1 and 7.2 becomes 5. The slack still
                // follows the raw value, even where the clamp hides the rounding.
                const double raw = From824(WordAt(d, 4 * i));
                *gammas[i] = std::clamp(Round4(raw), 1.0, 5.0);
                p.displaySlack[12 + i] = SlackFor(raw);
            }
            break;
        }
        default: { // the primaries
            if (n < 4) return kShortTag;
            const std::uint32_t encoding = WordAt(d, 0);
            // Temperature is no valid encoding here. The encoding is judged before the full
            // length, so a four-byte tag with an unknown encoding gives CMS_E_BAD_COLORS, not
            // kShortTag.
            if (encoding != kEncodingXyz && encoding != kEncodingXyY) return CMS_E_BAD_COLORS;
            if (n < 4 + kPrimaryCount * kColourTripleSize) return kShortTag;
            for (int i = 0; i < 3; ++i) {
                const std::size_t at = 4 + kColourTripleSize * i;
                StoreRounded(p, i, encoding == kEncodingXyz ? DecodeXyz(d, at) : DecodeXyY(d, at));
            }
            break;
        }
        }
    }
    return CMS_OK;
}

// ---- printer ----

void ExactTable(TableBounds& table, Bytes d, std::size_t at) {
    // Equal bounds leave the reader no leeway, as stored bytes are copied and not computed.
    std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(at), kCurveSize, table.low.begin());
    table.high = table.low;
}

void PowerTable(TableBounds& table, double exponent) {
    for (int i = 0; i < 256; ++i) {
        // The casts truncate, so a result near a whole number may fall to either side. Entry 255
        // with exponent 1 comes to about 255, which gives a low of 254 and a high of 255.
        const double raw = std::pow(i * kByteScale, exponent) * 255.0;
        table.low[i] =
            static_cast<std::uint8_t>(static_cast<std::int64_t>(raw - kTolerance) & 0xFF);
        table.high[i] =
            static_cast<std::uint8_t>(static_cast<std::int64_t>(raw + kTolerance) & 0xFF);
    }
}

// Curves and the cube are rival ways to the device values. Whichever appears first in the
// directory wins, and later tags of the other sort are skipped without a look at their data,
// however damaged it is.
CmsStatus PrinterPass(Bytes file, std::span<const Entry> entries, LoadPrediction& p) {
    PrinterPrediction& printer = p.printer;
    bool tables = false;
    bool cube = false;
    for (const Entry& entry : entries) {
        const std::uint32_t tag = entry.tag;
        if (tag == kTagLookupCube) {
            if (tables) continue;
            // Read by its own rules: 12 bytes of head, then the 16,384 bytes of entries.
            if (Delivered(file, entry.offset, kTableHeaderSize) < kTableHeaderSize)
                return kShortTag;
            cube = true;
            printer.toDevice = PrinterPrediction::ToDevice::kCube;
            // The size in the directory entry is not consulted for a cube; the count in its head
            // decides. The head was found to be in the file just above, so this word can be read.
            if (WordAt(file, entry.offset + 4) != kCubeEntries) return CMS_E_BAD_STAGE;
            constexpr std::uint64_t kCubeBytes = 4 * kCubeEntries;
            // The sum cannot wrap 32 bits, because Delivered has already given 0 for offsets from
            // kSeekLimit on.
            if (Delivered(file, entry.offset + kTableHeaderSize, kCubeBytes) < kCubeBytes)
                return kShortTag;
            continue;
        }
        const bool curve = tag >= kTagCyanCurve && tag <= kTagOutputCurve;
        if (!(curve || tag == kTagWhite || tag == kTagInks || tag == kTagCornerTable)) continue;
        if (curve && cube) continue;
        Bytes d;
        if (!ReadTag(file, entry, d)) return kShortTag;
        const std::size_t n = d.size();
        if (curve) {
            tables = true;
            printer.toDevice = PrinterPrediction::ToDevice::kTables;
            if (n < 4) return kShortTag;
            const std::uint32_t encoding = WordAt(d, 0);
            // The black curves tag carries two tables behind one encoding word: either two stored
            // curves or two exponents, which is why its minimum sizes differ from those of the
            // other curves.
            const bool pair = tag == kTagBlackCurves;
            if (encoding == kCurveStored) {
                if (n < 4 + (pair ? 2 : 1) * kCurveSize) return kShortTag;
            } else if (encoding == kCurveExponent) {
                if (n < (pair ? 12u : 8u)) return kShortTag;
            } else {
                return CMS_E_BAD_TABLE;
            }
            // It still counts as a table: a file with this curve alone loads, with toDevice at
            // kTables and no tableGiven set.
            if (tag == kTagOutputCurve) continue; // the output curve is not delivered
            // The pair fills slots 3 and 4, under-colour removal and black; a single curve's slot
            // is its distance from the cyan tag.
            const std::size_t first = pair ? 3 : tag - kTagCyanCurve;
            printer.tableGiven[first] = true;
            if (encoding == kCurveStored) {
                ExactTable(printer.tables[first], d, 4);
                if (pair) ExactTable(printer.tables[4], d, 4 + kCurveSize);
            } else if (pair) {
                // The pair's exponents lose their fraction, while single curves keep it: the 16.16
                // word 0x00028000 is 2 here but 2.5 for cyan.
                PowerTable(printer.tables[3],
                           static_cast<double>(WordAt(d, 4) >> kFractionBits1616));
                PowerTable(printer.tables[4],
                           static_cast<double>(WordAt(d, 8) >> kFractionBits1616));
            } else {
                PowerTable(printer.tables[first], From1616(WordAt(d, 4)));
            }
            if (pair) printer.tableGiven[4] = true;
            continue;
        }
        // White and inks are only checked. Nothing of them enters the prediction, but a malformed
        // one still fails the load.
        if (tag == kTagWhite) {
            if (n < 4) return kShortTag;
            const std::uint32_t encoding = WordAt(d, 0);
            if (encoding == kEncodingXyz || encoding == kEncodingXyY) {
                if (n < 4 + kColourTripleSize) return kShortTag;
            } else if (encoding == kEncodingTemperature) {
                if (n < 8) return kShortTag;
            } else {
                return CMS_E_BAD_WHITE;
            }
        } else if (tag == kTagInks) {
            if (n < 4) return kShortTag;
            const std::uint32_t encoding = WordAt(d, 0);
            if (encoding != kEncodingXyz && encoding != kEncodingXyY) return CMS_E_BAD_COLORS;
            if (n < 4 + kInkCount * kColourTripleSize) return kShortTag;
        } else { // the corner table
            // Length and content are tested in turn, so an eight-byte tag with a wrong count gives
            // CMS_E_BAD_STAGE, while one with a valid count gives kShortTag.
            if (n < 8) return kShortTag;
            const std::uint32_t count = WordAt(d, 4);
            if (std::find(std::begin(kCornerCounts), std::end(kCornerCounts), count) ==
                std::end(kCornerCounts))
                return CMS_E_BAD_STAGE;
            if (n < kTableHeaderSize) return kShortTag;
            if (WordAt(d, 8) != 0) return CMS_E_BAD_STAGE;
            if (n < kTableHeaderSize + 4 * count) return kShortTag;
            // The vector takes this tag's count and the loop fills all of it, so nothing of an
            // earlier corner tag remains.
            printer.corners.resize(count);
            for (std::uint32_t i = 0; i < count; ++i)
                printer.corners[i] = WordAt(d, kTableHeaderSize + 4 * i);
        }
    }
    // White, inks and corners alone do not make a loadable printer profile; a curve or a cube is
    // needed.
    return tables || cube ? CMS_OK : CMS_E_NO_STAGES;
}

// ---- link ----

CmsStatus LinkPass(Bytes file, std::span<const Entry> entries, LoadPrediction& p) {
    // Only the corner table leaves something in the prediction. The descriptive tags are checked
    // for length, as a short one fails the load.
    for (const Entry& entry : entries) {
        const std::uint32_t tag = entry.tag;
        if (!((tag >= kTagDateStamp && tag <= kTagText2) || tag == kTagCornerTable)) continue;
        // The value stands in the offset field, so there is no data to check.
        if (tag == kTagUserValue && entry.size == 0) continue;
        Bytes d;
        if (!ReadTag(file, entry, d)) return kShortTag;
        const std::size_t n = d.size();
        if (tag == kTagCornerTable) {
            if (n < 8) return kShortTag;
            if (WordAt(d, 4) != kLinkCornerCount) return CMS_E_BAD_STAGE;
            if (n < kTableHeaderSize + 4 * kLinkCornerCount) return kShortTag;
            p.linkCube.resize(kLinkCornerCount);
            for (std::size_t i = 0; i < kLinkCornerCount; ++i)
                p.linkCube[i] = WordAt(d, kTableHeaderSize + 4 * i);
        } else if (n < (tag == kTagDateStamp   ? kDateStampSize
                        : tag == kTagUserValue ? 4u
                                               : kTextSize)) {
            return kShortTag;
        }
    }
    return CMS_OK;
}

// ---- container ----

CmsStatus Predict(std::int32_t kind, Bytes file, LoadPrediction& p) {
    const std::uint64_t length = file.size();
    // These tests must come first, since the magic comparison and the header words below are read
    // without further checks. A file under kMinProfileLength is no profile; one that passes that
    // but is shorter than the header gives CMS_E_BAD_HEADER.
    if (length < kMinProfileLength || length > kMaxProfileLength) return CMS_E_NOT_PROFILE;
    if (length < kProfileHeaderSize) return CMS_E_BAD_HEADER;
    if (!std::equal(kProfileMagic.begin(), kProfileMagic.end(), file.begin()))
        return CMS_E_NOT_PROFILE;
    const std::uint32_t directoryOffset = WordAt(file, kHeaderDirectoryOffsetAt);
    const std::uint32_t version = WordAt(file, kHeaderVersionAt);
    const std::uint32_t tagCount = WordAt(file, kHeaderTagCountAt);
    if (kind == CMS_KIND_DISPLAY && version != kDisplayProfileVersion)
        return CMS_E_NOT_DISPLAY_PROFILE;
    if (kind == CMS_KIND_PRINTER && version != kPrinterProfileVersion)
        return CMS_E_NOT_PRINTER_PROFILE;
    if (kind == CMS_KIND_LINK && version != kLinkProfileVersion) return CMS_E_NOT_LINK_PROFILE;
    if (tagCount == 0) return CMS_E_NO_TAGS;
    // The product needs 64 bits: 0x20000000 entries of 12 bytes make 0x180000000, which would wrap
    // in 32 and could pass as a smaller directory.
    const std::uint64_t directorySize = std::uint64_t{tagCount} * kTagEntrySize;
    // A directory that cannot fit in the file is refused before it is allocated; whether that
    // check comes before or after the seek is the reader's choice.
    if (directoryOffset >= kSeekLimit) {
        if (directorySize > length) p.alternative = CMS_E_BAD_DIRECTORY;
        return CMS_E_SEEK_FAILED;
    }
    // Passing this test bounds tagCount by the file's length, which keeps the vector below small
    // and makes the entry reads valid.
    if (Delivered(file, directoryOffset, directorySize) != directorySize)
        return CMS_E_BAD_DIRECTORY;
    std::vector<Entry> entries(tagCount);
    for (std::uint32_t i = 0; i < tagCount; ++i) {
        const std::size_t at = directoryOffset + std::size_t{kTagEntrySize} * i;
        entries[i] = {WordAt(file, at), WordAt(file, at + 4), WordAt(file, at + 8)};
    }
    if (kind == CMS_KIND_DISPLAY) return DisplayPass(file, entries, p);
    if (kind == CMS_KIND_PRINTER) return PrinterPass(file, entries, p);
    return LinkPass(file, entries, p);
}

} // namespace

LoadPrediction PredictLoad(std::int32_t kind, std::span<const std::uint8_t> file,
                           const DisplaySettings& builtInDisplay) {
    LoadPrediction p;
    p.display = builtInDisplay;
    // Values that no tag sets are compared too, with the narrow tolerance.
    p.displaySlack.fill(kTolerance);
    // Here -1 means that Predict named no second status; it is replaced by the status afterwards,
    // so Accepts then has just one answer.
    p.alternative = -1;
    p.status = Predict(kind, file, p);
    if (p.alternative == -1) p.alternative = p.status;
    return p;
}

std::string DisplayMismatch(const LoadPrediction& prediction, const DisplaySettings& actual) {
    const DisplaySettings& expected = prediction.display;
    static constexpr const char* kNames[] = {"red", "green", "blue", "white"};
    char line[160];
    for (int i = 0; i < 4; ++i) {
        const CmsXyY& e = DisplayColour(expected, i);
        const CmsXyY& a = DisplayColour(actual, i);
        const double wanted[3] = {e.x, e.y, e.Y};
        const double got[3] = {a.x, a.y, a.Y};
        // The negated <= makes a NaN count as a mismatch, since comparisons with NaN are false.
        for (int k = 0; k < 3; ++k)
            if (!(std::abs(wanted[k] - got[k]) <= prediction.displaySlack[3 * i + k])) {
                std::snprintf(line, sizeof line, "%s %c is %.17g, not %.17g", kNames[i], "xyY"[k],
                              got[k], wanted[k]);
                return line;
            }
    }
    const double wanted[3] = {expected.gammaRed, expected.gammaGreen, expected.gammaBlue};
    const double got[3] = {actual.gammaRed, actual.gammaGreen, actual.gammaBlue};
    // The gammas own slots 12 to 14, after the twelve colour values.
    for (int i = 0; i < 3; ++i)
        if (!(std::abs(wanted[i] - got[i]) <= prediction.displaySlack[12 + i])) {
            std::snprintf(line, sizeof line, "gamma %d is %.17g, not %.17g", i, got[i], wanted[i]);
            return line;
        }
    if (expected.userValue != actual.userValue) {
        std::snprintf(line, sizeof line, "user value %d, not %d", actual.userValue,
                      expected.userValue);
        return line;
    }
    // The stamp and the texts are copied bytes, so they get no slack.
    if (std::memcmp(expected.timestamp, actual.timestamp, sizeof expected.timestamp) != 0)
        return "the stamp differs";
    if (std::memcmp(expected.text1, actual.text1, 32) != 0) return "the first text differs";
    if (std::memcmp(expected.text2, actual.text2, 32) != 0) return "the second text differs";
    return {};
}
