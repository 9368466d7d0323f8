// The game library's function table (DLL_FUNCTIONS, interface version 140):
// what the engine calls in the game, and what Metamod lets a plugin hook before and after it.
#pragma once

#include "host/engine.h"
#include "host/movement.h"

// Mirrors in memory the table of function pointers through which the engine calls the game, so a
// plugin can fill in or read entries by position. An entry that needs a callable signature is
// typed; the others are plain pointers that hold their place and keep later entries at their
// offsets. The numbers beside typed entries are zero-based slot indexes. The assertions after each
// table stop the build when an entry is added, dropped or moved, or when pointers are not 4 bytes
// wide.
struct DLL_FUNCTIONS {
    void *pfnGameInit;
    int (*pfnSpawn)(edict_t *entity); // 1
    void *pfnThink;
    void *pfnUse;
    void *pfnTouch;
    void *pfnBlocked;
    void *pfnKeyValue;
    void *pfnSave;
    void *pfnRestore;
    void *pfnSetAbsBox;
    void *pfnSaveWriteFields;
    void *pfnSaveReadFields;
    void *pfnSaveGlobalState;
    void *pfnRestoreGlobalState;
    void *pfnResetGlobalState;
    int (*pfnClientConnect)(edict_t *entity, const char *name, const char *address, char *rejectReason); // 15
    void (*pfnClientDisconnect)(edict_t *entity);                                                        // 16
    void *pfnClientKill;
    void (*pfnClientPutInServer)(edict_t *entity); // 18
    void *pfnClientCommand;
    void (*pfnClientUserInfoChanged)(edict_t *entity, char *infoBuffer);          // 20
    void (*pfnServerActivate)(edict_t *edictList, int edictCount, int clientMax); // 21
    void (*pfnServerDeactivate)();                                                // 22
    void *pfnPlayerPreThink;
    void *pfnPlayerPostThink;
    void (*pfnStartFrame)(); // 25
    void *pfnParmsNewLevel;
    void *pfnParmsChangeLevel;
    void *pfnGetGameDescription;
    void *pfnPlayerCustomization;
    void *pfnSpectatorConnect;
    void *pfnSpectatorDisconnect;
    void *pfnSpectatorThink;
    void *pfnSys_Error;
    // One record serves every player, so a hook must take the player from move->player_index on
    // each call and not keep values from an earlier one.
    void (*pfnPM_Move)(playermove_t *move, int server); // 34
    void *pfnPM_Init;
    void *pfnPM_FindTextureType;
    void *pfnSetupVisibility;
    void *pfnUpdateClientData;
    void *pfnAddToFullPack;
    void *pfnCreateBaseline;
    void *pfnRegisterEncoders;
    void *pfnGetWeaponData;
    void (*pfnCmdStart)(const edict_t *player, const usercmd_t *command, unsigned int randomSeed); // 43
    void *pfnCmdEnd;
    void *pfnConnectionlessPacket;
    void *pfnGetHullBounds;
    void *pfnCreateInstancedBaselines;
    void *pfnInconsistentFile;
    void *pfnAllowLagCompensation;
};
// Each offset is the slot index times the 4-byte pointer size: pfnPM_Move is slot 34, so 34 * 4 =
// 136.
static_assert(offsetof(DLL_FUNCTIONS, pfnSpawn) == 4, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnClientConnect) == 60, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnClientDisconnect) == 64, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnClientPutInServer) == 72, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnClientUserInfoChanged) == 80, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnServerActivate) == 84, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnServerDeactivate) == 88, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnStartFrame) == 100, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnPM_Move) == 136, "game table slot");
static_assert(offsetof(DLL_FUNCTIONS, pfnCmdStart) == 172, "game table slot");
// The offsets above cannot notice a missing entry after pfnCmdStart; the total can, since 50 * 4 =
// 200.
static_assert(sizeof(DLL_FUNCTIONS) == 200, "DLL_FUNCTIONS has 50 entries");
constexpr int kGameFunctionCount = 50;
constexpr int kGameInterfaceVersion = 140;

// A separate table with its own getter in Metamod's interface, so its entries do not continue the
// slot numbers above.
struct NEW_DLL_FUNCTIONS {
    void *pfnOnFreeEntPrivateData;
    void *pfnGameShutdown;
    void *pfnShouldCollide;
    void *pfnCvarValue;
    void *pfnCvarValue2;
};
static_assert(sizeof(NEW_DLL_FUNCTIONS) == 20, "NEW_DLL_FUNCTIONS has 5 entries");
