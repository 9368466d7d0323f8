// Pages of this process with a protection set by hand, to see what a code write leaves
// behind. os_pages.cpp is the one OS-specific piece of the OS layer's tests.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PageAccess { None, Read, ReadWrite, ReadExecute, ReadWriteExecute };
const char *PageAccessName(PageAccess access);

size_t PageSize();
// `count` committed pages, read-write; never given back (a freed range could come back at
// the same address with another protection within one test).
uint8_t *AllocatePages(size_t count);
bool SetPageAccess(void *page, PageAccess access);
// What the system reports for the page now; false when it cannot tell.
bool PageAccessOf(const void *page, PageAccess *access);

// Linux gives each page of a write its own old protection back; Windows' VirtualProtect
// reports the first page's only, and that is what the whole range gets back.
extern const bool kEachPageGetsItsOwnBack;
