// kpf's reader of press measurements (CGATS, through Little CMS's IT8 functions, and kpf's checks
// before and after) on a file of the input's bytes, and a small fit of what it accepts. A refusal
// names the file; what is accepted is what a fit takes: paper first, device values and colours
// in range, and a forward model whose predictions are colours.
#include "base/ToolError.h"
#include "fuzz/Checks.h"
#include "fuzz/ScratchFolder.h"
#include "printer/ForwardModel.h"
#include "printer/Measurements.h"
#include "printer/PrinterBuild.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The corner kernel's least, as kpf make printer asks it.
constexpr std::size_t kLeastForCorners = 16;

void CheckAccepted(const kpf::printer::MeasurementSet& set, const std::string& path) {
    FUZZ_REQUIRE(set.source == path, "the set names %s, not the file", set.source.c_str());
    FUZZ_REQUIRE(!set.patches.empty(), "no patches were accepted");
    for (double v : set.patches.front().device)
        FUZZ_REQUIRE(v == 0, "the first patch is no paper");
    for (const kpf::printer::Patch& p : set.patches) {
        for (double v : p.device)
            FUZZ_REQUIRE(InUnitRange(v), "device value %g", v);
        for (int c = 0; c < 3; ++c)
            FUZZ_REQUIRE(InUnitRange(p.xyz[c]), "measured %g", p.xyz[c]);
    }
    if (set.patches.size() < kLeastForCorners) return;
    using namespace kpf::printer;
    const std::vector<Sample> samples = RelativeSamples(set);
    // At a fixed exponent: the search for one is the fit's cost, not the reader's.
    const ForwardModel model = FitForward(samples, {ForwardKernel::Corners, 1.0});
    FUZZ_REQUIRE(std::isfinite(model.exponent), "exponent %g", model.exponent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ScratchFolder& scratch = ScratchFolder::Get();
    scratch.Write("input.ti3", {data, size});
    const std::string path = (scratch / "input.ti3").string();
    try {
        CheckAccepted(kpf::printer::ReadMeasurements(path), path);
    } catch (const kpf::ToolError& refused) {
        const std::string message = refused.what();
        FUZZ_REQUIRE(message.starts_with(path + ": ") && message.size() > path.size() + 2,
                     "a refusal that does not name the file: %s", message.c_str());
    }
    return 0;
}
