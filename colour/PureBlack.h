#pragma once

#include <cstdint>

// The process-wide pure-black option: any nonzero value makes near-black colours separate to
// black ink alone. Independent of the engine: it survives shutdown and may be set before
// startup. The printer transform reads it once per conversion call and hands it to its stage.
void SetPureBlack(std::int32_t value);
std::int32_t PureBlack();
