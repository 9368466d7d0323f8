// The player table: one record per client slot and the events that set and clear it.
#include "players/player_table.h"

#include <cstring>

#include "host/host_state.h"

PlayerTable playerTable;
int32_t clientMax = 0;

int32_t ActiveSlots() {
    if (clientMax < 0)
        return 0;
    return clientMax < kMaxClients ? clientMax : kMaxClients;
}

namespace {

void ClearCounters(PlayerRecord *record) {
    record->skipNextInfoChange = false;
    record->nameWaitUntil = 0.0f;
    record->stepWaitUntil = 0.0f;
    record->stepDecayAt = 0.0f;
    record->stepWarnings = 0;
    record->nameWarnings = 0;
    record->anchorUntil = 0.0f;
    record->displacementDecayAt = 0.0f;
    record->displacementWarnings = 0;
    record->clock = ClockState{};
    record->clock.window.slot = -1;
}

// The engine answers "BOT" as the auth id of every fake client; the flag is the engine's mark,
// which the game's spawn clears unless the game made the bot itself. Read once, when the
// client is put in the server: the answer does not change while it stays.
bool MadeByTheEngine(edict_t *edict) {
    if (edict == nullptr)
        return false;
    if ((edict->v.flags & FL_FAKECLIENT) != 0)
        return true;
    if (engineFuncs.pfnGetPlayerAuthId == nullptr)
        return false;
    const char *authId = engineFuncs.pfnGetPlayerAuthId(edict);
    return authId != nullptr && std::strcmp(authId, "BOT") == 0;
}

} // namespace

PlayerRecord *RecordForEdict(const edict_t *edict) {
    const int32_t index = EntityIndexOf(edict);
    if (index < 1 || index > kMaxClients)
        return nullptr;
    return &playerTable.records[index - 1];
}

PlayerRecord *RecordForPlayerIndex(int32_t playerIndex) {
    if (playerIndex < 0 || playerIndex >= kMaxClients)
        return nullptr;
    return &playerTable.records[playerIndex];
}

void SetUpPlayerTable(edict_t *edictList, int32_t clientCount) {
    clientMax = clientCount;
    const int32_t slots = ActiveSlots();
    for (int32_t slot = 0; slot < slots; ++slot) {
        PlayerRecord *record = &playerTable.records[slot];
        record->edict = &edictList[slot + 1]; // position 0 is the world
        record->vars = &record->edict->v;
        record->entityIndex = slot + 1;
        record->connected = false;
        record->inGame = false;
        record->bot = false;
        ClearCounters(record);
        record->moveHoldUntil = 0.0f;
        record->nameHoldUntil = 0.0f;
        record->clockHoldUntil = 0.0f;
    }
}

void MarkConnected(PlayerRecord *record) {
    record->connected = true;
    record->inGame = false;
    record->skipNextInfoChange = false;
}

void StartPlayerRecord(PlayerRecord *record) {
    record->inGame = true;
    record->bot = MadeByTheEngine(record->edict);
    ClearCounters(record); // the hold-offs stay: a rejoin does not lift them
    record->joinTime = engineGlobals->time;
}

void ClearPlayerRecord(PlayerRecord *record) {
    record->connected = false;
    record->inGame = false;
    record->bot = false;
    ClearCounters(record);
    record->moveHoldUntil = 0.0f;
    record->nameHoldUntil = 0.0f;
    record->clockHoldUntil = 0.0f;
    record->joinTime = 0.0f;
}

void ResetPlayerRecords() {
    const int32_t slots = ActiveSlots();
    for (int32_t slot = 0; slot < slots; ++slot)
        ClearPlayerRecord(&playerTable.records[slot]);
}
