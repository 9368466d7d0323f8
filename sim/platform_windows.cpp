// Windows side of the simulated server's OS layer (run under Wine in this project).
#include "sim/platform.h"

#include <windows.h>

#include <cctype>
#include <cstring>

namespace sim::platform {

const char *PluginFileName() { return "pacewarden.dll"; }
const char *EngineModuleFileName() { return "swds.dll"; }
bool IsWindows() { return true; }

static std::string LastErrorText() {
    // Read before anything else, because a later API call may overwrite the thread's last error.
    DWORD code = GetLastError();
    char buffer[512] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 in the text; without it they would call for
    // arguments that are not passed here.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  sizeof(buffer) - 1, nullptr);
    // System messages end in a line break, which would split the caller's one-line report. If no
    // text is found, length is 0 and the result is the bare number, such as "error 126".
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

// GetModuleHandleA takes no reference of its own, so a single FreeLibrary per round removes one
// that was left over. The loop ends when the module is no longer found, or after 64 rounds with it
// still loaded.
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
    // A failed call reports length 0, which gives an empty path, no separator and so ".".
    std::string path(buffer, length);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// "/tmp/a.dll" becomes "Z:\tmp\a.dll". A path already converted comes back unchanged, so
// OpenLibrary and ReleaseLibrary can take either form.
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

std::string MetamodPath(const std::string &nativePath) {
    // Brings both forms to one spelling: "/Game/A.dll" and "Z:\Game\A.dll" both end as
    // "z:/game/a.dll".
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
    // The change covers every page the range touches, so a write across a page border needs no
    // rounding here.
    if (!VirtualProtect(address, length, PAGE_EXECUTE_READWRITE, &oldProtection))
        return false;
    std::memcpy(address, bytes, length);
    DWORD ignored = 0;
    VirtualProtect(address, length, oldProtection, &ignored);
    // Makes the processor drop instructions it may have fetched before the bytes changed.
    FlushInstructionCache(GetCurrentProcess(), address, length);
    return true;
}

namespace {

struct SectionCodePage {
    HANDLE section; // pagefile-backed, its ceiling execute-read-write; the views decide the rest
    void *address;
};

constexpr DWORD kWritableView = FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_EXECUTE;
constexpr DWORD kLockedView = FILE_MAP_READ | FILE_MAP_EXECUTE;

SectionCodePage MakeSectionCodePage() {
    SectionCodePage page{nullptr, nullptr};
    page.section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0,
                                      static_cast<DWORD>(CodePageSize()), nullptr);
    if (page.section == nullptr)
        return page;
    page.address = MapViewOfFile(page.section, kWritableView, 0, 0, CodePageSize());
    DWORD old = 0;
    // The view was mapped writable, so WriteCode can raise its protection later; at rest it is
    // only readable and executable.
    if (page.address != nullptr)
        VirtualProtect(page.address, CodePageSize(), PAGE_EXECUTE_READ, &old);
    return page;
}

SectionCodePage &TheCodePage() {
    static SectionCodePage page = MakeSectionCodePage();
    return page;
}

} // namespace

void *CodePage() { return TheCodePage().address; }

size_t CodePageSize() { return 4096; }

// A view cannot be mapped over another: the old one goes first, the new one takes its address.
bool SetCodePageLocked(bool locked) {
    const SectionCodePage &page = TheCodePage();
    // The section handle keeps the bytes while no view exists. Until the new view is in place the
    // address is unmapped, so nothing may run or read the page during this call.
    if (page.address == nullptr || !UnmapViewOfFile(page.address))
        return false;
    void *again =
        MapViewOfFileEx(page.section, locked ? kLockedView : kWritableView, 0, 0, CodePageSize(), page.address);
    if (again != page.address)
        return false;
    DWORD old = 0;
    // A locked view is already execute-read and, mapped without write access, cannot be raised to
    // writable. A fresh writable view starts with write access and has to be lowered again, as at
    // creation.
    return locked || VirtualProtect(page.address, CodePageSize(), PAGE_EXECUTE_READ, &old) != 0;
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

} // namespace sim::platform
