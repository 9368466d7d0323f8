// The console variable pcw_version and the commands pcw_cvar and pcw_info; pcw_clock for the
// clock check's settings, pcw_gate for the connection gate's.
#pragma once

#include "host/abi.h"

void RegisterConsoleCommands();
HOST_CALL void HandleCvarCommand();
HOST_CALL void HandleInfoCommand();
void PrintSettingsUsage();
HOST_CALL void HandleClockCommand();
void PrintClockUsage();
HOST_CALL void HandleGateCommand();
void PrintGateUsage();
void RegisterGateCommand();
