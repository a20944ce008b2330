/*
 * Turns option words into settings, runs the fit with the library's own conversions, and puts the
 * result in place. The order in WritePrinterProfile carries the guarantee: the replacement file is
 * opened, the fit runs, its bytes are written and loaded back, and only then does the commit touch
 * the target. An exception at any earlier step skips the commit and the report.
 */
#include "printer/PrinterOutput.h"

#include "base/FileBytes.h"
#include "base/HostText.h"
#include "base/ToolError.h"
#include "printer/LibraryConversion.h"

#include <charconv>
#include <cmath>

namespace kpf::printer {

// The option names and defaults here repeat ParsePrinterSettings and PrinterSettings, so a change
// there needs one here.
const std::string_view kPrinterOptionsUsage =
    R"(      --kernel grid|corners  the forward table: the 625-node grid (the default) or the
                             16 corners
      --black-generation none|light|medium|heavy|maximum
                             how much of a colour's grey black takes over (default medium)
      --ink-limit PERCENT    the largest total of the four inks in the separation (default
                             the measurements' TOTAL_INK_LIMIT, else 330 or the data's own
                             largest where that is less)
      --black-point-compensation
                             map the display's black onto the press's black, keeping shadow
                             detail (default off: the shadows print colorimetrically, the
                             darkest clipped to the press's black)
)";

PrinterSettings ParsePrinterSettings(const std::optional<std::string>& kernel,
                                     const std::optional<std::string>& black,
                                     const std::optional<std::string>& inkLimit,
                                     bool blackPointCompensation) {
    // An absent option keeps the default from PrinterSettings; an absent ink limit stays unset,
    // which leaves the choice to the build.
    PrinterSettings s;
    s.blackPointCompensation = blackPointCompensation;
    if (kernel) {
        if (*kernel == "grid")
            s.kernel = ForwardKernel::Grid;
        else if (*kernel == "corners")
            s.kernel = ForwardKernel::Corners;
        else
            throw ToolError("--kernel is grid or corners, not " + *kernel, kExitUsage);
    }
    if (black) {
        // Names match exactly, in lower case: "Medium" is refused.
        const std::optional<BlackGeneration> b = BlackGenerationFromName(*black);
        if (!b)
            throw ToolError("--black-generation is none, light, medium, heavy or maximum, not " +
                                *black,
                            kExitUsage);
        s.black = *b;
    }
    if (inkLimit) {
        double v = 0;
        // std::from_chars ignores the locale and skips no leading space, and stops at the first
        // character it cannot use.
        const auto [end, error] =
            std::from_chars(inkLimit->data(), inkLimit->data() + inkLimit->size(), v);
        // The end must be the text's end, so "320%" is refused, as is an empty word. The range is
        // tested in the negative so that "nan", which parses, fails too.
        if (error != std::errc() || end != inkLimit->data() + inkLimit->size() ||
            !(v >= 100 && v <= 400))
            throw ToolError("--ink-limit is a total from 100 to 400 (percent), not " + *inkLimit,
                            kExitUsage);
        // Kept in percent: "320" is stored as 320, not 3.2.
        s.inkLimit = v;
    }
    return s;
}

PrinterProfile FitPrinterProfile(const MeasurementSet& set, const PrinterSettings& settings) {
    return BuildPrinterProfile(set, settings, ConvertThroughLibrary());
}

void WritePrinterProfile(const std::function<PrinterProfile()>& fit, const std::string& output,
                         bool json, std::ostream& report) {
    ReplacementFile file = ReplacementFile::Create(output);
    const PrinterProfile profile = fit();
    file.Write(profile.bytes);
    // Loads the replacement, not the target, so a profile the library cannot read is found while
    // the old one still stands.
    const std::int32_t status = CmsLoadProfile(CMS_KIND_PRINTER, ToHost(file.path()).c_str());
    if (status != CMS_OK)
        throw ToolError(output, "the library refuses the fitted profile (status " +
                                    std::to_string(status) + "); it is left as it was");
    file.Commit();
    // JSON output is the report alone, so that it parses as one document; the path and size go
    // only into the text form.
    if (json)
        report << ReportJson(profile.report).dump(2) << '\n';
    else
        report << output << ": printer profile, " << profile.bytes.size() << " bytes\n"
               << ReportText(profile.report);
}

} // namespace kpf::printer
