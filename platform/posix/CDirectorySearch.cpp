// CDirectorySearch on POSIX systems. The folder is read in full when the search starts and
// closed before First returns, so no directory stream stays open while the caller works through
// the matches. Matching follows the Windows search it stands in for: ASCII letters compare
// without regard to case. The matches come sorted by the bytes of their names, since readdir
// promises no order. A name that is not UTF-8 has no UTF-16 form that would open it again, so
// it is left out.

#include "platform/CDirectorySearch.h"

#include "platform/posix/Utf8Conversion.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// An array that grows without raising: Append reports a failed allocation as false.
template <class T> class GrowingArray {
public:
    bool Append(const T* items, std::size_t count) noexcept {
        if (count > capacity_ - size_) {
            const std::size_t capacity = std::max({capacity_ * 2, size_ + count, std::size_t{64}});
            std::unique_ptr<T[]> grown(new (std::nothrow) T[capacity]);
            if (!grown) return false;
            std::copy_n(data_.get(), size_, grown.get());
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        std::copy_n(items, count, data_.get() + size_);
        size_ += count;
        return true;
    }
    T* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// '*' matches any run of bytes, '?' one character; everything else one byte, ASCII letters in
// either case.
bool Matches(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != 0) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?') {
            ++pattern;
            ++name;
            while (IsContinuationByte(*name))
                ++name;
        } else if (*pattern != 0 && FoldAscii(*pattern) == FoldAscii(*name)) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

struct DirectoryCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

struct CDirectorySearch::State {
    // Every match in UTF-16, each zero-terminated, one after the other in sorted order.
    std::unique_ptr<CmsChar16[]> names;
    std::size_t size = 0;
    std::size_t current = 0;
};

void CDirectorySearch::StateDeleter::operator()(State* state) const noexcept {
    delete state;
}

CDirectorySearch::CDirectorySearch() noexcept = default;
CDirectorySearch::~CDirectorySearch() = default;

bool CDirectorySearch::First(const CmsChar16* pattern) noexcept {
    using platform::posix::npos;
    Close();
    std::unique_ptr<char[]> text = platform::posix::ToUtf8(pattern);
    if (!text) return false;

    // The folder keeps its separator; opendir takes it so.
    char* slash = std::strrchr(text.get(), '/');
    const char* namePattern = slash != nullptr ? slash + 1 : text.get();
    std::unique_ptr<DIR, DirectoryCloser> dir;
    if (slash != nullptr) {
        const char first = slash[1];
        slash[1] = 0;
        dir.reset(::opendir(text.get()));
        slash[1] = first;
    } else {
        dir.reset(::opendir("."));
    }
    if (!dir) return false;

    // Names (UTF-8, zero-terminated) and where each starts; any failure fails the whole search.
    GrowingArray<char> bytes;
    GrowingArray<std::size_t> starts;
    std::size_t units = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!Matches(namePattern, name)) continue;
        const std::size_t length = std::strlen(name);
        const std::size_t nameUnits = platform::posix::Utf16Length(name, length);
        if (nameUnits == npos) continue;
        const std::size_t start = bytes.size();
        if (!bytes.Append(name, length + 1) || !starts.Append(&start, 1)) return false;
        units += nameUnits + 1;
    }
    if (errno != 0 || starts.size() == 0) return false;
    dir.reset();

    const char* all = bytes.data();
    std::sort(starts.data(), starts.data() + starts.size(),
              [all](std::size_t a, std::size_t b) { return std::strcmp(all + a, all + b) < 0; });
    std::unique_ptr<State, StateDeleter> state(new (std::nothrow) State);
    if (!state) return false;
    state->names.reset(new (std::nothrow) CmsChar16[units]);
    if (!state->names) return false;
    CmsChar16* out = state->names.get();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const char* name = all + starts.data()[i];
        const std::size_t length = std::strlen(name);
        platform::posix::ToUtf16(name, length, out);
        out += platform::posix::Utf16Length(name, length);
        *out++ = 0;
    }
    state->size = units;
    state_ = std::move(state);
    return true;
}

bool CDirectorySearch::Next() noexcept {
    if (!state_) return false;
    const CmsChar16* names = state_->names.get();
    std::size_t next = state_->current;
    while (names[next] != 0)
        ++next;
    if (++next >= state_->size) {
        Close();
        return false;
    }
    state_->current = next;
    return true;
}

const CmsChar16* CDirectorySearch::Name() const noexcept {
    return state_ ? state_->names.get() + state_->current : nullptr;
}

void CDirectorySearch::Close() noexcept {
    state_.reset();
}
