/* A minimal host: starts the engine, converts a few colours through the built-in display (the
 * sRGB primaries and D65 white with a pure 2.2 power curve, not the sRGB curve) to XYZ and back,
 * and prints them. */
#include "dezirir.h"

#include <stdio.h>

int main(void) {
    static const ColorRecord rgb[] = {
        {1.0, 1.0, 1.0, 0.0}, {0.5, 0.5, 0.5, 0.0}, {1.0, 0.0, 0.0, 0.0},
        {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.5, 0.25, 0.75, 0.0},
    };
    enum { count = sizeof rgb / sizeof rgb[0] };
    ColorRecord xyz[count];
    ColorRecord back[count];
    int32_t handle;
    int i;

    printf("dezirir %u.%u\n", CmsGetVersion() >> 8, CmsGetVersion() & 0xFFu);
    if (CmsStartup(1) != 1) {
        fprintf(stderr, "cannot start the engine\n");
        return 1;
    }
    handle = CmsCreateTransform(CMS_KIND_DISPLAY);
    if (handle == 0 ||
        !CmsConvertColors(handle, CMS_DIRECTION_TO_XYZ, count, rgb, xyz) ||
        !CmsConvertColors(handle, CMS_DIRECTION_TO_DEVICE, count, xyz, back)) {
        fprintf(stderr, "conversion failed\n");
        CmsShutdown();
        return 1;
    }
    printf("%-24s  %-30s  %s\n", "RGB", "XYZ", "back to RGB");
    for (i = 0; i < count; ++i)
        printf("%.4f %.4f %.4f    %.6f %.6f %.6f    %.4f %.4f %.4f\n", rgb[i].c0, rgb[i].c1,
               rgb[i].c2, xyz[i].c0, xyz[i].c1, xyz[i].c2, back[i].c0, back[i].c1, back[i].c2);
    CmsDeleteTransform(handle);
    CmsShutdown();
    return 0;
}
