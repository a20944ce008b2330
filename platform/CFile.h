#pragma once

#include "dezirir.h"
#include "platform/NativeFile.h"

#include <cstdint>
#include <memory>
#include <optional>

// One file of the platform, as the profile byte stream uses it. Constructed closed; the
// destructor closes. Nothing raises: a failure is a false or empty result, and only whether an
// operation succeeded is reported, since no caller acts on why it did not. Every operation but
// Open and Close fails when no file is open.
//
// Reading (kModeRead): an existing regular file only. Anything else (a folder, a FIFO, a socket,
// a device) is refused at once, and opening never waits for another party.
//
// Writing (kModeCreate | kModeWrite) replaces a file safely: the bytes go to a new temporary file
// beside the target, and only Commit puts that file in the target's place, in one step. Close
// without Commit (or after a failed Write) discards it and leaves the target exactly as it was,
// or absent if it was absent. Opening succeeds only where opening the target itself for writing
// would: a file the caller may not write is refused, not replaced. On POSIX systems a symbolic
// link stays and the file it names, existing or not, is written. A target that exists and is
// not a regular file (a device, a FIFO) cannot be replaced and is written in place instead;
// Commit then only flushes, unless kModeReplaceOnly refuses such a target.
//
// This is the one implementation of that protocol: the library saves through it, and so do the
// programs beside it (kpf), which link it as a static library of its own.
class CFile {
public:
    static constexpr std::uint32_t kModeRead = 0x0000;
    static constexpr std::uint32_t kModeWrite = 0x0001;
    static constexpr std::uint32_t kModeCreate = 0x1000;
    // With kModeCreate | kModeWrite: a target that cannot be replaced is refused, not written
    // in place, and is never opened.
    static constexpr std::uint32_t kModeReplaceOnly = 0x2000;

    CFile() noexcept;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // path: zero-terminated UTF-16. mode: kModeRead, or kModeCreate | kModeWrite, with or
    // without kModeReplaceOnly; any other value is refused. A file that is already open is
    // closed first.
    bool Open(const CmsChar16* path, std::uint32_t mode) noexcept;
    // The same with the platform's own form of a path (bytes on POSIX systems), for programs
    // that take their file names from the system. Where no new file could be made beside the
    // target, the system's error value (errno, GetLastError) says why.
    bool OpenNative(const platform::native::Char* path, std::uint32_t mode) noexcept;

    // Moves to position bytes from the start and gives the position reached. Negative
    // positions are refused; a position past the end is not.
    std::optional<std::int32_t> Seek(std::int32_t position) noexcept;
    // Reads up to count bytes at the position and gives how many; fewer only at the end of the
    // file.
    std::optional<std::uint32_t> Read(void* buffer, std::uint32_t count) noexcept;
    // Writes all count bytes at the position; false when not all of them could be (a full disk
    // included), and what was written then never reaches the target.
    bool Write(const void* buffer, std::uint32_t count) noexcept;
    // Length in bytes; the position stays where it was.
    std::optional<std::uint64_t> GetLength() noexcept;
    // Writing only: makes what was written the target's content, with the old file's owner and
    // permissions, and closes the file. False, with the target untouched (and the file closed
    // all the same), when that cannot be done in full or a Write has failed.
    bool Commit() noexcept;
    // Closes the file if one is open; reports nothing.
    void Close() noexcept;

    // Writing by replacement: the new file beside the target, for a program that writes it
    // through a handle of its own (and closes that before Commit); null otherwise.
    const platform::native::Char* TemporaryPath() const noexcept;
    // Writing: starts putting what is written on the disk without waiting for it (where the
    // system can), so that Commit's flush of a large file has little left to wait for.
    void StartWriteback() noexcept;

private:
    // Defined with the shared part of the implementation, platform/CFile.cpp.
    struct State;
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};
