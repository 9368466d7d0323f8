// pcw_status: what every check holds of each player in the game, one line a player.
#pragma once

#include "host/abi.h"

HOST_CALL void HandleStatusCommand();
// Registered at start-up next to the other commands.
void RegisterStatusCommand();
