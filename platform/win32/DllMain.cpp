#include <windows.h>

// The engine's lifetime belongs to the host (CmsStartup/CmsShutdown), so loading and unloading
// the library, or threads coming and going, change nothing.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
