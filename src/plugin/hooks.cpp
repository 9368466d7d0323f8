// The hook tables handed to Metamod, the handlers in them and the replacement of the engine's
// PM_PlaySound. Every handler leaves MRES_IGNORED in mres, so the game library's own function
// runs and its result stands; only an undone name change answers MRES_SUPERCEDE.
#include "config/settings.h"
#include "detect/checks.h"
#include "detect/clock.h"
#include "detect/interception.h"
#include "log/log.h"
#include "players/player_table.h"
#include "plugin/plugin.h"

#include <cstring>

namespace {

// pfnSpawn runs for every entity of a map; only the first one after a map change counts.
HOST_CALL int OnSpawn(edict_t *) {
    if (!mapSpawned) {
        RefreshServerIdentity();
        serverActive = false;
        mapSpawned = true;
    }
    SetResult(MRES_IGNORED);
    return 0;
}

HOST_CALL void OnClientDisconnect(edict_t *entity) {
    if (PlayerRecord *record = RecordForEdict(entity))
        ClearPlayerRecord(record);
    SetResult(MRES_IGNORED);
}

HOST_CALL void OnClientUserInfoChanged(edict_t *entity, char *infoBuffer) {
    // An undone early name change must not reach the game.
    SetResult(CheckNameChange(entity, infoBuffer) ? MRES_SUPERCEDE : MRES_IGNORED);
}

HOST_CALL void OnCommandStart(const edict_t *player, const usercmd_t *command, unsigned int /*randomSeed*/) {
    CountCommandTime(player, command);
    SetResult(MRES_IGNORED);
}

// The clock check's hook is in the pre table only while the check is on, so with it off the
// table is what it always was; a change of clock_enable takes effect at the next frame start.
HOST_CALL void OnStartFrame() {
    frameArmed = 1;
    if (preHookTable != nullptr)
        preHookTable->pfnCmdStart = clockSettings.clock_enable != 0 ? OnCommandStart : nullptr;
    if (clockSettings.clock_enable != 0)
        SettleClocks(engineGlobals->time);
    else
        ResetClockFrame();
    SetResult(MRES_IGNORED);
}

HOST_CALL int OnClientConnect(edict_t *entity, const char *, const char *, char *) {
    if (PlayerRecord *record = RecordForEdict(entity))
        MarkConnected(record);
    SetResult(MRES_IGNORED);
    return 1;
}

HOST_CALL void OnClientPutInServer(edict_t *entity) {
    PlayerRecord *record = RecordForEdict(entity);
    if (record != nullptr && record->connected)
        StartPlayerRecord(record);
    SetResult(MRES_IGNORED);
}

HOST_CALL void OnServerActivate(edict_t *edictList, int, int clientCount) {
    SetUpPlayerTable(edictList, clientCount);
    serverActive = true;
    LogChangelevel();
    ResetClockFrame();
    ArmSoundInterception();
    if (preHookTable != nullptr)
        preHookTable->pfnPM_Move = OnFirstPlayerMove;
    SetResult(MRES_IGNORED);
}

HOST_CALL void OnServerDeactivate() {
    if (mapSpawned) {
        if (serverActive)
            ResetPlayerRecords();
        serverActive = false;
        mapSpawned = false;
    }
    RemoveSoundPatch();
    ResetClockFrame();
    SetResult(MRES_IGNORED);
}

} // namespace

// Present in the pre table only from activation to the first movement call (the arming switch).
HOST_CALL void OnFirstPlayerMove(playermove_t *move, int /*server*/) {
    if (InstallSoundPatch(move, InterceptPlaySound) && preHookTable != nullptr)
        preHookTable->pfnPM_Move = nullptr;
    SetResult(MRES_IGNORED);
}

// The engine's callers reach it through the jump as if it were PM_PlaySound: same type, or no build.
HOST_CALL void InterceptPlaySound(int channel, const char *sample, float volume, float attenuation, int flags,
                                  int pitch) {
    HandleInterceptedSound(channel, sample, volume, attenuation, flags, pitch);
    SetResult(MRES_IGNORED);
}
[[maybe_unused]] constexpr PlaySoundRoutine kReplacementHasRoutineType = InterceptPlaySound;

void FillPreHookTable(DLL_FUNCTIONS *table) {
    DLL_FUNCTIONS hooks = {};
    hooks.pfnSpawn = OnSpawn;
    hooks.pfnClientDisconnect = OnClientDisconnect;
    hooks.pfnClientUserInfoChanged = OnClientUserInfoChanged;
    hooks.pfnStartFrame = OnStartFrame;
    hooks.pfnPM_Move = nullptr; // armed at server activation through preHookTable
    hooks.pfnCmdStart = clockSettings.clock_enable != 0 ? OnCommandStart : nullptr; // kept by each frame start
    memcpy(table, &hooks, sizeof(hooks));
    preHookTable = table;
}

void FillPostHookTable(DLL_FUNCTIONS *table) {
    DLL_FUNCTIONS hooks = {};
    hooks.pfnClientConnect = OnClientConnect;
    hooks.pfnClientPutInServer = OnClientPutInServer;
    hooks.pfnServerActivate = OnServerActivate;
    hooks.pfnServerDeactivate = OnServerDeactivate;
    memcpy(table, &hooks, sizeof(hooks));
}
