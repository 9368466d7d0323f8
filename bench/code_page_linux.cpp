#include "bench/code_page.h"

#include <sys/mman.h>
#include <unistd.h>

namespace bench {

namespace {

struct PageSpan {
    void *start;
    size_t length;
};

// mprotect works on whole pages.
PageSpan PagesOf(void *address, size_t length) {
    static const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(pageSize - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(address) + length;
    return {reinterpret_cast<void *>(first), static_cast<size_t>(end - first)};
}

} // namespace

const char *TargetName() { return "Linux i386, native"; }

// x86 needs no real flush; the builtin is what the plugin calls, so it stays.
void FlushCode(void *address, size_t length) {
    char *begin = static_cast<char *>(address);
    __builtin___clear_cache(begin, begin + length);
}

bool MakeCodeWritable(void *address, size_t length, uint32_t *oldProtection) {
    const PageSpan pages = PagesOf(address, length);
    *oldProtection = PROT_READ | PROT_EXEC; // what a code page of the host program holds
    return mprotect(pages.start, pages.length, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
}

void RestoreProtection(void *address, size_t length, uint32_t oldProtection) {
    const PageSpan pages = PagesOf(address, length);
    mprotect(pages.start, pages.length, static_cast<int>(oldProtection));
}

} // namespace bench
