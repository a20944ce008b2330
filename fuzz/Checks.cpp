/*
 * Provides the failing end of the assertions and the comparisons they use. Fail writes its message
 * to stderr and flushes it before aborting, because abort need not flush open streams.
 */
#include "fuzz/Checks.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void Fail(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("invariant broken: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
    std::fflush(stderr);
    std::abort();
}

bool SameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool SameBits(const ColorRecord& a, const ColorRecord& b) {
    return SameBits(a.c0, b.c0) && SameBits(a.c1, b.c1) && SameBits(a.c2, b.c2) &&
           SameBits(a.c3, b.c3);
}

bool InUnitRange(double v) {
    return v >= 0.0 && v <= 1.0;
}

std::uint32_t PostedValue(CmsStatus status) {
    // The flag is bit 29, so a status of 5 would be posted as 0x20000005.
    return status == CMS_OK ? 0u : static_cast<std::uint32_t>(status) | CMS_ERROR_FLAG;
}
