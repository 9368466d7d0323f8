// The clock check's evidence: its calls, the recordings an operator asks for, and pcw_trace.
#include "detect/clock_trace.h"

#include <cstdio>

#include "config/settings.h"
#include "detect/trace_files.h"
#include "detect/trace_recording.h"
#include "detect/verdicts.h"
#include "host/host_state.h"
#include "log/log.h"

namespace {

// Ties the clock check's settling to its recording and turns parts of that recording into trace
// files. Each settling of the players ends in TraceFrameStart, which records the frame, writes the
// captures that have come due and lets started files go on. Warnings and punishments raised during
// the settling add events to the same recording, and a punishment also requests a file at once.
// HandleTraceCommand either writes the past span immediately or parks a request in traceCommand,
// where later frame starts find it.
constexpr int32_t kMaxCaptures = 4;
constexpr int32_t kMostCaptureSeconds = 60;
// Nine digits reach 999999999 at most, which fits an int32_t, so ParseCount cannot overflow while
// it builds the number.
constexpr int32_t kMostUserIdDigits = 9;

// "pcw_trace <#userid|all> <seconds>": recorded from the next frame on, written when done.
struct TraceCapture {
    bool waiting;
    int32_t userId; // 0: all players
    int32_t seconds;
    // A frame number, not a time: the count of recorded frames when the command ran, so the first
    // frame recorded after it.
    uint32_t firstFrame;
    // Server time from which the capture is due.
    float until;
};

struct TraceCommandState {
    TraceCapture captures[kMaxCaptures];
    bool registered;
    // One buffer shared by all requests, which receive a pointer to it; the next FormatWho or
    // punishment overwrites the text.
    char who[kMessageLimit + 16];
    char reason[96];
};
TraceCommandState traceCommand;

const char *Argument(int index) {
    const char *text = engineFuncs.pfnCmd_Argv(index);
    return text != nullptr ? text : "";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only, at most `digits` of them, 1 to `most`.
bool ParseCount(const char *text, int32_t digits, int32_t most, int32_t *value) {
    int32_t number = 0;
    int32_t count = 0;
    for (; IsDigit(*text); ++text, ++count) {
        // Leading zeros use up digits too: with a limit of 2, "60" passes while "060" stops at its
        // third character.
        if (count == digits)
            return false;
        number = number * 10 + (*text - '0');
    }
    // Refusing 0 keeps "#0" from being taken for user id 0, which stands for all players. On
    // failure the caller's value stays untouched.
    if (*text != '\0' || count == 0 || number < 1 || number > most)
        return false;
    *value = number;
    return true;
}

int32_t UserIdOf(const PlayerRecord *record) {
    return engineFuncs.pfnGetPlayerUserId != nullptr ? engineFuncs.pfnGetPlayerUserId(record->edict) : 0;
}

// The slots of the recorded players, or of the one with this user id (0: all of them).
uint32_t PlayerSlots(int32_t userId) {
    // One bit per slot: players in slots 0 and 3 give 1 | 8 = 9. A result of 0 means that nobody
    // matched.
    uint32_t slots = 0;
    const int32_t active = ActiveSlots();
    for (int32_t slot = 0; slot < active; ++slot) {
        const PlayerRecord *record = &playerTable.records[slot];
        if (IsRecordedPlayer(record) && (userId == 0 || UserIdOf(record) == userId))
            slots |= 1u << slot;
    }
    return slots;
}

void FormatWho(int32_t userId) {
    if (userId == 0)
        snprintf(traceCommand.who, sizeof(traceCommand.who), "all players");
    else
        snprintf(traceCommand.who, sizeof(traceCommand.who), "#%d", userId);
}

void PrintNotInTheGame(int32_t userId, const char *then) {
    if (userId == 0)
        ConsolePrint("pcw_trace: no player is in the game%s", then);
    else
        ConsolePrint("pcw_trace: #%d is not in the game%s", userId, then);
}

// A file for an operator's pcw_trace: the console hears what becomes of it.
void WriteAskedTrace(uint32_t slots, int32_t userId, uint32_t firstFrame, const char *when) {
    // Frames are numbered from zero, so the newest recorded one is the count less one.
    const uint32_t lastFrame = traceRecording.frames - 1;
    FormatWho(userId);
    if (userId == 0)
        snprintf(traceCommand.reason, sizeof(traceCommand.reason), "pcw_trace all %s", when);
    else
        snprintf(traceCommand.reason, sizeof(traceCommand.reason), "pcw_trace #%d %s", userId, when);
    const TraceFileRequest request = {slots,  firstFrame,       lastFrame,           FrameTime(lastFrame),
                                      userId, traceCommand.who, traceCommand.reason, true};
    if (const char *name = StartTraceFile(request))
        ConsolePrint("pcw_trace: writing %s", name);
}

void WriteDueCaptures(float now) {
    for (TraceCapture &capture : traceCommand.captures) {
        if (!capture.waiting || now < capture.until)
            continue;
        // Freed before the lookup, so a capture whose player has left gives up its place instead
        // of being tried again at each frame start.
        capture.waiting = false;
        // Looked up anew when due: with "all", this takes in players who joined during the
        // recording and leaves out those who left.
        const uint32_t slots = PlayerSlots(capture.userId);
        if (slots == 0) {
            PrintNotInTheGame(capture.userId, ": no trace written");
            continue;
        }
        char when[16];
        snprintf(when, sizeof(when), "%d", capture.seconds);
        // The start moves up to the oldest usable frame if the capture's own first frame is older
        // than that.
        WriteAskedTrace(slots, capture.userId, LaterFrame(capture.firstFrame, OldestUsableFrame()), when);
    }
}

void PrintTraceUsage() {
    ConsolePrint("\nusage: pcw_trace <#userid|all> <seconds|now>\n");
    ConsolePrint("\t%-9s %s", "#userid", "the player of that user id (pcw_status shows them)");
    ConsolePrint("\t%-9s %s", "all", "every player in the game");
    ConsolePrint("\t%-9s %s", "seconds", "record from now on, 1 to 60 seconds, then write the trace");
    ConsolePrint("\t%-9s %s", "now", "write the last 60 seconds at once");
    ConsolePrint("\tthe trace goes into the log folder: traces/CL_<day>_<month>_<year>_<time>_<userid|all>.trace");
}

} // namespace

void TraceFrameStart(float now, bool fresh) {
    RegisterTraceCommand();
    // Must come before the due captures, which take the newest recorded frame as their last.
    RecordFrameStart(now, fresh);
    WriteDueCaptures(now);
    ContinueTraceFiles();
}

void TraceWarning(const PlayerRecord *record, float lead) {
    const int32_t slot = SlotOf(record);
    if (slot >= 0)
        RecordEvent(slot, TraceEventKind::Warning, TraceMilliseconds(lead), record->clock.warnings.count);
}

// Returns what StartTraceFile gives, or null for a record without a slot; the caller's ban line
// prints "-" for null.
const char *KeepPunishmentTrace(const PlayerRecord *record, float lead, float now) {
    const int32_t slot = SlotOf(record);
    if (slot < 0)
        return nullptr;
    RecordEvent(slot, TraceEventKind::Punishment, TraceMilliseconds(lead), 0);
    const int32_t userId = UserIdOf(record);
    snprintf(traceCommand.who, sizeof(traceCommand.who), "Name[%s]", PrintableNameOf(record));
    snprintf(traceCommand.reason, sizeof(traceCommand.reason), "the clock check punished #%d", userId);
    // The frame being settled now is recorded once every player is settled: the file waits for it.
    const TraceFileRequest request = {1u << slot,
                                      SpanFirstFrame(now - kTraceSpanSeconds),
                                      traceRecording.frames,
                                      now,
                                      userId,
                                      traceCommand.who,
                                      traceCommand.reason,
                                      false};
    return StartTraceFile(request);
}

void RegisterTraceCommand() {
    // Called at each frame start, so registration is tried again until the engine function is
    // there, and done once only.
    if (traceCommand.registered || engineFuncs.pfnAddServerCommand == nullptr)
        return;
    traceCommand.registered = true;
    engineFuncs.pfnAddServerCommand("pcw_trace", HandleTraceCommand);
}

HOST_CALL void HandleTraceCommand() {
    const char *target = Argument(1);
    const char *when = Argument(2);
    int32_t userId = 0;
    int32_t seconds = 0;
    const bool now = EqualsIgnoringCase(when, "now");
    // The count includes the command's own name. "pcw_trace #12 30" has 3 arguments and leaves
    // userId 12 and seconds 30; "all" leaves userId at 0.
    if (engineFuncs.pfnCmd_Argc() != 3 ||
        !(EqualsIgnoringCase(target, "all") ||
          (target[0] == '#' && ParseCount(target + 1, kMostUserIdDigits, 0x7FFFFFFF, &userId))) ||
        !(now || ParseCount(when, 2, kMostCaptureSeconds, &seconds))) {
        PrintTraceUsage();
        return;
    }
    // Captures are also polled only from the check's frame starts, so one accepted now would not
    // come due while the check stays off.
    if (clockSettings.clock_enable == 0) {
        ConsolePrint("pcw_trace: the clock check is off, so nothing is recorded");
        return;
    }
    const uint32_t slots = PlayerSlots(userId);
    if (slots == 0) {
        PrintNotInTheGame(userId, "");
        return;
    }
    FormatWho(userId);
    if (now) {
        // The span is measured back from the newest recorded frame's time rather than from the
        // engine's current clock.
        const float lastTime = FrameTime(traceRecording.frames - 1);
        WriteAskedTrace(slots, userId, SpanFirstFrame(lastTime - kTraceSpanSeconds), "now");
        return;
    }
    for (TraceCapture &capture : traceCommand.captures) {
        if (capture.waiting)
            continue;
        // Asked at server time 100 for 20 seconds, the capture is written at the first frame start
        // at 120 or later.
        capture = {true, userId, seconds, traceRecording.frames, engineGlobals->time + static_cast<float>(seconds)};
        ConsolePrint("pcw_trace: recording %s for %d seconds", traceCommand.who, seconds);
        return;
    }
    // Reached only when no place is free; the new request is refused and the waiting ones stay as
    // they are.
    ConsolePrint("pcw_trace: %d recordings are waiting already", kMaxCaptures);
}

// Waiting captures are dropped without a file or a console line, while the command stays
// registered.
void CloseClockTraces() {
    CloseTraceFiles();
    for (TraceCapture &capture : traceCommand.captures)
        capture.waiting = false;
}
