// What happens when memory runs out. This program's allocation functions are replaced so that a
// chosen nothrow allocation fails; the throwing forms, which only the tests use, never do.

#include "ProfileBuilder.h"
#include "profiles/DisplayProfile.h"
#include "profiles/LinkProfile.h"
#include "profiles/MemoryStream.h"
#include "profiles/ProfileEnumeration.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// The nothrow allocations still to succeed before one fails; -1: none fails.
long allowedBeforeFailure = -1;

// A request for zero bytes becomes one byte, because malloc(0) may return null and that would look
// like exhausted memory.
void* Allocate(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

// Counts down to a single failure. With the counter at 2, two calls succeed and bring it to 0, the
// third returns null and sets it to -1, and later calls succeed again, so the cleanup after a
// failure is not disturbed.
void* AllocateOrFail(std::size_t size) noexcept {
    if (allowedBeforeFailure == 0) {
        // This value is also the signal by which WithEachAllocationFailing knows that the failure
        // took place.
        allowedBeforeFailure = -1;
        return nullptr;
    }
    if (allowedBeforeFailure > 0) --allowedBeforeFailure;
    return Allocate(size);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrFail(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrFail(size);
}
// Every form of new above gets its memory from malloc, so each form of delete has to hand it to
// free.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using namespace profile_format;
using namespace testing_support;

// Runs operation once with each of its nothrow allocations failing in turn, then once with
// none failing, and hands every result to check. Returns how many allocations it makes.
template <class Operation, class Check>
int WithEachAllocationFailing(Operation operation, Check check) {
    // For an operation with three allocations, rounds 0, 1 and 2 fail the first, second and third.
    // Round 3 uses the counter up to 0 without a failure, so the loop ends and returns 3. The
    // operation therefore has to be repeatable.
    for (int n = 0;; ++n) {
        allowedBeforeFailure = n;
        const auto result = operation();
        // The counter starts at n, which is never negative, so -1 here means that an allocation
        // was refused. It must be read before the next line resets it.
        const bool failed = allowedBeforeFailure == -1;
        // Disarmed before check runs, so that nothrow allocations made there cannot fail.
        allowedBeforeFailure = -1;
        check(result, failed);
        if (!failed) return n;
    }
}

int32_t CMS_CALLBACK IgnoreEntry(const CmsChar16*, int32_t, int32_t) {
    return 0;
}

class AllocationFault : public ::testing::Test {
protected:
    // A test may end with the counter still armed, as the one about the impossible directory does
    // at 0. Without the reset, the next nothrow allocation after it would fail.
    void TearDown() override { allowedBeforeFailure = -1; }
};

TEST_F(AllocationFault, EveryAllocationOfAReaderGives266) {
    const Bytes link = ProfileBuilder(kLinkProfileVersion)
                           .Tag(kTagCornerTable, CornerTable(1, UnitCubeCorners()))
                           .Build();
    const int made = WithEachAllocationFailing(
        [&] {
            // The stream and the model are made anew in each round, so nothing left by a failed
            // read reaches the next one.
            MemoryStream stream(link);
            stream.OpenRead(nullptr);
            CLinkModel model;
            return ReadContainer(stream, kLinkProfileVersion, ParseLinkTags, model);
        },
        [](CmsStatus status, bool failed) {
            EXPECT_EQ(status, failed ? CMS_E_NO_MEMORY : CMS_OK);
        });
    EXPECT_EQ(made, 3) << "directory, work buffer, cube";
}

TEST_F(AllocationFault, AnImpossibleDirectoryIsRefusedWithoutAnAllocation) {
    MemoryStream stream(
        ProfileBuilder(kDisplayProfileVersion).Tag(kTagText1, Text32("")).TagCount(100).Build());
    stream.OpenRead(nullptr);
    CDisplayModel model;
    // Armed only after the stream is set up, so only ReadContainer is measured. Any nothrow
    // allocation would return null and change the counter to -1, so finding 0 afterwards proves
    // that none was tried.
    allowedBeforeFailure = 0;
    EXPECT_EQ(ReadContainer(stream, kDisplayProfileVersion, ParseDisplayTags, model),
              CMS_E_BAD_DIRECTORY);
    EXPECT_EQ(allowedBeforeFailure, 0) << "nothing was allocated";
}

// The steps build on each other: the last round of saving, in which nothing fails, leaves the
// valid profile that the loading rounds read.
TEST_F(AllocationFault, FilesOpenSaveAndListOrFailCleanly) {
    TempDir dir;
    const Bytes earlier(300, 0x5A);
    WriteFile(dir / "display.kpf", earlier);
    const HostString path = HostPath(dir / "display.kpf");
    const CDisplayModel source;

    WithEachAllocationFailing(
        [&] { return SaveDisplayProfile(source, path.c_str()); },
        [&](CmsStatus status, bool failed) {
            if (failed) {
                EXPECT_TRUE(status == CMS_E_NO_MEMORY || status == CMS_E_CREATE_FAILED) << status;
                EXPECT_EQ(ReadFile(dir / "display.kpf"), earlier);
            } else {
                EXPECT_EQ(status, CMS_OK);
            }
        });
    // One entry after all rounds means that neither failed nor successful saves left another file
    // in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    WithEachAllocationFailing(
        [&] {
            CDisplayModel model;
            return LoadDisplayProfile(path.c_str(), model);
        },
        [](CmsStatus status, bool failed) {
            if (failed)
                EXPECT_TRUE(status == CMS_E_NO_MEMORY || status == CMS_E_OPEN_FAILED) << status;
            else
                EXPECT_EQ(status, CMS_OK);
        });

    // Appending an empty path ends the folder name with a separator.
    const HostString folder = HostPath(dir.path() / "");
    WithEachAllocationFailing(
        [&] { return EnumProfileFiles(folder.c_str(), IgnoreEntry, 0, 0); },
        [](std::int32_t result, bool failed) { EXPECT_EQ(result, failed ? 0 : -1); });
}

} // namespace
