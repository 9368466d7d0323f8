// The ReHLDS API, reached through the engine module's "CreateInterface".
// The API object is a C++ object built by another compiler: we read its table of
// operations by hand. MSVC (the Windows engine) puts one destructor slot first and uses
// thiscall; GCC (the Linux engine) puts two destructor slots first and passes the object
// as the first stack argument.
#pragma once

#include "host/abi.h"

constexpr const char *kReHldsInterfaceName = "VREHLDS_HLDS_API_VERSION001";
constexpr int kReHldsMajorVersion = 2;
constexpr int kReHldsMinorVersion = 0;
// Major version 3 (every ReHLDS since November 2016) changed only the hook-chain registry, which
// we never touch: the operations below keep their slots (3.14 appends one at the end) and the
// function table keeps entry 17 (3.x appends entries after 18). Taken only when asked for.
constexpr int kReHldsOptInMajorVersion = 3;

struct ReHldsApiObject {
    void **operations; // the object's table of operations
};
static_assert(offsetof(ReHldsApiObject, operations) == 0, "the table of operations leads the object");

using ReHldsVersionOperation = int(HOST_THISCALL *)(ReHldsApiObject *api);
using ReHldsFuncsOperation = void **(HOST_THISCALL *)(ReHldsApiObject *api);

struct ReHldsOperationSlots {
    int majorVersion;
    int minorVersion;
    int functionTable;
};

#if defined(_WIN32)
constexpr ReHldsOperationSlots kReHldsSlots = {1, 2, 3};
#else
constexpr ReHldsOperationSlots kReHldsSlots = {2, 3, 4};
#endif

// RehldsFuncs_t: entry 17 returns the engine's build number (cdecl, no arguments).
constexpr int kReHldsGetBuildNumberEntry = 17;
static_assert(kReHldsGetBuildNumberEntry * sizeof(void *) == 68, "GetBuildNumber at byte 68 in API 1.0 to 3.15");
using BuildNumberRoutine = int (*)();
