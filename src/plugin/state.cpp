// The plugin record, what the host handed over, the server identity and the map-life flags.
#include "plugin/plugin.h"

#include "config/settings.h"

#include <cstring>

plugin_info_t pluginInfo = {
    kMetaInterfaceVersion,         // ifvers
    "Pacewarden",                  // name
    "1.0",                         // version
    "2015-12-25",                  // date
    "The Pacewarden contributors", // author
    "https://pacewarden.invalid/", // url
    "PCW",                         // logtag
    PT_CHANGELEVEL,                // loadable
    PT_ANYTIME,                    // unloadable
};

enginefuncs_t engineFuncs;
globalvars_t *engineGlobals = nullptr;
mutil_funcs_t *metaUtil = nullptr;
meta_globals_t *metaGlobals = nullptr;
DLL_FUNCTIONS *preHookTable = nullptr;

ServerIdentity serverIdentity;
bool mapSpawned = false;
bool serverActive = false;

void RefreshServerIdentity() {
    const char *name = metaUtil->pfnGetGameInfo(&pluginInfo, GINFO_NAME);
    if (name == nullptr)
        name = ""; // Metamod answers null for an unknown plugin id; treat it as no name
    strncpy(serverIdentity.gameDirectory, name, sizeof(serverIdentity.gameDirectory) - 1);
    serverIdentity.gameDirectory[sizeof(serverIdentity.gameDirectory) - 1] = '\0';

    if (EqualsIgnoringCase(name, "cstrike"))
        serverIdentity.gameKind = GameCstrike;
    else if (EqualsIgnoringCase(name, "czero"))
        serverIdentity.gameKind = GameCzero;
    else
        serverIdentity.gameKind = GameOther;

    serverIdentity.worldEdict = engineFuncs.pfnPEntityOfEntIndex(0);
}

int32_t EntityIndexOf(const edict_t *edict) {
    // Unsigned arithmetic: the world may still be null before the first map.
    const uint32_t distance = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(edict) -
                                                    reinterpret_cast<uintptr_t>(serverIdentity.worldEdict));
    return static_cast<int32_t>(distance) / kEdictSize;
}
