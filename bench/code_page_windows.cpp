/*
 * Makes code pages writable through VirtualProtect, which hands back the protection it replaces so
 * that RestoreProtection can set it again.
 */
#include "bench/code_page.h"

#include <windows.h>

namespace bench {

const char *TargetName() { return "Windows i686, under Wine"; }

void FlushCode(void *address, size_t length) {
    static const HANDLE process = GetCurrentProcess();
    FlushInstructionCache(process, address, length);
}

bool MakeCodeWritable(void *address, size_t length, uint32_t *oldProtection) {
    DWORD old = 0;
    const BOOL changed = VirtualProtect(address, length, PAGE_EXECUTE_READWRITE, &old);
    *oldProtection = old;
    return changed != 0;
}

void RestoreProtection(void *address, size_t length, uint32_t oldProtection) {
    // VirtualProtect fails without a place for the old protection, even when nobody needs it.
    DWORD unused = 0;
    VirtualProtect(address, length, oldProtection, &unused);
}

} // namespace bench
