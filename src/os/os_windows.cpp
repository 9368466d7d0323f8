/*
 * Carries out the os functions with Win32 calls. A code write is a bracket: BeginCodeWrite opens
 * the pages and hands out their old protection, the caller writes, and EndCodeWrite needs that
 * same value to close them again. Files travel as a FileHandle that CreateNewFile gives,
 * WriteToFile uses and CloseFile ends. Failures come back as false, null, kNoFile or -1, and
 * nothing is logged here.
 */
#include "os/os.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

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
    // VirtualProtect fails when it has nowhere to store the previous protection, so the variable
    // must be passed though its value is dropped.
    DWORD unused = 0;
    return VirtualProtect(address, length, oldProtection, &unused) != 0;
}

void ForgetCodeProtection() {} // VirtualProtect reports the old protection at every call

void FlushCode(const void *address, size_t length) {
    if (processHandle == nullptr)
        processHandle = GetCurrentProcess();
    FlushInstructionCache(processHandle, address, length);
}

bool IsDirectory(const char *path) {
    const DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test
    // a missing path would pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const char *path) { return CreateDirectoryA(path, nullptr) != 0; }

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Microsoft's localtime_s takes the destination first, the reverse of C11's order.
    localtime_s(&local, &now);
    return local;
}

std::tm UtcTime() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_s(&utc, &now);
    return utc;
}

FileHandle CreateNewFile(const char *path) {
    // CREATE_NEW fails when the path exists, so an existing file is never overwritten; others may
    // read the file while it is open here.
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

bool WriteToFile(FileHandle file, const char *data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so large data goes in pieces: 0x18000000 bytes are
        // offered as 0x10000000, then 0x08000000. After a failure the earlier pieces stay in the
        // file.
        const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        if (WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr) == 0 || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

void CloseFile(FileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

int32_t CountFolderEntries(const char *folder, const char *prefix, const char *suffix, int32_t limit) {
    char pattern[MAX_PATH];
    const int length = snprintf(pattern, sizeof(pattern), "%s\\*", folder);
    // snprintf returns the length it needed: a folder of 257 characters makes 259 and fits with
    // its terminator, one of 258 is refused rather than searched under a cut name.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(pattern))
        return -1;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    const size_t prefixLength = strlen(prefix);
    const size_t suffixLength = strlen(suffix);
    int32_t count = 0;
    do {
        const size_t nameLength = strlen(entry.cFileName);
        // The length test keeps prefix and suffix from sharing characters: "ab" and "bc" do not
        // match "abc".
        if (nameLength >= prefixLength + suffixLength && strncmp(entry.cFileName, prefix, prefixLength) == 0 &&
            strcmp(entry.cFileName + nameLength - suffixLength, suffix) == 0)
            ++count;
    } while (count < limit && FindNextFileA(search, &entry) != 0);
    FindClose(search);
    return count;
}

// The module is found by name, so the address is not used; if it is already loaded, LoadLibraryA
// returns the same module and adds a reference.
ModuleHandle OpenEngineModule(const void *) { return LoadLibraryA("swds.dll"); }

// Seven fields of four bytes; a 64-bit build stops here.
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 28, "the 32-bit memory query record");

bool QueryAllocationBase(const void *address, AllocationOrigin *origin) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof(region)) == 0)
        return false;
    origin->base = static_cast<const uint8_t *>(region.AllocationBase);
    // Stays 0 unless the pages at the base can be read. RegionSize counts from the base only as
    // far as the pages share the same attributes, so it may end before the address asked about.
    origin->readable = 0;
    // Free or reserved memory reports an allocation base too (null for free memory); only a
    // committed, accessible region at that base may be read.
    MEMORY_BASIC_INFORMATION start;
    if (VirtualQuery(region.AllocationBase, &start, sizeof(start)) != 0 && start.State == MEM_COMMIT &&
        (start.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0)
        origin->readable = start.RegionSize;
    return true;
}

ImageFormat EngineImageFormat() { return ImageFormat::Pe; }

} // namespace os
