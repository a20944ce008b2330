/* A host built against the installed dezirir: converts RGB red to XYZ through the built-in
 * display and, given a display profile, through that profile; then names the library file the
 * process loaded, so the test can see it was the installed one. */
#include <dezirir.h>

#include <stdio.h>
#include <string.h>

/* Paths are zero-terminated UTF-16; ASCII widens unit by unit. */
static void Widen(const char* text, CmsChar16* out, size_t size) {
    size_t i;
    for (i = 0; i + 1 < size && text[i] != 0; ++i)
        out[i] = (CmsChar16)(unsigned char)text[i];
    out[i] = 0;
}

static int ConvertRed(const char* label) {
    const ColorRecord red = {1.0, 0.0, 0.0, 0.0};
    ColorRecord xyz;
    const int32_t handle = CmsCreateTransform(CMS_KIND_DISPLAY);
    if (handle == 0 || CmsConvertColor(handle, CMS_DIRECTION_TO_XYZ, &red, &xyz) != 1) {
        fprintf(stderr, "%s: conversion failed\n", label);
        return 0;
    }
    printf("%s: XYZ %.6f %.6f %.6f\n", label, xyz.c0, xyz.c1, xyz.c2);
    CmsDeleteTransform(handle);
    return 1;
}

static void PrintLibrary(void) {
    char line[4096];
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return;
    while (fgets(line, sizeof line, maps) != NULL) {
        const char* path = strchr(line, '/');
        if (path != NULL && strstr(path, "libdezirir.so") != NULL) {
            printf("library %s", path);
            break;
        }
    }
    fclose(maps);
}

int main(int argc, char** argv) {
    int ok;
    if (CmsGetVersion() != 0x0100 || CmsStartup(1) != 1) {
        fprintf(stderr, "cannot start dezirir\n");
        return 1;
    }
    ok = ConvertRed("built-in display");
    if (ok && argc > 1) {
        CmsChar16 path[1024];
        int32_t status;
        Widen(argv[1], path, sizeof path / sizeof path[0]);
        status = CmsLoadProfile(CMS_KIND_DISPLAY, path);
        if (status != CMS_OK) {
            fprintf(stderr, "%s: status %d\n", argv[1], (int)status);
            ok = 0;
        } else {
            ok = ConvertRed(argv[1]);
        }
    }
    CmsShutdown();
    PrintLibrary();
    return ok ? 0 : 1;
}
