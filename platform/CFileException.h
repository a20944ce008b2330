#pragma once

#include <cstdint>

// What CFile raises for every failure but a refused open. Only CFileStream catches it, around
// each platform call, so it never travels further. Copying it cannot fail.
class CFileException {
public:
    // cause: the platform's error number (errno, or the Windows error code).
    explicit CFileException(std::int32_t cause) noexcept : cause_(cause) {}

    std::int32_t Cause() const noexcept { return cause_; }

private:
    std::int32_t cause_;
};
