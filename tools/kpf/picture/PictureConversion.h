#pragma once

#include "dezirir-pixels.h"
#include "picture/Picture.h"
#include "picture/ToneEdges.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kpf {

struct ConversionResult {
    std::uint64_t clippedPixels = 0;
    // The most threads of those asked for that the system would not start in any band: the
    // conversion went on with the others.
    unsigned threadsNotStarted = 0;
};

// Reads every row of `reader`, converts it along `route` through the picture engine on
// `threads` threads (a band of rows at a time, streamed: memory grows with the picture's
// width, not its height; the next band is read and the last one written, as tasks of `pool`,
// while a band converts) and writes it to `writer`, whose layout is `output`. Samples go in as v /
// max and come out as round(v x max) of the output depth; alpha is copied. `progress` is told the
// rows written so far. The bands, and the copy a writer codes one in, count against `budget` before
// they exist; messages call the picture `inputName`. Throws a ToolError when the engine
// refuses the route or a conversion, or a codec fails.
// With `edges`, the rows go through its tone curves on the way into the engine and out of it.
ConversionResult ConvertPicture(PictureReader& reader, PictureWriter& writer,
                                const PictureLayout& output, const DzpRoute& route,
                                unsigned threads, WorkPool& pool, MemoryBudget& budget,
                                const std::string& inputName,
                                const std::function<void(std::uint32_t)>& progress,
                                const ToneEdges* edges = nullptr);

} // namespace kpf
