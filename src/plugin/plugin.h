// The plugin's face to Metamod: the hook tables, the map-life flags, start-up and shutdown.
#pragma once

#include "host/host_state.h"
#include "host/movement.h"

extern DLL_FUNCTIONS *preHookTable; // Metamod's pre-call table that we filled; null until handed out

extern bool mapSpawned;   // the first pfnSpawn of the current map has been seen
extern bool serverActive; // pfnServerActivate has run for the current map

void RefreshServerIdentity();
void RunShutdownActions();

// Every hook leaves its result here before it returns.
inline void SetResult(META_RES result) { metaGlobals->mres = result; }

// The hook tables handed to Metamod.
void FillPreHookTable(DLL_FUNCTIONS *table);
// The arming switch: the pre table's pfnPM_Move from server activation to the first movement call.
HOST_CALL void OnFirstPlayerMove(playermove_t *move, int server);
// Reached through the jump on the engine's PM_PlaySound exactly as that routine: cdecl, six arguments.
HOST_CALL void InterceptPlaySound(int channel, const char *sample, float volume, float attenuation, int flags,
                                  int pitch);
void FillPostHookTable(DLL_FUNCTIONS *table);

// Start-up and shutdown, as Meta_Attach and Meta_Detach run them.
// ourGetters: the table-getter entries that a successful attach writes into Metamod's table.
int AttachPlugin(PLUG_LOADTIME now, META_FUNCTIONS *getters, meta_globals_t *globals, const META_FUNCTIONS &ourGetters);
int DetachPlugin(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);
