#include "os/os.h"

#include <windows.h>

namespace os {

namespace {
HANDLE processHandle = nullptr; // fetched at the first code write, never closed
}

const char *PlatformName() { return "Windows"; }

ModuleHandle OpenModule(const char *name) { return LoadLibraryA(name); }

void *FindSymbol(ModuleHandle module, const char *name) {
    return module ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}

bool BeginCodeWrite(void *address, size_t length, uint32_t *oldProtection) {
    DWORD old = 0;
    const BOOL changed = VirtualProtect(address, length, PAGE_EXECUTE_READWRITE, &old);
    *oldProtection = old;
    return changed != 0;
}

bool EndCodeWrite(void *address, size_t length, uint32_t oldProtection) {
    DWORD unused = 0;
    return VirtualProtect(address, length, oldProtection, &unused) != 0;
}

void FlushCode(const void *address, size_t length) {
    if (processHandle == nullptr)
        processHandle = GetCurrentProcess();
    FlushInstructionCache(processHandle, address, length);
}

bool IsDirectory(const char *path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const char *path) { return CreateDirectoryA(path, nullptr) != 0; }

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    return local;
}

} // namespace os
