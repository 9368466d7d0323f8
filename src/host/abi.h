// Calling conventions and export attributes of the 32-bit host ABI.
// This is the one place that knows how the two targets differ in calling and exporting.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void *) == 4, "the Half-Life host ABI is 32-bit: build with -m32 or the i686 toolchain");

// The engine may call us with only 4-byte stack alignment; every function the host
// calls realigns its stack on entry.
#define HOST_CALL __attribute__((force_align_arg_pointer))

#if defined(_WIN32)
#define HOST_STDCALL __attribute__((stdcall))
#define HOST_THISCALL __attribute__((thiscall))
// Exports are listed in the .def file; the attribute only keeps the symbol visible.
#define PLUGIN_EXPORT extern "C"
#else
#define HOST_STDCALL
#define HOST_THISCALL
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(__MINGW32__)
#define PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif
