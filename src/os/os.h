// The operating-system layer: everything the plugin needs from Windows or Linux,
// behind one header. os_windows.cpp and os_linux.cpp implement it; no other file of the
// plugin includes a system header of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace os {

using ModuleHandle = void *;

// "Windows" or "Linux": the platform text of the "Loaded" lines.
const char *PlatformName();

// A handle of the named module, loading it when it is not loaded yet; never released.
ModuleHandle OpenModule(const char *name);

// The address of an exported symbol, or null.
void *FindSymbol(ModuleHandle module, const char *name);

// Protection change around a code write: Begin makes [address, address+length)
// writable and executable and hands back what it was; End gives exactly that protection
// back. On Linux a write spans at most eight pages, and each page gets its own back.
bool BeginCodeWrite(void *address, size_t length, uint32_t *oldProtection);
bool EndCodeWrite(void *address, size_t length, uint32_t oldProtection);
// Where the old protection has to be read from the system (Linux: /proc/self/maps), it is
// read once and kept for the next writes on the same pages; this makes the next write read
// it afresh.
void ForgetCodeProtection();

// Makes the processor see freshly written code.
void FlushCode(const void *address, size_t length);

bool IsDirectory(const char *path);
bool MakeDirectory(const char *path); // one level

// The current local time, and the same moment in UTC.
std::tm LocalTime();
std::tm UtcTime();

// A file of the plugin's own, written in one go and closed: a trace. kNoFile when it cannot be
// made. Only ever a new file: anything already at the path (a file, a folder) refuses it, so
// nothing old is ever overwritten. The bytes are written as given (no line-end translation).
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;
FileHandle CreateNewFile(const char *path);
bool WriteToFile(FileHandle file, const char *data, size_t size); // false unless every byte went
void CloseFile(FileHandle file);
// The entries of a folder whose names begin with `prefix` and end with `suffix`; -1 when the
// folder cannot be read. Counting stops at `limit`.
int32_t CountFolderEntries(const char *folder, const char *prefix, const char *suffix, int32_t limit);

// The engine module, asked for its exports: on Windows "swds.dll" (the loaded module of that name,
// else a fresh load); on Linux the loaded shared object whose image holds engineCode, opened without
// loading a second copy. Null when there is none. Never released.
ModuleHandle OpenEngineModule(const void *engineCode);

// Where the memory holding an address begins: on Windows the AllocationBase that VirtualQuery
// reports, on Linux the load address of the shared object that holds it. `readable` counts the
// bytes from `base` on that can be read.
struct AllocationOrigin {
    const uint8_t *base;
    size_t readable;
};
// False when the system cannot tell (VirtualQuery answers 0; no loaded object holds the address).
bool QueryAllocationBase(const void *address, AllocationOrigin *origin);

// The format of this system's loaded images: a Windows engine image carries a PE header that gives
// its size, so its build-number routine can be found by a code scan; a Linux one does not.
enum class ImageFormat { Pe, Elf };
ImageFormat EngineImageFormat();

} // namespace os
