/*
 * Ties the library's engine to an object's lifetime and loads profiles into it, either returning
 * the status or turning it into a ToolError.
 */
#include "LibrarySession.h"

#include "HostText.h"
#include "StatusNames.h"
#include "ToolError.h"
#include "dezirir.h"

namespace kpf {

LibrarySession::LibrarySession() {
    // When the constructor throws, the destructor does not run, so CmsShutdown is called only
    // after a successful start.
    if (CmsStartup(1) != 1) throw ToolError("the library's engine cannot be started");
}

LibrarySession::~LibrarySession() {
    CmsShutdown();
}

std::int32_t LibrarySession::Load(ProfileKind kind, const std::string& path) {
    const HostString hostPath = ToHost(path);
    return CmsLoadProfile(LibraryKindOf(kind), hostPath.c_str());
}

void LibrarySession::LoadOrThrow(ProfileKind kind, const std::string& path,
                                 std::string_view command) {
    const std::int32_t status = Load(kind, path);
    if (status != CMS_OK)
        throw ToolError(std::string(command) + ": " + path + ": the library refuses it as a " +
                        std::string(KindName(kind)) + " profile: status " + StatusLabel(status) +
                        " (" + std::string(StatusMeaning(status)) + ")");
}

} // namespace kpf
