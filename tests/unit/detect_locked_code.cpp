// The OS-specific pieces of the tests: a code page whose protection cannot be changed, to
// make the plugin's code writes fail, and bytes that end at an unreadable page.
#include "detect_fake_host.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kPageSize = 4096;
constexpr uint8_t kReturn = 0xC3; // the whole routine: cdecl, the caller removes the arguments
constexpr uint8_t kNop = 0x90;

} // namespace

// Maps the same memory twice: code can be read and executed, alias can be written. The limit lies
// in how the code view was mapped, so a later request to make it writable is refused by the
// system. On failure it returns false and leaves *locked untouched.
bool MakeLockedCode(LockedCode *locked) {
#if defined(_WIN32)
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, kPageSize, nullptr);
    if (section == nullptr)
        return false;
    void *code = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, kPageSize);
    void *alias = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kPageSize);
#else
    const char *path = "detect_locked_code.bin";
    const int writable = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (writable < 0)
        return false;
    // The new file is empty, and touching a mapped page beyond the end of a file raises SIGBUS, so
    // it is grown to a full page first.
    if (ftruncate(writable, kPageSize) != 0)
        return false;
    const int readOnly = open(path, O_RDONLY);
    // Removes the name only; the open descriptors, and later the mappings, keep the contents. Both
    // opens need the path, so they come first.
    unlink(path);
    if (readOnly < 0)
        return false;
    // A shared mapping of a descriptor opened read-only cannot gain PROT_WRITE through mprotect.
    void *code = mmap(nullptr, kPageSize, PROT_READ | PROT_EXEC, MAP_SHARED, readOnly, 0);
    void *alias = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, writable, 0);
    if (code == MAP_FAILED || alias == MAP_FAILED)
        return false;
#endif
    if (code == nullptr || alias == nullptr)
        return false;
    locked->code = code;
    locked->alias = static_cast<uint8_t *>(alias);
    memset(locked->alias, kNop, kPageSize);
    locked->alias[0] = kReturn;
    return true;
}

// A count of 16 gives pages + 4080, so reading a 17th byte faults; a count of 0 gives the
// unreadable page itself. Calls share one page and clear it, so a new call wipes the bytes handed
// out before.
uint8_t *BytesBeforeAnUnreadablePage(size_t count) {
    static uint8_t *pages = nullptr; // two pages, the second unreadable; made once
    if (pages == nullptr) {
#if defined(_WIN32)
        void *memory = VirtualAlloc(nullptr, 2 * kPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        if (memory == nullptr ||
            !VirtualProtect(static_cast<uint8_t *>(memory) + kPageSize, kPageSize, PAGE_NOACCESS, &old))
            return nullptr;
#else
        void *memory = mmap(nullptr, 2 * kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED || mprotect(static_cast<uint8_t *>(memory) + kPageSize, kPageSize, PROT_NONE) != 0)
            return nullptr;
#endif
        // Stored after the protection has succeeded, so a failed attempt is tried again by the
        // next call.
        pages = static_cast<uint8_t *>(memory);
    }
    if (count > kPageSize)
        return nullptr;
    memset(pages, 0, kPageSize);
    return pages + kPageSize - count;
}

uint8_t *MakeCodePages() {
#if defined(_WIN32)
    void *memory = VirtualAlloc(nullptr, 2 * kPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old = 0;
    if (memory == nullptr)
        return nullptr;
    // Must come before the protection change: afterwards the pages can be read and executed but
    // not written.
    memset(memory, kNop, 2 * kPageSize);
    if (!VirtualProtect(memory, 2 * kPageSize, PAGE_EXECUTE_READ, &old))
        return nullptr;
#else
    void *memory = mmap(nullptr, 2 * kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    memset(memory, kNop, 2 * kPageSize);
    if (mprotect(memory, 2 * kPageSize, PROT_READ | PROT_EXEC) != 0)
        return nullptr;
#endif
    return static_cast<uint8_t *>(memory);
}
