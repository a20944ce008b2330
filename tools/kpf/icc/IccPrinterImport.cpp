#include "icc/IccPrinterImport.h"

#include "base/ToolError.h"
#include "printer/LcmsHandles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace kpf {
namespace {

// Ink levels per axis: 9^4 = 6561 samples, a sample between every two nodes of the grid.
constexpr int kSampleLevels = 9;

lcms::Profile Open(const lcms::Context& context, std::span<const std::uint8_t> icc) {
    return lcms::Profile(cmsOpenProfileFromMemTHR(context.get(), icc.data(),
                                                  static_cast<cmsUInt32Number>(icc.size())));
}

// The profile's own ink limit, as its separation (BToA, relative colorimetric) shows it: the
// total of the inks it gives the darkest colour, in whole percent. None where it has no
// separation, or one that exceeds what a limit can be.
std::optional<double> SeparationInkTotal(const lcms::Context& context, cmsHPROFILE press,
                                         cmsHPROFILE lab) {
    if (!cmsIsCLUT(press, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT) &&
        !cmsIsCLUT(press, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT))
        return std::nullopt;
    const lcms::Transform separate(cmsCreateTransformTHR(
        context.get(), lab, TYPE_Lab_DBL, press, TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    if (!separate) return std::nullopt;
    const cmsCIELab black{0, 0, 0};
    double inks[4] = {};
    cmsDoTransform(separate.get(), &black, inks, 1);
    const double total = std::ceil(inks[0] + inks[1] + inks[2] + inks[3] - 1e-6);
    if (!(total >= 100 && total <= 400)) return std::nullopt;
    return total;
}

} // namespace

// An unreadable profile gives false, not an exception, so false does not mean that the data is a
// valid profile of another kind.
bool IsCmykIcc(std::span<const std::uint8_t> icc) {
    const lcms::Context context;
    const lcms::Profile profile = Open(context, icc);
    return profile && cmsGetColorSpace(profile.get()) == cmsSigCmykData;
}

std::optional<cmsCIEXYZ> IccMediaWhite(std::span<const std::uint8_t> icc) {
    const lcms::Context context;
    const lcms::Profile profile = Open(context, icc);
    if (!profile) return std::nullopt;
    const auto* white =
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), cmsSigMediaWhitePointTag));
    if (white == nullptr) return std::nullopt;
    return *white;
}

std::vector<std::uint8_t> CarriedKpfProfile(std::span<const std::uint8_t> icc) {
    const lcms::Context context;
    const lcms::Profile profile = Open(context, icc);
    const auto tag = static_cast<cmsTagSignature>(kKpfProfileTag);
    if (!profile || !cmsIsTag(profile.get(), tag)) return {};
    const cmsUInt32Number size = cmsReadRawTag(profile.get(), tag, nullptr, 0);
    std::vector<std::uint8_t> bytes(size);
    if (size == 0 || cmsReadRawTag(profile.get(), tag, bytes.data(), size) != size) return {};
    return KpfProfileOfTagData(bytes);
}

namespace {
// dataType: 'data', 4 reserved bytes, a flag of 1 for binary, then the bytes.
constexpr std::uint8_t kBinaryDataHeader[12] = {'d', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 1};
} // namespace

std::vector<std::uint8_t> KpfProfileTagData(std::span<const std::uint8_t> kpf) {
    std::vector<std::uint8_t> data(sizeof kBinaryDataHeader + kpf.size());
    std::copy_n(kBinaryDataHeader, sizeof kBinaryDataHeader, data.begin());
    std::copy(kpf.begin(), kpf.end(), data.begin() + sizeof kBinaryDataHeader);
    return data;
}

std::vector<std::uint8_t> KpfProfileOfTagData(std::span<const std::uint8_t> data) {
    if (data.size() <= sizeof kBinaryDataHeader ||
        !std::equal(std::begin(kBinaryDataHeader), std::end(kBinaryDataHeader), data.begin()))
        return {};
    return {data.begin() + sizeof kBinaryDataHeader, data.end()};
}

printer::MeasurementSet SampleIccPrinter(std::span<const std::uint8_t> icc,
                                         const std::string& name) {
    // Little CMS leaves out the tags past a file's end: say that it was cut, not that the tables
    // were never there.
    if (icc.size() >= 4) {
        const std::uint32_t declared = std::uint32_t{icc[0]} << 24 | std::uint32_t{icc[1]} << 16 |
                                       std::uint32_t{icc[2]} << 8 | icc[3];
        if (declared > icc.size())
            throw ToolError(name + ": cut short: its header says " + std::to_string(declared) +
                            " bytes, the file holds " + std::to_string(icc.size()));
    }
    const lcms::Context context;
    const lcms::Profile profile = Open(context, icc);
    const auto says = [&] {
        return context.lastError().empty() ? std::string() : ": " + context.lastError();
    };
    if (!profile) throw ToolError(name + ": not an ICC profile that Little CMS can read" + says());
    cmsHPROFILE h = profile.get();
    const cmsProfileClassSignature kind = cmsGetDeviceClass(h);
    if (kind == cmsSigInputClass)
        throw ToolError(name + ": an input-class CMYK profile (it describes CMYK that comes in, "
                               "not a press): kpf icc import takes CMYK output profiles");
    if (kind != cmsSigOutputClass)
        throw ToolError(name + ": a CMYK profile that is no output profile: kpf icc import "
                               "takes CMYK output profiles");
    // Without a table of its own for the intent, Little CMS takes the perceptual one (AToB0),
    // as ICC says.
    if (!cmsIsTag(h, cmsSigAToB1Tag) && !cmsIsTag(h, cmsSigAToB0Tag))
        throw ToolError(name + ": a CMYK output profile without lookup tables from CMYK "
                               "(AToB): there is nothing to sample");
    // A table the directory names but Little CMS cannot read: a file cut short or damaged.
    for (const auto& [tag, tagName] :
         {std::pair{cmsSigAToB1Tag, "AToB1"}, {cmsSigAToB0Tag, "AToB0"}})
        if (cmsIsTag(h, tag) && cmsReadTag(h, tag) == nullptr)
            throw ToolError(name + ": its lookup table from CMYK (" + tagName +
                            ") cannot be read: the file is cut short or damaged" + says());
    const lcms::Profile lab(cmsCreateLab4ProfileTHR(context.get(), nullptr));
    const lcms::Transform transform(cmsCreateTransformTHR(
        context.get(), h, TYPE_CMYK_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    if (!lab || !transform)
        throw ToolError(name + ": Little CMS converts nothing from it" + says());

    std::vector<printer::Patch> patches;
    std::vector<std::array<double, 4>> inks;
    for (int i = 0; i < kSampleLevels * kSampleLevels * kSampleLevels * kSampleLevels; ++i) {
        std::array<double, 4> d{};
        int rest = i;
        for (double& v : d) {
            v = (rest % kSampleLevels) / double(kSampleLevels - 1);
            rest /= kSampleLevels;
        }
        inks.push_back(d);
    }
    std::vector<double> in, out(3 * inks.size());
    for (const auto& d : inks)
        for (double v : d)
            in.push_back(100.0 * v); // Little CMS's floating-point CMYK is in percent
    cmsDoTransform(transform.get(), in.data(), out.data(),
                   static_cast<cmsUInt32Number>(inks.size()));
    for (std::size_t i = 0; i < inks.size(); ++i) {
        const cmsCIELab l{out[3 * i], out[3 * i + 1], out[3 * i + 2]};
        cmsCIEXYZ xyz{};
        cmsLab2XYZ(cmsD50_XYZ(), &xyz, &l);
        // Tables may overshoot a little past white or below black.
        patches.push_back(
            {inks[i], printer::Vector3(std::clamp(xyz.X, 0.0, 1.0), std::clamp(xyz.Y, 0.0, 1.0),
                                       std::clamp(xyz.Z, 0.0, 1.0))});
    }
    printer::MeasurementSet set = printer::CheckMeasurements(name, patches, name);
    set.totalInkLimit = SeparationInkTotal(context, h, lab.get());
    return set;
}

} // namespace kpf
