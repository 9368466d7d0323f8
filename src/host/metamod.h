// Metamod's plugin interface, version "5:13": the plugin record, result codes,
// the getter table, the globals that carry a hook's result and the utility functions.
#pragma once

#include "host/engine.h"
#include "host/gamedll.h"

// Describes the binary contract between Metamod and a plugin: the record a plugin hands over, the
// getters through which Metamod asks for its hook tables, and the result slot and utilities it
// gets back. Metamod first queries the plugin, exchanging the record for the utility table, and
// then attaches it, passing the getter table to fill, the shared globals and the game's tables.
// From then on a hook reports its outcome through those globals. Both sides read the same memory,
// so field order, enum values and 4-byte sizes must stay as they are.
enum PLUG_LOADTIME { PT_NEVER = 0, PT_STARTUP = 1, PT_CHANGELEVEL = 2, PT_ANYTIME = 3, PT_ANYPAUSE = 4 };

enum PL_UNLOAD_REASON {
    PNL_NULL = 0,
    PNL_INI_DELETED = 1,
    PNL_FILE_NEWER = 2,
    PNL_COMMAND = 3,
    PNL_CMD_FORCED = 4,
    PNL_DELAYED = 5,
    PNL_PLUGIN = 6,
    PNL_PLG_FORCED = 7,
    PNL_RELOAD = 8,
};

// The values rise in strength. MRES_OVERRIDE still lets the original function run but replaces its
// return value, while MRES_SUPERCEDE keeps the original from running.
enum META_RES { MRES_UNSET = 0, MRES_IGNORED = 1, MRES_HANDLED = 2, MRES_OVERRIDE = 3, MRES_SUPERCEDE = 4 };

enum ginfo_t {
    GINFO_NAME = 0,
    GINFO_DESC = 1,
    GINFO_GAMEDIR = 2,
    GINFO_DLL_FULLPATH = 3,
    GINFO_DLL_FILENAME = 4,
    GINFO_REALDLL_FULLPATH = 5,
};
// These enums sit inside shared structs or cross calls by value, so another underlying size would
// shift the fields that follow them.
static_assert(sizeof(PLUG_LOADTIME) == 4 && sizeof(META_RES) == 4 && sizeof(ginfo_t) == 4, "enums are 4 bytes");

// pluginInfo is initialised by position, so changing the field order here would silently put its
// texts in the wrong fields. Its address also serves as the plugin's id.
struct plugin_info_t {
    const char *ifvers;
    const char *name;
    const char *version;
    const char *date;
    const char *author;
    const char *url;
    const char *logtag;
    PLUG_LOADTIME loadable;
    PLUG_LOADTIME unloadable;
};
static_assert(offsetof(plugin_info_t, version) == 8, "plugin_info_t layout");
static_assert(offsetof(plugin_info_t, logtag) == 24, "plugin_info_t layout");
static_assert(offsetof(plugin_info_t, unloadable) == 32, "plugin_info_t layout");
// Seven pointers and two enums: 7 * 4 + 2 * 4 = 36.
static_assert(sizeof(plugin_info_t) == 36, "plugin_info_t size");

using plid_t = plugin_info_t *;

// A hook writes mres before it returns, and Metamod reads it to decide what happens to the call.
// The two return pointers are untyped because each hooked function has its own return type.
struct meta_globals_t {
    META_RES mres;
    META_RES prev_mres;
    META_RES status;
    void *orig_ret;
    void *override_ret;
};
static_assert(offsetof(meta_globals_t, mres) == 0, "meta_globals_t layout");
static_assert(sizeof(meta_globals_t) == 20, "meta_globals_t size as plugins see it");

using GetEntityApiFunction = int (*)(DLL_FUNCTIONS *table, int interfaceVersion);
using GetEntityApi2Function = int (*)(DLL_FUNCTIONS *table, int *interfaceVersion);
using GetNewDllFunctionsFunction = int (*)(NEW_DLL_FUNCTIONS *table, int *interfaceVersion);
using GetEngineFunctionsFunction = int (*)(enginefuncs_t *table, int *interfaceVersion);

// The two getter generations differ in how the version arrives: pfnGetEntityAPI takes it by value,
// pfnGetEntityAPI2 through a pointer, so a function of one kind must not be put in the other's
// slot. The _Post entries supply hooks that run after the original function.
struct META_FUNCTIONS {
    GetEntityApiFunction pfnGetEntityAPI;
    GetEntityApiFunction pfnGetEntityAPI_Post;
    GetEntityApi2Function pfnGetEntityAPI2;
    GetEntityApi2Function pfnGetEntityAPI2_Post;
    GetNewDllFunctionsFunction pfnGetNewDLLFunctions;
    GetNewDllFunctionsFunction pfnGetNewDLLFunctions_Post;
    GetEngineFunctionsFunction pfnGetEngineFunctions;
    GetEngineFunctionsFunction pfnGetEngineFunctions_Post;
};
static_assert(offsetof(META_FUNCTIONS, pfnGetEntityAPI2) == 8, "META_FUNCTIONS layout");
static_assert(offsetof(META_FUNCTIONS, pfnGetEngineFunctions_Post) == 28, "META_FUNCTIONS layout");
static_assert(sizeof(META_FUNCTIONS) == 32, "META_FUNCTIONS size");

// Holds pointers to the tables, not copies, so a write through them changes the table itself.
struct gamedll_funcs_t {
    DLL_FUNCTIONS *dllapi_table;
    NEW_DLL_FUNCTIONS *newapi_table;
};
static_assert(sizeof(gamedll_funcs_t) == 8, "gamedll_funcs_t size");

// As in the game table, untyped entries only keep the typed ones in place: pfnGetPluginPath is
// slot 10, hence offset 40.
struct mutil_funcs_t {
    void *pfnLogConsole;
    void *pfnLogMessage;
    // Takes printf-style arguments, so text from outside belongs behind a "%s" and not in the
    // format.
    void (*pfnLogError)(plid_t plugin, const char *format, ...);
    void *pfnLogDeveloper;
    void *pfnCenterSay;
    void *pfnCenterSayParms;
    void *pfnCenterSayVarargs;
    void *pfnCallGameEntity;
    void *pfnGetUserMsgID;
    void *pfnGetUserMsgName;
    const char *(*pfnGetPluginPath)(plid_t plugin);
    const char *(*pfnGetGameInfo)(plid_t plugin, ginfo_t what);
    void *pfnLoadPlugin;
    void *pfnUnloadPlugin;
    void *pfnUnloadPluginByHandle;
    void *pfnIsQueryingClientCvar;
    void *pfnMakeRequestID;
    void *pfnGetHookTables;
};
static_assert(offsetof(mutil_funcs_t, pfnLogError) == 8, "mutil_funcs_t layout");
static_assert(offsetof(mutil_funcs_t, pfnGetPluginPath) == 40, "mutil_funcs_t layout");
static_assert(offsetof(mutil_funcs_t, pfnGetGameInfo) == 44, "mutil_funcs_t layout");
static_assert(sizeof(mutil_funcs_t) == 72, "mutil_funcs_t size");

constexpr const char *kMetaInterfaceVersion = "5:13";
constexpr int kEngineInterfaceVersion = 138;

// The entry points a plugin exports, as Metamod and the engine call them.
using GiveFnptrsToDllFunction = void(HOST_STDCALL *)(enginefuncs_t *engineFunctions, globalvars_t *globals);
using MetaQueryFunction = int (*)(const char *interfaceVersion, plugin_info_t **info, mutil_funcs_t *utilities);
using MetaAttachFunction = int (*)(PLUG_LOADTIME now, META_FUNCTIONS *getters, meta_globals_t *globals,
                                   gamedll_funcs_t *gameFunctions);
using MetaDetachFunction = int (*)(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);
using CreateInterfaceFunction = void *(*)(const char *name, int *returnCode);
