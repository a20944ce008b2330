#pragma once

#include <cstdint>

class CCmsEngine;

// The library's only process-wide state, both zero at load and unsynchronised: the host calls
// from one thread at a time.
extern CCmsEngine* theEngine;
// Any nonzero value makes near-black colours separate to black ink alone. Independent of the
// engine: it survives shutdown and may be set before startup.
extern std::int32_t pureBlack;
