// The hook table handed to Metamod, the map-life flags and the server identity's refresh.
#include "plugin/plugin.h"

#include "config/settings.h"

#include <cstring>

DLL_FUNCTIONS *preHookTable = nullptr;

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
