// kpf image in a build without the picture libraries (DEZIRIR_KPF_PICTURES=OFF).
#include "base/ToolError.h"
#include "commands/Commands.h"

namespace kpf {

const std::string_view kImageUsage =
    "usage: kpf image IN -o OUT ...\n\nThis kpf was built without PNG, TIFF and JPEG support "
    "(DEZIRIR_KPF_PICTURES=OFF).\n";

int RunImage(std::span<const std::string>) {
    throw ToolError("this kpf was built without PNG, TIFF and JPEG support "
                    "(DEZIRIR_KPF_PICTURES=OFF)");
}

} // namespace kpf
