/*
 * Loads the input twice through the engine and holds the result against PredictLoad, then tests
 * the conversions that the loaded state gives. RunReaderInput sets the sequence: start the engine,
 * take its built-in display, load, check the posted error, load again, run the check for the kind
 * and shut down. The engine's state is shared by these calls, so the snapshot has to come before
 * the first load, and checks that change the state come last.
 */
#include "fuzz/ReaderHarness.h"

#include "dezirir.h"
#include "fuzz/Checks.h"
#include "fuzz/ProfileOracle.h"
#include "fuzz/ScratchFolder.h"
#include "fuzz/TransformChecks.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kByteScale = 0.00392156862745098;

// Device values and XYZ alike: corners, the middle, the D65 white, out-of-range values, the
// values the floors and the pure-black rule test, and what is not a number at all.
constexpr std::array<ColorRecord, 14> kColours = {{
    {0, 0, 0, 0},
    {1, 1, 1, 1},
    {0.5, 0.25, 0.75, 0.125},
    {1, 0, 0, 0},
    {0, 1, 0, 1},
    {0, 0, 1, 0.5},
    {0.3127 / 0.3290, 1.0, 0.3583 / 0.3290, 0},
    {2, 2, 2, 2},
    {-1, 0.5, 0.2, -0.5},
    {0.00005, 0.00005, 0.00005, 0},
    {kNaN, 0.5, kInfinity, -kInfinity},
    {1e300, -1e300, 1e-300, 0.7},
    {16.0 / 15, -1.0 / 15, 0.999, 1.0000001},
    {-0.0, 1e-10, 0.0001, 255},
}};

DisplaySettings ReadDisplaySettings() {
    DisplaySettings settings{};
    FUZZ_REQUIRE(CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &settings) == 1,
                 "the display settings query gave 0");
    return settings;
}

void ConvertBothWays(std::int32_t handle, const TransformExpectation& expectation, bool pureBlack) {
    for (std::int32_t direction : {CMS_DIRECTION_TO_XYZ, CMS_DIRECTION_TO_DEVICE})
        CheckConversions(handle, expectation, direction, kColours, pureBlack);
}

// For kinds that must give a transform even after a failed load. A display may rightly have none,
// so CheckDisplay calls CmsCreateTransform itself.
std::int32_t CreateOrFail(std::int32_t kind) {
    const std::int32_t handle = CmsCreateTransform(kind);
    FUZZ_REQUIRE(handle != 0, "no transform of kind %d", kind);
    return handle;
}

// Saves the loaded display, checks the file against the writer's layout by reading it back,
// and loads it again.
void SaveAndReload(const DisplaySettings& loaded, const DisplaySettings& builtIn) {
    const ScratchFolder& scratch = ScratchFolder::Get();
    const std::filesystem::path file = scratch / "saved.kpf";
    std::error_code ignored;
    // A file left by an earlier input could otherwise pass for this save. The error is ignored
    // because there may be nothing to remove.
    std::filesystem::remove(file, ignored);
    const HostPath path = ScratchFolder::ToHost(file);
    FUZZ_REQUIRE(CmsQuery(CMS_QUERY_SAVE_DISPLAY_PROFILE, path.c_str(), nullptr) == 1,
                 "saving the display failed");
    const std::vector<std::uint8_t> saved = ScratchFolder::Read(file);
    FUZZ_REQUIRE(saved.size() == 244, "the saved display profile has %zu bytes", saved.size());

    // The saved bytes go through the same prediction as the input did, so the writer is tested
    // apart from the engine's own reader.
    const LoadPrediction reload = PredictLoad(CMS_KIND_DISPLAY, saved, builtIn);
    FUZZ_REQUIRE(reload.status == CMS_OK, "the saved display profile would give %d", reload.status);
    FUZZ_REQUIRE(CmsLoadProfile(CMS_KIND_DISPLAY, path.c_str()) == CMS_OK,
                 "the saved display profile does not load");
    const DisplaySettings back = ReadDisplaySettings();
    FUZZ_REQUIRE(DisplayMismatch(reload, back).empty(), "the saved display profile loaded: %s",
                 DisplayMismatch(reload, back).c_str());

    // What survives the trip: every value the 8.24 words can carry, the texts and the user
    // value; the stamp is the writer's fixed one.
    const double before[15] = {loaded.red.x,    loaded.red.y,      loaded.red.Y,    loaded.green.x,
                               loaded.green.y,  loaded.green.Y,    loaded.blue.x,   loaded.blue.y,
                               loaded.blue.Y,   loaded.white.x,    loaded.white.y,  loaded.white.Y,
                               loaded.gammaRed, loaded.gammaGreen, loaded.gammaBlue};
    const double after[15] = {back.red.x,    back.red.y,      back.red.Y,    back.green.x,
                              back.green.y,  back.green.Y,    back.blue.x,   back.blue.y,
                              back.blue.Y,   back.white.x,    back.white.y,  back.white.Y,
                              back.gammaRed, back.gammaGreen, back.gammaBlue};
    // The comparison can be this tight because loading rounds to four places. An 8.24 word is off
    // by at most about 6e-8, so 0.3127 rounds back to 0.3127. Values from 255 up are left out.
    for (int i = 0; i < 15; ++i)
        if (before[i] < 255.0)
            FUZZ_REQUIRE(std::abs(before[i] - after[i]) <= 1e-9,
                         "value %d saved as %.17g comes back as %.17g", i, before[i], after[i]);
    static constexpr std::uint8_t kStamp[8] = {0x1F, 0x3B, 0x0B, 0x01, 0x05, 0xCC, 0x07, 0x00};
    FUZZ_REQUIRE(std::memcmp(back.timestamp, kStamp, 8) == 0,
                 "the saved stamp is not the fixed one");
    FUZZ_REQUIRE(back.userValue == loaded.userValue &&
                     std::memcmp(back.text1, loaded.text1, 32) == 0 &&
                     std::memcmp(back.text2, loaded.text2, 32) == 0,
                 "the descriptive fields do not survive a save");
}

// before is a fresh engine's display, the built-in one.
void CheckDisplay(const LoadPrediction& prediction, CmsStatus status,
                  const DisplaySettings& before) {
    const DisplaySettings now = ReadDisplaySettings();
    // After a success the display must match within the slack; after a failure it must be the
    // built-in one bit for bit, even if the error came at a late tag.
    if (status == CMS_OK)
        FUZZ_REQUIRE(DisplayMismatch(prediction, now).empty(), "the display loaded: %s",
                     DisplayMismatch(prediction, now).c_str());
    else
        FUZZ_REQUIRE(std::memcmp(&now, &before, sizeof now) == 0,
                     "a failed load changed the display");
    // Chromaticities on one line give no transform; everything else must.
    const std::int32_t handle = CmsCreateTransform(CMS_KIND_DISPLAY);
    // A failed load leaves the built-in display, which must give a transform, so only a successful
    // load may end without one.
    FUZZ_REQUIRE(handle != 0 || status == CMS_OK, "no display transform after a failed load");
    if (handle != 0) ConvertBothWays(handle, {}, false);
    // This comes last because it loads the saved file and so replaces the engine's display.
    if (status == CMS_OK) SaveAndReload(now, before);
}

void CheckPrinter(const LoadPrediction& prediction, CmsStatus status) {
    // A fresh engine's printer has no stages, and a failed load leaves it so.
    const PrinterPrediction stages = status == CMS_OK ? prediction.printer : PrinterPrediction{};
    const TransformExpectation expectation{CMS_KIND_PRINTER, stages, {}};
    // The flag is set before the transform is created, and each setting gets a transform of its
    // own, so both are tested from the same loaded stages.
    for (std::int32_t pureBlack : {0, 1}) {
        CmsSetPureBlack(pureBlack);
        const std::int32_t handle = CreateOrFail(CMS_KIND_PRINTER);
        ConvertBothWays(handle, expectation, pureBlack != 0);
        CheckStageQueries(handle, stages);
        CmsDeleteTransform(handle);
    }
    CmsSetPureBlack(0);
}

void CheckLink(const LoadPrediction& prediction, CmsStatus status) {
    TransformExpectation expectation{CMS_KIND_LINK, {}, {}};
    // The prediction can hold a cube although a later tag failed the load, so it is used only
    // after a success.
    if (status == CMS_OK) expectation.linkCube = prediction.linkCube;
    const std::int32_t handle = CreateOrFail(CMS_KIND_LINK);
    ConvertBothWays(handle, expectation, false);
    if (expectation.linkCube.empty()) return;
    // On a corner the interpolation gives that corner's bytes exactly.
    for (std::uint32_t corner = 0; corner < 8; ++corner) {
        // The corner's bits are the input channels, lowest first: corner 5 is (1, 0, 1).
        const ColorRecord in{static_cast<double>(corner & 1),
                             static_cast<double>((corner >> 1) & 1),
                             static_cast<double>((corner >> 2) & 1), 0};
        ColorRecord out = Untouched();
        FUZZ_REQUIRE(CmsConvertColor(handle, CMS_DIRECTION_TO_XYZ, &in, &out) == 1,
                     "link corner not converted");
        const std::uint32_t entry = expectation.linkCube[corner];
        // The lowest byte belongs to the first channel: entry 0x00FF8000 calls for 0, about 0.502
        // and 1. The top byte is not used.
        const double wanted[3] = {(entry & 0xFF) * kByteScale, ((entry >> 8) & 0xFF) * kByteScale,
                                  ((entry >> 16) & 0xFF) * kByteScale};
        FUZZ_REQUIRE(SameBits(out.c0, wanted[0]) && SameBits(out.c1, wanted[1]) &&
                         SameBits(out.c2, wanted[2]),
                     "link corner %u gives (%.17g, %.17g, %.17g) for entry 0x%08x", corner, out.c0,
                     out.c1, out.c2, entry);
    }
}

} // namespace

// The fuzzer runs many inputs in one process, so an input must start from a known flag and a fresh
// engine.
void RunReaderInput(std::int32_t kind, std::span<const std::uint8_t> bytes) {
    CmsSetPureBlack(0);
    FUZZ_REQUIRE(CmsStartup(1) == 1, "no engine");
    const HostPath path = ScratchFolder::Get().Write("input.kpf", bytes);
    // This must be read before any load: it is both the base of the display prediction and what a
    // failed load has to leave in place.
    const DisplaySettings before = ReadDisplaySettings();
    const LoadPrediction prediction = PredictLoad(kind, bytes, before);

    // The marker shows that the load posts its own status; without it, a value left by an earlier
    // call could pass the check below.
    CmsSetLastError(0x5EEDu);
    const CmsStatus status = CmsLoadProfile(kind, path.c_str());
    FUZZ_REQUIRE(prediction.Accepts(status),
                 "kind %d: the load gave %d where the file calls for %d", kind, status,
                 prediction.status);
    FUZZ_REQUIRE(CmsGetLastError() == PostedValue(status), "status %d posted as 0x%08x", status,
                 CmsGetLastError());
    // Nothing of one load carries over into the next: the same file gives the same again.
    const DisplaySettings first = ReadDisplaySettings();
    // The comparison is with the first status, not the prediction, so where two statuses are
    // acceptable the reader must keep to its choice.
    FUZZ_REQUIRE(CmsLoadProfile(kind, path.c_str()) == status, "a second load gave another status");
    const DisplaySettings second = ReadDisplaySettings();
    FUZZ_REQUIRE(std::memcmp(&first, &second, sizeof first) == 0,
                 "a second load gave another display");

    if (kind == CMS_KIND_DISPLAY)
        CheckDisplay(prediction, status, before);
    else if (kind == CMS_KIND_PRINTER)
        CheckPrinter(prediction, status);
    else
        CheckLink(prediction, status);
    // Shutting down drops the loaded profile, so that the next input's snapshot is again the
    // built-in display.
    CmsShutdown();
}
