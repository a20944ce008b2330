/*
 * Hands out a callable that writes no file of its own making a lasting thing: each call loads the
 * given profile bytes, makes a transform, converts the records in one batch and deletes the
 * transform. Results match the input by index.
 */
#include "printer/LibraryConversion.h"

#include "base/HostText.h"
#include "base/MemoryFile.h"
#include "base/ToolError.h"

namespace kpf::printer {

PrinterConversion ConvertThroughLibrary() {
    return [](std::span<const std::uint8_t> profile, std::int32_t direction,
              std::span<const ColorRecord> in) {
        const MemoryFile file(profile);
        const std::int32_t status = CmsLoadProfile(CMS_KIND_PRINTER, ToHost(file.path()).c_str());
        if (status != CMS_OK)
            throw ToolError("the library refuses the fitted printer profile: status " +
                            std::to_string(status));
        const std::int32_t handle = CmsCreateTransform(CMS_KIND_PRINTER);
        if (handle == 0) throw ToolError("the library makes no printer transform");
        std::vector<ColorRecord> out(in.size());
        const std::int32_t ok = CmsConvertColors(
            handle, direction, static_cast<std::int32_t>(in.size()), in.data(), out.data());
        // Deleted before the result is looked at, so that the throw below leaves no transform
        // behind.
        CmsDeleteTransform(handle);
        if (ok != 1) throw ToolError("the library converts nothing through the fitted profile");
        return out;
    };
}

} // namespace kpf::printer
