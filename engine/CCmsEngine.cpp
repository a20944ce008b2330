/*
 * Implements the engine behind the calls: it holds one display, one printer and one link model,
 * and a list of transforms built from them. Data normally flows from a profile file or a settings
 * record into a model, from the model into a new transform, and from then on callers reach that
 * transform by its integer handle. Handle lookups share a one-entry cache, lastFound, which must
 * not outlive the transform it points to. Profile loads and settings changes post a status as the
 * last error, while the other calls here report through their return value alone, with 0 for
 * failure in most cases.
 */
#include "engine/CCmsEngine.h"

#include "colour/CDisplayTransform.h"
#include "colour/CLinkTransform.h"
#include "colour/CPrinterTransform.h"
#include "platform/LastError.h"
#include "platform/PathSeparator.h"
#include "profiles/DisplayProfile.h"
#include "profiles/LinkProfile.h"
#include "profiles/PrinterProfile.h"
#include "profiles/ProfileEnumeration.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Unsigned copies of the kind codes, matching the unsigned value that the switches below cast
// their kind argument to.
constexpr std::uint32_t kDisplayKind = CMS_KIND_DISPLAY;
constexpr std::uint32_t kPrinterKind = CMS_KIND_PRINTER;
constexpr std::uint32_t kLinkKind = CMS_KIND_LINK;

// Hosts hand records over as raw buffers; copy through bytes so no alignment is assumed.
template <class T> T ReadValue(const void* from, std::size_t offset = 0) {
    // T has to be trivially copyable, and cannot be a plain array because it is returned by value.
    // The caller must make sure that sizeof(T) bytes exist at the offset.
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(from) + offset, sizeof value);
    return value;
}

void WriteBytes(void* to, std::size_t offset, const void* from, std::size_t size) {
    std::memcpy(static_cast<unsigned char*>(to) + offset, from, size);
}

// A model field into the record field of the same size at offset.
template <class T> void WriteValue(void* to, std::size_t offset, const T& value) {
    WriteBytes(to, offset, &value, sizeof value);
}
// Settings are copied with the size of the model's field, in both directions. If a record field
// had another size, a copy would run into its neighbour or leave part of it unset, so a mismatch
// stops the build.
static_assert(sizeof(DisplaySettings::gammaRed) == sizeof(CDisplayModel::gammaRed));
static_assert(sizeof(DisplaySettings::userValue) == sizeof(CDisplayModel::userValue));
static_assert(sizeof(DisplaySettings::timestamp) == sizeof(CDisplayModel::timestamp));
static_assert(sizeof(DisplaySettings::text1) == sizeof(CDisplayModel::text1));
static_assert(sizeof(DisplaySettings::text2) == sizeof(CDisplayModel::text2));

// x, y and Y of a colour slot; the slot's fourth double is never copied.
constexpr std::size_t kColourBytes = 3 * sizeof(double);

} // namespace

// Success clears the last error to 0; any other code is stored with CMS_ERROR_FLAG set. The caller
// gets the plain code back, so return value and last error differ by that flag.
CmsStatus CCmsEngine::PostStatus(CmsStatus code) {
    platform::SetLastErrorValue(code == CMS_OK ? 0u
                                               : static_cast<std::uint32_t>(code) | CMS_ERROR_FLAG);
    return code;
}

// Fills the table that the screen-set query searches, turning the result into 1 or 0.
std::int32_t CCmsEngine::Init() {
    return screenTable.Fill() ? 1 : 0;
}

// Accepts any two values, changes no state and always answers 1.
std::int32_t CCmsEngine::Reserved(std::int32_t, std::int32_t) {
    return 1;
}

// Replaces the engine's model of the given kind with the contents of a profile. Every path posts
// its status, and kind 0 gets a different error from other unknown kinds. Since the reset comes
// before the read, the previous model is lost even when the load fails.
CmsStatus CCmsEngine::LoadProfile(std::int32_t kind, const CmsChar16* path) {
    // Each kind's model is reset first, so a failed load leaves the reset model in place.
    switch (static_cast<std::uint32_t>(kind)) {
    case 0:
        return PostStatus(CMS_E_UNSUPPORTED_KIND);
    case kDisplayKind:
        displayModel.SetDefaults();
        return PostStatus(LoadDisplayProfile(path, displayModel));
    case kPrinterKind:
        printerModel.ResetStages();
        return PostStatus(LoadPrinterProfile(path, printerModel));
    case kLinkKind:
        linkModel.Reset();
        return PostStatus(LoadLinkProfile(path, linkModel));
    default:
        return PostStatus(CMS_E_INVALID_CALL);
    }
}

// ---- transform registry ----

template <class Transform, class Model>
std::int32_t CCmsEngine::CreateTransformOf(const Model& model) {
    // Checked before anything is allocated, so once the last handle has been given out, creation
    // fails with 0 and the list stays as it was.
    if (lastHandle == kLastHandle) return 0;
    auto* transform = new (std::nothrow) Transform();
    if (transform == nullptr) return 0;
    // The transform joins the list before it is initialised. Being the newest entry it is the
    // tail, which is why RemoveTail below takes off exactly this one before it is deleted.
    transforms.Append(transform);
    const std::int32_t handle = NextHandle();
    if (transform->Initialise(handle, &model)) return handle;
    // The handle stays used up.
    transforms.RemoveTail();
    delete transform;
    return 0;
}

// Builds from the model as it stands at this moment, so a profile or settings must be loaded first
// to have an effect here. An unknown kind returns 0 without using up a handle.
std::int32_t CCmsEngine::CreateTransform(std::int32_t kind) {
    switch (static_cast<std::uint32_t>(kind)) {
    case kDisplayKind:
        return CreateTransformOf<CDisplayTransform>(displayModel);
    case kPrinterKind:
        return CreateTransformOf<CPrinterTransform>(printerModel);
    case kLinkKind:
        return CreateTransformOf<CLinkTransform>(linkModel);
    default:
        return 0;
    }
}

CTransform* CCmsEngine::FindTransform(std::int32_t handle) {
    // Relaxed is enough: the cache only ever holds a transform of the list, and the list and
    // its transforms do not change while conversions run.
    CTransform* cached = lastFound.load(std::memory_order_relaxed);
    // The handle is compared again on each call, so a cache entry for another transform merely
    // falls through to the list walk.
    if (cached != nullptr && cached->handle == handle) return cached;
    for (CTransform* t = transforms.First(); t != nullptr; t = CTransformList::Next(t)) {
        if (t->handle == handle) {
            lastFound.store(t, std::memory_order_relaxed);
            return t;
        }
    }
    // A miss empties the cache, so the next lookup walks the list even for the handle that was
    // cached before.
    lastFound.store(nullptr, std::memory_order_relaxed);
    return nullptr;
}

std::int32_t CCmsEngine::SetTransformMode(std::int32_t handle, std::int32_t mode) {
    CTransform* transform = FindTransform(handle);
    return transform != nullptr ? transform->SetMode(mode) : 0;
}

std::int32_t CCmsEngine::ConvertColor(std::int32_t handle, std::int32_t direction,
                                      const ColorRecord* input, ColorRecord* output) {
    if (input == nullptr || output == nullptr) return 0;
    CTransform* transform = FindTransform(handle);
    return transform != nullptr ? transform->ConvertOne(direction, input, output) : 0;
}

// Null buffers are refused when there is something to convert. With a count of zero or less they
// pass this check, and the transform's ConvertArray decides the result.
std::int32_t CCmsEngine::ConvertColors(std::int32_t handle, std::int32_t direction,
                                       std::int32_t count, const ColorRecord* input,
                                       ColorRecord* output) {
    if (count > 0 && (input == nullptr || output == nullptr)) return 0;
    CTransform* transform = FindTransform(handle);
    return transform != nullptr ? transform->ConvertArray(direction, count, input, output) : 0;
}

// Walks the list itself instead of calling FindTransform, which would put the transform about to
// be destroyed into the cache. An unknown handle is ignored.
void CCmsEngine::DeleteTransform(std::int32_t handle) {
    CTransform* transform = transforms.First();
    while (transform != nullptr && transform->handle != handle)
        transform = CTransformList::Next(transform);
    if (transform == nullptr) return;
    transforms.Remove(transform);
    // Must happen before Destroy: FindTransform reads the cached transform's handle, and a
    // leftover pointer would make it read freed memory.
    if (lastFound.load(std::memory_order_relaxed) == transform)
        lastFound.store(nullptr, std::memory_order_relaxed);
    CTransformList::Destroy(transform);
}

// ---- display settings and queries ----

CmsStatus CCmsEngine::SetDisplaySettings(const DisplaySettings* settings) {
    if (settings == nullptr) return PostStatus(CMS_E_INVALID_CALL);
    XyYColor* colours[4] = {&displayModel.red, &displayModel.green, &displayModel.blue,
                            &displayModel.white};
    // Colours lie one CmsXyY slot of 32 bytes apart, in the order red, green, blue, white. For
    // blue, i is 2, so x, y and Y are read at 64, 72 and 80 bytes past the red field; the slot's
    // last 8 bytes are skipped.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t offset = offsetof(DisplaySettings, red) + i * sizeof(CmsXyY);
        colours[i]->x = ReadValue<double>(settings, offset);
        colours[i]->y = ReadValue<double>(settings, offset + 8);
        colours[i]->Y = ReadValue<double>(settings, offset + 16);
    }
    displayModel.gammaRed = ReadValue<double>(settings, offsetof(DisplaySettings, gammaRed));
    displayModel.gammaGreen = ReadValue<double>(settings, offsetof(DisplaySettings, gammaGreen));
    displayModel.gammaBlue = ReadValue<double>(settings, offsetof(DisplaySettings, gammaBlue));
    displayModel.userValue =
        ReadValue<std::int32_t>(settings, offsetof(DisplaySettings, userValue));
    displayModel.timestamp =
        ReadValue<decltype(displayModel.timestamp)>(settings, offsetof(DisplaySettings, timestamp));
    displayModel.text1 =
        ReadValue<decltype(displayModel.text1)>(settings, offsetof(DisplaySettings, text1));
    displayModel.text2 =
        ReadValue<decltype(displayModel.text2)>(settings, offsetof(DisplaySettings, text2));
    return PostStatus(CMS_OK);
}

// The reverse of SetDisplaySettings. Each colour is copied as one 24-byte run starting at x, which
// relies on x, y and Y being adjacent, and the fourth double in the caller's record keeps its old
// value.
void CCmsEngine::WriteDisplaySettings(DisplaySettings& out) const {
    const XyYColor* colours[4] = {&displayModel.red, &displayModel.green, &displayModel.blue,
                                  &displayModel.white};
    for (std::size_t i = 0; i < 4; ++i)
        WriteBytes(&out, offsetof(DisplaySettings, red) + i * sizeof(CmsXyY), &colours[i]->x,
                   kColourBytes);
    WriteValue(&out, offsetof(DisplaySettings, gammaRed), displayModel.gammaRed);
    WriteValue(&out, offsetof(DisplaySettings, gammaGreen), displayModel.gammaGreen);
    WriteValue(&out, offsetof(DisplaySettings, gammaBlue), displayModel.gammaBlue);
    WriteValue(&out, offsetof(DisplaySettings, userValue), displayModel.userValue);
    WriteValue(&out, offsetof(DisplaySettings, timestamp), displayModel.timestamp);
    WriteValue(&out, offsetof(DisplaySettings, text1), displayModel.text1);
    WriteValue(&out, offsetof(DisplaySettings, text2), displayModel.text2);
}

std::int32_t CCmsEngine::QueryStageData(std::int32_t kind, const void* in, void* out) {
    if (in == nullptr || out == nullptr) return 0;
    // The input record begins with the transform's handle. The kind test that follows is what
    // makes the static_cast valid, so display and link transforms must be turned away before it.
    CTransform* transform = FindTransform(ReadValue<std::int32_t>(in));
    if (transform == nullptr || transform->kind != kPrinterTransform) return 0;
    auto* printer = static_cast<CPrinterTransform*>(transform);
    if (kind == CMS_QUERY_TO_DEVICE_DATA) {
        // The size-or-data answer of the stage is not passed on; the query was made.
        printer->GetToDeviceData(out);
        return 1;
    }
    // Unlike the to-device query, this one hands the stage's own answer back to the caller.
    return printer->GetFromDeviceData(out);
}

// Each query has its own needs for in and out: reading the display settings ignores in, saving a
// display profile takes in as the path and ignores out, and the others require both.
std::int32_t CCmsEngine::Query(std::int32_t kind, const void* in, void* out) {
    switch (static_cast<std::uint32_t>(kind)) {
    case CMS_QUERY_TO_DEVICE_DATA:
    case CMS_QUERY_FROM_DEVICE_DATA:
        return QueryStageData(kind, in, out);
    case CMS_QUERY_DISPLAY_SETTINGS:
        if (out == nullptr) return 0;
        WriteDisplaySettings(*static_cast<DisplaySettings*>(out));
        return 1;
    case CMS_QUERY_SAVE_DISPLAY_PROFILE:
        // The writer's status is deliberately neither returned nor posted.
        if (in == nullptr) return 0;
        return SaveDisplayProfile(displayModel, static_cast<const CmsChar16*>(in)) == CMS_OK;
    case CMS_QUERY_SCREEN_SET: {
        // The input is two 32-bit integers, at bytes 0 and 4, used together as the search key.
        if (in == nullptr || out == nullptr) return 0;
        return screenTable.FindScreenSet(ReadValue<std::int32_t>(in, 0),
                                         ReadValue<std::int32_t>(in, 4),
                                         static_cast<ScreenSet*>(out))
                   ? 1
                   : 0;
    }
    default:
        return 0;
    }
}

// ---- profile folders ----

std::int32_t CCmsEngine::EnumProfiles(std::int32_t kind, CmsProfileCallback callback,
                                      const CmsChar16* directory, std::int32_t value,
                                      std::int32_t userData) {
    // Display and printer are the kinds with a folder here. Any other kind, link included, returns
    // -1, which sets it apart from the 0 returned when memory runs out.
    const char* name = nullptr;
    if (kind == CMS_KIND_DISPLAY)
        name = "display";
    else if (kind == CMS_KIND_PRINTER)
        name = "printer";
    else
        return -1;

    // directory + "profiles" SEP name SEP, joined as given: no separator added or removed.
    static constexpr char kProfiles[] = "profiles";
    // Counted in CmsChar16 units up to the terminator. A null directory counts as empty, which
    // gives a path starting at "profiles".
    std::size_t directoryLength = 0;
    if (directory != nullptr)
        while (directory[directoryLength] != 0)
            ++directoryLength;
    const std::size_t nameLength = std::strlen(name);
    // The two single units are the separators, and the terminator is added in the allocation. For
    // a directory of 3 units and "display" this gives 3 + 8 + 1 + 7 + 1 = 20, so 21 units are
    // allocated. The copying below must write the same pieces, or it would overrun the buffer.
    const std::size_t length = directoryLength + (sizeof kProfiles - 1) + 1 + nameLength + 1;
    std::unique_ptr<CmsChar16[]> folder(new (std::nothrow) CmsChar16[length + 1]);
    if (!folder) return 0;
    CmsChar16* p = folder.get();
    for (std::size_t i = 0; i < directoryLength; ++i)
        *p++ = directory[i];
    for (const char* c = kProfiles; *c != 0; ++c)
        *p++ = static_cast<CmsChar16>(*c);
    *p++ = platform::kPathSeparator;
    for (const char* c = name; *c != 0; ++c)
        *p++ = static_cast<CmsChar16>(*c);
    *p++ = platform::kPathSeparator;
    *p = 0;
    // The folder buffer is freed when this function returns, so the path is valid just for the
    // duration of the enumeration.
    return EnumProfileFiles(folder.get(), callback, value, userData);
}
