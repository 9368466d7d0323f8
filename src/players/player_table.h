// One record per client slot, and its life from connection to disconnection and map change.
#pragma once

#include "host/engine.h"
#include "players/clock_state.h"

struct PlayerRecord {
    const char *acceptedName; // borrowed from the engine; handed back by a name undo, never written through
    bool skipNextInfoChange;
    float nameWaitUntil;
    float stepWaitUntil;
    float stepDecayAt;
    float moveHoldUntil;
    float nameHoldUntil;
    int32_t stepWarnings;
    int32_t nameWarnings;
    Vector3 lastOrigin;
    Vector3 anchorOrigin;
    float anchorUntil;
    float displacementDecayAt;
    int32_t displacementWarnings;
    float joinTime;
    ClockState clock;
    float clockHoldUntil;
    int32_t entityIndex; // 1-based
    bool bot;            // the engine made this client (auth id "BOT" or FL_FAKECLIENT when put in the server)
    entvars_t *vars;
    edict_t *edict;
    bool connected;
    bool inGame;
};

constexpr int kMaxClients = 32;

struct PlayerTable {
    PlayerRecord records[kMaxClients];
};
extern PlayerTable playerTable;
extern int32_t clientMax; // client slots of the last activation; 0 until the first

// The slots of the last activation, never more than the table: those that set-up, reset, the
// clock check and pcw_status cover.
int32_t ActiveSlots();

PlayerRecord *RecordForEdict(const edict_t *edict);      // by entity index 1..32
PlayerRecord *RecordForPlayerIndex(int32_t playerIndex); // by 0-based client number 0..31

void SetUpPlayerTable(edict_t *edictList, int32_t clientCount);
void MarkConnected(PlayerRecord *record);
void StartPlayerRecord(PlayerRecord *record);
void ClearPlayerRecord(PlayerRecord *record);
void ResetPlayerRecords();
