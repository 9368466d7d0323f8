// The clock check's evidence: what it saw of every player over the last minute, recorded while
// the check is on (detect/trace_recording.cpp), and written into a trace file in the log folder
// (detect/trace_files.cpp) at each of its punishments and when an operator asks (pcw_trace).
// The clock check calls in here; with the check off nothing of it runs.
#pragma once

#include "detect/trace_recording.h"
#include "host/abi.h"
#include "players/player_table.h"

// Every command the check counts; inline, as the command hook is the hot path.
inline void TraceCommand(const PlayerRecord *record, uint8_t msec) {
    const ptrdiff_t slot = record - playerTable.records;
    if (slot >= 0 && slot < kMaxClients)
        RecordCommand(static_cast<int32_t>(slot), msec);
}
// Every frame start of the check, after it settled every player; fresh: it started over.
void TraceFrameStart(float now, bool fresh);
// A warning of the check, its count already raised; `lead` is what crossed the budget.
void TraceWarning(const PlayerRecord *record, float lead);
// A punishment: the player's last minute goes into a new trace file. The file's name as the ban
// line shows it ("traces/CL_....trace", from the log folder on), or null when none is made (a
// log line says why).
const char *KeepPunishmentTrace(const PlayerRecord *record, float lead, float now);

// pcw_trace: registered the first time the check is on (at start-up, or its first frame start).
void RegisterTraceCommand();
HOST_CALL void HandleTraceCommand();
// The plugin is unloaded: files still being written are closed where they stand.
void CloseClockTraces();
