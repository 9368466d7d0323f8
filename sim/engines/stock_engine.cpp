// A stock engine module (the one without the ReHLDS API). The variants differ in how the engine's
// build number can be found (compile definitions):
//   ENGINE_BUILD_ROUTINE  ROUTINE_CODE_PATTERN  the Windows engine's build routine, whose first bytes
//                                               fit the pattern the plugin scans the image for
//                         ROUTINE_PLAIN         a build routine as any compiler writes it (no fit)
//                         ROUTINE_EXPORT_MANGLED  exported as the C++ function build_number()
//                         ROUTINE_EXPORT_PLAIN    exported under the plain C name build_number
//                         ROUTINE_NONE          no build routine at all
//   ENGINE_BUILD_NUMBER   what the routine returns
//   ENGINE_FACTORY        1: exports "CreateInterface", which (like the real stock engine) has no
//                         ReHLDS API to hand out; 0: no factory export
//   ENGINE_SV_VERSION     when defined, the text of the cvar "sv_version"
#include "engine_module.h"

#define ROUTINE_CODE_PATTERN 1
#define ROUTINE_PLAIN 2
#define ROUTINE_EXPORT_MANGLED 3
#define ROUTINE_EXPORT_PLAIN 4
#define ROUTINE_NONE 5

extern "C" ENGINE_EXPORT void EngineAlertMessage(int, const char *, ...) {}

#if defined(ENGINE_SV_VERSION)
extern "C" ENGINE_EXPORT const char *EngineSvVersion() { return ENGINE_SV_VERSION; }
#endif

#if ENGINE_FACTORY
extern "C" ENGINE_EXPORT void *CreateInterface(const char *, int *returnCode) {
    if (returnCode != nullptr)
        *returnCode = INTERFACE_FAILED;
    return nullptr;
}
#endif

#if ENGINE_BUILD_ROUTINE == ROUTINE_CODE_PATTERN
// The routine computes the number once and keeps it in a global, as the real one does. Written by
// hand because the pattern is the first bytes of the MSVC-compiled routine: push ebp; mov ebp,esp
// (8B EC, hence {load}); sub esp,8; mov eax,[global]; push esi; xor esi,esi (33 F6); test eax,eax.
extern "C" {
__attribute__((used)) int cachedBuildNumber = 0;
}
// clang-format off
__asm__(".text\n"
        ".globl _EngineBuildNumber\n"
        "_EngineBuildNumber:\n"
        "    pushl %ebp\n"
        "    {load} movl %esp, %ebp\n"
        "    subl $8, %esp\n"
        "    movl _cachedBuildNumber, %eax\n"
        "    pushl %esi\n"
        "    {load} xorl %esi, %esi\n"
        "    testl %eax, %eax\n"
        "    jne 1f\n"
        "    movl $" ENGINE_STRINGIFY(ENGINE_BUILD_NUMBER) ", %eax\n"
        "    movl %eax, _cachedBuildNumber\n"
        "1:  popl %esi\n"
        "    movl %ebp, %esp\n"
        "    popl %ebp\n"
        "    ret\n");
// clang-format on
#elif ENGINE_BUILD_ROUTINE == ROUTINE_PLAIN
extern "C" __attribute__((used, noinline)) int EngineBuildNumber() { return ENGINE_BUILD_NUMBER; }
#elif ENGINE_BUILD_ROUTINE == ROUTINE_EXPORT_MANGLED
ENGINE_EXPORT int build_number() { return ENGINE_BUILD_NUMBER; }
#elif ENGINE_BUILD_ROUTINE == ROUTINE_EXPORT_PLAIN
extern "C" ENGINE_EXPORT int build_number() { return ENGINE_BUILD_NUMBER; }
#elif ENGINE_BUILD_ROUTINE != ROUTINE_NONE
#error "ENGINE_BUILD_ROUTINE names no known routine"
#endif
