#include "os/os.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Game servers still run on old systems. glibc 2.34 moved the dl* functions from libdl
// into libc under a new symbol version; bind to the old versions, which every glibc since
// 2.1 offers (libdl.so.2 stays among the needed libraries for the old systems).
__asm__(".symver dlopen,dlopen@GLIBC_2.1");
__asm__(".symver dlsym,dlsym@GLIBC_2.0");
__asm__(".symver dladdr,dladdr@GLIBC_2.0");
__asm__(".symver dlclose,dlclose@GLIBC_2.0");
__asm__(".symver dlerror,dlerror@GLIBC_2.0");

namespace os {

const char *PlatformName() { return "Linux"; }

ModuleHandle OpenModule(const char *name) { return dlopen(name, RTLD_NOW); }

void *FindSymbol(ModuleHandle module, const char *name) { return module ? dlsym(module, name) : nullptr; }

namespace {

// mprotect works on whole pages.
uintptr_t pageSize = 0; // asked once: every intercepted sound changes protections four times

void PageSpan(void *address, size_t length, uintptr_t *start, size_t *span) {
    if (pageSize == 0)
        pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(pageSize - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(address) + length;
    *start = first;
    *span = static_cast<size_t>(end - first);
}

} // namespace

bool BeginCodeWrite(void *address, size_t length, uint32_t *oldProtection) {
    uintptr_t start;
    size_t span;
    PageSpan(address, length, &start, &span);
    // Code pages are mapped read and execute; Linux offers no query of the old value
    // short of reading /proc, so that is what End restores.
    *oldProtection = PROT_READ | PROT_EXEC;
    return mprotect(reinterpret_cast<void *>(start), span, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
}

bool EndCodeWrite(void *address, size_t length, uint32_t oldProtection) {
    uintptr_t start;
    size_t span;
    PageSpan(address, length, &start, &span);
    return mprotect(reinterpret_cast<void *>(start), span, static_cast<int>(oldProtection)) == 0;
}

void FlushCode(const void *address, size_t length) {
    // x86 keeps instruction fetch coherent with data writes; the call keeps the compiler
    // from reordering the write past it.
    char *begin = const_cast<char *>(static_cast<const char *>(address));
    __builtin___clear_cache(begin, begin + length);
}

// opendir rather than stat: stat got a new symbol version in glibc 2.33.
bool IsDirectory(const char *path) {
    DIR *directory = opendir(path);
    if (directory == nullptr)
        return false;
    closedir(directory);
    return true;
}

bool MakeDirectory(const char *path) { return mkdir(path, 0755) == 0; }

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

ModuleHandle OpenEngineModule(const void *engineCode) {
    Dl_info info;
    if (dladdr(engineCode, &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    // RTLD_NOLOAD: the object already mapped, never a fresh copy with its own state.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

bool QueryAllocationBase(const void *address, AllocationOrigin *origin) {
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
        return false;
    origin->base = static_cast<const uint8_t *>(info.dli_fbase);
    // A loaded object's first page holds its ELF header and is always mapped readable.
    origin->readable = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return true;
}

ImageFormat EngineImageFormat() { return ImageFormat::Elf; }

} // namespace os
