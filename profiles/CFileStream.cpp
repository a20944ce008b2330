/*
 * Fits the platform's CFile to the stream interface by turning its booleans and optional results
 * into the interface's plain integers, with failure and an empty result both coming out as 0.
 */
#include "profiles/CFileStream.h"

#include <limits>

std::int32_t CFileStream::OpenRead(const CmsChar16* path) {
    return file.Open(path, CFile::kModeRead) ? 1 : 0;
}

std::int32_t CFileStream::OpenWrite(const CmsChar16* path) {
    return file.Open(path, CFile::kModeCreate | CFile::kModeWrite) ? 1 : 0;
}

void CFileStream::Close() {
    file.Close();
}

std::int32_t CFileStream::Seek(std::uint32_t position) {
    // The platform takes signed 32-bit positions: 2^31 and up arrive negative and are refused.
    const auto signedPosition = static_cast<std::int32_t>(position);
    return file.Seek(signedPosition) == signedPosition ? 1 : 0;
}

std::uint32_t CFileStream::Read(void* buffer, std::uint32_t count) {
    if (count == 0) return 0;
    return file.Read(buffer, count).value_or(0);
}

std::int32_t CFileStream::Write(const void* buffer, std::uint32_t count) {
    return file.Write(buffer, count) ? 1 : 0;
}

std::uint32_t CFileStream::ReadAt(std::uint32_t position, std::uint32_t count, void* buffer) {
    // Stops here on a failed seek, or Read would return bytes from the old position.
    if (Seek(position) == 0) return 0;
    return Read(buffer, count);
}

std::uint32_t CFileStream::GetLength() {
    constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t length = file.GetLength().value_or(0);
    // Capped rather than cut to 32 bits: a length of 0x100000005 would otherwise come out as 5.
    return length > kMost ? kMost : static_cast<std::uint32_t>(length);
}

bool CFileStream::Commit() {
    return file.Commit();
}
