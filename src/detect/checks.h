// The three checks: step rate and displacement at examined sounds, name changes at user-info changes.
#pragma once

#include "host/engine.h"
#include "host/movement.h"
#include "players/player_table.h"

void CheckStepRate(const playermove_t *move, PlayerRecord *record, float now);
bool CheckDisplacement(PlayerRecord *record, float now); // true: punished, the examination ends

// Horizontal distance in whole world units: float differences and squares, the root in
// double, rounded to float and truncated toward zero.
int32_t MeasureDistance(const Vector3 &from, const Vector3 &to);

// A user-info change of a player: true when it asked for an early name change, which is undone
// here, so the game must not see the change.
bool CheckNameChange(edict_t *entity, char *infoBuffer);
