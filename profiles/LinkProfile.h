#pragma once

#include "colour/CLinkModel.h"
#include "dezirir.h"
#include "profiles/CByteStream.h"
#include "profiles/ProfileContainer.h"

#include <cstdint>

// Reads a link profile into destination; a null path leaves it without a cube. The destination
// changes only when the whole file was read.
CmsStatus LoadLinkProfile(const CmsChar16* path, CLinkModel& destination);

// The link tag pass of ReadContainer.
CmsStatus ParseLinkTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                        std::uint8_t* workBuffer, CLinkModel& model);
