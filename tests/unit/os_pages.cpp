/*
 * Sets and reads the protection of single pages for the tests, once through the Windows calls and
 * once through the Linux ones. A PageAccess value is the index into two tables, the printable
 * names and the system's constants, so setting a protection is a lookup and reading one back is a
 * search. Windows is searched by constant, Linux by the permission text of its own listing.
 */
#include "os_pages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#endif

namespace {

struct AccessName {
    PageAccess access;
    const char *name;
};
// Rows stand in the order of the PageAccess values, because PageAccessName indexes by the value
// and does not search. The Linux reader also matches these texts against the system's, so their
// spelling matters.
constexpr AccessName kNames[] = {
    {PageAccess::None, "---"},
    {PageAccess::Read, "r--"},
    {PageAccess::ReadWrite, "rw-"},
    {PageAccess::ReadExecute, "r-x"},
    {PageAccess::ReadWriteExecute, "rwx"},
};

#if defined(_WIN32)
// Same order as PageAccess: ReadExecute is 3 and picks PAGE_EXECUTE_READ.
constexpr DWORD kProtections[] = {PAGE_NOACCESS, PAGE_READONLY, PAGE_READWRITE, PAGE_EXECUTE_READ,
                                  PAGE_EXECUTE_READWRITE};
#else
constexpr int kProtections[] = {PROT_NONE, PROT_READ, PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC,
                                PROT_READ | PROT_WRITE | PROT_EXEC};
#endif

} // namespace

const char *PageAccessName(PageAccess access) { return kNames[static_cast<int>(access)].name; }

#if defined(_WIN32)

const bool kEachPageGetsItsOwnBack = false;

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

uint8_t *AllocatePages(size_t count) {
    return static_cast<uint8_t *>(VirtualAlloc(nullptr, count * PageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

bool SetPageAccess(void *page, PageAccess access) {
    DWORD old = 0;
    return VirtualProtect(page, PageSize(), kProtections[static_cast<int>(access)], &old) != 0;
}

bool PageAccessOf(const void *page, PageAccess *access) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(page, &info, sizeof(info)) == 0)
        return false;
    for (const AccessName &entry : kNames) {
        // The whole protection value must match, so a page with an added modifier such as
        // PAGE_GUARD gives false.
        if (kProtections[static_cast<int>(entry.access)] == info.Protect) {
            *access = entry.access;
            return true;
        }
    }
    return false;
}

#else

const bool kEachPageGetsItsOwnBack = true;

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

uint8_t *AllocatePages(size_t count) {
    void *pages = mmap(nullptr, count * PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<uint8_t *>(pages);
}

bool SetPageAccess(void *page, PageAccess access) {
    return mprotect(page, PageSize(), kProtections[static_cast<int>(access)]) == 0;
}

// The line of /proc/self/maps that holds the page.
bool PageAccessOf(const void *page, PageAccess *access) {
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return false;
    const auto address = reinterpret_cast<uintptr_t>(page);
    char line[4352];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        // Four permission characters and the terminator, for example "r-xp".
        char perms[5] = {};
        // The end address is exclusive: a page that starts at `end` belongs to a later mapping.
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3 || address < start || address >= end)
            continue;
        for (const AccessName &entry : kNames) {
            // Three characters are compared; the fourth tells private from shared and is no
            // protection.
            if (std::strncmp(perms, entry.name, 3) == 0) {
                *access = entry.access;
                found = true;
            }
        }
        // Mappings do not overlap, so no later line can hold the address.
        break;
    }
    std::fclose(maps);
    return found;
}

#endif
