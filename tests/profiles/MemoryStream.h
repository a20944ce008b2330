#pragma once

#include "profiles/CByteStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A byte stream over memory, with switches that make single operations fail, for the paths a
// real file cannot be made to take. It follows CFileStream's results otherwise: positions from
// 2^31 up are refused, a read past the end delivers what is there.
class MemoryStream final : public CByteStream {
public:
    std::vector<std::uint8_t> content;
    bool open = false;
    std::uint32_t position = 0;

    bool refuseOpen = false;
    bool failWrite = false;
    // Seeks to this position fail, as a platform error would make them.
    std::int64_t failSeekAt = -1;

    // What the stream was asked, for checks on the order of work.
    int opens = 0;
    int closes = 0;
    int writes = 0;
    std::vector<std::uint32_t> readCounts;

    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : content(std::move(bytes)) {}
    ~MemoryStream() = default;

    std::int32_t OpenRead(const CmsChar16*) override { return Open(); }
    std::int32_t OpenWrite(const CmsChar16*) override {
        if (Open() == 0) return 0;
        content.clear();
        return 1;
    }
    void Close() override {
        ++closes;
        open = false;
    }
    std::int32_t Seek(std::uint32_t to) override {
        if (!open || to >= 0x80000000u || std::int64_t{to} == failSeekAt) return 0;
        position = to;
        return 1;
    }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        readCounts.push_back(count);
        if (!open || count == 0 || position >= content.size()) return 0;
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(count, content.size() - position));
        std::memcpy(buffer, content.data() + position, n);
        position += n;
        return n;
    }
    std::int32_t Write(const void* buffer, std::uint32_t count) override {
        ++writes;
        if (!open || failWrite) return 0;
        if (content.size() < position + std::size_t{count}) content.resize(position + count);
        if (count != 0) std::memcpy(content.data() + position, buffer, count);
        position += count;
        return 1;
    }
    std::uint32_t ReadAt(std::uint32_t at, std::uint32_t count, void* buffer) override {
        return Seek(at) == 0 ? 0 : Read(buffer, count);
    }
    std::uint32_t GetLength() override {
        return open ? static_cast<std::uint32_t>(content.size()) : 0;
    }

private:
    std::int32_t Open() {
        ++opens;
        if (refuseOpen) return 0;
        open = true;
        position = 0;
        return 1;
    }
};
