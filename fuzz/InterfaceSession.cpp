/*
 * Turns input bytes into a sequence of library calls and checks the answers against a model kept
 * beside the engine. The model holds whether an engine runs, the last handle number, the live and
 * deleted handles, the current profiles and the pure black switch. A step picks its arguments,
 * makes its call, compares the result and then brings the model up to date. A new transform takes
 * a copy of the printer or link model, so later loads do not change what its conversions are
 * checked against. The constructor prepares the shared files and reference display, and Run ends
 * without an engine, as the next session needs.
 */
#include "fuzz/InterfaceSession.h"

#include "ProfileBuilder.h"

#include "fuzz/Checks.h"
#include "fuzz/InterfaceSteps.h"
#include "fuzz/ScratchFolder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace profile_format;

// Put in the last-error slot before a call, so that a call that posts nothing can be told from one
// that posts 0 or a status.
constexpr std::uint32_t kSentinelError = 0x5EED5EEDu;

// The profiles a session loads, written once per process: one of each kind and encoding, and
// a few broken ones.
const std::vector<fs::path>& ProfileFiles() {
    static const std::vector<fs::path> files = [] {
        const ScratchFolder& scratch = ScratchFolder::Get();
        const std::array<std::uint8_t, kDateStampSize> stamp = {0x1F, 0x3B, 0x0B, 0x01,
                                                                0x05, 0xCC, 0x07, 0x00};
        const std::array<std::uint8_t, kCurveSize> identity = IdentityCurve();
        const Triple primariesXyY[] = {{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}};
        const Triple primariesXyz[] = {
            {0.4124, 0.2126, 0.0193}, {0.3576, 0.7152, 0.1192}, {0.1805, 0.0722, 0.9505}};
        // One encoding word is followed by three values per ink, rising from 0.1 in steps of 0.02,
        // so that no two are equal and a mixed-up order would show.
        ByteWriter inks;
        inks.Word(kEncodingXyY);
        for (std::uint32_t i = 0; i < 3 * kInkCount; ++i)
            inks.Word(Fixed824(0.1 + 0.02 * i));
        std::vector<std::pair<const char*, Bytes>> made;
        made.emplace_back("display-xyy.kpf",
                          ProfileBuilder(kDisplayProfileVersion)
                              .DescriptiveTags(stamp, 77, "studio monitor", "calibrated")
                              .Tag(kTagWhite, XyYValue(0.3457, 0.3585, 1.0))
                              .Tag(kTagPrimaries, XyYSet(primariesXyY))
                              .Tag(kTagGammas, Gammas(1.8, 2.2, 2.4))
                              .Build());
        // This profile has no gamma tag, so the gammas a load resets to have to outlast it.
        made.emplace_back("display-xyz.kpf", ProfileBuilder(kDisplayProfileVersion)
                                                 .Tag(kTagUserValue, WordData(5))
                                                 .Tag(kTagWhite, TemperatureValue(6500))
                                                 .Tag(kTagPrimaries, XyzSet(primariesXyz))
                                                 .Build());
        // Mixes the curve encodings in one profile, so that a single load goes through tables,
        // exponents, a stored ramp and a pair of exponents.
        made.emplace_back(
            "printer-tables.kpf",
            ProfileBuilder(kPrinterProfileVersion)
                .Tag(kTagWhite, TemperatureValue(5000))
                .Tag(kTagInks, inks)
                .Tag(kTagCyanCurve, CurveTable(identity))
                .Tag(kTagMagentaCurve, CurveExponent(1.5))
                .Tag(kTagYellowCurve, ByteWriter().Word(kCurveStored).Ramp(kCurveSize, 255, 255))
                .Tag(kTagBlackCurves, CurvePairExponents(1.5, 2.5))
                .Tag(kTagOutputCurve, CurveTable(identity))
                .Tag(kTagCornerTable, ByteWriter().Words({Fixed824(1.0), 16, 0}).Ramp(64, 7, 13))
                .Build());
        made.emplace_back(
            "printer-cube.kpf",
            ProfileBuilder(kPrinterProfileVersion)
                .Tag(kTagLookupCube,
                     ByteWriter().Words({0, kCubeEntries, 0}).Ramp(4 * kCubeEntries, 0, 1))
                .Tag(kTagCyanCurve, CurveExponent(2.0))
                .Tag(kTagCornerTable, ByteWriter().Words({Fixed824(1.5), 8, 0}).Ramp(32, 3, 31))
                .Build());
        // The corner ramps hold four bytes for each entry: 64 for 16 entries, 32 for 8, and 2500
        // here for 625. A changed entry count needs its ramp changed with it.
        made.emplace_back("printer-grid.kpf",
                          ProfileBuilder(kPrinterProfileVersion)
                              .Tag(kTagBlackCurves, CurvePairTables(identity, identity))
                              .Tag(kTagCornerTable,
                                   ByteWriter().Words({Fixed824(1.0), 625, 0}).Ramp(4 * 625, 11, 7))
                              .Build());
        made.emplace_back(
            "link.kpf",
            ProfileBuilder(kLinkProfileVersion)
                .Tag(kTagDateStamp, DateStamp(stamp))
                .UserValueInEntry(9)
                .Tag(kTagText1, Text32("proof link"))
                .Tag(kTagCornerTable, ByteWriter().Words({0, kLinkCornerCount, 0}).Ramp(32, 5, 37))
                .Build());
        made.emplace_back("link-without-cube.kpf", ProfileBuilder(kLinkProfileVersion)
                                                       .UserValueInEntry(5)
                                                       .Tag(kTagText2, Text32("no cube"))
                                                       .Build());
        // Cut from the first profile in the list, so display-xyy.kpf has to stay at index 0.
        made.emplace_back("display-cut.kpf", Truncated(made[0].second, 60));
        // An unknown white encoding.
        made.emplace_back("display-bad-white.kpf",
                          ProfileBuilder(kDisplayProfileVersion)
                              .Tag(kTagWhite, ByteWriter().Words({4, 0, 0, 0}))
                              .Build());

        std::vector<fs::path> paths;
        for (const auto& [name, bytes] : made) {
            scratch.Write(name, bytes);
            paths.push_back(scratch / name);
        }
        // The last three paths are not filled from the list above: one is left missing, one is a
        // folder, and saved.kpf is written by the save query. QuerySave finds saved.kpf through
        // back(), so it has to stay last.
        paths.push_back(scratch / "missing.kpf");
        fs::create_directory(scratch / "folder.kpf");
        paths.push_back(scratch / "folder.kpf");
        paths.push_back(scratch / "saved.kpf");
        return paths;
    }();
    return files;
}

// The display of a fresh engine, as its settings query reports it.
const DisplaySettings& BuiltInDisplay() {
    // Starts and stops an engine of its own, which works only while none is running. The
    // constructor therefore makes the first call, and later calls return the stored record.
    static const DisplaySettings builtIn = [] {
        FUZZ_REQUIRE(CmsStartup(1) == 1, "no engine");
        // Zeroed first, because the query leaves the fourth double of each colour slot unwritten
        // and Load compares whole records with memcmp.
        DisplaySettings settings{};
        FUZZ_REQUIRE(CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &settings) == 1,
                     "the display settings query gave 0");
        CmsShutdown();
        return settings;
    }();
    return builtIn;
}

// What a load resets before it reads: the built-in colours and gammas; the descriptive fields
// stay.
DisplaySettings ResetDisplay(const DisplaySettings& current) {
    // Stands for a file load that failed. A load with a null path is compared with the built-in
    // record itself, descriptive fields included.
    DisplaySettings reset = BuiltInDisplay();
    reset.userValue = current.userValue;
    std::memcpy(reset.timestamp, current.timestamp, sizeof reset.timestamp);
    std::memcpy(reset.text1, current.text1, 32);
    std::memcpy(reset.text2, current.text2, 32);
    return reset;
}

// The stages a printer load resets: tables go back to their defaults, a cube and the corner
// table are emptied.
void ResetPrinter(PrinterPrediction& printer) {
    // The choice of stage outlives the reset: a printer that used a cube goes on using one, now
    // empty, and does not fall back to the default stage.
    if (printer.toDevice == PrinterPrediction::ToDevice::kCube)
        printer.toDevice = PrinterPrediction::ToDevice::kEmptyCube;
    printer.tableGiven = {};
    printer.corners.clear();
}

// The settings query writes everything but the fourth double of each colour slot.
bool IsUnusedSlotByte(std::size_t offset) {
    // The first 128 bytes are four slots of 32 bytes, and bytes 24 to 31 of a slot are the unused
    // double. Offset 56 leaves 24 and is unused; offset 40 leaves 8 and is written.
    return offset < 128 && offset % 32 >= 24;
}

// ---- enumeration callback ----

struct Enumeration {
    std::int32_t calls = 0;
    // The number of the call, counted from 1, that answers with stopValue; with 0 no call does.
    std::int32_t stopAt = 0;
    // From 1 to 256 as Enumerate sets it, so it is positive and ends the enumeration.
    std::int32_t stopValue = 0;
    // 0, -1 or -2 as Enumerate sets it, all answers that let the enumeration go on.
    std::int32_t otherValue = 0;
    std::int32_t value = 0;
    std::int32_t userData = 0;
    std::vector<HostPath> paths;
};
// Set only while Enumerate is inside CmsEnumProfiles. The callback's 32-bit userData cannot carry
// a pointer on a 64-bit host, so the callback finds its state here.
Enumeration* enumeration = nullptr;

std::int32_t CMS_CALLBACK ReportProfile(const CmsChar16* path, std::int32_t value,
                                        std::int32_t userData) {
    FUZZ_REQUIRE(enumeration != nullptr, "a callback outside an enumeration");
    FUZZ_REQUIRE(path != nullptr, "a null path reported");
    FUZZ_REQUIRE(value == enumeration->value && userData == enumeration->userData,
                 "the callback's arguments were not passed through");
    enumeration->paths.emplace_back(path);
    ++enumeration->calls;
    return enumeration->calls == enumeration->stopAt ? enumeration->stopValue
                                                     : enumeration->otherValue;
}

// profiles/display/ holds two matches in different cases and a file that does not match.
const fs::path& ProfileTree() {
    static const fs::path tree = [] {
        const ScratchFolder& scratch = ScratchFolder::Get();
        const fs::path base = scratch / "tree";
        fs::create_directories(base / "profiles" / "display");
        fs::create_directories(base / "profiles" / "printer");
        const std::uint8_t byte = 0;
        // Enumerate lists the matching names by hand, so a profile added here has to be added to
        // its expected set too. One byte of content is enough, as the checks there look at paths
        // only.
        for (const char* name : {"display/office.kpf", "display/PROOF.KPF", "display/notes.txt",
                                 "printer/press.kpf"}) {
            std::FILE* file = std::fopen((base / "profiles" / name).c_str(), "wb");
            FUZZ_REQUIRE(file != nullptr, "cannot create %s", name);
            std::fwrite(&byte, 1, 1, file);
            std::fclose(file);
        }
        return base;
    }();
    return tree;
}

} // namespace

// The three helpers do their work in the first session and afterwards return what they stored. The
// pure black switch lives outside the engine and survives a shutdown, so it is set back
// separately.
InterfaceSession::InterfaceSession(std::span<const std::uint8_t> bytes) : input_(bytes) {
    BuiltInDisplay();
    ProfileFiles();
    ProfileTree();
    CmsSetPureBlack(0);
}

void InterfaceSession::Run() {
    // A step spends at least the byte that picks it, so the loop ends for every input.
    while (!input_.Empty()) {
        // 256 is version 1.0, with the major number above the low byte. It has to read the same
        // with and without an engine.
        FUZZ_REQUIRE(CmsGetVersion() == 256, "version %u", CmsGetVersion());
        switch (input_.Pick(kStepCount)) {
        case kStepStartup:
            Startup();
            break;
        case kStepShutdown:
            Shutdown();
            break;
        case kStepLoadFile:
            LoadFile();
            break;
        case kStepLoadBytes:
            LoadInputBytes();
            break;
        case kStepCreate:
            Create();
            break;
        case kStepDelete:
            Delete();
            break;
        case kStepConvertOne:
            ConvertOne();
            break;
        case kStepConvertMany:
            ConvertMany();
            break;
        case kStepSetMode:
            SetMode();
            break;
        case kStepQuery:
            Query();
            break;
        case kStepSetSettings:
            SetSettings();
            break;
        case kStepSetPureBlack:
            SetPureBlack();
            break;
        case kStepReserved:
            Reserved();
            break;
        default:
            Enumerate();
            break;
        }
    }
    // Leaves the process as the next session's model assumes it: no engine running and pure black
    // off. Shutting down is allowed even when no engine is left.
    CmsShutdown();
    CmsSetPureBlack(0);
}

// ---- engine ----

void InterfaceSession::Startup() {
    // Mode 1 fills three of the six entries because it is the only one that can start an engine;
    // the extra choice after them takes any integer from the input.
    static constexpr std::int32_t kModes[] = {1, 1, 1, 0, 2, -1};
    const std::size_t choice = input_.Pick(std::size(kModes) + 1);
    const std::int32_t mode = choice < std::size(kModes) ? kModes[choice] : input_.Int();
    // A second startup has to give 0 and leave the running engine alone, which is why the model is
    // reset only after a result of 1.
    const std::int32_t expected = !engine_ && mode == 1 ? 1 : 0;
    const std::int32_t result = CmsStartup(mode);
    FUZZ_REQUIRE(result == expected, "CmsStartup(%d) gave %d with%s an engine", mode, result,
                 engine_ ? "" : "out");
    if (result == 0) return;
    engine_ = true;
    // A new engine numbers its transforms from 2 again. The deleted handles are dropped for that
    // reason: an old 2 in gone_ could now be a live transform.
    lastHandle_ = 1;
    live_.clear();
    gone_.clear();
    display_ = BuiltInDisplay();
    printer_ = {};
    linkCube_.clear();
}

void InterfaceSession::Shutdown() {
    CmsShutdown();
    // The profile models may go stale here, because they are checked only while an engine runs and
    // Startup sets them afresh.
    engine_ = false;
    live_.clear();
}

// ---- profiles ----

void InterfaceSession::Load(std::int32_t kind, const CmsChar16* path,
                            const std::vector<std::uint8_t>* bytes) {
    // A null path asks for the built-in profile. With a path, bytes holds the file's content, or
    // is null when the file cannot be opened.
    CmsSetLastError(kSentinelError);
    const CmsStatus status = CmsLoadProfile(kind, path);
    if (!engine_) {
        // Without an engine the status is returned but not posted, so the sentinel has to be still
        // in place.
        FUZZ_REQUIRE(status == CMS_E_INVALID_CALL && CmsGetLastError() == kSentinelError,
                     "a load without an engine gave %d", status);
        return;
    }
    FUZZ_REQUIRE(CmsGetLastError() == PostedValue(status), "status %d posted as 0x%08x", status,
                 CmsGetLastError());
    // A kind outside 1 to 3 is refused before anything is reset, so the model is left as it was.
    // Kind 0 has a status of its own; 4 and -1 are invalid calls.
    if (kind < CMS_KIND_DISPLAY || kind > CMS_KIND_LINK) {
        const CmsStatus expected = kind == 0 ? CMS_E_UNSUPPORTED_KIND : CMS_E_INVALID_CALL;
        FUZZ_REQUIRE(status == expected, "a load of kind %d gave %d", kind, status);
        return;
    }

    // Worked out before display_ is replaced below, since it needs the descriptive fields from
    // before the load.
    const DisplaySettings reset = ResetDisplay(display_);
    LoadPrediction prediction;
    if (path == nullptr) {
        prediction.status = prediction.alternative = CMS_OK;
    } else if (bytes == nullptr) {
        prediction.status = prediction.alternative = CMS_E_OPEN_FAILED;
    } else {
        prediction = PredictLoad(kind, *bytes, BuiltInDisplay());
    }
    FUZZ_REQUIRE(prediction.Accepts(status), "a load of kind %d gave %d where %d was due", kind,
                 status, prediction.status);
    // A null path also succeeds but reads no file, so it is kept apart from a real load.
    const bool loaded = status == CMS_OK && path != nullptr;

    // The display can be read back at once through its query. The printer and link models are
    // checked later, through the transforms made from them.
    if (kind == CMS_KIND_DISPLAY) {
        DisplaySettings now{};
        FUZZ_REQUIRE(CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &now) == 1,
                     "the display settings query gave 0");
        if (loaded)
            FUZZ_REQUIRE(DisplayMismatch(prediction, now).empty(), "the display loaded: %s",
                         DisplayMismatch(prediction, now).c_str());
        else
            FUZZ_REQUIRE(
                std::memcmp(&now, path == nullptr ? &BuiltInDisplay() : &reset, sizeof now) == 0,
                "the display after a failed or built-in load is not the reset one");
        // The engine's answer, once checked, becomes the model, so a later settings query has to
        // repeat it byte for byte.
        display_ = now;
    } else if (kind == CMS_KIND_PRINTER) {
        // The order of these three lines matters. The reset alone describes a failed load, a null
        // path then goes back to the defaults, and a successful load replaces everything with the
        // prediction.
        ResetPrinter(printer_);
        if (path == nullptr) printer_ = {};
        if (loaded) printer_ = prediction.printer;
    } else {
        // Unlike the printer, a link keeps nothing from before: a failed or built-in load leaves
        // no cube.
        linkCube_.clear();
        if (loaded) linkCube_ = prediction.linkCube;
    }
}

void InterfaceSession::LoadFile() {
    static constexpr std::int32_t kKinds[] = {1, 2, 3, 1, 2, 3, 0, 4, -1};
    // The kind is picked apart from the file, so a printer profile may well be loaded as a display
    // or a link.
    const std::int32_t kind = kKinds[input_.Pick(std::size(kKinds))];
    const std::vector<fs::path>& files = ProfileFiles();
    // One choice more than there are files; the extra one loads with a null path.
    const std::size_t choice = input_.Pick(files.size() + 1);
    if (choice == files.size()) {
        Load(kind, nullptr, nullptr);
        return;
    }
    const HostPath path = ScratchFolder::ToHost(files[choice]);
    std::error_code error;
    // The missing file, the folder and a saved.kpf not yet written have no content to predict
    // from, so Load is told to expect an open failure. The overload with an error code keeps a
    // missing path from throwing.
    if (!fs::is_regular_file(files[choice], error)) {
        Load(kind, path.c_str(), nullptr);
        return;
    }
    // Read again for every load, because saved.kpf changes whenever a display is saved.
    const std::vector<std::uint8_t> bytes = ScratchFolder::Read(files[choice]);
    Load(kind, path.c_str(), &bytes);
}

void InterfaceSession::LoadInputBytes() {
    const std::int32_t kind = static_cast<std::int32_t>(input_.Pick(3)) + 1;
    // From 0 to 19999 bytes. When the input ends sooner Take gives fewer, and the prediction uses
    // the same shortened bytes that are written to the file.
    const std::size_t length = input_.Word() % 20000;
    const std::span<const std::uint8_t> part = input_.Take(length);
    const std::vector<std::uint8_t> bytes(part.begin(), part.end());
    const HostPath path = ScratchFolder::Get().Write("input.kpf", bytes);
    Load(kind, path.c_str(), &bytes);
}

// ---- transforms ----

void InterfaceSession::Create() {
    static constexpr std::int32_t kKinds[] = {1, 2, 3, 1, 2, 3, 0, 4, -1};
    const std::size_t choice = input_.Pick(std::size(kKinds) + 1);
    const std::int32_t kind = choice < std::size(kKinds) ? kKinds[choice] : input_.Int();
    const std::int32_t handle = CmsCreateTransform(kind);
    // These refusals use up no handle number, so lastHandle_ must not move before this return.
    if (!engine_ || kind < CMS_KIND_DISPLAY || kind > CMS_KIND_LINK) {
        FUZZ_REQUIRE(handle == 0, "CmsCreateTransform(%d) gave %d", kind, handle);
        return;
    }
    // Every creation uses up the next number, also a display one that fails.
    const std::int32_t expected = ++lastHandle_;
    // Only a display may fail here. If the last handle was 3, a failed display uses up 4 and gives
    // 0, and the next transform gets 5.
    FUZZ_REQUIRE(handle == expected || (handle == 0 && kind == CMS_KIND_DISPLAY),
                 "kind %d: handle %d where %d was next", kind, handle, expected);
    if (handle == 0) return;
    Live transform{handle, {kind, {}, {}}};
    // A display gets no copy of its settings; its expectation holds the kind alone.
    if (kind == CMS_KIND_PRINTER) transform.expectation.printer = printer_;
    if (kind == CMS_KIND_LINK) transform.expectation.linkCube = linkCube_;
    live_.push_back(std::move(transform));
}

void InterfaceSession::Delete() {
    const std::int32_t handle = ChooseHandle();
    // The call returns nothing to check. Whether the transform is really gone shows when a later
    // step picks its handle from gone_ and expects a refusal.
    CmsDeleteTransform(handle);
    if (engine_) Forget(handle);
}

void InterfaceSession::ConvertOne() {
    // All choices are read before the handle is looked up, so a step spends the same input whether
    // or not the handle is live.
    const std::int32_t handle = ChooseHandle();
    const std::int32_t direction = ChooseDirection();
    const ColorRecord colour = ChooseColour();
    if (const Live* live = FindLive(handle)) {
        CheckConversions(handle, live->expectation, direction, {&colour, 1}, pureBlack_);
        return;
    }
    // A refused conversion has to leave the output as it was, compared bit for bit so that a
    // changed NaN or zero sign shows too.
    ColorRecord out = Untouched();
    FUZZ_REQUIRE(CmsConvertColor(handle, direction, &colour, &out) == 0 &&
                     SameBits(out, Untouched()),
                 "unknown handle %d converted", handle);
}

void InterfaceSession::ConvertMany() {
    const std::int32_t handle = ChooseHandle();
    const std::int32_t direction = ChooseDirection();
    // From 0 to 8 colours, so the empty array is tried as well.
    std::vector<ColorRecord> colours(input_.Pick(9));
    for (ColorRecord& colour : colours)
        colour = ChooseColour();
    if (const Live* live = FindLive(handle)) {
        CheckConversions(handle, live->expectation, direction, colours, pureBlack_);
        return;
    }
    // One record more than the count, so that a write past the end shows and the buffer is not
    // empty when the count is 0.
    std::vector<ColorRecord> out(colours.size() + 1, Untouched());
    const auto count = static_cast<std::int32_t>(colours.size());
    FUZZ_REQUIRE(CmsConvertColors(handle, direction, count, colours.data(), out.data()) == 0,
                 "unknown handle %d converted an array", handle);
    FUZZ_REQUIRE(std::all_of(out.begin(), out.end(),
                             [](const ColorRecord& r) { return SameBits(r, Untouched()); }),
                 "unknown handle %d wrote records", handle);
}

void InterfaceSession::SetMode() {
    const std::int32_t handle = ChooseHandle();
    const std::int32_t mode = input_.Int();
    // Any mode is accepted for a live handle. The model does not record it, so conversions are
    // expected to give the same results whatever was set.
    const std::int32_t expected = FindLive(handle) != nullptr ? 1 : 0;
    FUZZ_REQUIRE(CmsSetTransformMode(handle, mode) == expected, "mode of handle %d", handle);
}

// ---- queries ----

void InterfaceSession::Query() {
    switch (input_.Pick(8)) {
    case 0:
        QueryStages(CMS_QUERY_TO_DEVICE_DATA);
        break;
    case 1:
        QueryStages(CMS_QUERY_FROM_DEVICE_DATA);
        break;
    case 2:
        QueryDisplay();
        break;
    case 3:
        QuerySave();
        break;
    case 4:
        QueryScreens();
        break;
    // Values 5 to 7 land here, so three picks in eight try a kind that should go unanswered.
    default: {
        static constexpr std::int32_t kOthers[] = {4, 6, -1, 7};
        const std::size_t choice = input_.Pick(std::size(kOthers) + 1);
        const std::int32_t kind = choice < std::size(kOthers) ? kOthers[choice] : input_.Int();
        // The free integer may hit a kind that is answered. Those have cases of their own above,
        // while 4 lies among them and still has to be refused.
        if (kind >= 0 && kind <= 5 && kind != 4) return;
        std::vector<std::uint8_t> in(256, 0x3C);
        // Filled with a fixed byte, so that a write by a refused query shows up as a changed one.
        std::vector<std::uint8_t> out(256, 0xA5);
        FUZZ_REQUIRE(CmsQuery(kind, in.data(), out.data()) == 0, "query kind %d answered", kind);
        FUZZ_REQUIRE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xA5; }),
                     "query kind %d wrote its output", kind);
        break;
    }
    }
}

void InterfaceSession::QueryStages(std::int32_t kind) {
    const std::int32_t handle = ChooseHandle();
    const Live* live = FindLive(handle);
    // Only printer transforms have stage data. A live display or link has to be refused just like
    // a deleted handle or a missing engine.
    if (live != nullptr && live->expectation.kind == CMS_KIND_PRINTER) {
        CheckStageQueries(handle, live->expectation.printer);
        return;
    }
    std::vector<std::uint8_t> out(1280, 0xA5);
    FUZZ_REQUIRE(CmsQuery(kind, &handle, out.data()) == 0, "stage query of handle %d answered",
                 handle);
    FUZZ_REQUIRE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xA5; }),
                 "stage query of handle %d wrote its output", handle);
    FUZZ_REQUIRE(CmsQuery(kind, nullptr, out.data()) == 0 && CmsQuery(kind, &handle, nullptr) == 0,
                 "a stage query with a null record answered");
}

void InterfaceSession::QueryDisplay() {
    // The fill marks bytes the query has not written, which matters even on success because the
    // query skips part of the record.
    std::vector<std::uint8_t> out(sizeof(DisplaySettings), 0xC3);
    const std::int32_t result = CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, out.data());
    FUZZ_REQUIRE(result == (engine_ ? 1 : 0), "the display settings query gave %d", result);
    FUZZ_REQUIRE(CmsQuery(CMS_QUERY_DISPLAY_SETTINGS, nullptr, nullptr) == 0,
                 "the display settings query answered into null");
    std::array<std::uint8_t, sizeof(DisplaySettings)> expected{};
    std::memcpy(expected.data(), &display_, sizeof display_);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Without an engine every byte has to keep the fill. With one, the bytes of the unused
        // doubles keep it and the others have to match the model.
        const bool written = engine_ && !IsUnusedSlotByte(i);
        FUZZ_REQUIRE(out[i] == (written ? expected[i] : 0xC3),
                     "byte %zu of the display settings is 0x%02x", i, out[i]);
    }
}

void InterfaceSession::QuerySave() {
    const ScratchFolder& scratch = ScratchFolder::Get();
    switch (input_.Pick(3)) {
    case 0: {
        const fs::path file = ProfileFiles().back();
        // Read before the call, so that a save without an engine can be shown to have left the
        // file alone.
        const std::vector<std::uint8_t> before = ScratchFolder::Read(file);
        const HostPath path = ScratchFolder::ToHost(file);
        const std::int32_t result = CmsQuery(CMS_QUERY_SAVE_DISPLAY_PROFILE, path.c_str(), nullptr);
        FUZZ_REQUIRE(result == (engine_ ? 1 : 0), "saving the display gave %d", result);
        const std::vector<std::uint8_t> after = ScratchFolder::Read(file);
        if (!engine_) {
            FUZZ_REQUIRE(after == before, "a save without an engine changed the file");
            return;
        }
        // The size is the same whatever the display holds, the text fields included.
        FUZZ_REQUIRE(after.size() == 244, "the saved display profile has %zu bytes", after.size());
        // Has to hold even after SetSettings has put arbitrary bit patterns into the display: what
        // the library writes, its reader must accept.
        FUZZ_REQUIRE(PredictLoad(CMS_KIND_DISPLAY, after, BuiltInDisplay()).status == CMS_OK,
                     "the saved display profile is not a valid one");
        break;
    }
    case 1: {
        // This save has to give 0 with or without an engine, and it must not create the folder on
        // the way.
        const fs::path folder = scratch / "no-such-folder";
        const HostPath path = ScratchFolder::ToHost(folder / "display.kpf");
        FUZZ_REQUIRE(CmsQuery(CMS_QUERY_SAVE_DISPLAY_PROFILE, path.c_str(), nullptr) == 0,
                     "a save into a missing folder succeeded");
        std::error_code error;
        FUZZ_REQUIRE(!fs::exists(folder, error), "a save created a folder");
        break;
    }
    default:
        FUZZ_REQUIRE(CmsQuery(CMS_QUERY_SAVE_DISPLAY_PROFILE, nullptr, nullptr) == 0,
                     "a save without a path succeeded");
        break;
    }
}

void InterfaceSession::QueryScreens() {
    // The table has sets for the first four and for 600, and none for 3600, 300, 0 and -1, so both
    // outcomes are reached.
    static constexpr std::int32_t kResolutions[] = {2540, 2400, 1270, 1200, 3600, 600, 300, 0, -1};
    const std::size_t choice = input_.Pick(std::size(kResolutions) + 1);
    ScreenRequest request{};
    request.resolution = choice < std::size(kResolutions) ? kResolutions[choice] : input_.Int();
    // A single byte gives 0 to 255, which often falls within the table's 75 to 160; a whole word
    // seldom does.
    request.frequency = input_.Pick(2) == 0 ? input_.Byte() : input_.Int();
    std::array<std::uint8_t, sizeof(ScreenSet)> out;
    out.fill(0xA5);
    const std::int32_t result = CmsQuery(CMS_QUERY_SCREEN_SET, &request, out.data());
    // A result of 0 is accepted even with an engine, as the table is not repeated here; a result
    // of 1 is then checked for consistency with the request.
    FUZZ_REQUIRE(result == 0 || (engine_ && result == 1), "the screen query gave %d", result);
    FUZZ_REQUIRE(CmsQuery(CMS_QUERY_SCREEN_SET, nullptr, out.data()) == 0 &&
                     CmsQuery(CMS_QUERY_SCREEN_SET, &request, nullptr) == 0,
                 "a screen query with a null record answered");
    if (result == 0) {
        FUZZ_REQUIRE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xA5; }),
                     "a screen query that found nothing wrote its output");
        return;
    }
    // Copied into a real record, because the byte array need not be aligned for the doubles in it.
    ScreenSet set;
    std::memcpy(&set, out.data(), sizeof set);
    FUZZ_REQUIRE(set.minFrequency <= request.frequency && request.frequency <= set.maxFrequency,
                 "screen set %d..%d for frequency %d", set.minFrequency, set.maxFrequency,
                 request.frequency);
    // The resolution and padding are not part of the answer, so their four bytes each have to keep
    // the fill.
    for (std::size_t i : {offsetof(ScreenSet, resolution), offsetof(ScreenSet, padding)})
        for (std::size_t b = i; b < i + 4; ++b)
            FUZZ_REQUIRE(out[b] == 0xA5, "the screen query wrote byte %zu", b);
    for (const CmsScreen& screen : set.screens)
        FUZZ_REQUIRE(std::isfinite(screen.frequency) && screen.frequency > 0,
                     "a screen frequency of %g", screen.frequency);
    // The first two angles mirror each other about 45 degrees: 71.5651 and 18.4349 add up to 90,
    // as do 15.0013 and 74.9987. The tolerance allows for decimals that have no exact binary form.
    FUZZ_REQUIRE(std::abs(set.screens[0].angle + set.screens[1].angle - 90.0) < 1e-9 &&
                     set.screens[2].angle == 0.0 && set.screens[3].angle == 45.0,
                 "screen angles %g %g %g %g", set.screens[0].angle, set.screens[1].angle,
                 set.screens[2].angle, set.screens[3].angle);
}

// ---- settings and options ----

void InterfaceSession::SetSettings() {
    // When the input runs short the bytes fill the front of the record and the rest stays zero.
    const std::span<const std::uint8_t> part = input_.Take(sizeof(DisplaySettings));
    DisplaySettings settings{};
    std::memcpy(&settings, part.data(), part.size());
    CmsSetLastError(kSentinelError);
    const CmsStatus status = CmsSetDisplaySettings(&settings);
    if (!engine_) {
        FUZZ_REQUIRE(status == CMS_E_INVALID_CALL && CmsGetLastError() == kSentinelError,
                     "display settings without an engine gave %d", status);
        return;
    }
    // Settings are accepted as they come, NaNs and infinities included; only a missing engine
    // makes this call fail.
    FUZZ_REQUIRE(status == CMS_OK && CmsGetLastError() == 0, "display settings gave %d", status);
    // Kept whole, with the doubles the query does not return; IsUnusedSlotByte leaves those out of
    // the comparison.
    display_ = settings;
}

void InterfaceSession::SetPureBlack() {
    // Choices 0 and 1 are the values themselves, and 2 takes any integer.
    const std::size_t choice = input_.Pick(3);
    const std::int32_t value = choice == 2 ? input_.Int() : static_cast<std::int32_t>(choice);
    FUZZ_REQUIRE(CmsSetPureBlack(value) == value, "CmsSetPureBlack(%d)", value);
    // The switch works without an engine. The call hands back the exact value, but for conversions
    // any nonzero value counts as on.
    pureBlack_ = value != 0;
}

void InterfaceSession::Reserved() {
    // Read in two statements because the order in which a call's arguments are evaluated is not
    // fixed, and the same input has to replay the same way.
    const std::int32_t a = input_.Int();
    const std::int32_t b = input_.Int();
    FUZZ_REQUIRE(CmsReserved(a, b) == (engine_ ? 1 : 0), "CmsReserved");
}

void InterfaceSession::Enumerate() {
    static constexpr std::int32_t kKinds[] = {1, 2, 1, 2, 3, 0};
    const std::int32_t kind = kKinds[input_.Pick(std::size(kKinds))];
    const fs::path& tree = ProfileTree();
    const std::size_t where = input_.Pick(3);
    // The base folder is joined as given: without its separator the profile folder is missing.
    const std::string base = where == 0   ? tree.string() + "/"
                             : where == 1 ? tree.string()
                                          : (ScratchFolder::Get() / "missing").string() + "/";
    const HostPath directory = ScratchFolder::ToHost(base);
    const bool withCallback = input_.Pick(4) != 0;

    Enumeration state;
    state.stopAt = static_cast<std::int32_t>(input_.Pick(4));
    state.stopValue = static_cast<std::int32_t>(input_.Byte()) + 1;
    state.otherValue = -static_cast<std::int32_t>(input_.Pick(3));
    state.value = input_.Int();
    state.userData = input_.Int();
    // Has to be set before the call, since the callback fails when it finds no state.
    enumeration = &state;
    const std::int32_t result = CmsEnumProfiles(kind, withCallback ? ReportProfile : nullptr,
                                                directory.c_str(), state.value, state.userData);
    // The state lives on this stack frame, so the pointer is cleared before the frame ends. A
    // callback that came late would then fail on the null check.
    enumeration = nullptr;

    std::set<HostPath> expected;
    if (where == 0 && kind == CMS_KIND_DISPLAY)
        for (const char* name : {"office.kpf", "PROOF.KPF"})
            expected.insert(ScratchFolder::ToHost(tree / "profiles" / "display" / name));
    if (where == 0 && kind == CMS_KIND_PRINTER)
        expected.insert(ScratchFolder::ToHost(tree / "profiles" / "printer" / "press.kpf"));

    // Zero for both covers a missing engine, a missing callback and a folder without matches.
    std::int32_t wanted = 0;
    std::int32_t calls = 0;
    // Tested first, because an unknown kind gives -1 even without a callback, where a known kind
    // would give 0.
    if (engine_ && kind != CMS_KIND_DISPLAY && kind != CMS_KIND_PRINTER) {
        wanted = -1;
    } else if (engine_ && withCallback && !expected.empty()) {
        const auto found = static_cast<std::int32_t>(expected.size());
        // With the two display profiles, stopAt 1 and stopValue 7 give 7 after one call; stopAt 3
        // is never reached and gives -1 after two.
        const bool stops = state.stopAt >= 1 && state.stopAt <= found;
        wanted = stops ? state.stopValue : -1;
        calls = stops ? state.stopAt : found;
    }
    FUZZ_REQUIRE(result == wanted && state.calls == calls,
                 "enumeration of kind %d in folder %zu gave %d after %d calls, not %d after %d",
                 kind, where, result, state.calls, wanted, calls);
    // A set drops repeats, so a size below that of the list means that some path came twice.
    const std::set<HostPath> reported(state.paths.begin(), state.paths.end());
    FUZZ_REQUIRE(reported.size() == state.paths.size(), "a profile was reported twice");
    // Tested as a subset, because an enumeration that was stopped reports only some of the paths.
    // When none was stopped, the call count above makes the two sets equal.
    FUZZ_REQUIRE(std::includes(expected.begin(), expected.end(), reported.begin(), reported.end()),
                 "an enumeration reported a path that is not a profile of its folder");
}

// ---- choices ----

std::int32_t InterfaceSession::ChooseHandle() {
    switch (input_.Pick(8)) {
    case 0:
    case 1:
    case 2:
        // With nothing live, 2 is tried: the first handle an engine gives out, so not in use at
        // this point.
        return live_.empty() ? 2 : live_[input_.Pick(live_.size())].handle;
    case 3:
        return gone_.empty() ? 0 : gone_[input_.Pick(gone_.size())];
    case 4:
        return 0;
    case 5:
        // Never a valid handle, since numbering starts at 2.
        return 1;
    case 6:
        // The number the next transform would get, so no transform has it yet.
        return lastHandle_ + 1;
    default:
        return input_.Int();
    }
}

std::int32_t InterfaceSession::ChooseDirection() {
    switch (input_.Pick(4)) {
    case 0:
        return CMS_DIRECTION_TO_XYZ;
    case 1:
        return CMS_DIRECTION_TO_DEVICE;
    case 2:
        return -1;
    default:
        return input_.Int();
    }
}

ColorRecord InterfaceSession::ChooseColour() {
    ColorRecord colour;
    colour.c0 = input_.Double();
    colour.c1 = input_.Double();
    colour.c2 = input_.Double();
    colour.c3 = input_.Double();
    return colour;
}

const InterfaceSession::Live* InterfaceSession::FindLive(std::int32_t handle) const {
    // The result points into live_, so it holds only until a transform is next added or removed.
    if (!engine_) return nullptr;
    const auto found = std::find_if(live_.begin(), live_.end(),
                                    [handle](const Live& live) { return live.handle == handle; });
    return found != live_.end() ? &*found : nullptr;
}

void InterfaceSession::Forget(std::int32_t handle) {
    const auto found = std::find_if(live_.begin(), live_.end(),
                                    [handle](const Live& live) { return live.handle == handle; });
    // A handle that is not live changes nothing, so deleting the same one twice does not list it
    // twice in gone_.
    if (found == live_.end()) return;
    live_.erase(found);
    gone_.push_back(handle);
}
