// The exported interface as a whole: the bytes drive a sequence of calls.
#include "fuzz/InterfaceSession.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InterfaceSession session({data, size});
    session.Run();
    return 0;
}
