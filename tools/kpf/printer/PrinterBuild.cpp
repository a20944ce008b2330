/*
 * Turns a checked measurement set into the bytes of a printer profile and a report of how well
 * that profile reproduces the measurements. Patches are made relative to the paper, a forward
 * model is fitted to them, a separation cube is built from that model, and both are packed with
 * the ink slots into one file. The error figures come from converting through the finished bytes
 * with the caller's conversion, so they include what storing the model in the file costs. Sample
 * order is kept throughout, because results are matched to patches by index. The report is then
 * rendered as text or JSON.
 */
#include "printer/PrinterBuild.h"

#include "ProfileBuilder.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace kpf::printer {
namespace {

// Sample i is held out in fold i % 5, so every patch is held out exactly once.
constexpr std::size_t kFolds = 5;
// The total of the four inks where neither the user nor the measurements name one: a usual
// limit for offset printing on coated paper, well under the 400 % the charts go to.
constexpr double kOffsetInkLimit = 3.3;
// A kernel needs at least this many distinct patches to say anything about every entry.
constexpr std::size_t kMinPatchesGrid = 81, kMinPatchesCorners = 16;

// snprintf bounds the write: a value too long for the buffer is cut short.
std::string Number(double v, int decimals) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// Inks are fractions, so a sum of 3.3 is 330 % and four solids give 4. Limits are compared in this
// unit and become percent only in the report.
double InkSum(const Device& d) {
    return d[0] + d[1] + d[2] + d[3];
}

// One record per sample in the same order, which lets callers pair the converted results with
// their samples by index.
std::vector<ColorRecord> DeviceRecords(std::span<const Sample> samples) {
    std::vector<ColorRecord> records;
    for (const Sample& s : samples)
        records.push_back({s.device[0], s.device[1], s.device[2], s.device[3]});
    return records;
}

// The fourth component carries nothing for XYZ and is dropped.
Vector3 XyzOf(const ColorRecord& r) {
    return {r.c0, r.c1, r.c2};
}

// The nine slots: what each reads as, and the patch that fills it (cyan, magenta, yellow,
// black as 0 or 1), or none.
struct SlotMeaning {
    // Completes both the report's ink lines and the "built-in ink kept" messages.
    const char* name;
    std::optional<Device> patch;
};
// The position in this array is the slot number in the profile's ink tag and in the report, so the
// order must stay in step with the built-in inks in ProfileBytes.
const std::array<SlotMeaning, 9>& SlotMeanings() {
    static const std::array<SlotMeaning, 9> slots = {{
        {"slot 0", std::nullopt},
        {"magenta", Device{0, 1, 0, 0}},
        {"yellow", Device{0, 0, 1, 0}},
        {"red (magenta + yellow)", Device{0, 1, 1, 0}},
        {"green (cyan + yellow)", Device{1, 0, 1, 0}},
        {"blue (cyan + magenta)", Device{1, 1, 0, 0}},
        {"black", Device{0, 0, 0, 1}},
        {"paper", Device{0, 0, 0, 0}},
        {"four-colour solid", Device{1, 1, 1, 1}},
    }};
    return slots;
}

// Fills the slots from the patches as measured, not from the paper-relative samples. A slot left
// unfilled keeps a reason in `what`, and ProfileBytes then uses the built-in ink for it.
std::array<InkSlot, 9> Inks(const MeasurementSet& set) {
    std::array<InkSlot, 9> inks;
    for (std::size_t i = 0; i < 9; ++i) {
        const SlotMeaning& m = SlotMeanings()[i];
        if (!m.patch) {
            inks[i].what = "built-in ink kept: the slot names no ink of a CMYK press";
            continue;
        }
        // The device values must match exactly: a patch at 99.5 % magenta does not stand in for
        // the solid.
        const auto found = std::find_if(set.patches.begin(), set.patches.end(),
                                        [&](const Patch& p) { return p.device == *m.patch; });
        if (found == set.patches.end()) {
            inks[i].what = std::string("built-in ink kept: no ") + m.name + " patch";
            continue;
        }
        // Chromaticity divides by X + Y + Z, so a sum of zero has to be turned away first. The
        // negated test catches NaN as well.
        const double sum = found->xyz.sum();
        if (!(sum > 0)) {
            inks[i].what = std::string("built-in ink kept: the ") + m.name +
                           " patch measures XYZ 0, which has no chromaticity";
            continue;
        }
        // x = X / sum and y = Y / sum, with Y scaled from 0-1 to 0-100 as in the built-in table:
        // XYZ (0.3, 0.2, 0.1) gives x 0.5, y 0.3333, Y 20.
        inks[i] = {true, m.name, found->xyz.x() / sum, found->xyz.y() / sum,
                   found->xyz.y() * 100.0};
    }
    return inks;
}

// The separation's settings in the first text, which printer readers skip and kpf info shows:
// the format has no field for them.
std::string SettingsText(const PrinterReport& r) {
    // Reads the report's inkLimit and settings, so both must be set before this is called. A limit
    // of 330 with compensation on gives "ink limit 330 %, BPC".
    return "ink limit " + Number(r.inkLimit, 0) + " %" +
           (r.settings.blackPointCompensation ? ", BPC" : "");
}

// Used for the final profile and again for each cross-validation fold, where only the forward
// model differs. A std::out_of_range raised while packing passes through to the caller.
std::vector<std::uint8_t> ProfileBytes(const ForwardModel& forward,
                                       std::span<const std::uint32_t> cube,
                                       const std::array<InkSlot, 9>& inks, std::string_view text) {
    using namespace profile_format;
    // The reader's built-in inks stand where the measurements fill no slot.
    static const std::array<Triple, 9> kBuiltIn = {{{0.6173, 0.2328, 26.25},
                                                    {0.4845, 0.2396, 14.5},
                                                    {0.4357, 0.5013, 71.2},
                                                    {0.6075, 0.3191, 14.09},
                                                    {0.2271, 0.5513, 19.25},
                                                    {0.2052, 0.1245, 2.98},
                                                    {0.3227, 0.2962, 2.79},
                                                    {0.3149, 0.3321, 83.02},
                                                    {0.3202, 0.3241, 0.82}}};
    // A copy, because the static table has to stay untouched for the next call.
    std::array<Triple, 9> triples = kBuiltIn;
    for (std::size_t i = 0; i < 9; ++i)
        if (inks[i].filled) triples[i] = {inks[i].x, inks[i].y, inks[i].Y};
    return ProfileBuilder(kPrinterProfileVersion)
        .Tag(kTagText1, Text32(text))
        .Tag(kTagInks, XyYSet(triples))
        .Tag(kTagCornerTable, CornerTable(forward.exponent, forward.entries))
        .Tag(kTagLookupCube, LookupCube(cube))
        .Build();
}

} // namespace

// Takes the errors by value because it sorts them. No errors gives a count of 0 and leaves the
// other figures at their defaults; returning early also keeps the rank below from being computed
// as 0 - 1 in an unsigned type.
ErrorFigures Figures(std::vector<double> errors) {
    ErrorFigures f;
    f.count = errors.size();
    if (errors.empty()) return f;
    std::sort(errors.begin(), errors.end());
    f.mean = std::accumulate(errors.begin(), errors.end(), 0.0) / double(errors.size());
    // The nearest rank.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.95 * double(errors.size()))) - 1;
    // With 30 errors, 0.95 × 30 = 28.5 rounds up to 29, which is index 28, the second largest.
    // With 10 errors the rank is the last one, so the percentile equals the maximum.
    f.p95 = errors[std::min(rank, errors.size() - 1)];
    f.max = errors.back();
    return f;
}

// Relies on CheckMeasurements having put the paper first: that patch is the source white, and the
// adaptation carries it to the display white. The same matrix is applied to the other patches, and
// their order is kept.
std::vector<Sample> RelativeSamples(const MeasurementSet& set) {
    const Matrix3 adapt = Bradford(set.patches.front().xyz, DisplayWhite());
    std::vector<Sample> samples;
    samples.reserve(set.patches.size());
    for (const Patch& p : set.patches)
        samples.push_back({p.device, adapt * p.xyz});
    return samples;
}

// The order of steps matters: the ink limit is settled before the cube is built, the cube needs
// the fitted model, and the file needs both before any error can be measured through it.
PrinterProfile BuildPrinterProfile(const MeasurementSet& set, const PrinterSettings& settings,
                                   const PrinterConversion& convert) {
    // Counted after duplicates are merged, so repeated readings of one patch do not help to reach
    // the minimum.
    const std::size_t least =
        settings.kernel == ForwardKernel::Grid ? kMinPatchesGrid : kMinPatchesCorners;
    if (set.patches.size() < least)
        throw ToolError(set.source + ": " + std::to_string(set.patches.size()) +
                        " distinct patches; the " +
                        (settings.kernel == ForwardKernel::Grid ? "625-node grid" : "16 corners") +
                        " need at least " + std::to_string(least));
    const std::vector<Sample> samples = RelativeSamples(set);
    double dataLimit = 0;
    for (const Sample& s : samples)
        dataLimit = std::max(dataLimit, InkSum(s.device));
    // The limit asked for, else the press's own from the file, else a usual total for offset
    // printing, or the data's largest where that is less.
    std::string limitFrom = "--ink-limit";
    double inkLimit = 0;
    // Both named limits are in percent, so 300 becomes an ink sum of 3.0.
    if (settings.inkLimit) {
        inkLimit = *settings.inkLimit / 100.0;
    } else if (set.totalInkLimit) {
        inkLimit = *set.totalInkLimit / 100.0;
        limitFrom = "the press's own";
    } else {
        inkLimit = std::min(dataLimit, kOffsetInkLimit);
        // Data reaching 2.8 gives a limit of 2.8, reported as the data's largest total; data
        // reaching 4.0, or exactly 3.3, gives 3.3, reported as the default.
        limitFrom = inkLimit < kOffsetInkLimit ? "the data's largest total" : "kpf's default";
    }

    // No exponent is passed, so the fit searches for one; the cross-validation below reuses what
    // it finds.
    const ForwardModel forward = FitForward(samples, {settings.kernel, std::nullopt});
    const std::vector<std::uint32_t> cube =
        BuildSeparationCube(forward, {settings.black, inkLimit, settings.blackPointCompensation});
    PrinterProfile result;
    PrinterReport& report = result.report;
    report.source = set.name;
    report.patches = set.patches.size();
    report.duplicates = set.duplicates;
    report.settings = settings;
    report.inkLimit = inkLimit * 100.0;
    report.inkLimitFrom = limitFrom;
    report.exponent = forward.exponent;
    // Set before ProfileBytes runs, which takes the slots from here and its text from the settings
    // and limit stored above.
    report.inks = Inks(set);
    try {
        result.bytes = ProfileBytes(forward, cube, report.inks, SettingsText(report));
    } catch (const std::out_of_range&) {
        throw ToolError(set.source +
                        ": the fit gives values beyond what a printer profile's "
                        "fixed-point numbers hold: the measurements describe no press");
    }

    // The forward model, as the library converts through the file.
    const std::vector<ColorRecord> devices = DeviceRecords(samples);
    // Every sample is converted in one call, so xyz[i] belongs to samples[i].
    const std::vector<ColorRecord> xyz = convert(result.bytes, CMS_DIRECTION_TO_XYZ, devices);
    std::vector<double> all, inside, clipping;
    std::vector<bool> isInside(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Vector3 measured = LabOfDisplayXyz(samples[i].xyz);
        const double e = DeltaE2000(LabOfDisplayXyz(XyzOf(xyz[i])), measured);
        all.push_back(e);
        // Remembered by index, since the round trip below leaves out the same unreachable colours.
        isInside[i] = InsideIntermediateCube(samples[i].xyz);
        if (isInside[i]) {
            inside.push_back(e);
        } else {
            // The nearest the model's RGB range comes by clamping: linear values are cut to 0-1
            // and taken back to XYZ, so -0.1 becomes 0 and 1.2 becomes 1. The distance is a plain
            // Lab norm, ΔE76, unlike the ΔE2000 of the other figures, and it does not depend on
            // the fit.
            const Vector3 clipped = IntermediateToXyz() *
                                    LinearIntermediate(samples[i].xyz).cwiseMax(0.0).cwiseMin(1.0);
            clipping.push_back((LabOfDisplayXyz(clipped) - measured).norm());
        }
    }
    report.forwardAll = Figures(all);
    report.forwardInside = Figures(inside);
    // The minimum patch count checked at the top keeps this divisor above zero.
    report.outsideShare = double(clipping.size()) / double(samples.size());
    if (!clipping.empty()) {
        report.clippingMean =
            std::accumulate(clipping.begin(), clipping.end(), 0.0) / double(clipping.size());
        report.clippingMax = *std::max_element(clipping.begin(), clipping.end());
    }

    // Cross-validation: each fifth of the patches judged by a fit to the other four fifths,
    // at the full fit's exponent; each fold's file carries the full fit's separation.
    std::vector<double> heldOut;
    // With held-out checking switched off the loop never runs and the figures keep a count of 0.
    // With 81 samples, fold 0 holds out 17 (0, 5, ... 80) and trains on 64. CheckMeasurements
    // leaves patches sorted by CMYK, so taking every fifth spreads a fold over the ink range
    // instead of cutting out one block.
    for (std::size_t fold = 0; settings.heldOut && fold < kFolds; ++fold) {
        std::vector<Sample> training, held;
        for (std::size_t i = 0; i < samples.size(); ++i)
            (i % kFolds == fold ? held : training).push_back(samples[i]);
        const ForwardModel model = FitForward(training, {settings.kernel, forward.exponent});
        const std::vector<std::uint8_t> bytes =
            ProfileBytes(model, cube, report.inks, SettingsText(report));
        const std::vector<ColorRecord> out =
            convert(bytes, CMS_DIRECTION_TO_XYZ, DeviceRecords(held));
        // Only reachable colours count, so these figures compare with forwardInside and not with
        // forwardAll.
        for (std::size_t i = 0; i < held.size(); ++i)
            if (InsideIntermediateCube(held[i].xyz))
                heldOut.push_back(
                    DeltaE2000(LabOfDisplayXyz(XyzOf(out[i])), LabOfDisplayXyz(held[i].xyz)));
    }
    report.crossValidated = Figures(heldOut);

    // The round trip XYZ -> CMYK -> XYZ of the printable patches: inside the cube and within
    // the ink limit.
    std::vector<ColorRecord> printable;
    // The small slack keeps a patch lying right on the limit from being lost to rounding in the
    // sum of its inks.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (isInside[i] && InkSum(samples[i].device) <= inkLimit + 1e-9)
            printable.push_back({samples[i].xyz.x(), samples[i].xyz.y(), samples[i].xyz.z(), 0});
    const std::vector<ColorRecord> inks = convert(result.bytes, CMS_DIRECTION_TO_DEVICE, printable);
    // The inks go back in just as the profile returned them. The result is compared with the XYZ
    // asked for, so this tests how well the cube and the forward table undo each other; the fit to
    // the measurements is judged above.
    const std::vector<ColorRecord> back = convert(result.bytes, CMS_DIRECTION_TO_XYZ, inks);
    std::vector<double> trip;
    for (std::size_t i = 0; i < printable.size(); ++i)
        trip.push_back(
            DeltaE2000(LabOfDisplayXyz(XyzOf(back[i])), LabOfDisplayXyz(XyzOf(printable[i]))));
    report.roundTrip = Figures(trip);
    return result;
}

namespace {

std::string FiguresText(const ErrorFigures& f) {
    return "mean " + Number(f.mean, 2) + ", 95th percentile " + Number(f.p95, 2) + ", max " +
           Number(f.max, 2) + " (" + std::to_string(f.count) + " patches)";
}

nlohmann::ordered_json FiguresJson(const ErrorFigures& f) {
    return {{"count", f.count}, {"mean", f.mean}, {"p95", f.p95}, {"max", f.max}};
}

// Stable short names for the JSON; the text report words the kernels differently.
const char* KernelName(ForwardKernel k) {
    return k == ForwardKernel::Grid ? "grid625" : "corners16";
}

} // namespace

// The source name can come from the measurement file's own descriptor, so it goes through
// TerminalText before it is printed.
std::string ReportText(const PrinterReport& r) {
    std::string t;
    t += TerminalText(r.source) + ": " + std::to_string(r.patches) + " patches";
    if (r.duplicates > 0) t += " (" + std::to_string(r.duplicates) + " duplicates averaged)";
    t += "\n";
    t += "forward: " +
         std::string(r.settings.kernel == ForwardKernel::Grid ? "625-node grid" : "16 corners") +
         ", exponent " + Number(r.exponent, 4) + "\n";
    t += "separation: black generation " + std::string(BlackGenerationName(r.settings.black)) +
         ", ink limit " + Number(r.inkLimit, 0) + " % (" + r.inkLimitFrom + ")" +
         (r.settings.blackPointCompensation ? ", black point compensation" : "") + "\n";
    t += "ΔE2000, through the library's conversions:\n";
    t += "  forward, all patches:         " + FiguresText(r.forwardAll) + "\n";
    t += "  forward, inside the RGB cube: " + FiguresText(r.forwardInside) + "\n";
    // Left out when cross-validation did not run, where it would show figures of no patches.
    if (r.settings.heldOut)
        t += "  forward, 5-fold held out:     " + FiguresText(r.crossValidated) + "\n";
    t += "  round trip XYZ-CMYK-XYZ:      " + FiguresText(r.roundTrip) + "\n";
    // The share is stored as a fraction and shown as percent: 0.125 prints as 12.5 %.
    t += "outside the intermediate RGB cube: " + Number(100.0 * r.outsideShare, 1) +
         " % of the patches; clipping them into it costs ΔE76 " + Number(r.clippingMean, 1) +
         " on average, " + Number(r.clippingMax, 1) + " at most\n";
    t += "inks:\n";
    for (std::size_t i = 0; i < r.inks.size(); ++i) {
        const InkSlot& s = r.inks[i];
        t += "  " + std::to_string(i) + ": ";
        if (s.filled)
            t += s.what + ", x " + Number(s.x, 4) + " y " + Number(s.y, 4) + " Y " +
                 Number(s.Y, 2) + "\n";
        else
            t += s.what + "\n";
    }
    return t;
}

// Gives the figures unrounded, and the source name as it stands. The share outside the cube
// remains a fraction while inkLimit is in percent. crossValidated is written even when it was not
// run, and its count of 0 tells the two cases apart.
nlohmann::ordered_json ReportJson(const PrinterReport& r) {
    nlohmann::ordered_json inks = nlohmann::ordered_json::array();
    for (const InkSlot& s : r.inks) {
        nlohmann::ordered_json slot = {{"filled", s.filled}, {"from", s.what}};
        // Present only for filled slots; for the others "from" holds the reason the built-in ink
        // was kept.
        if (s.filled) slot["xyY"] = {s.x, s.y, s.Y};
        inks.push_back(slot);
    }
    return {{"source", r.source},
            {"patches", r.patches},
            {"duplicates", r.duplicates},
            {"kernel", KernelName(r.settings.kernel)},
            {"exponent", r.exponent},
            {"blackGeneration", BlackGenerationName(r.settings.black)},
            {"inkLimit", r.inkLimit},
            {"inkLimitFrom", r.inkLimitFrom},
            {"blackPointCompensation", r.settings.blackPointCompensation},
            {"deltaE2000",
             {{"forwardAll", FiguresJson(r.forwardAll)},
              {"forwardInsideCube", FiguresJson(r.forwardInside)},
              {"crossValidated", FiguresJson(r.crossValidated)},
              {"roundTrip", FiguresJson(r.roundTrip)}}},
            {"outsideCube",
             {{"share", r.outsideShare},
              {"clippingDeltaE76Mean", r.clippingMean},
              {"clippingDeltaE76Max", r.clippingMax}}},
            {"inks", inks}};
}

} // namespace kpf::printer
