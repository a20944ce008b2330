#pragma once

#include "dezirir.h"

#include <cstdint>
#include <memory>
#include <optional>

// What each platform supplies to CFile: the system calls behind it and the platform's own rules
// for what may be read or replaced. What is the same everywhere (the temporary-file protocol,
// transfers in pieces) is in platform/CFile.cpp, once. None of these raises.
namespace platform::native {

#if defined(_WIN32)
using Char = wchar_t;
#else
using Char = char;
#endif
using Path = std::unique_ptr<Char[]>;

// An open file: a descriptor on POSIX systems, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoFile = -1;

// What a replaced file takes over from the old one: owner, group and permission bits on POSIX
// systems; nothing on Windows, where the new file keeps what its folder gives it.
struct Attributes {
    bool known = false;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
};

// How a save reaches its target, decided before anything is created.
struct WriteTarget {
    enum class Way { Refused, InPlace, Replace };
    Way way = Way::Refused;
    // InPlace: the target itself, open for writing.
    Handle file = kNoFile;
    // Replace: the file to take the new content, symbolic links followed; it may not exist yet.
    Path path;
    // Replace: those of the existing file, unknown when there is none.
    Attributes attributes;
};

// The platform's form of a zero-terminated UTF-16 path; null when it has none (or no memory).
Path NativePath(const CmsChar16* path) noexcept;
bool IsSeparator(Char c) noexcept;

Handle OpenForReading(const Char* path) noexcept;
// replaceOnly: a target that cannot be replaced (a device, a FIFO) is refused before it is
// opened, rather than written in place.
WriteTarget PrepareWriting(const Char* path, bool replaceOnly) noexcept;
// A new file that no one else can have open, empty. privately: readable by its owner alone
// until its attributes are set (it will replace an existing file); otherwise with what the
// system gives a new file. nameTaken is set when the name exists already.
Handle CreateNew(const Char* path, bool privately, bool& nameTaken) noexcept;

// One transfer of at most 2^30 bytes: false on failure; done 0 at the end of the file, or when
// nothing could be written.
bool ReadSome(Handle file, void* buffer, std::uint32_t count, std::uint32_t& done) noexcept;
bool WriteSome(Handle file, const void* buffer, std::uint32_t count, std::uint32_t& done) noexcept;
std::optional<std::int64_t> SeekTo(Handle file, std::int32_t position) noexcept;
std::optional<std::uint64_t> LengthOf(Handle file) noexcept;
// Starts writing what the file holds to the disk without waiting; nothing where the platform has
// no such call.
void StartWriteback(Handle file) noexcept;
// Gives the file the old one's attributes, or false when not all of them can be had.
bool CarryAttributes(Handle file, const Attributes& attributes) noexcept;
// Puts what was written on the disk. replacing: a temporary file, where any failure counts;
// in place, only where the platform has something to flush.
bool Flush(Handle file, bool replacing) noexcept;
bool CloseFile(Handle file) noexcept;
// Puts temporary in target's place in one step, and that step on the disk where the system
// allows.
bool PutInPlace(const Char* temporary, const Char* target) noexcept;
void RemoveFile(const Char* path) noexcept;

// Values that differ between processes and moments, for unique names.
std::uint64_t ClockValue() noexcept;
std::uint64_t ProcessValue() noexcept;

} // namespace platform::native
