/*
 * dezirir-pixels: whole pictures through dezirir's transforms. Interleaved 8-bit, 16-bit or
 * float64 samples, with strides, with or without alpha, converted on several threads.
 *
 * It sits above libdezirir and converts through the transforms a host made there
 * (CmsCreateTransform): the host loads profiles and creates transforms, then describes the
 * route of every pixel to DzpCreatePlan and converts pictures with DzpConvert.
 *
 * Samples: integer samples go in as v / max (max 255 or 65535) and come out as round(v x max)
 * of the result clamped to [0, 1], NaN giving 0; float64 samples go in and come out as they
 * are. Grey input (1 colour) is repeated into red, green and blue. Alpha, one sample after the
 * colours, is copied: unchanged between equal depths, else rescaled as v / max in and
 * round(v x max) out. Every output sample is the library's own conversion of its pixel,
 * CmsConvertColors on the same records, to the bit.
 *
 * This header is valid C99 and C++; no exception leaves the library; every call reports its
 * outcome as a DzpStatus.
 */
#ifndef DEZIRIR_PIXELS_H
#define DEZIRIR_PIXELS_H

#include "dezirir.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DZP_BUILDING)
#define DZP_API __attribute__((visibility("default")))
#else
#define DZP_API
#endif

/* Interface version: major in the high byte, minor in the low one. */
#define DZP_VERSION 0x0101

typedef int32_t DzpStatus;
#define DZP_OK 0
#define DZP_E_INVALID_ARGUMENT 1 /* a null pointer, a layout or route the engine does not take */
#define DZP_E_NO_MEMORY 2        /* the working memory could not be allocated */
#define DZP_E_REFUSED 3          /* the library refused a conversion (a transform gone, ...) */
#define DZP_E_INTERNAL 4         /* anything else; the output is then undefined */

/* Sample types. */
#define DZP_SAMPLE_U8 1
#define DZP_SAMPLE_U16 2 /* host byte order */
#define DZP_SAMPLE_F64 3

/* Routes: what every pixel goes through. Handles are libdezirir transforms. */
#define DZP_ROUTE_DISPLAY 1 /* source display RGB -> XYZ -> destination display RGB */
#define DZP_ROUTE_PRINTER 2 /* source display RGB -> XYZ -> printer CMYK */
#define DZP_ROUTE_LINK 3    /* RGB -> RGB through a link transform alone */
#define DZP_ROUTE_PROOF 4   /* source RGB -> XYZ -> printer CMYK -> XYZ -> destination RGB */
/* Since 1.1, pictures already separated (CMYK in, 4 colours): the print previewed, or
 * soft-proofed, on a display; and moved to another press. */
#define DZP_ROUTE_PRINTER_TO_DISPLAY 5 /* source printer CMYK -> XYZ -> destination RGB */
#define DZP_ROUTE_PRINTER_TO_PRINTER 6 /* source printer CMYK -> XYZ -> destination CMYK */

/* DzpRoute.options */
#define DZP_OPTION_NO_SHORTCUTS 1 /* every step through CmsConvertColors, for comparisons */

/* The route of a plan, 56 bytes. Unused handles are 0. */
typedef struct DzpRoute {
    int32_t kind;        /* DZP_ROUTE_* */
    int32_t source;      /* display transform (DISPLAY, PRINTER, PROOF), or printer transform
                            (PRINTER_TO_DISPLAY, PRINTER_TO_PRINTER) */
    int32_t destination; /* display (DISPLAY, PROOF, PRINTER_TO_DISPLAY), printer (PRINTER,
                            PRINTER_TO_PRINTER) or link (LINK) */
    int32_t printer;     /* PROOF: the printer transform */
    /* PROOF and PRINTER_TO_PRINTER: the transform a pixel's XYZ goes to its device and back
     * through, to find the pixels out of the printer's gamut; 0 for no gamut warning. With
     * gamutThreshold 0, a display of the printer's intermediate RGB (the built-in display), and
     * a pixel is out where that trip clips it; above 0, the printer itself (for
     * PRINTER_TO_PRINTER, the destination), and a pixel is out where the trip moves it by more
     * than gamutThreshold (CIEDE2000, CIELAB relative to the D65 white). */
    int32_t gamutCheck;
    int32_t options; /* DZP_OPTION_* */
    /* With gamutCheck: the output colour of the pixels out of gamut, as fractions in [0, 1] (an
     * integer output gets round(v x max)). A CMYK output paints these as cyan, magenta and
     * yellow with no black; DzpCreateInkPlan gives all four inks. */
    double warning[3];
    double gamutThreshold;
} DzpRoute;

/* One picture, 48 bytes on 64-bit hosts: `data` is the first sample of the first row; pixels
 * lie `pixelStride` bytes apart and rows `rowStride` bytes apart (either may be negative);
 * the samples of a pixel are contiguous, colours first, then alpha. */
typedef struct DzpImage {
    int64_t rowStride;
    int64_t pixelStride;
    uint32_t width;
    uint32_t height;
    int32_t sampleType; /* DZP_SAMPLE_* */
    int32_t colours;    /* 1 (grey), 3 (RGB) or 4 (CMYK): what the route takes and gives */
    int32_t alpha;      /* 0, or 1 when an alpha sample follows the colours */
    int32_t reserved;   /* 0 */
    void* data;
} DzpImage;

/* What a conversion found, 16 bytes. */
typedef struct DzpResult {
    uint64_t clippedPixels;     /* PROOF with a gamut check: pixels painted the warning colour */
    uint32_t threadsNotStarted; /* threads the conversion would have used but could not start
                                   (the system refused them, or their memory): it converted on
                                   the others */
    uint32_t reserved;
} DzpResult;

typedef struct DzpPlan DzpPlan;

/* The library's check of a record's layout, under names of the engine's own. */
#define DZP_STATIC_ASSERT(cond, name) CMS_STATIC_ASSERT(cond, dzp_##name)

DZP_STATIC_ASSERT(sizeof(DzpRoute) == 56, route_size);
DZP_STATIC_ASSERT(offsetof(DzpRoute, options) == 20, route_options);
DZP_STATIC_ASSERT(offsetof(DzpRoute, warning) == 24, route_warning);
DZP_STATIC_ASSERT(offsetof(DzpRoute, gamutThreshold) == 48, route_gamut_threshold);
DZP_STATIC_ASSERT(offsetof(DzpImage, width) == 16, image_width);
DZP_STATIC_ASSERT(offsetof(DzpImage, sampleType) == 24, image_sample_type);
DZP_STATIC_ASSERT(offsetof(DzpImage, reserved) == 36, image_reserved);
DZP_STATIC_ASSERT(offsetof(DzpImage, data) == 40, image_data);
DZP_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(DzpImage) == 48, image_size);
DZP_STATIC_ASSERT(sizeof(DzpResult) == 16, result_size);

/* DZP_VERSION of the library loaded. */
DZP_API uint32_t DzpGetVersion(void);

/* A short English text for a status, never null. */
DZP_API const char* DzpStatusText(DzpStatus status);

/* Checks the route, converts a few probe colours through its transforms and prepares the
 * tables of its shortcuts. *plan is set on success and null otherwise. A transform the library
 * refuses to convert through gives DZP_E_REFUSED. */
DZP_API DzpStatus DzpCreatePlan(const DzpRoute* route, DzpPlan** plan);

/* Since 1.1: DzpCreatePlan with the gamut warning of a CMYK output as four inks (cyan, magenta,
 * yellow, black, fractions in [0, 1]) in place of route->warning. */
DZP_API DzpStatus DzpCreateInkPlan(const DzpRoute* route, const double warningInks[4],
                                   DzpPlan** plan);

/* Ends the plan and its threads; null is allowed. */
DZP_API void DzpDeletePlan(DzpPlan* plan);

/* Converts every pixel of `in` into `out` (the same width and height) on up to `threads`
 * threads (0: one per processor). `out` may be `in` itself, with the same layout, and nothing
 * else that overlaps it. Conversions on one plan run one at a time; `result` may be null. On a
 * failure the output is incomplete. */
DZP_API DzpStatus DzpConvert(DzpPlan* plan, const DzpImage* in, const DzpImage* out,
                             int32_t threads, DzpResult* result);

/* Threads of the caller's own for a plan's conversions, in place of the plan's: run(context,
 * parts, work, job) calls work(job, 0) .. work(job, parts - 1), each once, on whichever threads
 * it has (the calling one among them), and returns once all have returned. A program that
 * already keeps threads for a run (its codecs, its pictures side by side) shares them so. */
typedef void (*DzpWork)(void* job, int32_t part);
typedef struct DzpRunner {
    void (*run)(void* context, int32_t parts, DzpWork work, void* job);
    void* context;
} DzpRunner;

/* Conversions on `plan` run through `runner` from now on, `threads` of DzpConvert being the
 * most parts at once; null gives the plan its own threads again. threadsNotStarted then
 * counts only the parts whose memory could not be had: the runner's owner knows its threads. */
DZP_API DzpStatus DzpSetRunner(DzpPlan* plan, const DzpRunner* runner);

#ifdef __cplusplus
}
#endif

#endif /* DEZIRIR_PIXELS_H */
