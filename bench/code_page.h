// The operating-system calls that one code write of the plugin makes, done bare on a code
// page of the host, so that the benchmark can set the plugin's cost per sound against them.
// code_page_linux.cpp and code_page_windows.cpp implement it, chosen by CMake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// "Linux i386, native" or "Windows i686, under Wine".
const char *TargetName();

// The calls the plugin's OS layer makes, in the order of one code write: the flush, the
// change to writable code (handing back the old protection) and the change back.
void FlushCode(void *address, size_t length);
bool MakeCodeWritable(void *address, size_t length, uint32_t *oldProtection);
void RestoreProtection(void *address, size_t length, uint32_t oldProtection);

// One code write made of those calls; without bytes, the calls alone.
inline void CodeWrite(void *address, const void *bytes, size_t length) {
    FlushCode(address, length);
    uint32_t old = 0;
    if (!MakeCodeWritable(address, length, &old))
        return;
    if (bytes != nullptr)
        memcpy(address, bytes, length);
    RestoreProtection(address, length, old);
}

} // namespace bench
