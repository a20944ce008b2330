// CFile on Windows.
//
// Exclusive use: every handle is opened without sharing, so a file someone else has open is
// not read, and no one else can open a file while it is read. A file opened for writing is a
// new temporary file beside the target (CREATE_NEW, so no one else can have it open), and
// Commit moves it over the target in one step, so a reader sees either the old file or the
// whole new one, never a part. Devices (NUL, COM1, pipes, anything named \\.\...) are never
// opened for reading, since opening one can act on it or wait; they are written in place.

#include "platform/CFile.h"

#include "platform/CFileException.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

namespace {

[[noreturn]] void Fail(DWORD cause) {
    throw CFileException(static_cast<std::int32_t>(cause));
}
[[noreturn]] void FailWithLastError() {
    Fail(::GetLastError());
}

// Large transfers go in pieces, as on POSIX systems.
constexpr DWORD kChunk = DWORD{1} << 30;

std::size_t LengthOf(const wchar_t* text) {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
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

std::unique_ptr<wchar_t[]> CopyOf(const wchar_t* text) {
    const std::size_t size = LengthOf(text) + 1;
    std::unique_ptr<wchar_t[]> copy(new (std::nothrow) wchar_t[size]);
    if (copy) std::copy_n(text, size, copy.get());
    return copy;
}

std::uint64_t UniqueValue() {
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15u) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ counter.fetch_add(1);
}

} // namespace

struct CFile::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writing = false;
    // A Write failed: what was written must never reach the target.
    bool failed = false;
    // Both null when the file is read, or written in place.
    std::unique_ptr<wchar_t[]> target;
    std::unique_ptr<wchar_t[]> temporary;

    bool OpenForReading(const wchar_t* path);
    bool OpenForWriting(const wchar_t* path);
    bool CreateTemporary();
};

void CFile::StateDeleter::operator()(State* state) const noexcept {
    if (state->handle != INVALID_HANDLE_VALUE) ::CloseHandle(state->handle);
    if (state->temporary) ::DeleteFileW(state->temporary.get());
    delete state;
}

bool CFile::State::OpenForReading(const wchar_t* path) {
    const Kind kind = KindOf(path);
    if (kind != Kind::Regular && kind != Kind::ReadOnly) return false;
    handle = ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Again on the handle, in case the name changed hands in between.
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CFile::State::OpenForWriting(const wchar_t* path) {
    writing = true;
    switch (KindOf(path)) {
    case Kind::Device:
        // Nothing can take the place of a device: written in place. A pipe with no free
        // instance is refused at once rather than waited for.
        handle = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    case Kind::Missing:
    case Kind::Regular:
        target = CopyOf(path);
        return target && CreateTemporary();
    case Kind::ReadOnly:
        // Refused as opening it for writing would be: read-only means it is not to change.
    case Kind::Folder:
    case Kind::Unknown:
        break;
    }
    return false;
}

bool CFile::State::CreateTemporary() {
    // Beside the target, so that the move stays on one volume; not ending in ".kpf", so that no
    // enumeration reports it while it is written.
    static constexpr wchar_t kPrefix[] = L".dezirir-";
    static constexpr wchar_t kSuffix[] = L".tmp";
    static constexpr std::size_t kPrefixLength = std::size(kPrefix) - 1;
    static constexpr std::size_t kDigits = 16;
    const wchar_t* name = target.get();
    for (const wchar_t* p = target.get(); *p != 0; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') name = p + 1;
    const auto folder = static_cast<std::size_t>(name - target.get());
    const std::size_t size = folder + kPrefixLength + kDigits + std::size(kSuffix);
    temporary.reset(new (std::nothrow) wchar_t[size]);
    if (!temporary) return false;
    std::copy_n(target.get(), folder, temporary.get());
    std::copy_n(kPrefix, kPrefixLength, temporary.get() + folder);
    wchar_t* digits = temporary.get() + folder + kPrefixLength;
    std::copy_n(kSuffix, std::size(kSuffix), digits + kDigits);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t unique = UniqueValue();
        for (std::size_t i = 0; i < kDigits; ++i, unique >>= 4)
            digits[i] = L"0123456789abcdef"[unique & 0xF];
        handle = ::CreateFileW(temporary.get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return true;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    // Nothing of ours to remove: the name may be someone else's file.
    temporary.reset();
    return false;
}

CFile::CFile() noexcept = default;
CFile::~CFile() = default;

bool CFile::Open(const CmsChar16* path, std::uint32_t mode) noexcept {
    Close();
    const bool reading = mode == kModeRead;
    if (!reading && mode != (kModeCreate | kModeWrite)) return false;
    if (path == nullptr) return false;
    std::unique_ptr<State, StateDeleter> state(new (std::nothrow) State);
    if (!state) return false;
    if (!(reading ? state->OpenForReading(path) : state->OpenForWriting(path))) return false;
    state_ = std::move(state);
    return true;
}

std::int32_t CFile::Seek(std::int32_t position) {
    if (!state_) Fail(ERROR_INVALID_HANDLE);
    if (position < 0) Fail(ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER to{};
    to.QuadPart = position;
    LARGE_INTEGER reached{};
    if (::SetFilePointerEx(state_->handle, to, &reached, FILE_BEGIN) == 0) FailWithLastError();
    return static_cast<std::int32_t>(reached.QuadPart);
}

std::uint32_t CFile::Read(void* buffer, std::uint32_t count) {
    if (!state_) Fail(ERROR_INVALID_HANDLE);
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (::ReadFile(state_->handle, out + done, std::min<DWORD>(count - done, kChunk), &got,
                       nullptr) == 0)
            FailWithLastError();
        if (got == 0) break;
        done += got;
    }
    return done;
}

void CFile::Write(const void* buffer, std::uint32_t count) {
    if (!state_) Fail(ERROR_INVALID_HANDLE);
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        const BOOL ok = ::WriteFile(state_->handle, in + done,
                                    std::min<DWORD>(count - done, kChunk), &put, nullptr);
        if (ok == 0 || put == 0) {
            const DWORD cause = ok == 0 ? ::GetLastError() : DWORD{ERROR_DISK_FULL};
            state_->failed = true;
            Fail(cause);
        }
        done += put;
    }
}

std::uint64_t CFile::GetLength() {
    if (!state_) Fail(ERROR_INVALID_HANDLE);
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(state_->handle, &size) == 0) FailWithLastError();
    return size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

void CFile::Commit() {
    if (!state_ || !state_->writing) Fail(ERROR_INVALID_HANDLE);
    State& state = *state_;
    if (state.failed) Fail(ERROR_WRITE_FAULT);
    // Flushed first: after a crash the target holds the old bytes or all of the new ones. What
    // is written in place is flushed only when it is a disk file: flushing a pipe waits until
    // its reader has read everything, and a device may have nothing to flush.
    const bool disk = ::GetFileType(state.handle) == FILE_TYPE_DISK;
    if (disk && ::FlushFileBuffers(state.handle) == 0 && state.temporary) {
        state.failed = true;
        FailWithLastError();
    }
    if (::CloseHandle(std::exchange(state.handle, INVALID_HANDLE_VALUE)) == 0) {
        state.failed = true;
        FailWithLastError();
    }
    if (state.temporary) {
        if (::MoveFileExW(state.temporary.get(), state.target.get(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
            FailWithLastError();
        state.temporary.reset();
    }
    state_.reset();
}

void CFile::Close() noexcept {
    state_.reset();
}
