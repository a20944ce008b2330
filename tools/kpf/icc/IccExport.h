#pragma once

// The library's current display, printer or link model as an ICC profile, through Little CMS.
// Every number comes from the library's own conversions, so that ICC software converts as the
// library does.

#include "format/ProfileFormat.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kpf {

// Grid points per channel of the printer tables. From CMYK: 17, which splits each of the
// corner model's four-ink cells sixteen ways and each cell of its five-level grid four ways;
// the tests hold the tables to the library's conversions in ΔE2000. To CMYK: 33 over the
// library's intermediate RGB.
inline constexpr unsigned kPrinterDeviceGrid = 17;
inline constexpr unsigned kPrinterPcsGrid = 33;
// Cyan, magenta and yellow's points for a v4 printer whose corner model has 8 corners (and
// black, which that model ignores, 2); see the exporter.
inline constexpr unsigned kPrinterEightCornerGrid = 33;
// The link is the 8-corner tetrahedral interpolation that ICC's 2-point grid performs itself.
inline constexpr unsigned kLinkGrid = 2;

struct IccExport {
    std::vector<std::uint8_t> bytes;
    // What the profile states that a user should know (adaptation, grids, normalisation).
    std::vector<std::string> notes;
};

// The engine's current model of `kind` as an ICC profile of major version 2 (written as 2.4)
// or 4 (4.3). `name` describes the profile when the model has no text of its own. A printer
// export puts the built-in display back in the engine, whose space is the printer's
// intermediate RGB. A printer's `kpfProfile`, the .kpf file it was loaded from, travels in a
// private tag (kKpfProfileTag) that other readers ignore, so that kpf reads the printer back
// as it was rather than fitting it again. Throws a ToolError when the library or Little CMS
// fails.
IccExport ExportIcc(ProfileKind kind, int version, const std::string& name,
                    std::span<const std::uint8_t> kpfProfile = {});

} // namespace kpf
