// ICC profiles from the library's models. Little CMS writes the ICC; every colour in it comes
// from the library's own conversions of the current model.
#include "icc/IccExport.h"

#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "dezirir.h"
#include "icc/IccMaths.h"
#include "icc/IccMetadata.h"
#include "icc/IccPrinterImport.h"
#include "printer/LcmsHandles.h"
#include "session/Transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace kpf {
namespace {

// A v2 tone curve holds one gamma only as 8.8 fixed point (2.2 would become 2.19921875), so v2
// profiles get the curve as a table. Little CMS interpolates it linearly at 16-bit precision;
// 4370 entries put one on every 15th 16-bit code and keep the interpolation within 1e-7 of
// the power curve.
constexpr cmsUInt32Number kCurveEntries = 4370;

[[noreturn]] void Fail(const lcms::Context& context, const std::string& what) {
    throw ToolError("Little CMS cannot " + what +
                    (context.lastError().empty() ? "" : ": " + context.lastError()));
}

// Printable ASCII up to the first zero byte; Little CMS's ASCII texts take nothing else.
std::string TextOf(const std::uint8_t (&field)[32]) {
    std::string text;
    for (std::uint8_t c : field) {
        if (c == 0) break;
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text;
}

// One ICC profile being written: header, tags, and the bytes Little CMS lays out.
class IccWriter {
public:
    IccWriter(int version, cmsProfileClassSignature profileClass, cmsColorSpaceSignature space,
              cmsColorSpaceSignature pcs)
        : version_(version), profile_(cmsCreateProfilePlaceholder(context_.get())) {
        if (!profile_) Fail(context_, "create a profile");
        cmsSetProfileVersion(profile_.get(), version == 2 ? 2.4 : 4.3);
        cmsSetDeviceClass(profile_.get(), profileClass);
        cmsSetColorSpace(profile_.get(), space);
        cmsSetPCS(profile_.get(), pcs);
        cmsSetHeaderRenderingIntent(profile_.get(), INTENT_PERCEPTUAL);
    }

    cmsContext context() const { return context_.get(); }
    const lcms::Context& lcmsContext() const { return context_; }

    void Write(cmsTagSignature tag, const void* data, const char* what) {
        if (!cmsWriteTag(profile_.get(), tag, data)) Fail(context_, std::string("write ") + what);
    }
    void WriteRaw(cmsTagSignature tag, std::span<const std::uint8_t> bytes, const char* what) {
        if (!cmsWriteRawTag(profile_.get(), tag, bytes.data(),
                            static_cast<cmsUInt32Number>(bytes.size())))
            Fail(context_, std::string("write ") + what);
    }
    void Link(cmsTagSignature tag, cmsTagSignature to) {
        if (!cmsLinkTag(profile_.get(), tag, to)) Fail(context_, "share a tag");
    }
    void WriteText(cmsTagSignature tag, const std::string& text, const char* what) {
        const lcms::Mlu mlu(cmsMLUalloc(context(), 1));
        if (!mlu || !cmsMLUsetASCII(mlu.get(), "en", "US", text.c_str()))
            Fail(context_, std::string("make the ") + what);
        Write(tag, mlu.get(), what);
    }
    void WriteXyz(cmsTagSignature tag, const cmsCIEXYZ& xyz, const char* what) {
        Write(tag, &xyz, what);
    }
    // kpf's own keys: a dictionary in v4, the device model description in v2.
    void WriteMetadata(const std::vector<std::pair<std::string_view, std::string>>& entries) {
        if (version_ == 2) {
            std::string text;
            for (const auto& [name, value] : entries) {
                if (!text.empty()) text += icc_metadata::kSeparator;
                text += name;
                text += '=';
                text += value;
            }
            WriteText(cmsSigDeviceModelDescTag, text, "the device model description");
            return;
        }
        const lcms::Dict dict(cmsDictAlloc(context()));
        if (!dict) Fail(context_, "make the metadata");
        for (const auto& [name, value] : entries)
            if (!cmsDictAddEntry(dict.get(), std::wstring(name.begin(), name.end()).c_str(),
                                 std::wstring(value.begin(), value.end()).c_str(), nullptr,
                                 nullptr))
                Fail(context_, "make the metadata");
        Write(cmsSigMetaTag, dict.get(), "the metadata");
    }

    std::vector<std::uint8_t> Save() {
        if (version_ == 4 && !cmsMD5computeID(profile_.get()))
            Fail(context_, "compute the profile ID");
        cmsUInt32Number size = 0;
        if (!cmsSaveProfileToMem(profile_.get(), nullptr, &size))
            Fail(context_, "lay out the profile");
        std::vector<std::uint8_t> bytes(size);
        if (!cmsSaveProfileToMem(profile_.get(), bytes.data(), &size))
            Fail(context_, "write the profile");
        bytes.resize(size);
        return bytes;
    }

private:
    lcms::Context context_;
    int version_;
    lcms::Profile profile_;
};

std::vector<ColorRecord> Convert(ProfileKind kind, std::int32_t direction,
                                 std::vector<ColorRecord> in) {
    const Transform transform(kind);
    std::vector<ColorRecord> out(
        in.size(), ColorRecord{std::nan(""), std::nan(""), std::nan(""), std::nan("")});
    if (CmsConvertColors(transform.handle(), direction, static_cast<std::int32_t>(in.size()),
                         in.data(), out.data()) != 1)
        throw ToolError("the library does not convert through the " + std::string(KindName(kind)) +
                        " model");
    return out;
}

cmsCIEXYZ XyzOf(const ColorRecord& c) {
    return {c.c0, c.c1, c.c2};
}

// A fraction as a 16-bit table value; what is not a number becomes 0.
std::uint16_t Word(double fraction) {
    if (!(fraction > 0)) return 0;
    return static_cast<std::uint16_t>(std::lround(std::min(fraction, 1.0) * 65535.0));
}

// A 16-bit table of `points` per input channel (the last count for the channels it leaves out),
// filled by one array conversion of all its nodes: `convert` gets every node's inputs as fractions
// (node by node) and returns its output words.
using NodeConversion = std::function<std::vector<std::uint16_t>(const std::vector<double>& inputs)>;

// The curves around the table are identities unless given (one curve for every channel).
lcms::Pipeline SampledPipeline(cmsContext context, std::vector<cmsUInt32Number> points,
                               unsigned inputs, unsigned outputs, const NodeConversion& convert,
                               cmsToneCurve* curveBefore = nullptr,
                               cmsToneCurve* curveAfter = nullptr) {
    lcms::Pipeline pipeline(cmsPipelineAlloc(context, inputs, outputs));
    points.resize(inputs, points.back());
    cmsStage* table =
        cmsStageAllocCLut16bitGranular(context, points.data(), inputs, outputs, nullptr);
    if (!pipeline || table == nullptr) {
        if (table != nullptr) cmsStageFree(table);
        return nullptr;
    }
    struct Cargo {
        unsigned inputs, outputs;
        std::vector<double> nodes;
        std::vector<std::uint16_t> values;
        std::size_t next = 0;
    } cargo{inputs, outputs, {}, {}};
    // Little CMS visits the nodes in the same order twice: once to learn them, once to fill them.
    auto learn = [](const cmsUInt16Number in[], cmsUInt16Number[], void* data) -> cmsInt32Number {
        auto* c = static_cast<Cargo*>(data);
        for (unsigned i = 0; i < c->inputs; ++i)
            c->nodes.push_back(in[i] / 65535.0);
        return 1;
    };
    auto fill = [](const cmsUInt16Number[], cmsUInt16Number out[], void* data) -> cmsInt32Number {
        auto* c = static_cast<Cargo*>(data);
        for (unsigned o = 0; o < c->outputs; ++o)
            out[o] = c->values[c->next++];
        return 1;
    };
    cmsStageSampleCLut16bit(table, learn, &cargo, SAMPLER_INSPECT);
    try {
        cargo.values = convert(cargo.nodes);
    } catch (...) {
        cmsStageFree(table); // the pipeline has not taken it yet
        throw;
    }
    const bool filled = cargo.values.size() * inputs == cargo.nodes.size() * outputs &&
                        cmsStageSampleCLut16bit(table, fill, &cargo, 0);
    // Curves around the table make it a form both versions store.
    std::vector<cmsToneCurve*> beforeCurves(inputs, curveBefore), afterCurves(outputs, curveAfter);
    cmsStage* before = cmsStageAllocToneCurves(
        context, inputs, curveBefore != nullptr ? beforeCurves.data() : nullptr);
    cmsStage* after = cmsStageAllocToneCurves(context, outputs,
                                              curveAfter != nullptr ? afterCurves.data() : nullptr);
    const bool built = filled && before != nullptr && after != nullptr &&
                       cmsPipelineInsertStage(pipeline.get(), cmsAT_END, before) &&
                       cmsPipelineInsertStage(pipeline.get(), cmsAT_END, table) &&
                       cmsPipelineInsertStage(pipeline.get(), cmsAT_END, after);
    if (!built) {
        // Stages the pipeline took are freed with it; the others here.
        if (cmsPipelineStageCount(pipeline.get()) < 1 && before != nullptr) cmsStageFree(before);
        if (cmsPipelineStageCount(pipeline.get()) < 2) cmsStageFree(table);
        if (cmsPipelineStageCount(pipeline.get()) < 3 && after != nullptr) cmsStageFree(after);
        return nullptr;
    }
    return pipeline;
}

// ---- display: matrix and tone curves ----

// ICC stores a colorant as s15.16 numbers, 1.5e-5 apart. Of the two neighbours of each of the
// nine values, take the combination whose worst error over every colour, seen back in the
// display's own white through `back`, is smallest: 512 candidates.
std::array<cmsCIEXYZ, 3> QuantisedColorants(const std::array<cmsCIEXYZ, 3>& exact,
                                            const Matrix3& back) {
    std::array<double, 9> low{}, high{}, value{};
    for (int c = 0; c < 3; ++c) {
        const double v[3] = {exact[c].X, exact[c].Y, exact[c].Z};
        for (int r = 0; r < 3; ++r) {
            value[3 * r + c] = v[r];
            low[3 * r + c] = std::floor(v[r] * 65536.0) / 65536.0;
            high[3 * r + c] = std::ceil(v[r] * 65536.0) / 65536.0;
        }
    }
    Matrix3 best = low;
    double bestScore = std::numeric_limits<double>::infinity();
    for (unsigned choice = 0; choice < 512; ++choice) {
        Matrix3 candidate{}, error{};
        for (int i = 0; i < 9; ++i) {
            candidate[i] = (choice >> i) & 1 ? high[i] : low[i];
            error[i] = candidate[i] - value[i];
        }
        // Over linear RGB in [0, 1]^3 a row's error is worst at the corner that adds all its
        // positive or all its negative terms.
        const Matrix3 seen = Multiply(back, error);
        double score = 0;
        for (int r = 0; r < 3; ++r) {
            double positive = 0, negative = 0;
            for (int c = 0; c < 3; ++c)
                (seen[3 * r + c] > 0 ? positive : negative) += seen[3 * r + c];
            score = std::max({score, positive, -negative});
        }
        if (score < bestScore) bestScore = score, best = candidate;
    }
    return {cmsCIEXYZ{best[0], best[3], best[6]}, cmsCIEXYZ{best[1], best[4], best[7]},
            cmsCIEXYZ{best[2], best[5], best[8]}};
}

// ICC's XYZ numbers are s15.16: from -32768 up to just under 32768. Little CMS saturates what
// lies beyond, which would write a profile of other colorants than the display's.
// The chromatic adaptation (v4's chad tag) is stored the same way.
void RefuseBeyondS15Fixed16(const std::array<cmsCIEXYZ, 3>& colorants, const Matrix3& chad,
                            const cmsCIEXYZ& white) {
    constexpr double kLimit = 32768.0 - 1.0 / 65536.0;
    std::vector<double> values(chad.begin(), chad.end());
    for (const cmsCIEXYZ& c : colorants)
        values.insert(values.end(), {c.X, c.Y, c.Z});
    double largest = 0;
    for (double v : values)
        largest = std::isfinite(v) ? std::max(largest, std::abs(v))
                                   : std::numeric_limits<double>::infinity();
    if (!(largest <= kLimit))
        throw ToolError("the display's colorants adapted to D50 from its white (x " +
                        Fixed(Chromaticity(white).x, 4) + ", y " + Fixed(Chromaticity(white).y, 4) +
                        "), or that adaptation, reach " + Fixed(largest, 1) +
                        ", beyond the -32768 to 32767.99998 of ICC's s15.16 numbers");
}

IccExport ExportDisplay(int version, const std::string& name) {
    DisplaySettings settings{};
    if (CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &settings) != 1)
        throw ToolError("the library does not report its display settings");
    // The primaries at full drive give the matrix's columns (1 raised to any gamma is 1), and
    // full white their sum: the library's own numbers, not a second computation of them.
    const std::vector<ColorRecord> xyz =
        Convert(ProfileKind::Display, CMS_DIRECTION_TO_XYZ,
                {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}});
    IccExport result;
    cmsCIEXYZ white = XyzOf(xyz[3]);
    if (!(white.Y > 0 && std::isfinite(white.X + white.Y + white.Z)))
        throw ToolError("the display's white has no luminance");
    // ICC's connection space puts the white at Y = 1.
    const double scale = 1.0 / white.Y;
    if (std::abs(white.Y - 1.0) > 1e-9)
        result.notes.push_back("the white's luminance Y " + Fixed(white.Y, 6) +
                               " is scaled to 1, as ICC takes it; the library's XYZ are " +
                               Fixed(white.Y, 6) + " times ICC's");
    white = {white.X * scale, 1.0, white.Z * scale};
    const Matrix3 chad = BradfordMatrix(white, IccD50());

    IccWriter writer(version, cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData);
    static const cmsTagSignature kColorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                  cmsSigBlueColorantTag};
    std::array<cmsCIEXYZ, 3> adapted{};
    for (int c = 0; c < 3; ++c)
        adapted[c] = Apply(chad, {xyz[c].c0 * scale, xyz[c].c1 * scale, xyz[c].c2 * scale});
    RefuseBeyondS15Fixed16(adapted, chad, white);
    const std::array<cmsCIEXYZ, 3> stored = QuantisedColorants(adapted, *Inverse(chad));
    for (int c = 0; c < 3; ++c)
        writer.WriteXyz(kColorants[c], stored[c], "a colorant");
    if (version == 4) {
        // v4: the white of the connection space, and the adaptation that leads there.
        writer.WriteXyz(cmsSigMediaWhitePointTag, IccD50(), "the media white");
        writer.Write(cmsSigChromaticAdaptationTag, chad.data(), "the chromatic adaptation");
    } else {
        // v2: the display's own white; the colorants are adapted to D50 all the same.
        writer.WriteXyz(cmsSigMediaWhitePointTag, white, "the media white");
    }

    lcms::ToneCurve curve;
    if (version == 4) {
        curve.reset(cmsBuildGamma(writer.context(), kConversionGamma));
    } else {
        std::vector<cmsUInt16Number> table(kCurveEntries);
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] =
                Word(std::pow(static_cast<double>(i) / (kCurveEntries - 1), kConversionGamma));
        curve.reset(cmsBuildTabulatedToneCurve16(writer.context(), kCurveEntries, table.data()));
    }
    if (!curve) Fail(writer.lcmsContext(), "make the tone curve");
    writer.Write(cmsSigRedTRCTag, curve.get(), "a tone curve");
    writer.Link(cmsSigGreenTRCTag, cmsSigRedTRCTag);
    writer.Link(cmsSigBlueTRCTag, cmsSigRedTRCTag);

    const std::string description = TextOf(settings.text1);
    writer.WriteText(cmsSigProfileDescriptionTag, description.empty() ? name : description,
                     "description");
    writer.WriteText(cmsSigCopyrightTag, TextOf(settings.text2), "copyright");

    writer.WriteMetadata(
        {{icc_metadata::kGammas, Fixed(settings.gammaRed, 4) + " " + Fixed(settings.gammaGreen, 4) +
                                     " " + Fixed(settings.gammaBlue, 4)},
         {icc_metadata::kUserValue, std::to_string(settings.userValue)}});

    result.notes.push_back("colorants adapted from the display's white (x " +
                           Fixed(Chromaticity(white).x, 4) + ", y " +
                           Fixed(Chromaticity(white).y, 4) + ") to D50 with Bradford" +
                           (version == 4 ? ", stated in the chad tag" : ""));
    result.notes.push_back(std::string("tone curves: gamma 2.2 on every channel, as the "
                                       "library's conversions apply") +
                           (version == 2 ? ", as a " + std::to_string(kCurveEntries) +
                                               "-entry table (v2 stores a single gamma only to "
                                               "8.8 fixed point)"
                                         : std::string()));
    result.bytes = writer.Save();
    return result;
}

// ---- printer: CMYK tables through Lab ----

// The library's printer XYZ and ICC's media-relative connection space, both ways: adapted from
// the library's D65 to D50 with Bradford, then scaled so that the paper becomes D50.
struct PrinterFrame {
    Matrix3 toD50, fromD50;
    cmsCIEXYZ paper; // adapted to D50

    cmsCIEXYZ Relative(const cmsCIEXYZ& library) const {
        const cmsCIEXYZ a = Apply(toD50, library);
        const cmsCIEXYZ& d50 = IccD50();
        return {a.X * d50.X / paper.X, a.Y * d50.Y / paper.Y, a.Z * d50.Z / paper.Z};
    }
    cmsCIEXYZ Library(const cmsCIEXYZ& relative) const {
        const cmsCIEXYZ& d50 = IccD50();
        return Apply(fromD50, {relative.X * paper.X / d50.X, relative.Y * paper.Y / d50.Y,
                               relative.Z * paper.Z / d50.Z});
    }
};

// The two tables of a printer profile, CMYK to the connection space and back.
struct PrinterTables {
    lcms::Pipeline toPcs, toDevice;
};

// v4 perceptual (and saturation) tables work in a connection space whose black is the
// perceptual reference medium's, and ICC software maps every other black there first (Little
// CMS forces black point compensation for them). The library has one separation, so those
// tables squeeze colorimetric XYZ into that range on the way out and stretch it back on the
// way in: per channel X' = B + X (1 - B / D50), B the reference black.
struct ReferenceMediumScaling {
    std::array<double, 3> gain{1, 1, 1}, offset{0, 0, 0};

    static ReferenceMediumScaling Perceptual() {
        const cmsCIEXYZ& d50 = IccD50();
        const double black[3] = {cmsPERCEPTUAL_BLACK_X, cmsPERCEPTUAL_BLACK_Y,
                                 cmsPERCEPTUAL_BLACK_Z};
        const double white[3] = {d50.X, d50.Y, d50.Z};
        ReferenceMediumScaling s;
        for (int c = 0; c < 3; ++c) {
            s.gain[c] = 1.0 - black[c] / white[c];
            s.offset[c] = black[c];
        }
        return s;
    }
};

// A printer's tables for the colorimetric intents, and v4's perceptual ones (empty in v2, whose
// perceptual tables are the colorimetric ones).
struct PrinterTableSet {
    PrinterTables colorimetric, perceptual;
};

std::vector<std::uint16_t> CmykWords(const std::vector<ColorRecord>& cmyk) {
    std::vector<std::uint16_t> words;
    words.reserve(4 * cmyk.size());
    for (const ColorRecord& c : cmyk) {
        if (std::isnan(c.c0))
            throw ToolError("the printer model has no stage from XYZ to printer "
                            "values");
        for (double v : {c.c0, c.c1, c.c2, c.c3})
            words.push_back(Word(v));
    }
    return words;
}

std::vector<ColorRecord> CmykNodes(const std::vector<double>& nodes) {
    std::vector<ColorRecord> in(nodes.size() / 4);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = {nodes[4 * i], nodes[4 * i + 1], nodes[4 * i + 2], nodes[4 * i + 3]};
    return in;
}

// The corner model raises what it interpolates to an exponent (the profile's; 1 for the
// built-in table), which the library does not report. It shows between two corners that differ
// in one ink: every kernel interpolates linearly there, so the linear intermediate RGB part of
// the way along is (the interpolated entry / 255)^(exponent x 2.2).
double CornerExponent(const Matrix3& fromXyz) {
    const Transform transform(ProfileKind::Printer);
    const std::int32_t handle = transform.handle();
    std::vector<std::uint32_t> words(1, 1); // first the size in bytes, then the entries
    if (CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, words.data()) != 1) return 1.0;
    const std::size_t count = words[0] / 4;
    if (count != 8 && count != 16 && count != 625) return 1.0;
    words.assign(count, 0);
    words[0] = 2;
    if (CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, words.data()) != 1) return 1.0;
    // Per ink, the entry one step along it from entry 0, and the input and the fraction of the
    // way there (the five-level grid's first step spans 63 of the 255 input levels).
    const std::size_t strides8[4] = {1, 2, 4, 0}, strides16[4] = {8, 4, 2, 1},
                      strides625[4] = {1, 5, 25, 125};
    const std::size_t* strides = count == 8 ? strides8 : count == 16 ? strides16 : strides625;
    const double input = count == 625 ? 32.0 / 255.0 : 0.5;
    const double fraction = count == 625 ? 32.0 / 63.0 : 0.5;
    for (int ink = 0; ink < 4; ++ink) {
        if (strides[ink] == 0) continue;
        for (int channel = 0; channel < 3; ++channel) {
            const double from = (words[0] >> (8 * channel)) & 0xFF;
            const double to = (words[strides[ink]] >> (8 * channel)) & 0xFF;
            const double entry = from + fraction * (to - from);
            if (std::abs(to - from) < 32 || entry < 16 || entry > 239) continue;
            ColorRecord cmyk{};
            (ink == 0 ? cmyk.c0 : ink == 1 ? cmyk.c1 : ink == 2 ? cmyk.c2 : cmyk.c3) = input;
            const cmsCIEXYZ linear = Apply(
                fromXyz, XyzOf(Convert(ProfileKind::Printer, CMS_DIRECTION_TO_XYZ, {cmyk})[0]));
            const double value[3] = {linear.X, linear.Y, linear.Z};
            const double exponent =
                std::log(value[channel]) / kConversionGamma / std::log(entry / 255.0);
            if (exponent > 0 && std::isfinite(exponent)) return exponent;
        }
    }
    return 1.0;
}

// The grid of the table from CMYK. An 8-corner model ignores black and interpolates cyan,
// magenta and yellow tetrahedrally, with creases along C = M, C = Y and M = Y that ICC's
// four-ink interpolation follows only roughly on 17 points (ΔE2000 up to 5 near grey): v4,
// whose grids may differ per channel, gives it 33 points of cyan, magenta and yellow and 2 of
// black, which it ignores, in fewer nodes than 17^4. v2's grids are the same on every channel.
std::vector<cmsUInt32Number> DeviceGrid(int version) {
    const Transform transform(ProfileKind::Printer);
    const std::int32_t handle = transform.handle();
    std::uint32_t size[1] = {1}; // a size request: the table's size in bytes comes back
    const bool eightCorners =
        CmsQuery(CMS_QUERY_FROM_DEVICE_DATA, &handle, size) == 1 && size[0] == 8 * 4;
    if (version == 4 && eightCorners)
        return {kPrinterEightCornerGrid, kPrinterEightCornerGrid, kPrinterEightCornerGrid, 2};
    return {kPrinterDeviceGrid};
}

// The matrices around a printer's sampled tables. toDevice: (v4: B curves,) the matrix, then
// the clipping gamma, the table, output curves. v4 toPcs: A curves, the table, the gamma, then
// the matrix and B curves. `scaling` acts on XYZ, which the tables carry in fractions of
// `encodable`: the matrix to linear RGB undoes it first, the matrix to XYZ applies it last.
bool AddPrinterMatrices(cmsContext context, PrinterTables& t, int version, const Matrix3& toLinear,
                        const Matrix3& rgbToPcs, const ReferenceMediumScaling& scaling,
                        double encodable) {
    Matrix3 inverseGain{}, gain{};
    std::array<double, 3> intoLinear{}, intoPcs{};
    for (int c = 0; c < 3; ++c) {
        inverseGain[4 * c] = 1.0 / scaling.gain[c];
        gain[4 * c] = scaling.gain[c];
        intoPcs[c] = scaling.offset[c] / encodable;
    }
    const Matrix3 toLinearScaled = Multiply(toLinear, inverseGain);
    const Matrix3 rgbToPcsScaled = Multiply(gain, rgbToPcs);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            intoLinear[r] -= toLinearScaled[3 * r + c] * intoPcs[c];
    std::vector<cmsStage*> stages = {
        cmsStageAllocMatrix(context, 3, 3, toLinearScaled.data(), intoLinear.data())};
    if (version == 4) {
        stages.push_back(cmsStageAllocToneCurves(context, 3, nullptr));
        stages.push_back(cmsStageAllocMatrix(context, 3, 3, rgbToPcsScaled.data(), intoPcs.data()));
        stages.push_back(cmsStageAllocToneCurves(context, 3, nullptr));
    }
    const std::pair<cmsPipeline*, cmsStageLoc> places[4] = {{t.toDevice.get(), cmsAT_BEGIN},
                                                            {t.toDevice.get(), cmsAT_BEGIN},
                                                            {t.toPcs.get(), cmsAT_END},
                                                            {t.toPcs.get(), cmsAT_END}};
    bool built = true;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // A stage the pipeline takes is freed with it; the others here.
        built = built && stages[i] != nullptr &&
                cmsPipelineInsertStage(places[i].first, places[i].second, stages[i]);
        if (!built && stages[i] != nullptr) cmsStageFree(stages[i]);
    }
    return built;
}

// XYZ tables built as the library converts, around its intermediate RGB (the built-in
// display's space). XYZ to CMYK: the matrix to that RGB, its clipping and gamma as curves, then
// the separation sampled on that RGB, so that the clipping to the RGB gamut and the creases of
// the separation fall where the table can follow them. CMYK to XYZ: the table holds what the
// corner model interpolates, before its exponent, and curves raise it to exponent x 2.2, which
// near black is far too steep for a table; v4 then applies the matrix to XYZ, while v2's lut16
// has no room for a matrix after its table, so there the table holds XYZ itself under the same
// power, which the output curves undo.
PrinterTableSet XyzTables(cmsContext context, const PrinterFrame& frame, int version) {
    if (CmsLoadProfile(CMS_KIND_DISPLAY, nullptr) != CMS_OK)
        throw ToolError("the library does not restore its built-in display");
    const std::vector<ColorRecord> columns = Convert(ProfileKind::Display, CMS_DIRECTION_TO_XYZ,
                                                     {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
    const Matrix3 toXyz{columns[0].c0, columns[1].c0, columns[2].c0, columns[0].c1, columns[1].c1,
                        columns[2].c1, columns[0].c2, columns[1].c2, columns[2].c2};
    const Matrix3 fromXyz = *Inverse(toXyz);
    // Little CMS and ICC carry XYZ in tables as fractions of 1 + 32767/32768.
    const double encodable = 1.0 + 32767.0 / 32768.0;
    const cmsCIEXYZ& d50 = IccD50();
    const Matrix3 toRelative{d50.X / frame.paper.X / encodable, 0, 0, 0,
                             d50.Y / frame.paper.Y / encodable, 0, 0, 0,
                             d50.Z / frame.paper.Z / encodable};
    const Matrix3 fromRelative{frame.paper.X / d50.X * encodable, 0, 0, 0,
                               frame.paper.Y / d50.Y * encodable, 0, 0, 0,
                               frame.paper.Z / d50.Z * encodable};
    const Matrix3 rgbToPcs = Multiply(toRelative, Multiply(frame.toD50, toXyz));
    const Matrix3 toLinear = Multiply(fromXyz, Multiply(frame.fromD50, fromRelative));

    const double power = kConversionGamma * CornerExponent(fromXyz);
    const lcms::ToneCurve decode(cmsBuildGamma(context, power));
    const lcms::ToneCurve encode(cmsBuildGamma(context, 1.0 / kConversionGamma));
    if (!decode || !encode) return {};
    PrinterTables t;
    t.toPcs = SampledPipeline(
        context, DeviceGrid(version), 4, 3,
        [&](const std::vector<double>& n) {
            std::vector<std::uint16_t> words;
            for (const ColorRecord& c :
                 Convert(ProfileKind::Printer, CMS_DIRECTION_TO_XYZ, CmykNodes(n))) {
                const cmsCIEXYZ v = version == 2 ? Apply(toRelative, Apply(frame.toD50, XyzOf(c)))
                                                 : Apply(fromXyz, XyzOf(c));
                for (double component : {v.X, v.Y, v.Z})
                    words.push_back(Word(std::pow(std::clamp(component, 0.0, 1.0), 1.0 / power)));
            }
            return words;
        },
        nullptr, decode.get());
    t.toDevice = SampledPipeline(
        context, {kPrinterPcsGrid}, 3, 4,
        [&](const std::vector<double>& n) {
            std::vector<ColorRecord> in(n.size() / 3);
            for (std::size_t i = 0; i < in.size(); ++i) {
                const cmsCIEXYZ xyz = Apply(toXyz, {std::pow(n[3 * i], kConversionGamma),
                                                    std::pow(n[3 * i + 1], kConversionGamma),
                                                    std::pow(n[3 * i + 2], kConversionGamma)});
                in[i] = {xyz.X, xyz.Y, xyz.Z, 0};
            }
            return CmykWords(Convert(ProfileKind::Printer, CMS_DIRECTION_TO_DEVICE, std::move(in)));
        },
        encode.get(), nullptr);
    if (!t.toPcs || !t.toDevice) return {};
    // v4's perceptual tables share the sampled stages and differ in their matrices only.
    PrinterTableSet set;
    if (version == 4) {
        set.perceptual.toPcs.reset(cmsPipelineDup(t.toPcs.get()));
        set.perceptual.toDevice.reset(cmsPipelineDup(t.toDevice.get()));
        if (!set.perceptual.toPcs || !set.perceptual.toDevice ||
            !AddPrinterMatrices(context, set.perceptual, version, toLinear, rgbToPcs,
                                ReferenceMediumScaling::Perceptual(), encodable))
            return {};
    }
    if (!AddPrinterMatrices(context, t, version, toLinear, rgbToPcs, {}, encodable)) return {};
    set.colorimetric = std::move(t);
    return set;
}

IccExport ExportPrinter(int version, const std::string& name,
                        std::span<const std::uint8_t> kpfProfile) {
    // The library's printer XYZ are relative to its intermediate space's D65 white.
    const cmsCIEXYZ d65{0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};
    PrinterFrame frame;
    frame.toD50 = BradfordMatrix(d65, IccD50());
    frame.fromD50 = *Inverse(frame.toD50);
    const cmsCIEXYZ paper =
        XyzOf(Convert(ProfileKind::Printer, CMS_DIRECTION_TO_XYZ, {{0, 0, 0, 0}})[0]);
    if (!(paper.X > 0 && paper.Y > 0 && paper.Z > 0))
        throw ToolError("the printer's paper (no ink) converts to XYZ " + Fixed(paper.X, 6) + " " +
                        Fixed(paper.Y, 6) + " " + Fixed(paper.Z, 6) +
                        ", which cannot be a media white");
    frame.paper = Apply(frame.toD50, paper);

    IccWriter writer(version, cmsSigOutputClass, cmsSigCmykData, cmsSigXYZData);
    const PrinterTableSet tables = XyzTables(writer.context(), frame, version);
    const PrinterTables& colorimetric = tables.colorimetric;
    if (!colorimetric.toPcs || !colorimetric.toDevice)
        Fail(writer.lcmsContext(), "build the printer tables");
    // The library has one separation. v2 stores it once for every intent; v4 once for the
    // colorimetric intents and once for perceptual and saturation, in their connection space.
    writer.Write(cmsSigAToB0Tag, (version == 4 ? tables.perceptual : colorimetric).toPcs.get(),
                 "the CMYK table");
    writer.Write(cmsSigBToA0Tag, (version == 4 ? tables.perceptual : colorimetric).toDevice.get(),
                 "the table to CMYK");
    if (version == 4) {
        writer.Write(cmsSigAToB1Tag, colorimetric.toPcs.get(), "the colorimetric CMYK table");
        writer.Write(cmsSigBToA1Tag, colorimetric.toDevice.get(), "the colorimetric table to CMYK");
    } else {
        writer.Link(cmsSigAToB1Tag, cmsSigAToB0Tag);
        writer.Link(cmsSigBToA1Tag, cmsSigBToA0Tag);
    }
    writer.Link(cmsSigAToB2Tag, cmsSigAToB0Tag);
    writer.Link(cmsSigBToA2Tag, cmsSigBToA0Tag);
    writer.WriteXyz(cmsSigMediaWhitePointTag, frame.paper, "the media white");
    if (version == 4)
        writer.Write(cmsSigChromaticAdaptationTag, frame.toD50.data(), "the chromatic adaptation");
    writer.WriteText(cmsSigProfileDescriptionTag, name, "description");
    writer.WriteText(cmsSigCopyrightTag, "", "copyright");
    if (!kpfProfile.empty())
        writer.WriteRaw(static_cast<cmsTagSignature>(kKpfProfileTag), KpfProfileTagData(kpfProfile),
                        "the printer's .kpf profile");

    IccExport result;
    result.notes.push_back(
        "media white: the paper (no ink), XYZ " + Fixed(paper.X, 4) + " " + Fixed(paper.Y, 4) +
        " " + Fixed(paper.Z, 4) + " in the library's D65 frame, " + Fixed(frame.paper.X, 4) + " " +
        Fixed(frame.paper.Y, 4) + " " + Fixed(frame.paper.Z, 4) + " adapted to D50 with Bradford" +
        (version == 4 ? " (the chad tag)" : ""));
    std::string device;
    for (cmsUInt32Number points : DeviceGrid(version)) {
        if (!device.empty()) device += 'x';
        device += std::to_string(points);
    }
    if (device.find('x') == std::string::npos) device += "^4";
    const std::string pcs = std::to_string(kPrinterPcsGrid) + "^3";
    result.notes.push_back(
        "XYZ tables relative colorimetric to that white" +
        (version == 4 ? std::string(" (perceptual and saturation: the same, scaled to the "
                                    "perceptual reference medium's black)")
                      : std::string(", the same for every intent")) +
        ": " +
        (version == 2 ? "CMYK to XYZ sampled on a " + device +
                            " grid under the corner model's exponent and gamma 2.2, which "
                            "curves undo"
                      : "CMYK to what the corner model interpolates, sampled on a " + device +
                            " grid, then its exponent and gamma 2.2 as curves and the matrix "
                            "to XYZ") +
        "; back, XYZ through the matrix, clipping and gamma to the library's intermediate RGB "
        "and the separation sampled on " +
        pcs + " of it");
    result.bytes = writer.Save();
    return result;
}

// ---- link: RGB to RGB ----

IccExport ExportLink(int version, const std::string& name) {
    IccWriter writer(version, cmsSigLinkClass, cmsSigRgbData, cmsSigRgbData);
    const lcms::Pipeline link(
        SampledPipeline(writer.context(), {kLinkGrid}, 3, 3, [&](const std::vector<double>& nodes) {
            std::vector<ColorRecord> in(nodes.size() / 3);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = {nodes[3 * i], nodes[3 * i + 1], nodes[3 * i + 2], 0};
            const std::vector<ColorRecord> rgb =
                Convert(ProfileKind::Link, CMS_DIRECTION_TO_XYZ, std::move(in));
            std::vector<std::uint16_t> words;
            for (const ColorRecord& c : rgb)
                for (double v : {c.c0, c.c1, c.c2})
                    words.push_back(Word(v));
            return words;
        }));
    if (!link) Fail(writer.lcmsContext(), "build the link table");
    writer.Write(cmsSigAToB0Tag, link.get(), "the link table");
    if (version == 4) {
        // v4 also holds the corners as 32-bit floats, which readers of float colours take in
        // preference to the 16-bit table.
        const std::vector<ColorRecord> corners = Convert(ProfileKind::Link, CMS_DIRECTION_TO_XYZ,
                                                         {{0, 0, 0, 0},
                                                          {0, 0, 1, 0},
                                                          {0, 1, 0, 0},
                                                          {0, 1, 1, 0},
                                                          {1, 0, 0, 0},
                                                          {1, 0, 1, 0},
                                                          {1, 1, 0, 0},
                                                          {1, 1, 1, 0}});
        std::vector<cmsFloat32Number> table; // the first input slowest, as ICC orders grids
        for (const ColorRecord& c : corners)
            for (double v : {c.c0, c.c1, c.c2})
                table.push_back(static_cast<cmsFloat32Number>(v));
        const lcms::Pipeline floats(cmsPipelineAlloc(writer.context(), 3, 3));
        cmsStage* grid = cmsStageAllocCLutFloat(writer.context(), kLinkGrid, 3, 3, table.data());
        if (!floats || grid == nullptr || !cmsPipelineInsertStage(floats.get(), cmsAT_END, grid)) {
            if (grid != nullptr && floats && cmsPipelineStageCount(floats.get()) == 0)
                cmsStageFree(grid);
            Fail(writer.lcmsContext(), "build the float link table");
        }
        writer.Write(cmsSigDToB0Tag, floats.get(), "the float link table");
    }
    writer.WriteText(cmsSigProfileDescriptionTag, name, "description");
    writer.WriteText(cmsSigCopyrightTag, "", "copyright");
    // A device link names the profiles it joins; this one stands for the library's link alone.
    const std::unique_ptr<cmsSEQ, decltype(&cmsFreeProfileSequenceDescription)> sequence(
        cmsAllocProfileSequenceDescription(writer.context(), 1),
        &cmsFreeProfileSequenceDescription);
    if (!sequence) Fail(writer.lcmsContext(), "make the profile sequence");
    cmsPSEQDESC& entry = sequence->seq[0];
    entry.technology = cmsSigVideoMonitor;
    // A v2 sequence holds the maker's and the model's text. Little CMS pads each to four bytes
    // where other readers expect them packed; at 4k + 1 characters there is nothing to pad.
    auto sequenceText = [&](std::string text) {
        while (version == 2 && text.size() % 4 != 1)
            text += ' ';
        return text;
    };
    const std::string maker = sequenceText("kpf"), model = sequenceText(name);
    for (auto [text, value] :
         {std::pair{&entry.Manufacturer, maker.c_str()}, std::pair{&entry.Model, model.c_str()},
          std::pair{&entry.Description, name.c_str()}}) {
        *text = cmsMLUalloc(writer.context(), 1);
        if (*text == nullptr || !cmsMLUsetASCII(*text, "en", "US", value))
            Fail(writer.lcmsContext(), "make the profile sequence");
    }
    writer.Write(cmsSigProfileSequenceDescTag, sequence.get(), "the profile sequence");

    IccExport result;
    result.notes.push_back(std::string("the 8 corners on a 2x2x2 grid, which ICC interpolates "
                                       "tetrahedrally as the library does") +
                           (version == 4 ? ", in 16 bits (AToB0) and as floats (DToB0)" : ""));
    result.bytes = writer.Save();
    return result;
}

} // namespace

IccExport ExportIcc(ProfileKind kind, int version, const std::string& name,
                    std::span<const std::uint8_t> kpfProfile) {
    if (version != 2 && version != 4)
        throw ToolError("ICC version 2 or 4, not " + std::to_string(version), kExitUsage);
    switch (kind) {
    case ProfileKind::Display:
        return ExportDisplay(version, name);
    case ProfileKind::Printer:
        return ExportPrinter(version, name, kpfProfile);
    case ProfileKind::Link:
        return ExportLink(version, name);
    }
    throw ToolError("unknown kind of profile");
}

} // namespace kpf
