#include "session/LibrarySession.h"

#include "base/FileBytes.h"
#include "base/HostText.h"
#include "base/StatusNames.h"
#include "base/ToolError.h"
#include "dezirir.h"

namespace kpf {

LibrarySession::LibrarySession() {
    if (CmsStartup(1) != 1) throw ToolError("the library's engine cannot be started");
}

LibrarySession::~LibrarySession() {
    CmsShutdown();
}

std::int32_t LibrarySession::Load(ProfileKind kind, const std::string& path) {
    const HostString hostPath = ToHost(path);
    return CmsLoadProfile(LibraryKindOf(kind), hostPath.c_str());
}

void LibrarySession::LoadOrThrow(ProfileKind kind, const std::string& path) {
    const std::int32_t status = Load(kind, path);
    // The library only says it could not open the file; what the path is says why.
    if (status == CMS_E_OPEN_FAILED)
        if (const std::string why = UnreadableReason(path); !why.empty())
            throw ToolError(path + ": " + why);
    if (status != CMS_OK) throw ToolError(LoadRefusal(kind, path, status));
}

std::string LoadRefusal(ProfileKind kind, const std::string& path, std::int32_t status) {
    return path + ": the library refuses it as a " + std::string(KindName(kind)) +
           " profile: status " + StatusLabel(status) + " (" + std::string(StatusMeaning(status)) +
           ")";
}

} // namespace kpf
