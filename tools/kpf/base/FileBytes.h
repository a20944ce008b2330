#pragma once

#include "platform/CFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kpf {

// The whole file. Files above `limit` bytes are not read: the result is then only their size,
// in tooLarge. Only regular files are opened, and never in a way that waits (a FIFO without a
// writer would block for ever). Throws a ToolError "PATH: what is wrong" when it cannot be read:
// "does not exist", "is a folder", "is a FIFO, not a regular file", ...
struct FileContents {
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
    std::uintmax_t size = 0;
};
FileContents ReadFileBytes(const std::string& path, std::uintmax_t limit);

// Why the path cannot be opened as a regular file for reading; empty when it can.
std::string UnreadableReason(const std::string& path);

// The run's inputs, known by identity (device and inode), so that no output replaces one of
// them whatever name, hard link or symbolic link leads to it. ReadFileBytes notes what it reads;
// files that something else opens (the library, a codec) are noted by whoever names them. A
// path that is no regular file is not noted. `shown`: what messages call it, when not its path.
void NoteInputFile(const std::string& path, const std::string& shown = {});
// Throws a ToolError "TARGET: is the input INPUT (the same file), which no output replaces"
// when `target` is one of the noted inputs. ReplacementFile::Create and WriteFileBytes ask it
// first; a command asks it itself where it would otherwise work long before writing.
void RefuseInputAsOutput(const std::string& target);

// A new file beside `target` that takes its place only on Commit, so that a failed or refused
// write leaves the old file as it was: the library's own protocol (platform/CFile), which kpf
// links. A symbolic link as target keeps naming the file it names: that file is replaced. The
// new file takes the old one's owner and permissions, or Commit fails. Destruction without
// Commit removes the new file, and so do SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2
// while it exists, since a large picture takes long enough to be interrupted. Failures
// are thrown as ToolErrors "TARGET: what is wrong".
class ReplacementFile {
public:
    // Fails when the target cannot be replaced: a folder, no permission to write it, a
    // non-regular file (which nothing can take the place of), no room beside it, one of the
    // run's inputs, or "-" (standard output, which a command that writes it handles itself).
    static ReplacementFile Create(const std::string& target);
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ~ReplacementFile();

    // The new file's path, for writing it through a handle of one's own (closed before Commit)
    // and for reading it back before it replaces the target.
    const std::string& path() const { return temporary_; }
    void Write(std::span<const std::uint8_t> bytes);
    // What the new file holds so far, as ReadFileBytes reads a file, but not noted as an input:
    // it is the run's own.
    FileContents ReadBack(std::uintmax_t limit) const;
    // For a new file that something else writes through path(): begins putting what is there so
    // far on the disk without waiting, so that Commit's flush has little left to do.
    void StartWriteback() const;
    // Flushes the new file and puts it in the target's place.
    void Commit();

private:
    ReplacementFile(std::string shown, std::unique_ptr<CFile> file, std::string temporary);
    std::string shown_; // the target as the caller named it
    std::unique_ptr<CFile> file_;
    std::string temporary_;
};

// Writes the bytes, replacing the file as a ReplacementFile does. A FIFO or a device that
// exists (say /dev/stdout) is written in place, and a FIFO that no one reads is refused rather
// than waited for. Throws a ToolError "PATH: what is wrong" on any failure.
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace kpf
