// Verdicts: the connection gate, the debug reports, the punishments and their commands.
#pragma once

#include "players/player_table.h"

enum ViolationKind : int32_t { Step = 0, Displacement = 1, NameChange = 2 };

void ReportViolation(PlayerRecord *record, ViolationKind kind);
void PunishViolation(PlayerRecord *record, ViolationKind kind);
void RunPunishCommand(PlayerRecord *record, const char *commandTemplate);

// The placeholder substitution alone: pure, for the command and its tests.
// Writes the template with every "[userid]" replaced by userIdText into buffer
// (size bytes, always terminated; text that does not fit is cut).
void SubstituteUserId(char *buffer, size_t size, const char *commandTemplate, const char *userIdText);
// Outside the connection gate (gateSettings): the checks forgive instead of reaching a verdict.
bool IsBadConnection(int32_t ping, int32_t loss);

// The end of a hold-off that starts now: the sum is formed in double, stored as float.
float HoldOffUntil(float now);

// The player's name: the text of the entity's netname.
const char *NetnameOf(const edict_t *edict);
// The name for a report or ban line, cleaned of control characters (a line feed in it would
// begin a forged log line). The text lives in a scratch buffer until the next call.
const char *PrintableNameOf(const PlayerRecord *record);
