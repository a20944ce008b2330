// The link profile reader and link transforms.
#include "dezirir.h"
#include "fuzz/ReaderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunReaderInput(CMS_KIND_LINK, {data, size});
    return 0;
}
