#pragma once

#include "dezirir.h"

#include <gtest/gtest.h>

namespace testing_support {

// A test that runs with a fresh engine, shut down afterwards whatever happened.
class EngineSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CmsStartup(1), 1); }
    void TearDown() override {
        CmsShutdown();
        CmsSetPureBlack(0);
    }
};

// A started engine for as long as it lives, where a test holds one only for part of its work.
class ScopedEngine {
public:
    ScopedEngine() { CmsStartup(1); }
    ~ScopedEngine() { CmsShutdown(); }
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;
};

// A record no conversion would produce, to see what was written.
inline constexpr ColorRecord kUntouched{-7.5, -7.5, -7.5, -7.5};

inline bool SameRecord(const ColorRecord& a, const ColorRecord& b) {
    return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3;
}

} // namespace testing_support
