// kpf list: the display and printer profiles below a folder, as the library enumerates them.
#include "base/CommandLine.h"
#include "base/HostText.h"
#include "base/StatusNames.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "dezirir.h"
#include "session/LibrarySession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

namespace kpf {

// Checks the one folder operand, then asks the library for the display profiles below it and after
// them the printer ones. The library hands over paths one at a time through a callback, which
// reaches the caller's list by a file-level pointer, so two enumerations must not overlap. Each
// path is then loaded for its status, unless that is turned off, and printed. A load status other
// than success is just part of its line, while a bad folder ends the command with a ToolError.
const std::string_view kListUsage =
    R"(usage: kpf list [--no-load] DIR

Lists the profiles the library finds below DIR: DIR/profiles/display/*.kpf and
DIR/profiles/printer/*.kpf. Each line gives the kind, the status the library gives when it
loads the file (with its CMS_E_ name) and the path, sorted by kind and path.

  --no-load   list the paths only, without loading them

Exit status: 0 when at least one profile was found, 1 when none was.
)";

namespace {

// The enumeration reports through a plain callback; it collects into this list.
std::vector<std::string>* collected = nullptr;

// Being noexcept, this would end the program if push_back or the conversion threw, hence the
// catch-all.
std::int32_t CMS_CALLBACK Collect(const CmsChar16* path, std::int32_t, std::int32_t) noexcept {
    try {
        if (collected != nullptr) collected->push_back(FromHost(path));
    } catch (...) {
        return 1; // out of memory: stop the enumeration
    }
    return 0;
}

// The pointer is set only for the length of the call, as it refers to a local. A positive result
// is taken as Collect's 1; zero or a negative one returns whatever was gathered, possibly nothing.
std::vector<std::string> Enumerate(std::int32_t kind, const HostString& directory) {
    std::vector<std::string> paths;
    collected = &paths;
    const std::int32_t result = CmsEnumProfiles(kind, Collect, directory.c_str(), 0, 0);
    collected = nullptr;
    if (result > 0) throw ToolError("out of memory");
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

int RunList(std::span<const std::string> args) {
    static constexpr CommandLine::Option kOptions[] = {{"no-load", 0, false}, {"help", 'h', false}};
    const CommandLine line(args, kOptions);
    if (line.Has("help")) {
        std::cout << kListUsage;
        return 0;
    }
    if (line.Operands().size() != 1) throw ToolError("expected one folder", kExitUsage);
    std::string directory = line.Operands()[0];
    // Also keeps back() below from being called on an empty string.
    if (directory.empty()) throw ToolError("the folder name is empty", kExitUsage);
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0)
        throw ToolError(directory + (errno == ENOENT || errno == ENOTDIR
                                         ? ": does not exist"
                                         : ": " + std::string(std::strerror(errno))));
    if (!S_ISDIR(info.st_mode)) throw ToolError(directory + ": not a folder");
    // The library joins the folder and "profiles/..." as they are.
    if (directory.back() != '/') directory += '/';

    LibrarySession session;
    const HostString hostDirectory = ToHost(directory);
    std::size_t found = 0;
    for (const ProfileKind kind : {ProfileKind::Display, ProfileKind::Printer}) {
        for (const std::string& path : Enumerate(LibraryKindOf(kind), hostDirectory)) {
            ++found;
            std::string text = std::string(KindName(kind));
            if (!line.Has("no-load")) {
                // Pads to 30 columns: a status of 12 characters gets 18 spaces, one of 30 or more
                // gets a single space.
                const std::string status = StatusLabel(session.Load(kind, path));
                text +=
                    "  " + status + std::string(status.size() < 30 ? 30 - status.size() : 1, ' ');
            } else {
                text += "  ";
            }
            std::cout << text << path << '\n';
        }
    }
    // Files that failed to load count as found too.
    if (found == 0) throw ToolError("no profiles below " + directory);
    return 0;
}

} // namespace kpf
