// The nine functions the library exports to the engine and Metamod, and what the library's
// own unload does.
#include "detect/interception.h"
#include "plugin/plugin.h"

#include <cstring>

namespace {

// The library's own unload runs this destructor (dlclose or the process's exit on Linux;
// FreeLibrary or the process's end on Windows, at DLL_PROCESS_DETACH): an unload without
// Meta_Detach before it must not leave the engine's routine jumping into code that goes.
struct UnloadGuard {
    ~UnloadGuard() { TakeOutJumpLeftBehind(); }
};
const UnloadGuard unloadGuard;

} // namespace

PLUGIN_EXPORT HOST_CALL void HOST_STDCALL GiveFnptrsToDll(enginefuncs_t *engineFunctions, globalvars_t *globals) {
    memcpy(&engineFuncs, engineFunctions, sizeof(enginefuncs_t)); // exactly the 158 entries
    engineGlobals = globals;
}

PLUGIN_EXPORT HOST_CALL int Meta_Query(const char *, plugin_info_t **info, mutil_funcs_t *utilities) {
    *info = &pluginInfo;
    metaUtil = utilities;
    return 1;
}

PLUGIN_EXPORT HOST_CALL int Meta_Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
    return DetachPlugin(now, reason);
}

PLUGIN_EXPORT HOST_CALL int GetEntityAPI2(DLL_FUNCTIONS *table, int *) {
    FillPreHookTable(table);
    return 1;
}

PLUGIN_EXPORT HOST_CALL int GetEntityAPI2_Post(DLL_FUNCTIONS *table, int *) {
    FillPostHookTable(table);
    return 1;
}

PLUGIN_EXPORT HOST_CALL int GetEngineFunctions(enginefuncs_t *table, int *) {
    memset(table, 0, sizeof(enginefuncs_t));
    return 1;
}

PLUGIN_EXPORT HOST_CALL int GetEngineFunctions_Post(enginefuncs_t *table, int *) {
    memset(table, 0, sizeof(enginefuncs_t));
    return 1;
}

// The engine's common interface factory: we offer no interface through it.
PLUGIN_EXPORT HOST_CALL void *CreateInterface(const char *, int *returnCode) {
    if (returnCode != nullptr)
        *returnCode = 1;
    return nullptr;
}

PLUGIN_EXPORT HOST_CALL int Meta_Attach(PLUG_LOADTIME now, META_FUNCTIONS *getters, meta_globals_t *globals,
                                        gamedll_funcs_t *) {
    static const META_FUNCTIONS ourGetters = {
        nullptr,                 // pfnGetEntityAPI
        nullptr,                 // pfnGetEntityAPI_Post
        GetEntityAPI2,           // pfnGetEntityAPI2
        GetEntityAPI2_Post,      // pfnGetEntityAPI2_Post
        nullptr,                 // pfnGetNewDLLFunctions
        nullptr,                 // pfnGetNewDLLFunctions_Post
        GetEngineFunctions,      // pfnGetEngineFunctions
        GetEngineFunctions_Post, // pfnGetEngineFunctions_Post
    };
    return AttachPlugin(now, getters, globals, ourGetters);
}
