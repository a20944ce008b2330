#include "session/LibrarySession.h"

#include "ProfileConstants.h"
#include "base/FileBytes.h"
#include "base/HostText.h"
#include "base/MemoryFile.h"
#include "base/StatusNames.h"
#include "base/ToolError.h"
#include "dezirir.h"

#include <vector>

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
    // A user's file, which no output of the run replaces (the memory and verification files
    // loaded through Load are the run's own).
    NoteInputFile(path);
    const std::int32_t status = Load(kind, path);
    // The library only says it could not open the file; what the path is says why.
    if (status == CMS_E_OPEN_FAILED)
        if (const std::string why = UnreadableReason(path); !why.empty())
            throw ToolError(path + ": " + why);
    if (status != CMS_OK) throw ToolError(LoadRefusal(kind, path, status));
}

std::int32_t LibrarySession::LoadBytes(ProfileKind kind, std::span<const std::uint8_t> bytes) {
    const MemoryFile file(bytes);
    return Load(kind, file.path());
}

void LibrarySession::LoadBytesOrThrow(ProfileKind kind, std::span<const std::uint8_t> bytes,
                                      const std::string& shownPath) {
    const std::int32_t status = LoadBytes(kind, bytes);
    if (status != CMS_OK) throw ToolError(LoadRefusal(kind, shownPath, status));
}

std::string LoadRefusal(ProfileKind kind, const std::string& path, std::int32_t status) {
    return path + ": the library refuses it as a " + std::string(KindName(kind)) +
           " profile: status " + StatusLabel(status) + " (" + std::string(StatusMeaning(status)) +
           ")";
}

void SaveVerifiedDisplayProfile(const std::string& target,
                                const std::function<void(const std::string& written)>& verify) {
    std::vector<std::uint8_t> bytes;
    {
        // The library's save replaces whatever is at the path it is given, so it saves over a
        // new file beside the target, from which the checked bytes are then written again
        // through a replacement of the target itself.
        const ReplacementFile scratch = ReplacementFile::Create(target);
        const HostString hostScratch = ToHost(scratch.path());
        if (CmsQuery(CMS_QUERY_SAVE_DISPLAY_PROFILE, hostScratch.c_str(), nullptr) != 1)
            throw ToolError(target, "the library cannot write it");
        verify(scratch.path());
        bytes = scratch.ReadBack(kMaxProfileLength).bytes;
    }
    ReplacementFile file = ReplacementFile::Create(target);
    file.Write(bytes);
    file.Commit();
}

} // namespace kpf
