// CFile's system calls on Windows.
//
// Exclusive use: every handle is opened without sharing, so a file someone else has open is
// not read, and no one else can open a file while it is read. Devices (NUL, COM1, pipes,
// anything named \\.\...) are never opened for reading, since opening one can act on it or
// wait; they are written in place. A read-only file is refused for writing, as opening it for
// writing would be.

#include "platform/NativeFile.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <new>

namespace platform::native {

namespace {

HANDLE ToHandle(Handle file) {
    return reinterpret_cast<HANDLE>(file);
}

Handle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<Handle>(handle);
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix != 0; ++text, ++prefix)
        if (*text != *prefix) return false;
    return true;
}

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Whether a full path names something in the device namespace rather than a file on a volume:
// the reserved names (NUL, CON, COM1, ...) come back from GetFullPathNameW as \\.\NAME, and
// pipes, drives and volumes are named that way directly. Long paths (\\?\C:\..., \\?\UNC\...)
// are files like any other.
bool InDeviceNamespace(const wchar_t* full) {
    if (StartsWith(full, L"\\\\.\\")) return true;
    if (!StartsWith(full, L"\\\\?\\")) return false;
    const wchar_t* rest = full + 4;
    return !(StartsWith(rest, L"UNC\\") || (IsDriveLetter(rest[0]) && rest[1] == L':'));
}

enum class Kind { Missing, Regular, ReadOnly, Folder, Device, Unknown };

// Looked at before anything is opened, since opening a device can act on it. Whatever cannot
// be looked at is Unknown, and is neither read nor written.
Kind KindOf(const wchar_t* path) {
    wchar_t small[MAX_PATH + 1];
    std::unique_ptr<wchar_t[]> large;
    wchar_t* full = small;
    DWORD length = ::GetFullPathNameW(path, MAX_PATH + 1, small, nullptr);
    if (length > MAX_PATH) {
        const DWORD size = length;
        large.reset(new (std::nothrow) wchar_t[size]);
        if (!large) return Kind::Unknown;
        full = large.get();
        length = ::GetFullPathNameW(path, size, full, nullptr);
        if (length >= size) return Kind::Unknown;
    }
    if (length == 0) return Kind::Unknown;
    if (InDeviceNamespace(full)) return Kind::Device;

    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::Missing
                                                                              : Kind::Unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Kind::Device;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? Kind::ReadOnly : Kind::Regular;
}

HANDLE OpenExisting(const wchar_t* path, DWORD access, DWORD sharing) {
    return ::CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

} // namespace

Path NativePath(const CmsChar16* path) noexcept {
    std::size_t size = 1;
    while (path[size - 1] != 0)
        ++size;
    Path copy(new (std::nothrow) wchar_t[size]);
    if (copy) std::copy_n(path, size, copy.get());
    return copy;
}

bool IsSeparator(Char c) noexcept {
    return c == L'\\' || c == L'/' || c == L':';
}

Handle OpenForReading(const Char* path) noexcept {
    const Kind kind = KindOf(path);
    if (kind != Kind::Regular && kind != Kind::ReadOnly) return kNoFile;
    const HANDLE handle = OpenExisting(path, GENERIC_READ, 0);
    if (handle == INVALID_HANDLE_VALUE) return kNoFile;
    // Again on the handle, in case the name changed hands in between.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return kNoFile;
    }
    return FromHandle(handle);
}

WriteTarget PrepareWriting(const Char* path, bool replaceOnly) noexcept {
    WriteTarget target;
    switch (KindOf(path)) {
    case Kind::Device:
        // Nothing can take the place of a device: written in place. A pipe with no free
        // instance is refused at once rather than waited for.
        if (replaceOnly) return target;
        target.file = FromHandle(OpenExisting(path, GENERIC_WRITE, 0));
        if (target.file != kNoFile) target.way = WriteTarget::Way::InPlace;
        return target;
    case Kind::Regular: {
        // Opened as writing in place would open it, so that what that refuses (the file's
        // security, another program's sharing) is refused here too.
        const HANDLE probe = OpenExisting(path, GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (probe == INVALID_HANDLE_VALUE) return target;
        ::CloseHandle(probe);
        [[fallthrough]];
    }
    case Kind::Missing:
        target.path = NativePath(path);
        if (target.path) target.way = WriteTarget::Way::Replace;
        return target;
    case Kind::ReadOnly:
        // Refused as opening it for writing would be: read-only means it is not to change.
    case Kind::Folder:
    case Kind::Unknown:
        break;
    }
    return target;
}

Handle CreateNew(const Char* path, bool, bool& nameTaken) noexcept {
    const HANDLE handle =
        ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return FromHandle(handle);
}

bool ReadSome(Handle file, void* buffer, std::uint32_t count, std::uint32_t& done) noexcept {
    DWORD got = 0;
    const bool read = ::ReadFile(ToHandle(file), buffer, count, &got, nullptr) != 0;
    done = read ? got : 0;
    return read;
}

bool WriteSome(Handle file, const void* buffer, std::uint32_t count, std::uint32_t& done) noexcept {
    DWORD put = 0;
    const bool written = ::WriteFile(ToHandle(file), buffer, count, &put, nullptr) != 0;
    done = written ? put : 0;
    return written;
}

std::optional<std::int64_t> SeekTo(Handle file, std::int32_t position) noexcept {
    LARGE_INTEGER to{};
    to.QuadPart = position;
    LARGE_INTEGER reached{};
    if (::SetFilePointerEx(ToHandle(file), to, &reached, FILE_BEGIN) == 0) return std::nullopt;
    return static_cast<std::int64_t>(reached.QuadPart);
}

std::optional<std::uint64_t> LengthOf(Handle file) noexcept {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(ToHandle(file), &size) == 0) return std::nullopt;
    return size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool CarryAttributes(Handle, const Attributes&) noexcept {
    return true;
}

bool Flush(Handle file, bool replacing) noexcept {
    // What is written in place is flushed only when it is a disk file: flushing a pipe waits
    // until its reader has read everything, and a device may have nothing to flush.
    const HANDLE handle = ToHandle(file);
    if (::GetFileType(handle) != FILE_TYPE_DISK) return true;
    return ::FlushFileBuffers(handle) != 0 || !replacing;
}

bool CloseFile(Handle file) noexcept {
    return ::CloseHandle(ToHandle(file)) != 0;
}

void StartWriteback(Handle) noexcept {}

bool PutInPlace(const Char* temporary, const Char* target) noexcept {
    return ::MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
           0;
}

void RemoveFile(const Char* path) noexcept {
    ::DeleteFileW(path);
}

std::uint64_t ClockValue() noexcept {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t ProcessValue() noexcept {
    return ::GetCurrentProcessId();
}

} // namespace platform::native
