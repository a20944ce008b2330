#pragma once

#include "platform/CFile.h"
#include "profiles/CByteStream.h"

// CByteStream over the platform's file, whose failures it answers with 0.
//
// A file opened with OpenWrite is replaced safely: what is written becomes its content only at
// Commit, in one step. Close without Commit discards it and leaves the file as it was, so a
// failed save never destroys an earlier profile.
class CFileStream final : public CByteStream {
public:
    CFileStream() = default;
    ~CFileStream() = default;
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    std::int32_t OpenRead(const CmsChar16* path) override;
    std::int32_t OpenWrite(const CmsChar16* path) override;
    void Close() override;
    std::int32_t Seek(std::uint32_t position) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::int32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t ReadAt(std::uint32_t position, std::uint32_t count, void* buffer) override;
    // A file of 4 GiB or more reports 0xFFFFFFFF, which no reader accepts.
    std::uint32_t GetLength() override;

    // After OpenWrite: true when everything written is now the file's content, with the old
    // file's owner and permissions; false when it is not (a failed Write included), the file
    // then as it was. Either way the stream is closed.
    bool Commit();

private:
    CFile file;
};
