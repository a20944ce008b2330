/*
 * Bridges the standard streams and named files: one loop copies in either direction, and a scratch
 * file supplies a path that lasts as long as its object. The two copy functions own the file they
 * open and close it on failure too, but leave stdin and stdout open.
 */
#include "base/ScratchFile.h"

#include "base/ToolError.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kpf {

ScratchFile::ScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    // An unset or empty TMPDIR means /tmp; mkstemp then overwrites the six X's in place, so the
    // pattern becomes the real name.
    std::string pattern =
        std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/kpf-image-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw ToolError(pattern + ": a temporary file cannot be made: " + std::strerror(errno));
    close(fd);
    path_ = pattern;
}

ScratchFile::~ScratchFile() {
    unlink(path_.c_str());
}

namespace {

void CopyStream(std::FILE* from, std::FILE* to, const char* fromName, const char* toName) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, to) != got)
            throw ToolError(std::string(toName) + ": cannot be written: " + std::strerror(errno));
        // A short read means end of input or an error, which ferror tells apart below: 70000 bytes
        // arrive as 65536, then 4464, and the loop ends.
        if (got < buffer.size()) break;
    }
    if (std::ferror(from) != 0)
        throw ToolError(std::string(fromName) + ": cannot be read: " + std::strerror(errno));
    // Buffered bytes may fail only when flushed.
    if (std::fflush(to) != 0)
        throw ToolError(std::string(toName) + ": cannot be written: " + std::strerror(errno));
}

} // namespace

void StandardInputTo(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw ToolError(path + ": cannot be written: " + std::strerror(errno));
    try {
        CopyStream(stdin, file, "standard input", path.c_str());
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // Outside the try block, since a failed fclose must not be followed by another.
    if (std::fclose(file) != 0)
        throw ToolError(path + ": cannot be written: " + std::strerror(errno));
}

void FileToStandardOutput(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ToolError(path + ": cannot be read: " + std::strerror(errno));
    try {
        CopyStream(file, stdout, path.c_str(), "standard output");
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

} // namespace kpf
