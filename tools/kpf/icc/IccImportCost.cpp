// The colour an ICC display import gives up, seen through Little CMS on both sides so that
// the frame (white, adaptation, intent) is the same for the original and for the import.
#include "icc/IccImportCost.h"

#include "base/ToolError.h"
#include "icc/IccExport.h"
#include "printer/LcmsHandles.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kpf {
namespace {

// 16 levels per channel land on exact 16-bit codes (65535 = 15 x 4369).
constexpr int kLevels = 16;

// Converts device RGB triples on [0, 1] to Lab, keeping their order, so that results from two
// profiles can be compared index by index. The absolute intent keeps a difference in white point
// visible instead of mapping white to white.
std::vector<std::array<double, 3>> LabOf(const lcms::Context& context, cmsHPROFILE rgb,
                                         const std::vector<std::array<double, 3>>& colours) {
    const lcms::Profile lab(cmsCreateLab4ProfileTHR(context.get(), nullptr));
    const lcms::Transform transform(
        lab ? cmsCreateTransformTHR(context.get(), rgb, TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                    INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE)
            : nullptr);
    // A failed Lab profile also ends here, because the transform is then null too.
    if (!transform)
        throw ToolError("Little CMS cannot convert through the profile" +
                        (context.lastError().empty() ? "" : ": " + context.lastError()));
    // Sized beforehand because cmsDoTransform writes through the raw pointer; each array of three
    // doubles is one packed pixel.
    std::vector<std::array<double, 3>> out(colours.size());
    cmsDoTransform(transform.get(), colours.data(), out.data(),
                   static_cast<cmsUInt32Number>(colours.size()));
    return out;
}

} // namespace

// Compares the profile with an export of the imported display. ExportIcc is not handed `icc` or
// any settings, so the import must already be in effect when this is called.
ImportCost MeasureDisplayImportCost(std::span<const std::uint8_t> icc) {
    // Declared first so that it is destroyed last, after the profiles opened in it.
    const lcms::Context context;
    const lcms::Profile original(cmsOpenProfileFromMemTHR(
        context.get(), icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!original) throw ToolError("Little CMS cannot open the profile");
    // The major version sits in the top byte: 4.3 reads 0x04300000 and gives 4, 2.4 reads
    // 0x02400000 and gives 2.
    const int version = cmsGetEncodedICCversion(original.get()) >= 0x4000000 ? 4 : 2;
    const IccExport exported = ExportIcc(ProfileKind::Display, version, "import");
    const lcms::Profile imported(cmsOpenProfileFromMemTHR(
        context.get(), exported.bytes.data(), static_cast<cmsUInt32Number>(exported.bytes.size())));
    if (!imported) throw ToolError("Little CMS cannot open the imported display's export");

    // Blue runs fastest over 4096 colours: index 17 is (0, 1/15, 1/15).
    std::vector<std::array<double, 3>> rgb;
    for (int r = 0; r < kLevels; ++r)
        for (int g = 0; g < kLevels; ++g)
            for (int b = 0; b < kLevels; ++b)
                rgb.push_back({r / (kLevels - 1.0), g / (kLevels - 1.0), b / (kLevels - 1.0)});
    const auto want = LabOf(context, original.get(), rgb);
    const auto got = LabOf(context, imported.get(), rgb);
    ImportCost cost;
    cost.colours = static_cast<int>(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const cmsCIELab a{want[i][0], want[i][1], want[i][2]}, b{got[i][0], got[i][1], got[i][2]};
        const double e = cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
        // Each share is divided before adding, so the sum ends as the mean.
        cost.meanDeltaE2000 += e / static_cast<double>(rgb.size());
        cost.maxDeltaE2000 = std::max(cost.maxDeltaE2000, e);
    }
    return cost;
}

} // namespace kpf
