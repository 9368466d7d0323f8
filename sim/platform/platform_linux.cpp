// Linux side of the simulated server's OS layer.
#include "sim/platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace sim::platform {

// Implements the OS layer with the dynamic loader for libraries and with mmap and mprotect for
// code bytes. Paths pass through unchanged. The code page is made once and keeps its address for
// the life of the process; locking and unlocking replace the mapping under that address and carry
// the bytes over, so pointers into the page stay valid.
const char *PluginFileName() { return "pacewarden_i386.so"; }
const char *EngineModuleFileName() { return "engine_i486.so"; }
bool IsWindows() { return false; }

void *OpenLibrary(const std::string &path, std::string *error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char *text = dlerror();
        *error = text != nullptr ? text : "dlopen failed";
    }
    return handle;
}

void CloseLibrary(void *handle) {
    if (handle != nullptr)
        dlclose(handle);
}

// With three references left over, the rounds leave 2, 1 and 0, and the fourth finds nothing
// loaded. The limit of 64 ends the loop for a library that the loader refuses to unload.
void ReleaseLibrary(const std::string &path, void *handle) {
    CloseLibrary(handle);
    // Each RTLD_NOLOAD open takes a reference too, hence two closes per round.
    for (int round = 0; round < 64; ++round) {
        void *again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (again == nullptr)
            return;
        dlclose(again);
        dlclose(again);
    }
}

void *FindSymbol(void *handle, const char *name) { return handle != nullptr ? dlsym(handle, name) : nullptr; }

std::string ExecutableDirectory() {
    char buffer[4096];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return ".";
    buffer[length] = '\0';
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string NativePath(const std::string &path) { return path; }

std::string MetamodPath(const std::string &nativePath) { return nativePath; }

bool WriteCode(void *address, const void *bytes, size_t length) {
    long pageSize = sysconf(_SC_PAGESIZE);
    // mprotect needs a page-aligned start. With 4096-byte pages, address 0x1ffe and length 4 give
    // start 0x1000 and span 0x1002, which the kernel rounds up to both touched pages.
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~static_cast<uintptr_t>(pageSize - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(address) + length;
    size_t span = end - start;
    if (mprotect(reinterpret_cast<void *>(start), span, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        return false;
    std::memcpy(address, bytes, length);
    mprotect(reinterpret_cast<void *>(start), span, PROT_READ | PROT_EXEC);
    // Keeps the processor from running stale instructions from before the copy.
    __builtin___clear_cache(static_cast<char *>(address), static_cast<char *>(address) + length);
    return true;
}

namespace {

// Private memory, as an engine's code page is once written (copy-on-write); only while locked
// a shared mapping of a file opened read-only.
void *MakeCodePage() {
    void *page = mmap(nullptr, CodePageSize(), PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : page;
}

bool MapLocked(void *page, size_t size) {
    char path[] = "/tmp/pcw-sim-code-XXXXXX";
    const int writable = mkstemp(path);
    if (writable < 0)
        return false;
    // The descriptor from mkstemp is writable, and a shared mapping made from it could be turned
    // writable later; hence a second, read-only one.
    const int readOnly = open(path, O_RDONLY);
    // Removing the name now covers every later return; the open descriptors keep the file itself.
    unlink(path);
    const bool filled = write(writable, page, size) == static_cast<ssize_t>(size);
    close(writable);
    if (readOnly < 0)
        return false;
    // MAP_FIXED swaps the mapping in one call, after the bytes were saved to the file. A short
    // write skips it and leaves the old page in place.
    void *again = filled ? mmap(page, size, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED, readOnly, 0) : MAP_FAILED;
    close(readOnly); // the mapping keeps the file
    return again == page;
}

bool MapUnlocked(void *page, size_t size) {
    // Copied first, because the new mapping discards the old contents and starts zeroed.
    std::vector<uint8_t> bytes(static_cast<const uint8_t *>(page), static_cast<const uint8_t *>(page) + size);
    // Writable but not executable until the bytes are back, so no code on the page may run during
    // the switch.
    void *again = mmap(page, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (again != page)
        return false;
    std::memcpy(page, bytes.data(), size);
    return mprotect(page, size, PROT_READ | PROT_EXEC) == 0;
}

} // namespace

void *CodePage() {
    // Initialised at the first call only; a failed attempt stays null and is not repeated.
    static void *const page = MakeCodePage();
    return page;
}

size_t CodePageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

bool SetCodePageLocked(bool locked) {
    void *page = CodePage();
    if (page == nullptr)
        return false;
    return locked ? MapLocked(page, CodePageSize()) : MapUnlocked(page, CodePageSize());
}

int ProcessId() { return static_cast<int>(getpid()); }

} // namespace sim::platform
