// The C face of kpf's ICC display layer: no exception leaves it, each refusal is a status and a
// message.

#include "iccapi/dezirir-icc.h"

#include "base/Diagnostics.h"
#include "icc/IccImport.h"
#include "picture/ToneEdges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>

// C linkage keeps the names unmangled for callers that load the library by symbol, and default
// visibility exports them even in a build that hides symbols by default.
#define DZI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Cuts the text to capacity - 1 bytes so that the terminator always fits: with a capacity of 8,
// "out of memory" arrives as "out of ". A null buffer or a capacity of 0 drops the message, so
// callers need not ask for one.
void WriteMessage(const std::string& text, char* message, std::size_t capacity) {
    if (message == nullptr || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// Runs `work`, turning what it throws into a refusal and its message.
template <class Work> std::int32_t Guarded(char* message, std::size_t capacity, Work&& work) {
    try {
        // Cleared first, so that a success leaves an empty string and not whatever the caller's
        // buffer held.
        WriteMessage({}, message, capacity);
        work();
        return DZI_OK;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it and report
        // the library's own what() text.
        WriteMessage("out of memory", message, capacity);
    } catch (const std::exception& e) {
        WriteMessage(e.what(), message, capacity);
    } catch (...) {
        WriteMessage("an unknown failure", message, capacity);
    }
    return DZI_E_REFUSED;
}

// Writes channel `c` of both tables, each channel starting where the one before ends: decoding,
// channel 2 begins at element 512 of `small` and 131072 of `large`. The caller's arrays must
// therefore hold three whole channels.
void CopyTables(const kpf::ToneFunction& f, std::size_t c, bool decode, std::uint16_t* small,
                std::uint16_t* large) {
    const std::vector<std::uint16_t> a =
        decode ? kpf::ToneInputTable(f, 256) : kpf::ToneOutputTable(f, 8);
    const std::vector<std::uint16_t> b =
        decode ? kpf::ToneInputTable(f, 65536) : kpf::ToneOutputTable(f, 16);
    std::copy(a.begin(), a.end(), small + c * a.size());
    std::copy(b.begin(), b.end(), large + c * b.size());
}

} // namespace

DZI_EXPORT std::uint32_t DziGetVersion(void) {
    return 0x0100;
}

DZI_EXPORT std::int32_t DziImportDisplay(const std::uint8_t* icc, std::size_t size,
                                         DisplaySettings* settings, std::int32_t* grey,
                                         char* message, std::size_t capacity) {
    if (icc == nullptr || settings == nullptr || grey == nullptr) return DZI_E_INVALID_ARGUMENT;
    const std::span<const std::uint8_t> bytes(icc, size);
    // Lives outside the guarded work because it is written to `message` only after Guarded has
    // returned.
    std::string warnings;
    const std::int32_t status = Guarded(message, capacity, [&] {
        const kpf::CollectedWarnings collected;
        *settings = kpf::ImportIccPictureDisplay(bytes, "the profile").settings;
        *grey = kpf::IsIccGreyWithCurve(bytes) ? 1 : 0;
        for (const std::string& w : collected.texts())
            warnings += w + "\n";
    });
    // Only a success may replace the message: after a refusal the buffer already holds the reason.
    if (status == DZI_OK) WriteMessage(warnings, message, capacity);
    return status;
}

DZI_EXPORT std::int32_t DziAdaptDisplayWhite(const DisplaySettings* settings, const CmsXyY* white,
                                             DisplaySettings* adapted) {
    if (settings == nullptr || white == nullptr || adapted == nullptr)
        return DZI_E_INVALID_ARGUMENT;
    // A chromaticity of no luminance has no XYZ: the adaptation would be NaN throughout.
    const auto chromaticity = [](const CmsXyY& c) {
        // The finite test on y is needed beside y > 0, which infinity would pass.
        return std::isfinite(c.x) && std::isfinite(c.y) && c.y > 0;
    };
    if (!chromaticity(*white) || !chromaticity(settings->white) || !chromaticity(settings->red) ||
        !chromaticity(settings->green) || !chromaticity(settings->blue))
        return DZI_E_INVALID_ARGUMENT;
    // There is no message buffer here, so a refusal shows in the status alone. The assignment
    // comes after the call has returned, so one that throws leaves `adapted` as it was.
    return Guarded(nullptr, 0, [&] { *adapted = kpf::AdaptDisplayWhite(*settings, *white); });
}

DZI_EXPORT std::int32_t DziToneTables(const std::uint8_t* icc, std::size_t size,
                                      std::int32_t* decodes, std::int32_t* encodes,
                                      std::uint16_t* decode8, std::uint16_t* decode16,
                                      std::uint16_t* encode8, std::uint16_t* encode16,
                                      char* message, std::size_t capacity) {
    // All six table pointers must be given, even though a direction without curves writes nothing
    // to its own.
    if (icc == nullptr || decodes == nullptr || encodes == nullptr || decode8 == nullptr ||
        decode16 == nullptr || encode8 == nullptr || encode16 == nullptr)
        return DZI_E_INVALID_ARGUMENT;
    return Guarded(message, capacity, [&] {
        const kpf::IccToneCurves curves = kpf::ImportIccToneCurves({icc, size});
        // An empty function stands for a channel that needs no table of its own. One curve among
        // the three is enough to set the flag, and then all three channels are written: with a
        // curve for green alone in `decode`, red and blue get their decode tables too, so the
        // caller can apply the set as a whole.
        const auto any = [](const auto& fs) {
            return std::any_of(fs.begin(), fs.end(), [](const auto& f) { return bool(f); });
        };
        *decodes = any(curves.decode) ? 1 : 0;
        *encodes = any(curves.encode) ? 1 : 0;
        for (std::size_t c = 0; c < 3; ++c) {
            if (*decodes) CopyTables(curves.decode[c], c, true, decode8, decode16);
            if (*encodes) CopyTables(curves.encode[c], c, false, encode8, encode16);
        }
    });
}
