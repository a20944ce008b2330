/*
 * dezirir: colour conversions between device values and CIE XYZ, profile files, halftone screen
 * sets and printer separation data, behind fourteen exported functions.
 *
 * This header is the whole interface. It is valid C99 and C++. Every record crossing the
 * interface has a fixed little-endian layout, checked below.
 */
#ifndef DEZIRIR_H
#define DEZIRIR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CMS_CALL __cdecl
#define CMS_CALLBACK __stdcall
#else
#define CMS_CALL
#define CMS_CALLBACK
#endif

/* The Windows library exports by ordinal through its .def file; ELF builds mark the interface
 * visible and hide everything else. */
#if defined(DEZIRIR_BUILDING) && !defined(_WIN32)
#define CMS_API __attribute__((visibility("default")))
#else
#define CMS_API
#endif

/* One UTF-16 code unit; strings are zero-terminated, in native byte order. */
#if defined(_WIN32)
typedef wchar_t CmsChar16;
#elif defined(__cplusplus)
typedef char16_t CmsChar16;
#else
typedef uint_least16_t CmsChar16;
#endif

/* Status codes: 0 success, 256..278 failures. 257 and 259 are profile versions, never statuses.
 * Loading a profile and replacing the display settings post the code as the thread's last-error
 * value with bit 29 set (CMS_ERROR_FLAG | code), 0 on success. The one-line comment above each
 * code is what it means; kpf and the Python package give these texts in their messages. */
typedef int32_t CmsStatus;
/* success */
#define CMS_OK 0
/* no file name was given */
#define CMS_E_NO_PATH 256
/* the file cannot be opened for reading */
#define CMS_E_OPEN_FAILED 258
/* the call is not valid now or with these arguments */
#define CMS_E_INVALID_CALL 260
/* profile kind 0 is not supported */
#define CMS_E_UNSUPPORTED_KIND 261
/* not a profile: shorter than 12 bytes, longer than 65,536 bytes, or a wrong magic */
#define CMS_E_NOT_PROFILE 262
/* the header's version is not 256 (display) */
#define CMS_E_NOT_DISPLAY_PROFILE 263
/* the tag directory has no entries */
#define CMS_E_NO_TAGS 264
/* the file cannot be positioned at the tag directory */
#define CMS_E_SEEK_FAILED 265
/* out of memory */
#define CMS_E_NO_MEMORY 266
/* the tag directory cannot be read in full */
#define CMS_E_BAD_DIRECTORY 267
/* a tag is longer than 4096 bytes or its data cannot be read in full */
#define CMS_E_BAD_TAG 268
/* the white point has an unknown encoding */
#define CMS_E_BAD_WHITE 269
/* a separation curve has an unknown encoding */
#define CMS_E_BAD_TABLE 270
/* the primaries or inks have an unknown encoding */
#define CMS_E_BAD_COLORS 271
/* a corner table or lookup cube has a size or layout the reader does not support */
#define CMS_E_BAD_STAGE 272
/* the header's version is not 257 (printer) */
#define CMS_E_NOT_PRINTER_PROFILE 273
/* the file cannot be created */
#define CMS_E_CREATE_FAILED 274
/* the file cannot be written */
#define CMS_E_WRITE_FAILED 275
/* the 20-byte header cannot be read */
#define CMS_E_BAD_HEADER 276
/* the header's version is not 259 (link) */
#define CMS_E_NOT_LINK_PROFILE 277
/* the printer profile has neither separation curves nor a lookup cube */
#define CMS_E_NO_STAGES 278
#define CMS_ERROR_FLAG 0x20000000u

/* Kinds of transforms and profiles. */
#define CMS_KIND_DISPLAY 1
#define CMS_KIND_PRINTER 2
#define CMS_KIND_LINK 3

/* Conversion directions: 0 device values to XYZ, any other value XYZ to device values. */
#define CMS_DIRECTION_TO_XYZ 0
#define CMS_DIRECTION_TO_DEVICE 1

/* CmsQuery kinds. */
#define CMS_QUERY_TO_DEVICE_DATA 0
#define CMS_QUERY_DISPLAY_SETTINGS 1
#define CMS_QUERY_SAVE_DISPLAY_PROFILE 2
#define CMS_QUERY_SCREEN_SET 3
#define CMS_QUERY_FROM_DEVICE_DATA 5

/* One colour: X, Y, Z; or red, green, blue; or cyan, magenta, yellow, black. 32 bytes. */
typedef struct ColorRecord {
    double c0;
    double c1;
    double c2;
    double c3;
} ColorRecord;

/* A chromaticity slot of the display settings: x, y, luminance Y; w is never read or written. */
typedef struct CmsXyY {
    double x;
    double y;
    double Y;
    double w;
} CmsXyY;

/* The display description, 228 bytes: packed to 4 so that nothing pads it to 232. */
#pragma pack(push, 4)
typedef struct DisplaySettings {
    CmsXyY red;
    CmsXyY green;
    CmsXyY blue;
    CmsXyY white;
    double gammaRed;
    double gammaGreen;
    double gammaBlue;
    int32_t userValue;
    uint32_t timestamp[2]; /* s, min, h, day, month, year (16 bits), 0 */
    uint8_t text1[32];
    uint8_t text2[32];
} DisplaySettings;
#pragma pack(pop)

/* Input of CMS_QUERY_SCREEN_SET. */
typedef struct ScreenRequest {
    int32_t resolution;
    int32_t frequency;
} ScreenRequest;

typedef struct CmsScreen {
    double frequency;
    double angle; /* degrees */
} CmsScreen;

/* Output of CMS_QUERY_SCREEN_SET, 80 bytes. The padding is explicit so that i386 ELF, where
 * doubles align to 4, keeps the same layout. resolution and padding are never written. */
typedef struct ScreenSet {
    int32_t resolution;
    int32_t minFrequency;
    int32_t maxFrequency;
    int32_t padding;
    CmsScreen screens[4];
} ScreenSet;

#if defined(__cplusplus)
#define CMS_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CMS_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define CMS_STATIC_ASSERT(cond, name) typedef char cms_static_assert_##name[(cond) ? 1 : -1]
#endif

CMS_STATIC_ASSERT(sizeof(ColorRecord) == 32, color_record_size);
CMS_STATIC_ASSERT(sizeof(CmsXyY) == 32, xyy_size);
CMS_STATIC_ASSERT(sizeof(DisplaySettings) == 228, display_settings_size);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, green) == 32, display_settings_green);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, blue) == 64, display_settings_blue);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, white) == 96, display_settings_white);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, gammaRed) == 128, display_settings_gamma_red);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, gammaGreen) == 136, display_settings_gamma_green);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, gammaBlue) == 144, display_settings_gamma_blue);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, userValue) == 152, display_settings_user_value);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, timestamp) == 156, display_settings_timestamp);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, text1) == 164, display_settings_text1);
CMS_STATIC_ASSERT(offsetof(DisplaySettings, text2) == 196, display_settings_text2);
CMS_STATIC_ASSERT(sizeof(ScreenRequest) == 8, screen_request_size);
CMS_STATIC_ASSERT(sizeof(CmsScreen) == 16, screen_size);
CMS_STATIC_ASSERT(sizeof(ScreenSet) == 80, screen_set_size);
CMS_STATIC_ASSERT(offsetof(ScreenSet, minFrequency) == 4, screen_set_min);
CMS_STATIC_ASSERT(offsetof(ScreenSet, maxFrequency) == 8, screen_set_max);
CMS_STATIC_ASSERT(offsetof(ScreenSet, screens) == 16, screen_set_screens);

/* Called once per profile file found; a result above 0 stops the enumeration. The path is
 * valid only during the call. */
typedef int32_t(CMS_CALLBACK* CmsProfileCallback)(const CmsChar16* path, int32_t value,
                                                   int32_t userData);

/* Ordinals of the Windows library in the comments. Without an engine every function but
 * CmsGetVersion, CmsStartup and CmsSetPureBlack returns its default (0, or 260 for the two
 * status functions) at once. */
CMS_API uint16_t CMS_CALL CmsGetVersion(void);                                         /* 1 */
CMS_API int32_t CMS_CALL CmsStartup(int32_t mode);                                     /* 2 */
CMS_API void CMS_CALL CmsShutdown(void);                                               /* 3 */
CMS_API int32_t CMS_CALL CmsEnumProfiles(int32_t kind, CmsProfileCallback callback,
                                         const CmsChar16* directory, int32_t value,
                                         int32_t userData);                            /* 4 */
CMS_API int32_t CMS_CALL CmsLoadProfile(int32_t kind, const CmsChar16* path);          /* 5 */
CMS_API int32_t CMS_CALL CmsSetDisplaySettings(const DisplaySettings* settings);       /* 6 */
CMS_API int32_t CMS_CALL CmsCreateTransform(int32_t kind);                             /* 7 */
CMS_API int32_t CMS_CALL CmsReserved(int32_t a, int32_t b);                            /* 8 */
CMS_API int32_t CMS_CALL CmsSetTransformMode(int32_t handle, int32_t mode);            /* 9 */
CMS_API int32_t CMS_CALL CmsConvertColor(int32_t handle, int32_t direction,
                                         const ColorRecord* input, ColorRecord* output); /* 10 */
CMS_API int32_t CMS_CALL CmsConvertColors(int32_t handle, int32_t direction, int32_t count,
                                          const ColorRecord* input,
                                          ColorRecord* output);                        /* 11 */
CMS_API void CMS_CALL CmsDeleteTransform(int32_t handle);                              /* 12 */
CMS_API int32_t CMS_CALL CmsQuery(int32_t kind, const void* in, void* out);            /* 13 */
CMS_API int32_t CMS_CALL CmsSetPureBlack(int32_t value);                               /* 14 */

#if !defined(_WIN32)
/* The calling thread's last-error value (0 at thread start). Windows hosts use GetLastError. */
CMS_API uint32_t CmsGetLastError(void);
CMS_API void CmsSetLastError(uint32_t value);
#endif

#ifdef __cplusplus
}
#endif

#endif /* DEZIRIR_H */
