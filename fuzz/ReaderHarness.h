#pragma once

#include <cstdint>
#include <span>

// One input of a reader fuzzer: the bytes become a file that a fresh engine loads as a profile
// of kind (CMS_KIND_DISPLAY, _PRINTER or _LINK). The status must be the one the bytes call
// for; afterwards transforms of that kind convert a fixed set of colours both ways, the
// queries read back what the load produced, and a display is saved and loaded again.
void RunReaderInput(std::int32_t kind, std::span<const std::uint8_t> bytes);
