#pragma once

// Standard input and output for programs that read and write files only.

#include <string>

namespace kpf {

// A file of our own in the temporary folder, removed with this object: standard input is
// copied into one, since the codecs read files, and a picture for standard output is written
// to one first, since it must be complete before any of it is sent.
class ScratchFile {
public:
    // Throws a ToolError when the temporary folder takes no file.
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// All of standard input into the file at `path`, or all of that file onto standard output.
// Throw a ToolError naming what cannot be read or written.
void StandardInputTo(const std::string& path);
void FileToStandardOutput(const std::string& path);

} // namespace kpf
