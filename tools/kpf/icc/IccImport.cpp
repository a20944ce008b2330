// ICC RGB matrix/TRC profiles into display descriptions. Little CMS reads the profile; this
// file only decides what its tags mean for a display of chromaticities and gammas.
#include "icc/IccImport.h"

#include "base/Diagnostics.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "format/ProfileFormat.h"
#include "icc/IccMaths.h"
#include "icc/IccMetadata.h"
#include "printer/LcmsHandles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

namespace kpf {
namespace {

// A tone curve that stays this close to its fitted power curve counts as that power curve:
// about a fortieth of an 8-bit step, above what 16-bit tables and four decimals leave.
constexpr double kPowerCurveTolerance = 1e-4;
// Whites and colorant sums that agree this closely are taken as the same (ICC's s15.16 numbers
// and old profiles' rounding of D50 stay well inside it).
constexpr double kWhiteTolerance = 2e-3;
constexpr double kGammaLow = 1.0, kGammaHigh = 5.0;

std::string Signature(cmsUInt32Number sig) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((sig >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Signatures arrive as Little CMS's enumerations but hold whatever the file says: they are taken
// as plain numbers, which any value is.
std::string ClassName(cmsUInt32Number c) {
    std::string name;
    switch (c) {
    case cmsSigInputClass:
        name = "input";
        break;
    case cmsSigDisplayClass:
        name = "display";
        break;
    case cmsSigOutputClass:
        name = "output";
        break;
    case cmsSigLinkClass:
        name = "device link";
        break;
    case cmsSigColorSpaceClass:
        name = "colour space";
        break;
    case cmsSigAbstractClass:
        name = "abstract";
        break;
    case cmsSigNamedColorClass:
        name = "named colour";
        break;
    default:
        name = "unknown";
        break;
    }
    return name + " (" + Signature(c) + ")";
}

std::string SpaceName(cmsUInt32Number s) {
    return Trimmed(Signature(s));
}

std::string VersionText(cmsHPROFILE profile) {
    const cmsUInt32Number v = cmsGetEncodedICCversion(profile);
    return std::to_string(v >> 24) + "." + std::to_string((v >> 20) & 0x0F);
}

// "an ICC display (mntr) profile of colour space RGB"
std::string KindText(cmsHPROFILE profile) {
    return "an ICC " + ClassName(cmsGetDeviceClass(profile)) + " profile of colour space " +
           SpaceName(cmsGetColorSpace(profile));
}

bool HasLookupTables(cmsHPROFILE profile) {
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag})
        if (cmsIsTag(profile, tag)) return true;
    return false;
}

// The classes whose RGB matrix/TRC profiles take device RGB to XYZ as a display's do, and so
// import as displays: display itself, input (a camera's or a scanner's RGB) and colour space (a
// working space). An RGB output profile's RGB is a printer's, refused as every other class is.
bool ImportableClass(cmsUInt32Number c) {
    return c == cmsSigDisplayClass || c == cmsSigInputClass || c == cmsSigColorSpaceClass;
}

// Why the profile is no RGB matrix/TRC profile, or "" when it is one.
std::string RefusalReason(cmsHPROFILE profile) {
    const std::string kind = KindText(profile);
    const std::string takes = ": kpf icc import takes only RGB display, input and colour space "
                              "profiles made of a matrix and tone curves (matrix/TRC)";
    if (cmsGetDeviceClass(profile) == cmsSigLinkClass)
        return "an ICC device link (link) profile from " + SpaceName(cmsGetColorSpace(profile)) +
               " to " + SpaceName(cmsGetPCS(profile)) + takes;
    if (cmsGetColorSpace(profile) != cmsSigRgbData || !ImportableClass(cmsGetDeviceClass(profile)))
        return kind + takes;
    if (!cmsIsMatrixShaper(profile))
        return kind +
               (HasLookupTables(profile) ? " built from lookup tables (LUT-based)"
                                         : " without colorant and tone curve tags") +
               takes;
    if (cmsGetPCS(profile) != cmsSigXYZData)
        return kind + " with the connection space " + SpaceName(cmsGetPCS(profile)) + takes;
    return {};
}

const cmsCIEXYZ* ReadXyz(cmsHPROFILE profile, cmsTagSignature tag) {
    return static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
}

std::optional<Matrix3> ReadChad(cmsHPROFILE profile) {
    const auto* m = static_cast<const double*>(cmsReadTag(profile, cmsSigChromaticAdaptationTag));
    if (m == nullptr) return std::nullopt;
    Matrix3 out{};
    std::copy(m, m + 9, out.begin());
    return out;
}

std::string ReadText(cmsHPROFILE profile, cmsTagSignature tag) {
    const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(profile, tag));
    if (mlu == nullptr) return {};
    const cmsUInt32Number size = cmsMLUgetASCII(mlu, "en", "US", nullptr, 0);
    if (size == 0) return {};
    std::string text(size, '\0');
    cmsMLUgetASCII(mlu, "en", "US", text.data(), size);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The metadata entries of kpf's own keys, as narrow strings.
struct KpfMetadata {
    std::optional<std::string> gammas, userValue;
};

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += (*text > 0 && *text < 0x80) ? static_cast<char>(*text) : '?';
    return out;
}

void TakeEntry(KpfMetadata& m, std::string_view name, std::string value) {
    if (name == icc_metadata::kGammas) m.gammas = std::move(value);
    if (name == icc_metadata::kUserValue) m.userValue = std::move(value);
}

std::uint32_t BigEndianWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Whether the metadata dictionary's table of entries lays its texts out as a writer would: each
// inside the tag, after the table, apart from the others, in whole UTF-16 pairs. Little CMS
// 2.14 frees a name twice when the value after it lies outside the tag, so no other table is
// handed to it. Only the table is looked at, never the texts.
bool DictionaryTableFits(cmsHPROFILE profile) {
    const cmsUInt32Number size = cmsReadRawTag(profile, cmsSigMetaTag, nullptr, 0);
    if (size < 16) return false;
    std::vector<std::uint8_t> tag(size);
    if (cmsReadRawTag(profile, cmsSigMetaTag, tag.data(), size) != size) return false;
    const std::uint64_t count = BigEndianWord(tag, 8), recordSize = BigEndianWord(tag, 12);
    if (recordSize != 16 && recordSize != 24 && recordSize != 32) return false;
    const std::uint64_t tableEnd = 16 + count * recordSize;
    if (tableEnd > tag.size()) return false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> texts;
    for (std::uint64_t r = 0; r < count; ++r)
        for (std::uint64_t field = 0; field < recordSize / 8; ++field) {
            const std::size_t at = static_cast<std::size_t>(16 + r * recordSize + field * 8);
            const std::uint64_t offset = BigEndianWord(tag, at),
                                length = BigEndianWord(tag, at + 4);
            if (length == 0) continue;
            if (offset < tableEnd || offset + length > tag.size() || (field < 2 && length % 2 != 0))
                return false;
            texts.emplace_back(offset, offset + length);
        }
    std::sort(texts.begin(), texts.end());
    for (std::size_t i = 1; i < texts.size(); ++i)
        if (texts[i].first < texts[i - 1].second) return false;
    return true;
}

KpfMetadata ReadKpfMetadata(cmsHPROFILE profile) {
    KpfMetadata m;
    // A dictionary whose table Little CMS cannot be trusted with counts as none.
    void* dict = cmsIsTag(profile, cmsSigMetaTag) && DictionaryTableFits(profile)
                     ? cmsReadTag(profile, cmsSigMetaTag)
                     : nullptr;
    if (dict != nullptr) {
        for (const cmsDICTentry* e = cmsDictGetEntryList(dict); e != nullptr;
             e = cmsDictNextEntry(e))
            if (e->Name != nullptr) TakeEntry(m, Narrow(e->Name), Narrow(e->Value));
        return m;
    }
    // v2: "key=value; key=value" in the device model description.
    const std::string text = ReadText(profile, cmsSigDeviceModelDescTag);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(icc_metadata::kSeparator, start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (const std::size_t equals = entry.find('='); equals != std::string::npos)
            TakeEntry(m, std::string_view(entry).substr(0, equals), entry.substr(equals + 1));
        start = end + icc_metadata::kSeparator.size();
    }
    return m;
}

std::optional<std::array<double, 3>> ParseGammas(const std::string& text) {
    std::array<double, 3> g{};
    const char* p = text.data();
    const char* end = p + text.size();
    for (double& v : g) {
        while (p < end && *p == ' ')
            ++p;
        auto [stop, error] = std::from_chars(p, end, v);
        if (error != std::errc() || !(v >= kGammaLow && v <= kGammaHigh)) return std::nullopt;
        p = stop;
    }
    return p == end ? std::optional(g) : std::nullopt;
}

// The power curve that stays closest to the tone curve at its worst point.
struct GammaFit {
    double gamma;     // rounded to four decimals and kept within 1 to 5
    double deviation; // the worst distance from the tone curve of that gamma
    bool clamped;
};

double WorstDeviation(const std::vector<float>& curve, double gamma) {
    double worst = 0;
    const double last = static_cast<double>(curve.size() - 1);
    for (std::size_t i = 0; i < curve.size(); ++i)
        worst =
            std::max(worst, std::abs(curve[i] - std::pow(static_cast<double>(i) / last, gamma)));
    return worst;
}

// The tone curve at 1025 points from 0 to 1.
std::vector<float> CurveSamples(const cmsToneCurve* curve) {
    std::vector<float> samples(1025);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = cmsEvalToneCurveFloat(curve, static_cast<float>(i) / 1024.0f);
    return samples;
}

// Why a tone curve cannot be a display's (which rises from black to white, within 0 to 1),
// empty when it can. Float evaluation of a 16-bit table may step back by a rounding, and a
// parametric curve overshoot by one; a curve that ends no higher than it starts is no curve of
// a display at all.
std::string CurveFault(const std::vector<float>& samples) {
    constexpr float kStepBack = 1e-6f;
    constexpr float kOvershoot = 1e-3f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) return "is not finite";
        if (samples[i] < -kOvershoot || samples[i] > 1 + kOvershoot)
            return "leaves 0 to 1 (it reaches " +
                   (std::fabs(samples[i]) < 1e6f ? Fixed(samples[i], 4)
                                                 : std::string("beyond a million")) +
                   " at " + Fixed(static_cast<double>(i) / 1024.0, 4) + ")";
        if (i > 0 && samples[i] < samples[i - 1] - kStepBack)
            return "is not increasing (it falls from " + Fixed(samples[i - 1], 4) + " to " +
                   Fixed(samples[i], 4) + " at " + Fixed(static_cast<double>(i) / 1024.0, 4) + ")";
    }
    if (!(samples.back() > samples.front()))
        return "is not increasing (it is " + Fixed(samples.front(), 4) + " at 0 and " +
               Fixed(samples.back(), 4) + " at 1)";
    return {};
}

GammaFit FitGamma(const std::vector<float>& samples) {
    // The worst deviation falls and then rises with the gamma: a golden-section search finds it.
    double low = 0.1, high = 10.0;
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double a = high - ratio * (high - low), b = low + ratio * (high - low);
    double fa = WorstDeviation(samples, a), fb = WorstDeviation(samples, b);
    for (int i = 0; i < 60; ++i) {
        if (fa <= fb) {
            high = b, b = a, fb = fa;
            a = high - ratio * (high - low);
            fa = WorstDeviation(samples, a);
        } else {
            low = a, a = b, fa = fb;
            b = low + ratio * (high - low);
            fb = WorstDeviation(samples, b);
        }
    }
    const double best = Round4((low + high) / 2);
    const double kept = std::clamp(best, kGammaLow, kGammaHigh);
    return {kept, WorstDeviation(samples, kept), kept != best};
}

// The date stamp from the header's creation date; zeros where the profile gives none.
std::array<std::uint8_t, 8> HeaderStamp(cmsHPROFILE profile) {
    struct tm created {};
    if (!cmsGetHeaderCreationDateTime(profile, &created) || created.tm_year + 1900 < 1) return {};
    return EncodeDate({created.tm_sec, created.tm_min, created.tm_hour, created.tm_mday,
                       created.tm_mon + 1, created.tm_year + 1900});
}

void PutText(const std::string& text, std::uint8_t (&field)[32], const char* what,
             std::vector<std::string>& warnings) {
    const std::size_t kept = std::min(text.size(), kTextSize);
    std::memcpy(field, text.data(), kept);
    if (kept < text.size())
        warnings.push_back(std::string("the ") + what + " is " + std::to_string(text.size()) +
                           " characters long; its first 32 are kept: \"" + text.substr(0, kept) +
                           "\"");
}

// The record is packed to 4 bytes: its colours and gammas are set by value, never through
// pointers or references, which would be misaligned.
CmsXyY DisplayChromaticity(const cmsCIEXYZ& xyz, const char* what) {
    const cmsCIExyY c = Chromaticity(xyz);
    const double x = Round4(c.x), y = Round4(c.y);
    if (!IsChromaticity({x, y, 1.0}))
        throw ToolError(std::string("its ") + what + " has the chromaticity x " + Fixed(c.x, 4) +
                        ", y " + Fixed(c.y, 4) + ", which a display profile cannot hold");
    // The library takes every primary's luminance from the white: Y is 1 throughout, as in the
    // built-in description.
    return CmsXyY{x, y, 1.0, 0.0};
}

} // namespace

bool HasIccSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 40 && std::memcmp(bytes.data() + 36, "acsp", 4) == 0;
}

std::string DescribeIccProfile(std::span<const std::uint8_t> icc) {
    lcms::Context context;
    const lcms::Profile profile(cmsOpenProfileFromMemTHR(context.get(), icc.data(),
                                                         static_cast<cmsUInt32Number>(icc.size())));
    if (!profile)
        return "an ICC profile that Little CMS cannot read" +
               (context.lastError().empty() ? std::string() : ": " + context.lastError());
    std::string text = "ICC profile, version " + VersionText(profile.get()) + ", " +
                       ClassName(cmsGetDeviceClass(profile.get())) + ", colour space " +
                       SpaceName(cmsGetColorSpace(profile.get())) + ", connection space " +
                       SpaceName(cmsGetPCS(profile.get()));
    if (RefusalReason(profile.get()).empty()) text += ", matrix/TRC";
    const std::string description = ReadText(profile.get(), cmsSigProfileDescriptionTag);
    if (!description.empty()) text += ", \"" + description + "\"";
    return text;
}

DisplaySettings ImportIccDisplay(std::span<const std::uint8_t> icc, std::string_view shownName,
                                 bool curvesApplied) {
    std::vector<std::string> warnings;
    lcms::Context context;
    const lcms::Profile profile(cmsOpenProfileFromMemTHR(context.get(), icc.data(),
                                                         static_cast<cmsUInt32Number>(icc.size())));
    if (!profile)
        throw ToolError("not an ICC profile that Little CMS can read" +
                        (context.lastError().empty() ? std::string() : ": " + context.lastError()));
    cmsHPROFILE h = profile.get();
    if (const std::string reason = RefusalReason(h); !reason.empty()) throw ToolError(reason);
    const cmsCIEXYZ* colorants[3] = {ReadXyz(h, cmsSigRedColorantTag),
                                     ReadXyz(h, cmsSigGreenColorantTag),
                                     ReadXyz(h, cmsSigBlueColorantTag)};
    const cmsToneCurve* curves[3] = {
        static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigRedTRCTag)),
        static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigGreenTRCTag)),
        static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigBlueTRCTag))};
    for (int c = 0; c < 3; ++c) {
        if (colorants[c] == nullptr || curves[c] == nullptr)
            throw ToolError(KindText(h) + " whose colorant or tone curve tags cannot be read" +
                            (context.lastError().empty() ? "" : ": " + context.lastError()));
    }
    // What the colours lose whatever is done with the curves.
    std::vector<std::string> colourWarnings;
    if (HasLookupTables(h))
        colourWarnings.push_back("it also holds lookup tables, which ICC software prefers to "
                                 "its matrix and tone curves; only the matrix and curves are "
                                 "imported");

    // The display's own white, and the matrix that takes connection-space values back to it.
    const cmsCIEXYZ& d50 = IccD50();
    const cmsCIEXYZ* mediaWhite = ReadXyz(h, cmsSigMediaWhitePointTag);
    const std::optional<Matrix3> chad = ReadChad(h);
    cmsCIEXYZ white = mediaWhite != nullptr ? *mediaWhite : d50;
    Matrix3 toDisplay{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (chad) {
        const std::optional<Matrix3> inverse = Inverse(*chad);
        if (!inverse)
            throw ToolError(KindText(h) + " whose chromatic adaptation (chad) cannot be inverted");
        toDisplay = *inverse;
        // v4 states the D50 white and the adaptation; the display's white is where it came from.
        if (MaxDifference(white, d50) < kWhiteTolerance) white = Apply(toDisplay, d50);
    } else {
        // v2 states the display's white and, as ICC asks since 2.4, colorants adapted to D50
        // with Bradford; older profiles left the colorants at the display's white.
        const cmsCIEXYZ sum{colorants[0]->X + colorants[1]->X + colorants[2]->X,
                            colorants[0]->Y + colorants[1]->Y + colorants[2]->Y,
                            colorants[0]->Z + colorants[1]->Z + colorants[2]->Z};
        if (MaxDifference(white, d50) >= kWhiteTolerance &&
            MaxDifference(sum, d50) < MaxDifference(sum, white))
            toDisplay = BradfordMatrix(d50, white);
    }

    DisplaySettings s{};
    s.white = DisplayChromaticity(white, "white");
    s.red = DisplayChromaticity(Apply(toDisplay, *colorants[0]), "red primary");
    s.green = DisplayChromaticity(Apply(toDisplay, *colorants[1]), "green primary");
    s.blue = DisplayChromaticity(Apply(toDisplay, *colorants[2]), "blue primary");

    const std::string degenerate = DegeneratePrimaries(
        {XyY{s.red.x, s.red.y, 1}, XyY{s.green.x, s.green.y, 1}, XyY{s.blue.x, s.blue.y, 1}},
        {"its red colorant", "its green colorant", "its blue colorant"}, "its colorants");
    if (!degenerate.empty()) throw ToolError(KindText(h) + " that gives no display: " + degenerate);
    const std::string outside = WhiteOutsidePrimaries(
        XyY{s.white.x, s.white.y, 1},
        {XyY{s.red.x, s.red.y, 1}, XyY{s.green.x, s.green.y, 1}, XyY{s.blue.x, s.blue.y, 1}},
        "its white");
    if (!outside.empty()) throw ToolError(KindText(h) + " that gives no display: " + outside);
    warnings.insert(warnings.begin(), colourWarnings.begin(), colourWarnings.end());
    if (cmsGetDeviceClass(h) != cmsSigDisplayClass)
        warnings.push_back(KindText(h) +
                           ": its matrix and tone curves take RGB to XYZ as a display's do, and "
                           "are imported as a display");

    const KpfMetadata metadata = ReadKpfMetadata(h);
    static const char* const kCurveNames[3] = {"red", "green", "blue"};
    GammaFit fits[3];
    for (int c = 0; c < 3; ++c) {
        const std::vector<float> samples = CurveSamples(curves[c]);
        if (const std::string fault = CurveFault(samples); !fault.empty())
            throw ToolError(KindText(h) + " whose " + kCurveNames[c] + " tone curve " + fault);
        fits[c] = FitGamma(samples);
    }
    // A kpf export's curves are the 2.2 power curve the conversions use; the .kpf's own gammas
    // travel in the metadata and count as long as the curves are still that.
    const bool exportCurves = std::all_of(std::begin(fits), std::end(fits), [](const GammaFit& f) {
        return f.gamma == Round4(kConversionGamma) && f.deviation < kPowerCurveTolerance;
    });
    const std::optional<std::array<double, 3>> carried =
        metadata.gammas && exportCurves ? ParseGammas(*metadata.gammas) : std::nullopt;
    double gammas[3];
    static const char* const kChannels[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c) {
        if (carried) {
            gammas[c] = Round4((*carried)[c]);
            continue;
        }
        gammas[c] = fits[c].gamma;
        // One sentence for channels that share a curve, as most profiles' do.
        if (c > 0 && fits[c].gamma == fits[c - 1].gamma &&
            fits[c].deviation == fits[c - 1].deviation)
            continue;
        std::string channels = kChannels[c];
        int shared = 1;
        for (int d = c + 1;
             d < 3 && fits[d].gamma == fits[c].gamma && fits[d].deviation == fits[c].deviation;
             ++d, ++shared)
            channels += std::string(d == 2 ? " and " : ", ") + kChannels[d];
        const bool plural = shared > 1;
        const std::string curvesText =
            "the " + channels + (plural ? " tone curves" : " tone curve");
        if (fits[c].clamped)
            warnings.push_back(curvesText + (plural ? " fit" : " fits") +
                               " no gamma from 1 to 5; gamma " + Fixed(fits[c].gamma, 4) +
                               " is kept, off by up to " + Fixed(fits[c].deviation, 4) + " (of 1)");
        else if (fits[c].deviation >= kPowerCurveTolerance)
            warnings.push_back(
                curvesText +
                (plural ? " are not pure power curves" : " is not a pure power curve") +
                ": gamma " + Fixed(fits[c].gamma, 4) + (plural ? " fits them" : " fits it") +
                " best, off by up to " + Fixed(fits[c].deviation, 4) + " (of 1)");
    }
    s.gammaRed = gammas[0];
    s.gammaGreen = gammas[1];
    s.gammaBlue = gammas[2];
    if (const std::string note = GammasNotApplied({s.gammaRed, s.gammaGreen, s.gammaBlue});
        !note.empty())
        warnings.push_back(note);

    PutText(ReadText(h, cmsSigProfileDescriptionTag), s.text1, "description", warnings);
    PutText(ReadText(h, cmsSigCopyrightTag), s.text2, "copyright", warnings);
    const std::array<std::uint8_t, 8> stamp = HeaderStamp(h);
    std::memcpy(s.timestamp, stamp.data(), stamp.size());
    if (metadata.userValue) {
        std::int32_t value = 0;
        const std::string& text = *metadata.userValue;
        auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && stop == text.data() + text.size()) s.userValue = value;
    }
    // Only for a profile that is taken: a refusal says why, and nothing besides. Where the
    // curves are applied around the conversion and nothing is written, only what the colours
    // lose is told.
    if (curvesApplied) warnings = std::move(colourWarnings);
    for (const std::string& w : warnings)
        Warn(shownName, w);
    return s;
}

namespace {

// A profile's curves with what they live in: Little CMS evaluates them in their context.
// Entries of a reversed curve: Little CMS tabulates an inverse it cannot state in closed form.
constexpr cmsUInt32Number kReversedEntries = 16384;

struct HeldCurves {
    lcms::Context context;
    lcms::Profile profile;
    std::array<lcms::ToneCurve, 3> reversed;
};

cmsCIEXYZ XyzOf(const CmsXyY& c) {
    cmsCIExyY xyY{c.x, c.y, 1.0};
    cmsCIEXYZ xyz;
    cmsxyY2XYZ(&xyz, &xyY);
    return xyz;
}

} // namespace

bool IsIccGreyWithCurve(std::span<const std::uint8_t> icc) {
    lcms::Context context;
    const lcms::Profile profile(cmsOpenProfileFromMemTHR(context.get(), icc.data(),
                                                         static_cast<cmsUInt32Number>(icc.size())));
    return profile && cmsGetColorSpace(profile.get()) == cmsSigGrayData &&
           cmsReadTag(profile.get(), cmsSigGrayTRCTag) != nullptr;
}

IccToneCurves ImportIccToneCurves(std::span<const std::uint8_t> icc) {
    auto held = std::make_shared<HeldCurves>();
    held->profile.reset(cmsOpenProfileFromMemTHR(held->context.get(), icc.data(),
                                                 static_cast<cmsUInt32Number>(icc.size())));
    if (!held->profile)
        throw ToolError(
            "not an ICC profile that Little CMS can read" +
            (held->context.lastError().empty() ? std::string() : ": " + held->context.lastError()));
    cmsHPROFILE h = held->profile.get();
    const bool grey = cmsGetColorSpace(h) == cmsSigGrayData;
    if (!grey)
        if (const std::string reason = RefusalReason(h); !reason.empty()) throw ToolError(reason);
    static const cmsTagSignature kTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    IccToneCurves out;
    for (std::size_t c = 0; c < 3; ++c) {
        const auto* curve =
            static_cast<const cmsToneCurve*>(cmsReadTag(h, grey ? cmsSigGrayTRCTag : kTags[c]));
        if (curve == nullptr)
            throw ToolError(KindText(h) + " whose tone curve tags cannot be read");
        const std::vector<float> samples = CurveSamples(curve);
        if (const std::string fault = CurveFault(samples); !fault.empty())
            throw ToolError(KindText(h) + " whose tone curve " + fault);
        if (WorstDeviation(samples, kConversionGamma) < kPowerCurveTolerance) continue;
        held->reversed[c].reset(cmsReverseToneCurveEx(kReversedEntries, curve));
        if (!held->reversed[c])
            throw ToolError(KindText(h) + " whose tone curve cannot be inverted");
        const cmsToneCurve* reversed = held->reversed[c].get();
        out.decode[c] = [held, curve](double v) {
            return static_cast<double>(cmsEvalToneCurveFloat(curve, static_cast<float>(v)));
        };
        out.encode[c] = [held, reversed](double v) {
            return static_cast<double>(cmsEvalToneCurveFloat(reversed, static_cast<float>(v)));
        };
    }
    return out;
}

IccPictureDisplay ImportIccPictureDisplay(std::span<const std::uint8_t> icc,
                                          std::string_view shownName) {
    IccPictureDisplay imported;
    imported.curves = ImportIccToneCurves(icc);
    if (!IsIccGreyWithCurve(icc)) {
        imported.settings = ImportIccDisplay(icc, shownName, true);
    } else if (CmsLoadProfile(CMS_KIND_DISPLAY, nullptr) != CMS_OK ||
               CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &imported.settings) != 1) {
        throw ToolError("the library cannot restore its built-in display");
    }
    return imported;
}

DisplaySettings AdaptDisplayWhite(const DisplaySettings& s, const CmsXyY& white) {
    const Matrix3 bradford = BradfordMatrix(XyzOf(s.white), XyzOf(white));
    DisplaySettings adapted = s;
    // Wide primaries adapted may leave the chromaticity triangle (ProPhoto's green passes
    // x + y = 1 at D65): no file holds them, but the library's matrices take them as they are.
    const auto primary = [&](const CmsXyY& p) {
        const cmsCIExyY c = Chromaticity(Apply(bradford, XyzOf(p)));
        return CmsXyY{c.x, c.y, 1.0, 0.0};
    };
    adapted.red = primary(s.red);
    adapted.green = primary(s.green);
    adapted.blue = primary(s.blue);
    adapted.white = CmsXyY{white.x, white.y, 1.0, 0.0};
    return adapted;
}

} // namespace kpf
