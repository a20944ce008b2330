// CFile: the part that is the same on every platform. A file opened for writing is a new
// temporary file beside the target that no one else can have open, and Commit puts it in the
// target's place in one step, so a reader sees either the old file or the whole new one, never
// a part. platform/NativeFile.h lists what each platform supplies.

#include "platform/CFile.h"

#include "platform/NativeFile.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace native = platform::native;

namespace {

// Larger counts are split, so that one transfer stays within what every ABI takes at once.
constexpr std::uint32_t kChunk = std::uint32_t{1} << 30;

std::uint64_t UniqueValue() {
    static std::atomic<std::uint64_t> counter{0};
    return (native::ClockValue() * 0x9E3779B97F4A7C15u) ^ (native::ProcessValue() << 32) ^
           counter.fetch_add(1);
}

} // namespace

struct CFile::State {
    native::Handle file = native::kNoFile;
    bool writing = false;
    // A Write failed: what was written must never reach the target.
    bool failed = false;
    // Both null when the file is read, or written in place.
    native::Path target;
    native::Path temporary;
    native::Attributes attributes;

    bool OpenForWriting(const native::Char* path, bool replaceOnly);
    bool CreateTemporary();
};

void CFile::StateDeleter::operator()(State* state) const noexcept {
    if (state->file != native::kNoFile) native::CloseFile(state->file);
    if (state->temporary) native::RemoveFile(state->temporary.get());
    delete state;
}

bool CFile::State::OpenForWriting(const native::Char* path, bool replaceOnly) {
    writing = true;
    native::WriteTarget prepared = native::PrepareWriting(path, replaceOnly);
    switch (prepared.way) {
    case native::WriteTarget::Way::InPlace:
        file = prepared.file;
        return true;
    case native::WriteTarget::Way::Replace:
        target = std::move(prepared.path);
        attributes = prepared.attributes;
        return CreateTemporary();
    case native::WriteTarget::Way::Refused:
        break;
    }
    return false;
}

bool CFile::State::CreateTemporary() {
    // Beside the target, so that the replacement stays on one file system; hidden, and not
    // ending in ".kpf", so that no enumeration reports it while it is written.
    static constexpr char kPrefix[] = ".dezirir-";
    static constexpr char kSuffix[] = ".tmp";
    static constexpr std::size_t kDigits = 16;
    std::size_t length = 0;
    std::size_t folder = 0;
    for (; target[length] != 0; ++length)
        if (native::IsSeparator(target[length])) folder = length + 1;
    const std::size_t size = folder + (sizeof kPrefix - 1) + kDigits + sizeof kSuffix;
    temporary.reset(new (std::nothrow) native::Char[size]);
    if (!temporary) return false;
    native::Char* name = std::copy_n(target.get(), folder, temporary.get());
    native::Char* digits = std::copy_n(kPrefix, sizeof kPrefix - 1, name);
    std::copy_n(kSuffix, sizeof kSuffix, digits + kDigits);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t unique = UniqueValue();
        for (std::size_t i = 0; i < kDigits; ++i, unique >>= 4)
            digits[i] = static_cast<native::Char>("0123456789abcdef"[unique & 0xF]);
        bool nameTaken = false;
        file = native::CreateNew(temporary.get(), attributes.known, nameTaken);
        if (file != native::kNoFile) return true;
        if (!nameTaken) break;
    }
    // Nothing of ours to remove: the name may be someone else's file.
    temporary.reset();
    return false;
}

CFile::CFile() noexcept = default;
CFile::~CFile() = default;

bool CFile::Open(const CmsChar16* path, std::uint32_t mode) noexcept {
    Close();
    // An empty name names no file; written, it would leave a temporary in the current folder.
    if (path == nullptr || path[0] == 0) return false;
    const native::Path name = native::NativePath(path);
    return name && OpenNative(name.get(), mode);
}

bool CFile::OpenNative(const native::Char* path, std::uint32_t mode) noexcept {
    Close();
    constexpr std::uint32_t kWriting = kModeCreate | kModeWrite;
    const bool reading = mode == kModeRead;
    if (!reading && mode != kWriting && mode != (kWriting | kModeReplaceOnly)) return false;
    if (path == nullptr || path[0] == 0) return false;
    std::unique_ptr<State, StateDeleter> state(new (std::nothrow) State);
    if (!state) return false;
    if (reading)
        state->file = native::OpenForReading(path);
    else if (!state->OpenForWriting(path, (mode & kModeReplaceOnly) != 0))
        return false;
    if (state->file == native::kNoFile) return false;
    state_ = std::move(state);
    return true;
}

std::optional<std::int32_t> CFile::Seek(std::int32_t position) noexcept {
    if (!state_ || position < 0) return std::nullopt;
    const std::optional<std::int64_t> reached = native::SeekTo(state_->file, position);
    if (!reached) return std::nullopt;
    return static_cast<std::int32_t>(*reached);
}

std::optional<std::uint32_t> CFile::Read(void* buffer, std::uint32_t count) noexcept {
    if (!state_) return std::nullopt;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        std::uint32_t got = 0;
        if (!native::ReadSome(state_->file, out + done, std::min(count - done, kChunk), got))
            return std::nullopt;
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool CFile::Write(const void* buffer, std::uint32_t count) noexcept {
    if (!state_) return false;
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        std::uint32_t put = 0;
        if (!native::WriteSome(state_->file, in + done, std::min(count - done, kChunk), put) ||
            put == 0) {
            state_->failed = true;
            return false;
        }
        done += put;
    }
    return true;
}

std::optional<std::uint64_t> CFile::GetLength() noexcept {
    if (!state_) return std::nullopt;
    return native::LengthOf(state_->file);
}

bool CFile::Commit() noexcept {
    if (!state_ || !state_->writing) return false;
    // Whatever happens, the file is closed and, unless it took the target's place, removed.
    const std::unique_ptr<State, StateDeleter> state = std::move(state_);
    const bool replacing = state->temporary != nullptr;
    // The attributes first and then the flush, so that after a crash the target holds the old
    // file or all of the new one, with its owner and permissions.
    bool done = !state->failed &&
                (!replacing || native::CarryAttributes(state->file, state->attributes)) &&
                native::Flush(state->file, replacing);
    done = native::CloseFile(std::exchange(state->file, native::kNoFile)) && done;
    if (done && replacing) {
        done = native::PutInPlace(state->temporary.get(), state->target.get());
        if (done) state->temporary.reset();
    }
    return done;
}

void CFile::Close() noexcept {
    state_.reset();
}

const native::Char* CFile::TemporaryPath() const noexcept {
    return state_ ? state_->temporary.get() : nullptr;
}

void CFile::StartWriteback() noexcept {
    if (state_ && state_->writing) native::StartWriteback(state_->file);
}
