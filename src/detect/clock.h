// The command clock check (CL): the movement-command time each player sends, held against the
// server's clock. Off unless clock_enable is set; then the pre table's pfnCmdStart counts every
// command and each frame start settles what the frame before brought. Its rules and their
// constants: detect/clock_rules.h.
#pragma once

#include "detect/clock_rules.h"
#include "host/gamedll.h"
#include "host/movement.h"
#include "players/player_table.h"

// Every command that reaches the game: its msec go to the player's count. Halves of a long
// command and replayed commands arrive as commands of their own, so each counts once.
void CountCommandTime(const edict_t *player, const usercmd_t *command);

// At every frame start while the check is on; `now` is the server's clock at this frame start.
void SettleClocks(float now);
// The check was off until now, or a map starts or ends: the next frame start only takes the clock.
void ResetClockFrame();

// pcw_clock: registered at start-up next to the other commands.
void RegisterClockCommand();
