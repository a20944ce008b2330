#pragma once

#include "colour/CPrinterModel.h"
#include "colour/XyYColor.h"
#include "dezirir.h"
#include "profiles/CByteStream.h"
#include "profiles/ProfileContainer.h"

#include <cstdint>

// Reads a printer profile into destination; a null path puts the built-in inks in place and
// drops both stages. The destination changes only when the whole file was read.
CmsStatus LoadPrinterProfile(const CmsChar16* path, CPrinterModel& destination);

// The printer tag pass of ReadContainer.
CmsStatus ParsePrinterTags(CByteStream& stream, std::uint32_t tagCount, const TagEntry* directory,
                           std::uint8_t* workBuffer, CPrinterModel& model);
// A colour value (encoding word, then its payload) into target's x, y and Y: true, or false for an
// unknown encoding word, target then untouched. data holds what the encoding needs.
bool DecodeTaggedColor(const std::uint8_t* data, XyYColor& target);
// A curve (encoding word, then 256 bytes or a 16.16 exponent) into table: true, or false for an
// unknown encoding word, table then untouched. data holds what the encoding needs.
bool BuildCurve(const std::uint8_t* data, std::uint8_t* table);
