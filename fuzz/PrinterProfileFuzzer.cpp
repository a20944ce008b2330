// The printer profile reader, its stages, printer transforms and the stage data queries.
#include "dezirir.h"
#include "fuzz/ReaderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunReaderInput(CMS_KIND_PRINTER, {data, size});
    return 0;
}
