// What the plugin keeps from its host, the server identity, and the map-life flags.
#pragma once

#include "host/engine.h"
#include "host/gamedll.h"
#include "host/metamod.h"

extern plugin_info_t pluginInfo; // its address is our plugin id in every Metamod call

extern enginefuncs_t engineFuncs;   // a copy of the 158 entries handed to GiveFnptrsToDll
extern globalvars_t *engineGlobals; // borrowed
extern mutil_funcs_t *metaUtil;     // borrowed, from Meta_Query
extern meta_globals_t *metaGlobals; // borrowed, from Meta_Attach; mres carries each hook's result
extern DLL_FUNCTIONS *preHookTable; // Metamod's pre-call table that we filled; null until handed out

enum GameKind : int32_t { GameOther = 0, GameCstrike = 1, GameCzero = 2 };

struct ServerIdentity {
    bool isReHLDS;
    int32_t buildNumber;
    edict_t *worldEdict;
    char gameDirectory[10]; // first 9 characters of the game directory name
    int32_t gameKind;
};
extern ServerIdentity serverIdentity;

extern bool mapSpawned;   // the first pfnSpawn of the current map has been seen
extern bool serverActive; // pfnServerActivate has run for the current map

void RefreshServerIdentity();
int32_t EntityIndexOf(const edict_t *edict);
void RunShutdownActions();

// Every hook leaves its result here before it returns.
inline void SetResult(META_RES result) { metaGlobals->mres = result; }

// The hook tables handed to Metamod.
void FillPreHookTable(DLL_FUNCTIONS *table);
void FillPostHookTable(DLL_FUNCTIONS *table);

// Start-up and shutdown, as Meta_Attach and Meta_Detach run them.
// ourGetters: the table-getter entries that a successful attach writes into Metamod's table.
int AttachPlugin(PLUG_LOADTIME now, META_FUNCTIONS *getters, meta_globals_t *globals, const META_FUNCTIONS &ourGetters);
int DetachPlugin(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);
