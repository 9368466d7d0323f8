#include "os/os.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

// A write touches at most this many pages; their old protections travel packed into the one
// value that Begin hands to End, four bits per page (PROT_READ | PROT_WRITE | PROT_EXEC).
constexpr size_t kMaxWrittenPages = 8;
constexpr int kBitsPerPage = 4;
constexpr uint32_t kPageProtectionMask = 0xF;
constexpr uint32_t kCodeProtection = PROT_READ | PROT_EXEC; // when the system cannot tell

struct PageSpan {
    uintptr_t first; // address of the first page
    size_t pages;
};

PageSpan PagesOf(const void *address, size_t length) {
    if (pageSize == 0)
        pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    const uintptr_t first = start & ~(pageSize - 1);
    const uintptr_t last = (start + (length > 0 ? length - 1 : 0)) & ~(pageSize - 1);
    return {first, static_cast<size_t>((last - first) / pageSize + 1)};
}

// The protections last read from /proc/self/maps. The code pages we write keep their
// protection between our writes, so the file is read once per installation (the cache is
// forgotten then), not at every sound.
struct ProtectionCache {
    bool valid;
    PageSpan span;
    uint32_t packed;
};
ProtectionCache protectionCache = {false, {0, 0}, 0};

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One line of /proc/self/maps at a time: "start-end perms offset device inode path". Only the
// range and the first three letters of perms are read; the rest of the line is skipped.
struct MapsLineReader {
    enum Field { Start, End, Perms, Rest } field;
    uintptr_t start;
    uintptr_t end;
    uint32_t protection;
    int permIndex;
};

void BeginMapsLine(MapsLineReader *reader) { *reader = {MapsLineReader::Start, 0, 0, 0, 0}; }

// Records the line's protection for every page of the span it covers.
void ApplyMapsLine(const MapsLineReader &reader, const PageSpan &span, uint32_t *packed, uint32_t *found) {
    for (size_t i = 0; i < span.pages; ++i) {
        const uintptr_t page = span.first + i * pageSize;
        if (page >= reader.start && page < reader.end) {
            const int shift = static_cast<int>(i) * kBitsPerPage;
            *packed = (*packed & ~(kPageProtectionMask << shift)) | (reader.protection << shift);
            *found |= 1u << i;
        }
    }
}

void ReadMapsCharacter(MapsLineReader *reader, char c, const PageSpan &span, uint32_t *packed, uint32_t *found) {
    if (c == '\n') {
        BeginMapsLine(reader);
        return;
    }
    switch (reader->field) {
    case MapsLineReader::Start:
        if (c == '-')
            reader->field = MapsLineReader::End;
        else if (HexDigit(c) >= 0)
            reader->start = reader->start * 16 + static_cast<uintptr_t>(HexDigit(c));
        break;
    case MapsLineReader::End:
        if (c == ' ')
            reader->field = MapsLineReader::Perms;
        else if (HexDigit(c) >= 0)
            reader->end = reader->end * 16 + static_cast<uintptr_t>(HexDigit(c));
        break;
    case MapsLineReader::Perms: {
        static const char kLetters[] = "rwx";
        static const uint32_t kBits[] = {PROT_READ, PROT_WRITE, PROT_EXEC};
        if (reader->permIndex < 3 && c == kLetters[reader->permIndex])
            reader->protection |= kBits[reader->permIndex];
        if (++reader->permIndex == 3) {
            ApplyMapsLine(*reader, span, packed, found);
            reader->field = MapsLineReader::Rest;
        }
        break;
    }
    case MapsLineReader::Rest:
        break;
    }
}

// The protection of every page of the span, packed; false when /proc cannot tell them all.
// open and read rather than stdio: nothing here needs a newer symbol version.
bool ReadPageProtections(const PageSpan &span, uint32_t *packed) {
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return false;
    MapsLineReader reader;
    BeginMapsLine(&reader);
    uint32_t found = 0;
    char buffer[4096];
    ssize_t got;
    while ((got = read(maps, buffer, sizeof(buffer))) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            ReadMapsCharacter(&reader, buffer[i], span, packed, &found);
    }
    close(maps);
    return found == (1u << span.pages) - 1; // span.pages is at most kMaxWrittenPages
}

uint32_t OldProtections(const PageSpan &span) {
    if (protectionCache.valid && protectionCache.span.first == span.first && protectionCache.span.pages == span.pages)
        return protectionCache.packed;
    uint32_t packed = 0;
    if (!ReadPageProtections(span, &packed)) {
        packed = 0;
        for (size_t i = 0; i < span.pages; ++i)
            packed |= kCodeProtection << (static_cast<int>(i) * kBitsPerPage);
        return packed; // not kept: the next write asks again
    }
    protectionCache = {true, span, packed};
    return packed;
}

} // namespace

bool BeginCodeWrite(void *address, size_t length, uint32_t *oldProtection) {
    const PageSpan span = PagesOf(address, length);
    if (span.pages > kMaxWrittenPages)
        return false;
    *oldProtection = OldProtections(span);
    return mprotect(reinterpret_cast<void *>(span.first), span.pages * pageSize, PROT_READ | PROT_WRITE | PROT_EXEC) ==
           0;
}

// Each run of pages that shared a protection gets it back in one call.
bool EndCodeWrite(void *address, size_t length, uint32_t oldProtection) {
    const PageSpan span = PagesOf(address, length);
    if (span.pages > kMaxWrittenPages)
        return false;
    bool restored = true;
    size_t run = 0;
    while (run < span.pages) {
        const uint32_t protection = (oldProtection >> (static_cast<int>(run) * kBitsPerPage)) & kPageProtectionMask;
        size_t next = run + 1;
        while (next < span.pages &&
               ((oldProtection >> (static_cast<int>(next) * kBitsPerPage)) & kPageProtectionMask) == protection)
            ++next;
        restored = mprotect(reinterpret_cast<void *>(span.first + run * pageSize), (next - run) * pageSize,
                            static_cast<int>(protection)) == 0 &&
                   restored;
        run = next;
    }
    return restored;
}

void ForgetCodeProtection() { protectionCache.valid = false; }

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

std::tm UtcTime() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc;
}

FileHandle CreateNewFile(const char *path) {
    const int file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return file >= 0 ? file : kNoFile;
}

bool WriteToFile(FileHandle file, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(file), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void CloseFile(FileHandle file) { close(static_cast<int>(file)); }

int32_t CountFolderEntries(const char *folder, const char *prefix, const char *suffix, int32_t limit) {
    DIR *directory = opendir(folder);
    if (directory == nullptr)
        return -1;
    const size_t prefixLength = strlen(prefix);
    const size_t suffixLength = strlen(suffix);
    int32_t count = 0;
    while (count < limit) {
        const dirent *entry = readdir(directory);
        if (entry == nullptr)
            break;
        const size_t length = strlen(entry->d_name);
        if (length >= prefixLength + suffixLength && strncmp(entry->d_name, prefix, prefixLength) == 0 &&
            strcmp(entry->d_name + length - suffixLength, suffix) == 0)
            ++count;
    }
    closedir(directory);
    return count;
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
