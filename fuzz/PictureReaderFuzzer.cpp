// kpf's picture readers (PNG, TIFF, JPEG, told apart by their first bytes) on a file of the
// input's bytes, read to the end within a memory budget. A refusal is a ToolError; a crash, a
// sanitizer report, a broken invariant or an allocation far above the budget (libFuzzer's
// -malloc_limit_mb, set by scripts/run-fuzzers.sh) is a finding.
#include "base/ToolError.h"
#include "fuzz/Checks.h"
#include "fuzz/ScratchFolder.h"
#include "picture/MemoryBudget.h"
#include "picture/Picture.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// What kpf image would allow by default is 256 MB; the fuzzer holds the readers to less, so that
// the allocation limit sits well above what any accepted input may take.
constexpr std::size_t kBudget = std::size_t{64} << 20;
// Rows beyond this many pixels are not read: a tiny file can state billions of rows that each
// decode in microseconds, which would only slow the fuzzer down.
constexpr std::uint64_t kMaxPixels = 4'000'000;

void ReadAll(const std::string& path) {
    kpf::MemoryBudget budget(kBudget, "");
    const std::unique_ptr<kpf::PictureReader> reader = kpf::OpenPicture(path, budget);
    const kpf::PictureLayout& layout = reader->layout();
    FUZZ_REQUIRE(layout.width > 0 && layout.height > 0, "a picture of no pixels was accepted");
    FUZZ_REQUIRE(layout.bits == 8 || layout.bits == 16, "%d-bit samples", layout.bits);
    FUZZ_REQUIRE(layout.colours == 1 || layout.colours == 3 || layout.colours == 4, "%d colours",
                 layout.colours);
    FUZZ_REQUIRE(layout.orientation >= 1 && layout.orientation <= 8, "orientation %d",
                 layout.orientation);
    // The rows are the caller's to hold, and count as kpf image counts its bands.
    const std::uint32_t band =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, 65536 / layout.RowBytes()));
    budget.Claim(static_cast<double>(band) * static_cast<double>(layout.RowBytes()), path,
                 "its rows");
    std::vector<std::uint8_t> rows(std::size_t{band} * layout.RowBytes());
    std::uint64_t pixels = 0;
    for (std::uint32_t done = 0; done < layout.height; done += band) {
        if (pixels > kMaxPixels) return;
        const std::uint32_t count = std::min(band, layout.height - done);
        reader->ReadRows(count, {rows.data(), std::size_t{count} * layout.RowBytes()});
        pixels += std::uint64_t{count} * layout.width;
    }
    reader->Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFolder& scratch = ScratchFolder::Get();
    scratch.Write("picture", {data, size});
    try {
        ReadAll((scratch / "picture").string());
    } catch (const kpf::ToolError&) {
        // refused, with a message: what a damaged picture should get
    }
    return 0;
}
