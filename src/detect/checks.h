// The three checks: step rate and displacement at examined sounds, name changes at user-info changes.
#pragma once

#include "host/engine.h"
#include "host/movement.h"
#include "players/player_table.h"

void CheckStepRate(const playermove_t *move, PlayerRecord *record, float now);
bool CheckDisplacement(PlayerRecord *record, float now); // true: punished, the examination ends
int32_t MeasureDistance(const Vector3 &from, const Vector3 &to);

// The pfnClientUserInfoChanged pre-hook body; answers the result code it leaves.
void CheckNameChange(edict_t *entity, char *infoBuffer);
