#pragma once

#include "colour/CDisplayModel.h"
#include "dezirir.h"
#include "profiles/CByteStream.h"
#include "profiles/ProfileContainer.h"

#include <cstdint>

// The file SaveDisplayProfile writes: header, seven entries and their data.
inline constexpr std::uint32_t kDisplayProfileSize = 244;

// Reads a display profile into destination; a null path puts the built-in display in place.
// The destination changes only when the whole file was read.
CmsStatus LoadDisplayProfile(const CmsChar16* path, CDisplayModel& destination);
// Writes the 244-byte display profile of source. A failed save leaves whatever was at path as
// it was.
CmsStatus SaveDisplayProfile(const CDisplayModel& source, const CmsChar16* path);

// The display tag pass of ReadContainer.
CmsStatus ParseDisplayTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                           std::uint8_t* workBuffer, CDisplayModel& model);
// The save's steps on any stream: opens path for writing and writes the 244 bytes in one call;
// 0, 256, 274 or 275. The caller completes and closes the stream.
CmsStatus WriteDisplayProfile(CByteStream& stream, const CDisplayModel& source,
                              const CmsChar16* path);
