#pragma once

class CCmsEngine;

// The one engine, null at load. Only the exported functions read it; CmsStartup and
// CmsShutdown, which write it, run on one thread at a time and never beside a conversion.
// (The other process-wide value, the pure-black option, lives in colour/PureBlack.h beside the
// printer transform that reads it.)
extern CCmsEngine* theEngine;
