#include "os/os.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

const char *PlatformName() { return "Linux"; }

ModuleHandle OpenModule(const char *name) { return dlopen(name, RTLD_NOW); }

void *FindSymbol(ModuleHandle module, const char *name) { return module ? dlsym(module, name) : nullptr; }

namespace {

// mprotect works on whole pages.
void PageSpan(void *address, size_t length, uintptr_t *start, size_t *span) {
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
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

bool IsDirectory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeDirectory(const char *path) { return mkdir(path, 0755) == 0; }

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace os
