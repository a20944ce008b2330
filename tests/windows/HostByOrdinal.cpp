// A host as the existing ones are built: it loads DEZIRIR.dll at run time, binds its fourteen
// functions by ordinal and drives a session through them. Exits 0 when every check holds.

#include "dezirir.h"

#include <windows.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Both counters are shared by the whole run: Check updates them, main stops early when binding has
// raised failures, and the exit code comes from failures alone.
int checks = 0;
int failures = 0;

// Records a failure and carries on, so one run reports every broken check. Code after a failed
// check must therefore cope with the state that failure leaves.
void Check(bool ok, const char* what, int line) {
    ++checks;
    if (ok) return;
    ++failures;
    std::printf("HostByOrdinal.cpp:%d: failed: %s\n", line, what);
}
// A macro because the report needs the condition's source text and the line of the check itself.
// The condition is evaluated once, so calls with side effects can stand inside it.
#define CHECK(condition) Check((condition), #condition, __LINE__)

// A NaN on either side makes the comparison false, so a result that is not a number fails the
// check.
bool Near(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance;
}

// The host's view of the library: one pointer per ordinal, typed as the header declares.
struct Library {
    // Taking each type from the header's declaration brings the calling convention with it, so a
    // changed signature shows up here when the host is compiled.
    decltype(&CmsGetVersion) GetVersion;
    decltype(&CmsStartup) Startup;
    decltype(&CmsShutdown) Shutdown;
    decltype(&CmsEnumProfiles) EnumProfiles;
    decltype(&CmsLoadProfile) LoadProfile;
    decltype(&CmsSetDisplaySettings) SetDisplaySettings;
    decltype(&CmsCreateTransform) CreateTransform;
    decltype(&CmsReserved) Reserved;
    decltype(&CmsSetTransformMode) SetTransformMode;
    decltype(&CmsConvertColor) ConvertColor;
    decltype(&CmsConvertColors) ConvertColors;
    decltype(&CmsDeleteTransform) DeleteTransform;
    decltype(&CmsQuery) Query;
    decltype(&CmsSetPureBlack) SetPureBlack;
};

// MAKEINTRESOURCEA carries the ordinal in the low word of the name pointer, which makes
// GetProcAddress look up by number. The pointer is assigned even on failure, when it becomes null.
template <class Function> bool Bind(HMODULE module, WORD ordinal, Function& function) {
    function = std::bit_cast<Function>(::GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    return function != nullptr;
}

// Stops at the first ordinal that is missing; the pointers after it keep the null that main gave
// them.
bool BindAll(HMODULE module, Library& lib) {
    return Bind(module, 1, lib.GetVersion) && Bind(module, 2, lib.Startup) &&
           Bind(module, 3, lib.Shutdown) && Bind(module, 4, lib.EnumProfiles) &&
           Bind(module, 5, lib.LoadProfile) && Bind(module, 6, lib.SetDisplaySettings) &&
           Bind(module, 7, lib.CreateTransform) && Bind(module, 8, lib.Reserved) &&
           Bind(module, 9, lib.SetTransformMode) && Bind(module, 10, lib.ConvertColor) &&
           Bind(module, 11, lib.ConvertColors) && Bind(module, 12, lib.DeleteTransform) &&
           Bind(module, 13, lib.Query) && Bind(module, 14, lib.SetPureBlack);
}

// Calls a library function of up to five 32-bit arguments with the stack off the 16-byte
// alignment that GCC keeps by default (4 bytes short of it at entry), as a host whose compiler
// keeps only 4-byte alignment may. The caller removes the arguments, so unused ones are harmless.
template <class Function>
std::int32_t CallMisaligned(Function function, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
                            std::uint32_t a2 = 0, std::uint32_t a3 = 0, std::uint32_t a4 = 0) {
    const std::uint32_t arguments[5] = {a0, a1, a2, a3, a4};
    // Compiles only where a function pointer has 32 bits, since bit_cast demands equal sizes; the
    // assembly below needs the same.
    const auto target = std::bit_cast<std::uint32_t>(function);
    std::int32_t result = 0;
    // After rounding esp down to 16, five pushes take 20 bytes, so the call is made at 12 modulo
    // 16 where GCC expects 0. Pushing from last to first leaves a0 lowest, as the C convention
    // wants. The old esp waits in esi, which the callee must preserve, and restoring it drops the
    // arguments. Function and array are held in ebx and edi because operands addressed through esp
    // would shift. The memory clobber is needed since the callee writes through pointers passed as
    // plain integers.
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "andl $-16, %%esp\n\t"
                     "pushl 16(%[args])\n\t"
                     "pushl 12(%[args])\n\t"
                     "pushl 8(%[args])\n\t"
                     "pushl 4(%[args])\n\t"
                     "pushl (%[args])\n\t"
                     "call *%[function]\n\t"
                     "movl %%esi, %%esp"
                     : "=a"(result)
                     : [function] "b"(target), [args] "D"(arguments)
                     : "ecx", "edx", "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
                       "xmm5", "xmm6", "xmm7");
    return result;
}

// Lets a pointer travel as one of CallMisaligned's 32-bit arguments.
template <class T> std::uint32_t Word(T* pointer) {
    return std::bit_cast<std::uint32_t>(pointer);
}

// A global that Collect fills and nothing clears. ProfileFiles compares the whole list, so an
// earlier enumeration that called back would make it fail.
struct Enumerated {
    std::vector<std::wstring> paths;
    std::int32_t value = 0;
    std::int32_t userData = 0;
} enumerated;

// The library calls back with the system's callback convention (the callee pops).
std::int32_t CMS_CALLBACK Collect(const CmsChar16* path, std::int32_t value,
                                  std::int32_t userData) {
    // The string copies the characters, so the list stays valid after the callback returns.
    enumerated.paths.emplace_back(path);
    enumerated.value = value;
    enumerated.userData = userData;
    return 0;
}

// Has to run before Startup: it pins down what each function answers while no session is open.
// Shutdown is called here too and must do no harm.
void WithoutAnEngine(const Library& lib) {
    ColorRecord in{1, 1, 1, 0};
    // The -7 values are markers: both conversions must report 0 and leave the output record
    // untouched.
    ColorRecord out{-7, -7, -7, -7};
    DisplaySettings settings{};
    ::SetLastError(0x1234);
    CHECK(lib.LoadProfile(1, nullptr) == CMS_E_INVALID_CALL);
    CHECK(lib.SetDisplaySettings(&settings) == CMS_E_INVALID_CALL);
    // The refusals above must leave the thread's last error as it was set, unlike the calls in
    // LastErrorValues.
    CHECK(::GetLastError() == 0x1234);
    CHECK(lib.EnumProfiles(1, Collect, L"C:\\", 0, 0) == 0);
    CHECK(lib.CreateTransform(1) == 0);
    CHECK(lib.Reserved(1, 2) == 0);
    CHECK(lib.SetTransformMode(2, 0) == 0);
    CHECK(lib.ConvertColor(2, 0, &in, &out) == 0);
    CHECK(lib.ConvertColors(2, 0, 1, &in, &out) == 0);
    CHECK(out.c0 == -7 && out.c3 == -7);
    lib.DeleteTransform(2);
    CHECK(lib.Query(1, nullptr, &settings) == 0);
    lib.Shutdown();
    CHECK(lib.SetPureBlack(1) == 1);
    // Ends on 0, the last value this host passes before the conversions of DisplayTransform.
    CHECK(lib.SetPureBlack(0) == 0);
    CHECK(lib.GetVersion() == 0x0100);
}

// Needs a started session and expects its first transform, hence the fixed handle 2, the same
// number WithoutAnEngine tried in vain.
void DisplayTransform(const Library& lib) {
    const std::int32_t handle = lib.CreateTransform(CMS_KIND_DISPLAY);
    CHECK(handle == 2);
    CHECK(lib.SetTransformMode(handle, 1) == 1);

    const ColorRecord white{1, 1, 1, 0};
    ColorRecord xyz{};
    CHECK(lib.ConvertColor(handle, CMS_DIRECTION_TO_XYZ, &white, &xyz) == 1);
    // White is D65 with Y scaled to 1: X = 0.3127 / 0.3290 = 0.950456 and Z = 0.3583 / 0.3290 =
    // 1.089058.
    CHECK(Near(xyz.c0, 0.950456, 1e-6) && Near(xyz.c1, 1.0, 1e-9) && Near(xyz.c2, 1.089058, 1e-6));
    ColorRecord rgb{};
    CHECK(lib.ConvertColor(handle, CMS_DIRECTION_TO_DEVICE, &xyz, &rgb) == 1);
    CHECK(Near(rgb.c0, 1, 1e-9) && Near(rgb.c1, 1, 1e-9) && Near(rgb.c2, 1, 1e-9));

    // The primaries land on their sRGB chromaticities, and an array survives the round trip,
    // also when called on a misaligned stack.
    const ColorRecord colours[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.25, 0.5, 0.75, 0}};
    ColorRecord toXyz[3] = {};
    ColorRecord back[3] = {};
    CHECK(CallMisaligned(lib.ConvertColors, handle, CMS_DIRECTION_TO_XYZ, 3, Word(colours),
                         Word(toXyz)) == 1);
    // Chromaticity is each component's share of the sum, which removes brightness, so a primary
    // can be compared whatever its Y.
    auto x = [](const ColorRecord& c) { return c.c0 / (c.c0 + c.c1 + c.c2); };
    auto y = [](const ColorRecord& c) { return c.c1 / (c.c0 + c.c1 + c.c2); };
    CHECK(Near(x(toXyz[0]), 0.64, 1e-9) && Near(y(toXyz[0]), 0.33, 1e-9));
    CHECK(Near(x(toXyz[1]), 0.30, 1e-9) && Near(y(toXyz[1]), 0.60, 1e-9));
    CHECK(lib.ConvertColors(handle, CMS_DIRECTION_TO_DEVICE, 3, toXyz, back) == 1);
    for (int i = 0; i < 3; ++i)
        CHECK(Near(back[i].c0, colours[i].c0, 1e-9) && Near(back[i].c1, colours[i].c1, 1e-9) &&
              Near(back[i].c2, colours[i].c2, 1e-9));

    // A deleted handle must be refused while the session is still open.
    lib.DeleteTransform(handle);
    CHECK(lib.ConvertColor(handle, CMS_DIRECTION_TO_XYZ, &white, &xyz) == 0);
}

// With a session open, a refused load sets the last error and a success clears it to 0. Each call
// is preceded by a different value so that a leftover cannot pass for the answer.
void LastErrorValues(const Library& lib) {
    ::SetLastError(0);
    CHECK(lib.LoadProfile(0, L"C:\\any.kpf") == CMS_E_UNSUPPORTED_KIND);
    CHECK(::GetLastError() == 0x20000105);

    ::SetLastError(0xDEAD);
    CHECK(lib.LoadProfile(CMS_KIND_DISPLAY, nullptr) == CMS_OK);
    CHECK(::GetLastError() == 0);

    DisplaySettings settings{};
    CHECK(lib.Query(CMS_QUERY_DISPLAY_SETTINGS, nullptr, &settings) == 1);
    ::SetLastError(0xBEEF);
    // Hands back the settings the library has just reported, so the call gets values it should
    // accept.
    CHECK(lib.SetDisplaySettings(&settings) == CMS_OK);
    CHECK(::GetLastError() == 0);
}

// A profile saved, loaded and found again through the library, in a folder of its own.
void ProfileFiles(const Library& lib) {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
    // both ends are checked. The path ends in a backslash, which lets the folder name follow
    // directly.
    CHECK(length > 0 && length <= MAX_PATH);
    const std::wstring base =
        std::wstring(temp) + L"dezirir-host-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
    // Enumeration is later given only the base folder; the library has to find the file in this
    // subfolder itself.
    const std::wstring folder = base + L"profiles\\display\\";
    ::CreateDirectoryW(base.c_str(), nullptr);
    ::CreateDirectoryW((base + L"profiles").c_str(), nullptr);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring saved = folder + L"saved.kpf";
    const std::wstring other = folder + L"notes.txt";
    // An empty file of another type beside the profile, which the enumeration must leave out.
    const HANDLE h = ::CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    ::CloseHandle(h);

    // Misaligned too: saving and loading keep whole models on the stack.
    CHECK(CallMisaligned(lib.Query, CMS_QUERY_SAVE_DISPLAY_PROFILE, Word(saved.c_str()), 0) == 1);
    ::SetLastError(0xDEAD);
    CHECK(CallMisaligned(lib.LoadProfile, CMS_KIND_DISPLAY, Word(saved.c_str())) == CMS_OK);
    CHECK(::GetLastError() == 0);

    // The values 5 and -6 must reach the callback unchanged, sign included. The same base folder
    // yields 0 for printers, as it has no printer profile.
    CHECK(lib.EnumProfiles(CMS_KIND_DISPLAY, Collect, base.c_str(), 5, -6) == -1);
    CHECK(enumerated.paths == std::vector<std::wstring>{saved});
    CHECK(enumerated.value == 5 && enumerated.userData == -6);
    CHECK(lib.EnumProfiles(CMS_KIND_PRINTER, Collect, base.c_str(), 0, 0) == 0);

    CHECK(::DeleteFileW(saved.c_str()) != 0);
    ::DeleteFileW(other.c_str());
    ::RemoveDirectoryW(folder.c_str());
    ::RemoveDirectoryW((base + L"profiles").c_str());
    // RemoveDirectoryW takes only empty folders, so removal goes from the inside out and this
    // check fails if anything was left behind.
    CHECK(::RemoveDirectoryW(base.c_str()) != 0);
}

} // namespace

// The order matters: WithoutAnEngine comes before Startup, and the sections after it share one
// session until Shutdown.
int main() {
    const HMODULE module = ::LoadLibraryW(L"DEZIRIR.dll");
    if (module == nullptr) {
        std::printf("LoadLibraryW(DEZIRIR.dll) failed: %lu\n", ::GetLastError());
        return 1;
    }
    Library lib{};
    CHECK(BindAll(module, lib));
    // Going on would call through null pointers.
    if (failures != 0) return 1;

    // Ordinals only: no name resolves, and nothing lies beyond the fourteen.
    const char* const names[] = {"CmsGetVersion",      "CmsStartup",       "CmsShutdown",
                                 "CmsEnumProfiles",    "CmsLoadProfile",   "CmsSetDisplaySettings",
                                 "CmsCreateTransform", "CmsReserved",      "CmsSetTransformMode",
                                 "CmsConvertColor",    "CmsConvertColors", "CmsDeleteTransform",
                                 "CmsQuery",           "CmsSetPureBlack",  "DllMain",
                                 "_CmsGetVersion"};
    // The last error is reset before each lookup, so only this lookup can have set
    // ERROR_PROC_NOT_FOUND.
    for (const char* name : names) {
        ::SetLastError(0);
        CHECK(::GetProcAddress(module, name) == nullptr &&
              ::GetLastError() == ERROR_PROC_NOT_FOUND);
    }
    CHECK(::GetProcAddress(module, MAKEINTRESOURCEA(15)) == nullptr);

    CHECK(lib.GetVersion() == 0x0100);
    WithoutAnEngine(lib);
    CHECK(CallMisaligned(lib.Startup, 1) == 1);
    // A second Startup answers 0 and does not nest: the single Shutdown below is enough to make
    // CreateTransform fail.
    CHECK(lib.Startup(1) == 0);
    CHECK(lib.GetVersion() == 0x0100);
    CHECK(lib.Reserved(3, 4) == 1);
    DisplayTransform(lib);
    LastErrorValues(lib);
    ProfileFiles(lib);
    lib.Shutdown();
    CHECK(lib.CreateTransform(CMS_KIND_DISPLAY) == 0);
    lib.Shutdown();

    // Unloaded before the summary is printed, so a failure here still counts.
    CHECK(::FreeLibrary(module) != 0);
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
