// Linux side of the simulated server's OS layer.
#include "sim/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace sim::platform {

// The name carries no directory; this function and its Windows twin differ only in the file name
// they return.
const char *PluginFileName() { return "pacewarden_i386.so"; }
const char *EngineModuleFileName() { return "engine_i486.so"; }
bool IsWindows() { return false; }

void *OpenLibrary(const std::string &path, std::string *error) {
    // RTLD_NOW makes an unresolved symbol fail here, where there is a message to report, instead
    // of at the first call into the library. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded later.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char *text = dlerror();
        *error = text != nullptr ? text : "dlopen failed";
    }
    return handle;
}

void CloseLibrary(void *handle) {
    if (handle != nullptr)
        dlclose(handle);
}

// Drops the caller's reference, then asks again with RTLD_NOLOAD, which answers null once the
// library has left the process. The 64 rounds bound the loop for a library that stays resident, so
// a return does not prove that it is gone.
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
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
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
    // mprotect needs a page-aligned start. With 4096-byte pages, 5 bytes at 0x8049ffe give start
    // 0x8049000, end 0x804a003 and a span of 0x1003, which reaches both pages the write touches.
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~static_cast<uintptr_t>(pageSize - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(address) + length;
    size_t span = end - start;
    if (mprotect(reinterpret_cast<void *>(start), span, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        return false;
    std::memcpy(address, bytes, length);
    mprotect(reinterpret_cast<void *>(start), span, PROT_READ | PROT_EXEC);
    __builtin___clear_cache(static_cast<char *>(address), static_cast<char *>(address) + length);
    return true;
}

namespace {

struct SharedCodePage {
    void *address;
    int writable; // descriptors of the same file: read-write, and read-only for the locked mapping
    int readOnly;
};

SharedCodePage MakeSharedCodePage() {
    SharedCodePage page{nullptr, -1, -1};
    char path[] = "/tmp/pcw-sim-code-XXXXXX";
    page.writable = mkstemp(path);
    if (page.writable < 0)
        return page;
    // This open needs the path, so it comes before unlink; afterwards the open descriptors keep
    // the nameless file alive.
    page.readOnly = open(path, O_RDONLY);
    unlink(path);
    const size_t size = CodePageSize();
    if (page.readOnly < 0 || ftruncate(page.writable, static_cast<off_t>(size)) != 0)
        return page;
    void *address = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, page.writable, 0);
    page.address = address == MAP_FAILED ? nullptr : address;
    return page;
}

SharedCodePage &TheCodePage() {
    static SharedCodePage page = MakeSharedCodePage();
    return page;
}

} // namespace

void *CodePage() { return TheCodePage().address; }

size_t CodePageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

bool SetCodePageLocked(bool locked) {
    const SharedCodePage &page = TheCodePage();
    if (page.address == nullptr)
        return false;
    // Both descriptors lead to the same file, so the page keeps its bytes, and MAP_FIXED keeps its
    // address. A shared mapping of the read-only descriptor cannot be made writable, so
    // WriteCode's mprotect fails while the page is locked.
    const int file = locked ? page.readOnly : page.writable;
    void *again = mmap(page.address, CodePageSize(), PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED, file, 0);
    return again == page.address;
}

int ProcessId() { return static_cast<int>(getpid()); }

} // namespace sim::platform
