/* libdezirir-icc: kpf's ICC display layer for programs that convert pictures in process (the
 * Python package): an ICC display as a display description, and the tables of its own tone
 * curves that go around the library's conversion, as kpf image applies them. Not part of
 * libdezirir, which knows no ICC. */
#ifndef DEZIRIR_ICC_H
#define DEZIRIR_ICC_H

#include "dezirir.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DZI_OK 0
#define DZI_E_INVALID_ARGUMENT 1
#define DZI_E_REFUSED 2 /* the profile; `message` says why */

/* 0x0100: version 1.0. */
uint32_t DziGetVersion(void);

/* The ICC display `icc` (RGB matrix/TRC, or grey with a curve) at its own white, into
 * `settings`; `*grey` says whether it is grey (its description is then the built-in display's,
 * asked of the running engine, whose display model it leaves built-in). `message` (at most
 * `capacity` bytes, zero-terminated) takes the reason of a refusal, or the warnings of an
 * import, one a line. */
int32_t DziImportDisplay(const uint8_t* icc, size_t size, DisplaySettings* settings, int32_t* grey,
                         char* message, size_t capacity);

/* `settings` seen from `white` (Bradford), as relative colorimetric routes convert. */
int32_t DziAdaptDisplayWhite(const DisplaySettings* settings, const CmsXyY* white,
                             DisplaySettings* adapted);

/* The tables of the profile's own tone curves, three channels each, red first; `*decodes`
 * (`*encodes`) is 0 when every channel's curve is the library's 2.2 power, and its tables are
 * then left as they were. decode8: 3 x 256 and decode16: 3 x 65536 16-bit engine samples of
 * 8- and 16-bit input values; encode8 and encode16: 3 x 65536 8- and 16-bit output samples of
 * 16-bit engine samples. */
int32_t DziToneTables(const uint8_t* icc, size_t size, int32_t* decodes, int32_t* encodes,
                      uint16_t* decode8, uint16_t* decode16, uint16_t* encode8, uint16_t* encode16,
                      char* message, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
