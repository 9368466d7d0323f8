// One record per client slot, and its life from connection to disconnection and map change.
#pragma once

#include "host/engine.h"

constexpr int kClockWindowSlots = 6; // the last minute, in slots of ten seconds

// The command clock: the movement-command time a player sent against the server's clock.
struct ClockState {
    int32_t pendingMsec;      // counted since the last frame start
    int32_t heldMsec;         // counted in the frame before, settled at this frame start
    int32_t heldPeakMsec;     // the most that one frame start of those held brought (they are several when folded)
    float lead;               // seconds the commands ran ahead of the server's clock, never below 0
    float silentSeconds;      // server time since the last frame that brought commands
    float silentExcused;      // of it, what passed while not examined or in a stalled frame
    float credit;             // the last silence's time not yet made up for, while its catch-up may still come
    float creditUntil;        // the end of that catch-up's span
    bool creditLong;          // that silence was as long as the engine's brake
    float creditAllowance;    // the part of the credit that is the drift allowance, not time lost
    float deficit;            // seconds the lead would have gone below zero, which a catch-up burst may bring back
    float brakeDeficit;       // the same of silences as long as the brake's, for a catch-up as long as one
    float gained;             // seconds of game time the commands gained over the server's clock
    float pendingGained;      // the last settled frame's part of it, counted at the next frame start
    float pendingLost;        // of that part, the silences nothing made up for
    float gainDeficit;        // lost time below nothing gained, which a later catch-up may win back
    float spikeForgivenUntil; // a frame that gains a budget at once is forgiven again from then
    bool overBudget;          // the last settled frame left the lead over the budget
    int32_t warnings;
    float decayAt;
    float quietUntil;   // after a warning the lead is held at zero until then: one burst, one warning
    int32_t windowSlot; // the number of the ten-second slot of the last settled frame, -1 for none
    int32_t windowMsec[kClockWindowSlots];
    float windowSeconds[kClockWindowSlots];
    float windowPeak[kClockWindowSlots]; // the highest lead in the slot
};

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
