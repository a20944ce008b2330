/*
 * Turns the loaded printer profile's conversions into data for pictures: slices of its gamut at
 * three lightnesses, and a report on how closely it reproduces measured patches. Both go through
 * the same helpers, which step between the library's XYZ, relative to the display white, and
 * CIELAB for D50. A gamut slice sends Lab colours to ink and back and keeps those that return
 * nearly unchanged, while the fit report only sends the patches' ink values forward. The printer
 * profile has to be loaded before either is asked for.
 */
#include "commands/PrinterPicture.h"

#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "dezirir.h"
#include "plot/FitReportPlot.h"
#include "printer/PrinterColour.h"
#include "session/Transform.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kpf {

using printer::Vector3;

// NaN is turned into 0 before the clamp, since std::clamp would hand it on and lround has no
// defined result for it. Red goes in the lowest byte: (1, 0.5, 0) gives 255, 128 and 0, packed as
// 0x0080FF.
std::string RgbColour(double r, double g, double b) {
    auto byte = [](double v) {
        return static_cast<unsigned>(
            std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255));
    };
    const std::uint32_t word = byte(r) | byte(g) << 8 | byte(b) << 16;
    return PackedRgb(word);
}

Vector3 LibraryLab(double x, double y, double z) {
    static const printer::Matrix3 toD50 =
        printer::Bradford(printer::DisplayWhite(), printer::D50White());
    return printer::LabD50(toD50 * Vector3(x, y, z));
}

namespace {

// The inverse of LibraryLab. Both have to use the same pair of whites, or colours would shift on
// the round trip and printable cells would fail the distance test.
ColorRecord LibraryXyz(const Vector3& lab) {
    static const printer::Matrix3 fromD50 =
        printer::Bradford(printer::D50White(), printer::DisplayWhite());
    const cmsCIELab in{lab.x(), lab.y(), lab.z()};
    cmsCIEXYZ d50{};
    cmsLab2XYZ(cmsD50_XYZ(), &d50, &in);
    const Vector3 xyz = fromD50 * Vector3(d50.X, d50.Y, d50.Z);
    return {xyz.x(), xyz.y(), xyz.z(), 0};
}

// The press's cells: a*, b* over the panels' reach in steps of kCellSize.
constexpr double kCellSize = 3.0;
constexpr auto kCells = static_cast<std::size_t>(2 * kGamutReach / kCellSize);
constexpr double kPrintableDeltaE = 2.0;
// The display's outline: chroma ramps to C* 140 (beyond sRGB) at each of kHues hues.
constexpr std::size_t kHues = 120;
constexpr double kChromaStep = 0.5;
constexpr std::size_t kChromaSteps = 280;

// A colour the library does not write comes back as NaN. The return value of the conversion is
// dropped, so callers have to test the numbers themselves.
std::vector<ColorRecord> Convert(std::int32_t handle, std::int32_t direction,
                                 const std::vector<ColorRecord>& in) {
    std::vector<ColorRecord> out(in.size(), ColorRecord{NAN, NAN, NAN, NAN});
    CmsConvertColors(handle, direction, static_cast<std::int32_t>(in.size()), in.data(),
                     out.data());
    return out;
}

} // namespace

std::vector<GamutSlice> PrinterGamutSlices(std::int32_t printer) {
    const Transform display(ProfileKind::Display);
    std::vector<GamutSlice> slices;
    for (const double lightness : {25.0, 50.0, 75.0}) {
        GamutSlice slice{lightness, kCellSize, {}, {}};
        // The press: every cell of the a*b* square, printable or not, however the printable
        // ones lie (a separation may leave holes).
        std::vector<Vector3> cells;
        std::vector<ColorRecord> xyz;
        for (std::size_t j = 0; j < kCells; ++j)
            for (std::size_t i = 0; i < kCells; ++i) {
                // The added half puts the sample at the cell's centre: with cells 3 wide, the
                // first lies 1.5 inside the edge.
                cells.emplace_back(lightness,
                                   -kGamutReach + kCellSize * (static_cast<double>(i) + 0.5),
                                   -kGamutReach + kCellSize * (static_cast<double>(j) + 0.5));
                xyz.push_back(LibraryXyz(cells.back()));
            }
        const std::vector<ColorRecord> inks = Convert(printer, CMS_DIRECTION_TO_DEVICE, xyz);
        const std::vector<ColorRecord> printed = Convert(printer, CMS_DIRECTION_TO_XYZ, inks);
        const std::vector<ColorRecord> shown =
            Convert(display.handle(), CMS_DIRECTION_TO_DEVICE, printed);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const ColorRecord& p = printed[c];
            // The finite test has to come first: a NaN distance is not greater than the limit, so
            // without it a cell that was never converted could count as printable.
            if (!std::isfinite(p.c0) ||
                printer::DeltaE2000(cells[c], LibraryLab(p.c0, p.c1, p.c2)) > kPrintableDeltaE)
                continue;
            slice.printed.push_back(
                {cells[c].y(), cells[c].z(), RgbColour(shown[c].c0, shown[c].c1, shown[c].c2)});
        }
        // The display: each hue's chroma ramp, outward from grey, as far as it comes back.
        xyz.clear();
        for (std::size_t h = 0; h < kHues; ++h) {
            const double angle = 2 * std::numbers::pi * static_cast<double>(h) / kHues;
            for (std::size_t c = 0; c < kChromaSteps; ++c) {
                const double chroma = kChromaStep * static_cast<double>(c);
                xyz.push_back(LibraryXyz(
                    Vector3(lightness, chroma * std::cos(angle), chroma * std::sin(angle))));
            }
        }
        const std::vector<ColorRecord> rgb =
            Convert(display.handle(), CMS_DIRECTION_TO_DEVICE, xyz);
        // The display clips what it cannot show onto its cube's faces: a colour it shows has
        // every channel strictly inside.
        auto isShown = [&](std::size_t i) {
            // Written as a negated test so that NaN, which fails both comparisons, counts as not
            // shown.
            for (const double v : {rgb[i].c0, rgb[i].c1, rgb[i].c2})
                if (!(v > 0 && v < 1)) return false;
            return true;
        };
        for (std::size_t h = 0; h < kHues; ++h) {
            std::size_t c = 0;
            // Stops at the first step that is not shown, so a shown stretch further out is
            // ignored. Step 0, the grey itself, is not tested. If steps 1 to 100 are shown and 101
            // is not, the chroma stored is 50; the largest possible is 139.5.
            while (c + 1 < kChromaSteps && isShown(h * kChromaSteps + c + 1))
                ++c;
            slice.displayChroma.push_back(kChromaStep * static_cast<double>(c));
        }
        slices.push_back(std::move(slice));
    }
    return slices;
}

std::string FitReportSvg(const std::vector<printer::Sample>& samples, const std::string& title) {
    const Transform transform(ProfileKind::Printer);
    std::vector<ColorRecord> inks;
    for (const printer::Sample& s : samples)
        inks.push_back({s.device[0], s.device[1], s.device[2], s.device[3]});
    const std::vector<ColorRecord> xyz = Convert(transform.handle(), CMS_DIRECTION_TO_XYZ, inks);
    std::vector<PatchError> patches;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Vector3& measured = samples[i].xyz;
        const Vector3 lab = LibraryLab(measured.x(), measured.y(), measured.z());
        const Vector3 converted = LibraryLab(xyz[i].c0, xyz[i].c1, xyz[i].c2);
        // Outside the intermediate RGB cube, the printer's forward stage can only clip.
        const Vector3 rgb = printer::XyzToIntermediate() * measured;
        // The margin of 1e-9 keeps rounding from marking a colour that lies on a face of the cube
        // as outside it.
        const bool outside = rgb.minCoeff() < -1e-9 || rgb.maxCoeff() > 1 + 1e-9;
        patches.push_back({lab.x(),
                           lab.y(),
                           lab.z(),
                           printer::DeltaE2000(lab, converted),
                           outside,
                           {samples[i].device[0], samples[i].device[1], samples[i].device[2],
                            samples[i].device[3]}});
    }
    return FitReportPlot(patches, title);
}

} // namespace kpf
