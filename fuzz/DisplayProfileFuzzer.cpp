// The display profile reader, the display transform built from what it read, and the writer.
#include "dezirir.h"
#include "fuzz/ReaderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunReaderInput(CMS_KIND_DISPLAY, {data, size});
    return 0;
}
