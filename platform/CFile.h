#pragma once

#include "dezirir.h"

#include <cstdint>
#include <memory>

// One file of the platform, as the profile byte stream uses it. Constructed closed; the
// destructor closes. Open reports a refused open as false and never raises; every other
// operation raises CFileException when the platform fails (or when no file is open).
//
// Reading (kModeRead): an existing regular file only. Anything else (a folder, a FIFO, a socket,
// a device) is refused at once, and opening never waits for another party.
//
// Writing (kModeCreate | kModeWrite) replaces a file safely: the bytes go to a new temporary file
// beside the target, and only Commit puts that file in the target's place, in one step. Close
// without Commit (or after a failed Write) discards it and leaves the target exactly as it was,
// or absent if it was absent. A target that exists and is not a regular file (a device, a FIFO)
// cannot be replaced and is written in place instead; Commit then only flushes.
class CFile {
public:
    static constexpr std::uint32_t kModeRead = 0x0000;
    static constexpr std::uint32_t kModeWrite = 0x0001;
    static constexpr std::uint32_t kModeCreate = 0x1000;

    CFile() noexcept;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // path: zero-terminated UTF-16. mode: kModeRead, or kModeCreate | kModeWrite; any other
    // value is refused. A file that is already open is closed first.
    bool Open(const CmsChar16* path, std::uint32_t mode) noexcept;
    bool IsOpen() const noexcept { return state_ != nullptr; }

    // Moves to position bytes from the start and returns the position reached. Negative
    // positions are refused; a position past the end is not.
    std::int32_t Seek(std::int32_t position);
    // Reads up to count bytes at the position; fewer only at the end of the file.
    std::uint32_t Read(void* buffer, std::uint32_t count);
    // Writes all count bytes at the position, or raises (a full disk included).
    void Write(const void* buffer, std::uint32_t count);
    // Length in bytes; the position stays where it was.
    std::uint64_t GetLength();
    // Writing only: makes what was written the target's content and closes the file. Raises,
    // with the target untouched, when that cannot be done or a Write has failed.
    void Commit();
    // Closes the file if one is open; reports nothing.
    void Close() noexcept;

private:
    // Whatever the platform keeps for an open file; defined by each platform's source.
    struct State;
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};
