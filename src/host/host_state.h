// What every part of the plugin reads of its host: our plugin record (the id of every Metamod
// call), the copy of the engine table, the engine's globals, Metamod's utilities and result
// slot, and the identity of the running server. Written by the plugin's entry points only.
#pragma once

#include "host/engine.h"
#include "host/gamedll.h"
#include "host/metamod.h"

extern plugin_info_t pluginInfo; // its address is our plugin id in every Metamod call

extern enginefuncs_t engineFuncs;   // a copy of the 158 entries handed to GiveFnptrsToDll
extern globalvars_t *engineGlobals; // borrowed
extern mutil_funcs_t *metaUtil;     // borrowed, from Meta_Query
extern meta_globals_t *metaGlobals; // borrowed, from Meta_Attach; mres carries each hook's result

enum GameKind : int32_t { GameOther = 0, GameCstrike = 1, GameCzero = 2 };

struct ServerIdentity {
    bool isReHLDS;
    int32_t buildNumber;
    edict_t *worldEdict;
    char gameDirectory[10]; // first 9 characters of the game directory name
    int32_t gameKind;
};
extern ServerIdentity serverIdentity;

// "ReHLDS" or "HLDS", as the start-up lines name the engine.
inline const char *EngineKindName() { return serverIdentity.isReHLDS ? "ReHLDS" : "HLDS"; }

// The entity index of an edict of the current map's array (0 is the world).
int32_t EntityIndexOf(const edict_t *edict);
