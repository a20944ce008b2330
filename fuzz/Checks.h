#pragma once

#include "dezirir.h"

#include <cstdint>

// The harnesses' own assertions: a broken invariant aborts with a message, so that libFuzzer
// keeps the input and the replay programs fail.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_REQUIRE(condition, ...)                                                               \
    do {                                                                                           \
        if (!(condition)) Fail(__VA_ARGS__);                                                       \
    } while (0)

// Bit for bit, so that NaNs and signed zeros compare as what they are.
bool SameBits(const ColorRecord& a, const ColorRecord& b);
bool SameBits(double a, double b);
// In [0, 1]; a NaN is not.
bool InUnitRange(double v);
// The last-error value a status is posted as.
std::uint32_t PostedValue(CmsStatus status);
