// Windows side of the simulated server's OS layer (run under Wine in this project).
#include "sim/platform/platform.h"

#include <windows.h>

#include <cctype>
#include <cstring>

namespace sim::platform {

// Implements the OS layer with the Win32 loader and virtual memory calls, turning library paths
// into native form first. The code page keeps one address while its backing changes between
// private memory and a view of a section. lockedSection carries the section handle from locking to
// unlocking, so the two must alternate, starting with a lock. During a switch the address briefly
// has no memory behind it, so nothing may use the page then.
const char *PluginFileName() { return "pacewarden.dll"; }
const char *EngineModuleFileName() { return "swds.dll"; }
bool IsWindows() { return true; }

static std::string LastErrorText() {
    // Read before anything else, since later API calls can overwrite the code.
    DWORD code = GetLastError();
    char buffer[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  sizeof(buffer) - 1, nullptr);
    // System messages end in a line break, which would split the caller's line. If no text is
    // found, length is 0 and only the number is reported, as in "error 126".
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
        buffer[--length] = '\0';
    return "error " + std::to_string(code) + (length > 0 ? ": " + std::string(buffer) : std::string());
}

void *OpenLibrary(const std::string &path, std::string *error) {
    HMODULE module = LoadLibraryA(NativePath(path).c_str());
    if (module == nullptr && error != nullptr)
        *error = "LoadLibrary failed, " + LastErrorText();
    return reinterpret_cast<void *>(module);
}

void CloseLibrary(void *handle) {
    if (handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle));
}

// GetModuleHandleA adds no reference, so one FreeLibrary per round is right: three references left
// over take three rounds, and the fourth finds no module. The limit of 64 ends the loop for a
// module that stays loaded regardless.
void ReleaseLibrary(const std::string &path, void *handle) {
    CloseLibrary(handle);
    std::string native = NativePath(path);
    for (int round = 0; round < 64; ++round) {
        HMODULE module = GetModuleHandleA(native.c_str());
        if (module == nullptr)
            return;
        FreeLibrary(module);
    }
}

void *FindSymbol(void *handle, const char *name) {
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

std::string ExecutableDirectory() {
    char buffer[MAX_PATH * 4] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer) - 1);
    // Built from the returned length; on failure that is 0, the path is empty and the result is
    // ".".
    std::string path(buffer, length);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A path already in native form comes back unchanged, so applying this twice does no harm.
// "C:/games/x" only has its slashes turned, and a relative path gets no drive.
std::string NativePath(const std::string &path) {
    std::string result = path;
    // Wine maps the unix root to drive Z:.
    if (!result.empty() && result[0] == '/')
        result = "Z:" + result;
    for (char &c : result)
        if (c == '/')
            c = '\\';
    return result;
}

// Goes through the native form first, so a unix path gains its drive letter before lower-casing:
// "/tmp/PCW/A.dll" becomes "z:/tmp/pcw/a.dll".
std::string MetamodPath(const std::string &nativePath) {
    std::string result = NativePath(nativePath);
    for (char &c : result) {
        if (c == '\\')
            c = '/';
        else
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

bool WriteCode(void *address, const void *bytes, size_t length) {
    DWORD oldProtection = 0;
    if (!VirtualProtect(address, length, PAGE_EXECUTE_READWRITE, &oldProtection))
        return false;
    std::memcpy(address, bytes, length);
    // VirtualProtect fails without a place to store the previous protection, even when nobody
    // needs it.
    DWORD ignored = 0;
    VirtualProtect(address, length, oldProtection, &ignored);
    FlushInstructionCache(GetCurrentProcess(), address, length);
    return true;
}

namespace {

// Private memory (its own allocation, so that it can be given up and its address taken by a
// view), as an engine's code page is once written; only while locked a view of a section.
void *MakeCodePage() {
    void *page = VirtualAlloc(nullptr, CodePageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ);
    return page;
}

// Section behind the locked page, null while the page is private memory. It is set only once the
// view is in place.
HANDLE lockedSection = nullptr;

// A view cannot be mapped over other memory: the old memory goes first, the new takes its address.
bool MapLocked(void *page, size_t size) {
    // Backed by the paging file, so no file on disk is needed. The section's own protection must
    // permit both the writable alias and the executable view made from it.
    HANDLE section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, static_cast<DWORD>(size), nullptr);
    if (section == nullptr)
        return false;
    // The final view cannot be written, so the bytes go in through a temporary second view, before
    // the old page is released.
    void *alias = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size);
    if (alias == nullptr) {
        CloseHandle(section);
        return false;
    }
    std::memcpy(alias, page, size);
    UnmapViewOfFile(alias);
    // The order of the two tests matters: the view can only take the address after the release. On
    // a page that is already locked, VirtualFree fails and the existing view stays.
    if (!VirtualFree(page, 0, MEM_RELEASE) ||
        MapViewOfFileEx(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, size, page) != page) {
        CloseHandle(section);
        return false;
    }
    lockedSection = section;
    return true;
}

bool MapUnlocked(void *page, size_t size) {
    // The explicit size keeps zero bytes, which are ordinary content in code.
    std::string bytes(static_cast<const char *>(page), size);
    // Fails on private memory, so unlocking a page that is not locked returns false before
    // anything has changed.
    if (!UnmapViewOfFile(page))
        return false;
    CloseHandle(lockedSection);
    lockedSection = nullptr;
    // Asks for the exact old address, since callers hold pointers into the page; any other result,
    // null included, counts as failure.
    if (VirtualAlloc(page, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) != page)
        return false;
    std::memcpy(page, bytes.data(), size);
    DWORD old = 0;
    return VirtualProtect(page, size, PAGE_EXECUTE_READ, &old) != 0;
}

} // namespace

void *CodePage() {
    static void *const page = MakeCodePage();
    return page;
}

// The allocation, the section and the copies in both directions use this one size, so they always
// cover the same bytes.
size_t CodePageSize() { return 4096; }

bool SetCodePageLocked(bool locked) {
    void *page = CodePage();
    if (page == nullptr)
        return false;
    return locked ? MapLocked(page, CodePageSize()) : MapUnlocked(page, CodePageSize());
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

} // namespace sim::platform
