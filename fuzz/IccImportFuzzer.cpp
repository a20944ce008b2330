// kpf's ICC import (and the one-line description of an ICC profile) on the input's bytes. What it
// accepts, the library must accept as a display and convert with: white comes back as white.
// Its warnings print numbers a user can read.
#include "base/Diagnostics.h"
#include "base/ToolError.h"
#include "fuzz/Checks.h"
#include "icc/IccImport.h"

#include "dezirir.h"

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>

namespace {

// A number of more than nine digits before the point (9999999778196308361216.0000), or a
// printed infinity or NaN, is no number a user can act on.
bool SaneNumbers(const std::string& text) {
    static const std::regex kInsane(R"([0-9]{10,}|\binf\b|\bnan\b)", std::regex::icase);
    return !std::regex_search(text, kInsane);
}

bool Chromaticity(const CmsXyY& c) {
    return c.x >= 0 && c.x < 1 && c.y > 0 && c.y < 1;
}

void CheckImported(const DisplaySettings& s, const std::vector<std::string>& warnings) {
    FUZZ_REQUIRE(Chromaticity(s.white) && Chromaticity(s.red) && Chromaticity(s.green) &&
                     Chromaticity(s.blue),
                 "a chromaticity out of range was imported");
    for (double gamma : {s.gammaRed, s.gammaGreen, s.gammaBlue})
        FUZZ_REQUIRE(gamma >= 1 && gamma <= 5, "gamma %g was imported", gamma);
    for (const std::string& warning : warnings)
        FUZZ_REQUIRE(SaneNumbers(warning), "warning: %s", warning.c_str());

    static const bool started = CmsStartup(1) == 1;
    FUZZ_REQUIRE(started, "no engine");
    FUZZ_REQUIRE(CmsSetDisplaySettings(&s) == CMS_OK, "the library refuses an imported display");
    const std::int32_t display = CmsCreateTransform(CMS_KIND_DISPLAY);
    FUZZ_REQUIRE(display != 0, "no display transform of an imported display");
    const ColorRecord white{1, 1, 1, 0};
    ColorRecord xyz{}, back{};
    const bool converted = CmsConvertColor(display, CMS_DIRECTION_TO_XYZ, &white, &xyz) != 0 &&
                           CmsConvertColor(display, CMS_DIRECTION_TO_DEVICE, &xyz, &back) != 0;
    CmsDeleteTransform(display);
    FUZZ_REQUIRE(converted, "an imported display does not convert");
    FUZZ_REQUIRE(std::fabs(back.c0 - 1) < 1e-3 && std::fabs(back.c1 - 1) < 1e-3 &&
                     std::fabs(back.c2 - 1) < 1e-3,
                 "an imported display takes white to %g %g %g and back", back.c0, back.c1, back.c2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    FUZZ_REQUIRE(!kpf::DescribeIccProfile(bytes).empty(), "an empty description");
    const kpf::CollectedWarnings warnings;
    DisplaySettings imported{};
    try {
        imported = kpf::ImportIccDisplay(bytes, "input");
    } catch (const kpf::ToolError& refused) {
        FUZZ_REQUIRE(refused.what()[0] != 0, "refused without a reason");
        return 0;
    }
    CheckImported(imported, warnings.texts());
    return 0;
}
