// What the simulated server needs from the operating system: loading a library by path,
// finding its exports, writing code bytes, and the path forms each platform expects.
// platform_linux.cpp and platform_windows.cpp implement it.
#pragma once

#include <cstddef>
#include <string>

namespace sim::platform {

// The plugin binary and the engine module file names of this platform.
const char *PluginFileName();       // "pacewarden.dll" / "pacewarden_i386.so"
const char *EngineModuleFileName(); // "swds.dll" / "engine_i486.so"
bool IsWindows();

// Loads a library by its full path (LoadLibrary / dlopen RTLD_NOW); null and a message on failure.
void *OpenLibrary(const std::string &path, std::string *error);
void CloseLibrary(void *handle);
// Drops every reference to a loaded library, including those the plugin took and never gave
// back, so that the next server instance maps the file afresh.
void ReleaseLibrary(const std::string &path, void *handle);
void *FindSymbol(void *handle, const char *name);

// The folder of the running program, in native form, without a trailing separator.
std::string ExecutableDirectory();

// A path in the form this platform's file functions accept: under Wine a unix path
// ("/tmp/x") becomes "Z:\tmp\x".
std::string NativePath(const std::string &path);

// The plugin path as Metamod reports it: '/' separators; on Windows the whole path lower-cased.
std::string MetamodPath(const std::string &nativePath);

// Writes code bytes at an address of this process (protection changed and restored).
bool WriteCode(void *address, const void *bytes, size_t length);

// One page of code of the sim's own, read and execute like an engine's code page once written
// (private memory). Made at the first call, never freed.
void *CodePage();
size_t CodePageSize();
// Maps the page again with the same bytes. Locked, a change to writable fails (Linux: a shared
// mapping of a file opened read-only, mprotect answers EACCES; Windows: an execute-read view
// of a section, VirtualProtect fails); unlocked, private memory again. False on failure.
bool SetCodePageLocked(bool locked);

int ProcessId();

} // namespace sim::platform
