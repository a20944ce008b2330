#pragma once

#include "dezirir.h"

#include <cstdint>

// The profile readers and the display writer reach files only through this interface. No
// operation raises: every failure is a plain result. The eight slots, in this order, and their
// 32-bit integer results (1 or 0 where they only succeed or fail) are the interface's fixed
// shape; behind it, success alone is a bool. Streams are local objects, never destroyed
// through the interface, hence the protected destructor.
class CByteStream {
public:
    // 1 when the existing file path (UTF-16) is open for reading, at position 0; else 0.
    virtual std::int32_t OpenRead(const CmsChar16* path) = 0;
    // 1 when path is open for writing, its content to be replaced by what is written; else 0.
    virtual std::int32_t OpenWrite(const CmsChar16* path) = 0;
    // Closes the file if one is open; reports nothing. The stream may be opened again.
    virtual void Close() = 0;
    // 1 when the position is now position bytes from the start; else 0.
    virtual std::int32_t Seek(std::uint32_t position) = 0;
    // Bytes read at the position (fewer than count at the end of the file, 0 on failure).
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    // 1 when all count bytes were written at the position; else 0.
    virtual std::int32_t Write(const void* buffer, std::uint32_t count) = 0;
    // Seek, then Read: the bytes read, 0 when the seek fails.
    virtual std::uint32_t ReadAt(std::uint32_t position, std::uint32_t count, void* buffer) = 0;
    // Length of the file in bytes, 0 on failure; the position stays.
    virtual std::uint32_t GetLength() = 0;

protected:
    CByteStream() = default;
    CByteStream(const CByteStream&) = default;
    CByteStream& operator=(const CByteStream&) = default;
    ~CByteStream() = default;
};
