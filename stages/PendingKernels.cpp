// Placeholders until the kernels land.
#include "stages/Interpolate.h"

// Each function returns at once without reading its arguments, so the caller's output records keep
// whatever they held.
void Interpolate(std::int32_t, const std::uint32_t*, double, const ColorRecord*, ColorRecord*) {}
void InterpolateCube(std::int32_t, const std::uint32_t*, const ColorRecord*, ColorRecord*) {}
void InterpolateCorners8(const std::uint32_t*, double, const ColorRecord*, ColorRecord*) {}
