// kpf's import of CMYK ICC profiles as printers: Little CMS samples the profile's tables from
// CMYK, kpf checks the samples as a press's measurements, and a small fit takes what is
// accepted. A refusal names the profile; what is accepted is what a fit takes.
#include "base/ToolError.h"
#include "fuzz/Checks.h"
#include "icc/IccPrinterImport.h"
#include "printer/ForwardModel.h"
#include "printer/PrinterBuild.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr const char* kName = "input.icc";

void CheckAccepted(const kpf::printer::MeasurementSet& set) {
    using namespace kpf::printer;
    FUZZ_REQUIRE(!set.patches.empty(), "no samples were accepted");
    for (double v : set.patches.front().device)
        FUZZ_REQUIRE(v == 0, "the first sample is no paper");
    // Each ink at none or full (16 samples), fitted at a fixed exponent: enough for the corner
    // kernel, at a fraction of the cost of the fit kpf makes of all of them.
    std::vector<Sample> samples;
    for (const Sample& s : RelativeSamples(set)) {
        bool kept = true;
        for (double v : s.device) {
            FUZZ_REQUIRE(InUnitRange(v), "device value %g", v);
            kept = kept && (v == 0 || v == 1);
        }
        for (int c = 0; c < 3; ++c)
            FUZZ_REQUIRE(std::isfinite(s.xyz[c]), "sample %g", s.xyz[c]);
        if (kept) samples.push_back(s);
    }
    const ForwardModel model = FitForward(samples, {ForwardKernel::Corners, 1.0});
    FUZZ_REQUIRE(std::isfinite(model.exponent), "exponent %g", model.exponent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (!kpf::IsCmykIcc(bytes)) return 0;
    try {
        CheckAccepted(kpf::SampleIccPrinter(bytes, kName));
    } catch (const kpf::ToolError& refused) {
        const std::string message = refused.what();
        FUZZ_REQUIRE(message.starts_with(std::string(kName) + ": "),
                     "a refusal that does not name the profile: %s", message.c_str());
    }
    return 0;
}
