// The trace files. A file is made and its header written when asked for; its frames follow a
// slice at each frame start, read straight from the recording. The span is fixed when asked
// for, and no file begins in the rings' reserved old ends, so the recording never reaches
// what a file still has to read unless a slot brings far more than the worst client does; then
// the file ends where it stands, and says so.
#include "detect/trace_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/settings.h"
#include "detect/trace_recording.h"
#include "detect/verdicts.h"
#include "host/host_state.h"
#include "log/log.h"
#include "os/os.h"

namespace {

constexpr size_t kTextSize = 16384;
constexpr size_t kLongestLine = 256; // with its line end: AppendLine cuts every line to it
constexpr size_t kPathSize = 256;    // 255 characters and a terminator, as the log's paths
constexpr int32_t kNameAttempts = 9;
constexpr size_t kNameSize = 32; // the engine keeps names of 31 bytes
constexpr int32_t kStartLines = 4;
// Below this the text takes the longest piece a frame appends between two write-out tests, a
// slot's start lines, whole.
constexpr size_t kWriteOutAt = kTextSize - kStartLines * kLongestLine;
constexpr uint32_t kLookBackEvents = 32;
constexpr const char *kTracesFolder = "traces";

// Where a slot's part of a file begins, which says whether a replay from it is exact.
enum class SlotStart : uint8_t { CheckStart, Entry, Later };

struct SlotSpan {
    uint32_t firstFrame;
    uint32_t nextCommand;
    uint32_t nextEvent;
    int32_t userId;
    float joinTime;
    SlotStart start;
    bool begun; // its first lines are written
    bool aliveAtStart;
    bool leadKnown;
    uint16_t leadAtStart;
    uint8_t warningsAtStart;
    char name[kNameSize];
};

// A frame is written in three steps: each slot's commands and the events that come before the
// frame start, the frame start, then each slot's events that came of it.
enum class Step : uint8_t { Before, Start, After };

struct TraceFile {
    os::FileHandle file;
    char name[kMaxTraceNameLength];
    uint32_t slots;
    uint32_t frame; // the frame being written
    uint32_t lastFrame;
    uint32_t lines;
    Step step;
    int32_t cursor; // the slot the Before step has reached
    bool announce;
    SlotSpan spans[kMaxClients];
};

enum class Outcome { Going, Done, Cut, Failed };

struct TraceWrites {
    TraceFile files[kMaxWrittenTraces]; // a queue, written in turn
    int32_t first;
    int32_t count;
    char text[kTextSize]; // the lines not yet written out: empty between two calls
    size_t used;
    char line[kMessageLimit + 1];
};
TraceWrites traceWrites;

// ---- Text ----

void Append(const char *text) {
    const size_t room = kTextSize - 1 - traceWrites.used;
    size_t length = strlen(text);
    if (length > room)
        length = room;
    memcpy(traceWrites.text + traceWrites.used, text, length);
    traceWrites.used += length;
}

void AppendChar(char c) {
    if (traceWrites.used + 1 < kTextSize)
        traceWrites.text[traceWrites.used++] = c;
}

void AppendUnsigned(uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        AppendChar(digits[--count]);
}

// Seconds as "%.6f" writes them, without the C library's formatting on every frame.
void AppendSeconds(float seconds) {
    const double value = static_cast<double>(seconds);
    if (!(value >= 0.0 && value < 4.0e9)) {
        char text[64];
        snprintf(text, sizeof(text), "%.6f", value);
        Append(text);
        return;
    }
    uint32_t whole = static_cast<uint32_t>(value);
    const double micros = (value - whole) * 1.0e6;
    uint32_t micro = static_cast<uint32_t>(micros);
    if (micros - micro >= 0.5)
        ++micro;
    if (micro >= 1000000u) {
        ++whole;
        micro -= 1000000u;
    }
    AppendUnsigned(whole);
    char digits[7] = {'.', '0', '0', '0', '0', '0', '0'};
    for (int at = 6; at >= 1; --at, micro /= 10)
        digits[at] = static_cast<char>('0' + micro % 10);
    if (traceWrites.used + sizeof(digits) < kTextSize) {
        memcpy(traceWrites.text + traceWrites.used, digits, sizeof(digits));
        traceWrites.used += sizeof(digits);
    }
}

void AppendLine(const char *format, ...) PRINTF_FORMAT(1, 2);
void AppendLine(const char *format, ...) {
    char text[kLongestLine];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    Append(text);
    AppendChar('\n');
}

bool WriteOut(TraceFile *file) {
    const bool written = traceWrites.used == 0 || os::WriteToFile(file->file, traceWrites.text, traceWrites.used);
    traceWrites.used = 0;
    return written;
}

// Called after every line of a frame (a slot's start lines count as one): so no line is ever cut
// for want of room.
bool WriteOutWhenFull(TraceFile *file) { return traceWrites.used < kWriteOutAt || WriteOut(file); }

// ---- Reports ----

// A trace's line in the log; on the console too when the operator asked (pcw_trace), or when no
// log line could be written.
void Report(bool console, const char *format, ...) PRINTF_FORMAT(2, 3);
void Report(bool console, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(traceWrites.line, sizeof(traceWrites.line), format, arguments);
    va_end(arguments);
    const bool logged = LogWrite(1, false, "CL [Trace]: %s", traceWrites.line);
    if (console)
        ConsolePrint("pcw_trace: %s", traceWrites.line);
    else if (!logged)
        ConsolePrint("[%s] CL [Trace]: %s", pluginInfo.logtag, traceWrites.line);
}

// ---- Making a file ----

bool FormatInto(char *buffer, size_t size, const char *format, ...) PRINTF_FORMAT(3, 4);
bool FormatInto(char *buffer, size_t size, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return written >= 0 && static_cast<size_t>(written) < size;
}

bool MakeFolder(const char *path) {
    if (!os::IsDirectory(path))
        os::MakeDirectory(path);
    return os::IsDirectory(path);
}

// "traces/CL_<day>_<month>_<year>_<hhmmss>_<userid|all>[_n].trace": only the server's own
// numbers, never a player's text. Nothing is ever overwritten: a name already taken (by a file
// or anything else) is passed over for the next.
os::FileHandle CreateTraceFile(int32_t userId, char *name) {
    const std::tm now = os::LocalTime();
    char stamp[32];
    if (strftime(stamp, sizeof(stamp), "%d_%m_%Y_%H%M%S", &now) == 0)
        return os::kNoFile;
    char subject[16];
    if (userId > 0)
        snprintf(subject, sizeof(subject), "%d", userId);
    else
        snprintf(subject, sizeof(subject), "all");
    for (int32_t attempt = 1; attempt <= kNameAttempts; ++attempt) {
        char suffix[8] = "";
        if (attempt > 1)
            snprintf(suffix, sizeof(suffix), "_%d", attempt);
        char path[kPathSize];
        if (!FormatInto(name, kMaxTraceNameLength, "%s/CL_%s_%s%s.trace", kTracesFolder, stamp, subject, suffix) ||
            !FormatInto(path, sizeof(path), "%s/%s", logTarget.logDirectory, name))
            return os::kNoFile;
        const os::FileHandle file = os::CreateNewFile(path);
        if (file != os::kNoFile)
            return file;
    }
    return os::kNoFile;
}

void AppendSetting(const char *name, const char *value, void *) { AppendLine("# setting %s %s", name, value); }

const char *MapName() {
    if (engineGlobals == nullptr || engineGlobals->pStringBase == nullptr)
        return "";
    // string_t is an offset from the string base; the sum wraps like the engine's own.
    const uintptr_t text = reinterpret_cast<uintptr_t>(engineGlobals->pStringBase) + engineGlobals->mapname;
    return reinterpret_cast<const char *>(text);
}

float EngineValue(const char *name) {
    return engineFuncs.pfnCVarGetFloat != nullptr ? engineFuncs.pfnCVarGetFloat(name) : 0.0f;
}

void AppendHeader(const TraceFileRequest &request, float firstTime) {
    char utc[32];
    char local[32];
    const std::tm utcNow = os::UtcTime();
    const std::tm localNow = os::LocalTime();
    if (strftime(utc, sizeof(utc), "%Y-%m-%d %H:%M:%S", &utcNow) == 0)
        utc[0] = '\0';
    if (strftime(local, sizeof(local), "%m/%d/%Y - %H:%M:%S", &localNow) == 0)
        local[0] = '\0';
    char map[64];
    CopyPlayerText(map, sizeof(map), MapName());
    if (map[0] == '\0' || strchr(map, ' ') != nullptr)
        snprintf(map, sizeof(map), "-");
    AppendLine("# Pacewarden clock trace, version %s", pluginInfo.version);
    AppendLine("# written %s UTC, %s local time (the log's)", utc, local);
    AppendLine("# reason %s", request.reason);
    AppendLine("# map %s", map);
    AppendLine("# cvar clockwindow %.9g", static_cast<double>(EngineValue("clockwindow")));
    AppendLine("# cvar sys_ticrate %.9g", static_cast<double>(EngineValue("sys_ticrate")));
    ListClockAndGateSettings(AppendSetting, nullptr);
    AppendLine("# span %.6f to %.6f", static_cast<double>(firstTime), static_cast<double>(request.lastTime));
    AppendLine("M %s", map);
}

// What a slot's span begins with, read while the player is still in the game.
void PrepareSpan(int32_t slot, uint32_t firstFrame, SlotSpan *span) {
    const PlayerRecord &record = playerTable.records[slot];
    const SlotRecording &s = traceRecording.slots[slot];
    span->firstFrame = SlotFirstFrame(slot, firstFrame);
    span->nextCommand = FirstCommandFrom(slot, span->firstFrame);
    span->nextEvent = FirstEventFrom(slot, span->firstFrame);
    span->userId = engineFuncs.pfnGetPlayerUserId != nullptr ? engineFuncs.pfnGetPlayerUserId(record.edict) : 0;
    span->joinTime = record.joinTime;
    span->begun = false;
    CopyPlayerCharacters(span->name, sizeof(span->name), NetnameOf(record.edict));
    if (span->name[strspn(span->name, " ")] == '\0')
        snprintf(span->name, sizeof(span->name), "-"); // a replay knows a player by a name
    if (span->firstFrame == traceRecording.startFrame)
        span->start = SlotStart::CheckStart;
    else if (span->firstFrame == s.entryFrame)
        span->start = SlotStart::Entry;
    else
        span->start = SlotStart::Later;
    // Alive at the start: the opposite of the first change from there on, else as now.
    span->aliveAtStart = s.alive;
    for (uint32_t index = span->nextEvent; index != s.eventCount; ++index) {
        const TraceEvent &event = s.events[index & (kTraceEvents - 1)];
        if (event.kind == TraceEventKind::Alive) {
            span->aliveAtStart = event.extra == 0;
            break;
        }
    }
    // What the check held just before: the last lead it showed.
    span->leadKnown = false;
    for (uint32_t back = 1; back <= kLookBackEvents && span->start == SlotStart::Later; ++back) {
        const uint32_t index = span->nextEvent - back;
        if (!EventKept(slot, index))
            break;
        const TraceEvent &event = s.events[index & (kTraceEvents - 1)];
        if (event.kind == TraceEventKind::Lead) {
            span->leadKnown = true;
            span->leadAtStart = event.value;
            span->warningsAtStart = event.extra;
            break;
        }
    }
}

// ---- Writing a file ----

void AppendStartLines(int32_t slot, const SlotSpan &span) {
    const int32_t entity = slot + 1;
    const float firstTime = FrameTime(span.firstFrame);
    switch (span.start) {
    case SlotStart::CheckStart:
        AppendLine("# slot %d #%d from the check's start at %.6f: a replay of it is exact", entity, span.userId,
                   static_cast<double>(firstTime));
        break;
    case SlotStart::Entry:
        AppendLine("# slot %d #%d from the entry into the game at %.6f: a replay of it is exact", entity, span.userId,
                   static_cast<double>(span.joinTime));
        break;
    case SlotStart::Later:
        if (span.leadKnown)
            AppendLine("# slot %d #%d from %.6f, %.1f s after the entry: the check held a lead of %u ms and %u "
                       "warnings then, and a replay starts from none",
                       entity, span.userId, static_cast<double>(firstTime),
                       static_cast<double>(firstTime - span.joinTime), static_cast<unsigned>(span.leadAtStart),
                       static_cast<unsigned>(span.warningsAtStart));
        else
            AppendLine("# slot %d #%d from %.6f, %.1f s after the entry: a replay starts from a fresh record", entity,
                       span.userId, static_cast<double>(firstTime), static_cast<double>(firstTime - span.joinTime));
        break;
    }
    AppendLine("J %d %.6f", entity, static_cast<double>(span.joinTime));
    AppendLine("N %d %d %s", entity, span.userId, span.name);
    AppendLine("A %d %d", entity, span.aliveAtStart ? 1 : 0);
}

bool BeforeTheFrameStart(TraceEventKind kind) { return kind == TraceEventKind::Alive || kind == TraceEventKind::Stats; }

void AppendEvent(int32_t slot, const TraceEvent &event) {
    const int32_t entity = slot + 1;
    switch (event.kind) {
    case TraceEventKind::Alive:
        AppendLine("A %d %u", entity, static_cast<unsigned>(event.extra));
        break;
    case TraceEventKind::Stats:
        AppendLine("P %d %u %u", entity, static_cast<unsigned>(event.value), static_cast<unsigned>(event.extra));
        break;
    case TraceEventKind::Lead:
        AppendLine("L %d %u %u", entity, static_cast<unsigned>(event.value), static_cast<unsigned>(event.extra));
        break;
    case TraceEventKind::Warning:
        AppendLine("W %d %u %u", entity, static_cast<unsigned>(event.extra), static_cast<unsigned>(event.value));
        break;
    case TraceEventKind::Punishment:
        AppendLine("B %d %u", entity, static_cast<unsigned>(event.value));
        break;
    }
}

// The events of the slot that belong to the file's current frame, before or after its start:
// a few at most (one of each kind). After the start they are done with.
Outcome AppendFrameEvents(TraceFile *file, int32_t slot, bool before, int32_t *budget) {
    SlotSpan &span = file->spans[slot];
    const SlotRecording &s = traceRecording.slots[slot];
    uint32_t index = span.nextEvent;
    for (; index != s.eventCount; ++index) {
        if (!EventKept(slot, index))
            return Outcome::Cut;
        const TraceEvent &event = s.events[index & (kTraceEvents - 1)];
        if (event.frame != file->frame)
            break;
        if (BeforeTheFrameStart(event.kind) == before) {
            AppendEvent(slot, event);
            ++file->lines;
            --*budget;
            if (!WriteOutWhenFull(file))
                return Outcome::Failed;
        }
    }
    if (!before)
        span.nextEvent = index;
    return Outcome::Going;
}

// The file's next slot from `from` on, kMaxClients past the last: a file of one player's skips
// the other 31 at every frame.
int32_t NextSlot(uint32_t slots, int32_t from) {
    if (from >= kMaxClients)
        return kMaxClients;
    const uint32_t rest = slots >> from;
    return rest == 0 ? kMaxClients : from + __builtin_ctz(rest);
}

bool InSpan(const TraceFile &file, int32_t slot) {
    return FrameAge(file.frame) <= FrameAge(file.spans[slot].firstFrame);
}

// Each slot's lines before the frame start; the commands, which may be many, one line of the
// budget at a time.
Outcome AppendBefore(TraceFile *file, int32_t *budget) {
    for (; (file->cursor = NextSlot(file->slots, file->cursor)) < kMaxClients; ++file->cursor) {
        const int32_t slot = file->cursor;
        if (!InSpan(*file, slot))
            continue;
        if (*budget <= 0)
            return Outcome::Going;
        SlotSpan &span = file->spans[slot];
        if (!span.begun) {
            AppendStartLines(slot, span);
            span.begun = true;
            file->lines += kStartLines;
            *budget -= kStartLines;
            if (!WriteOutWhenFull(file))
                return Outcome::Failed;
        }
        const SlotRecording &s = traceRecording.slots[slot];
        for (; span.nextCommand != s.commands; ++span.nextCommand) {
            if (!CommandKept(slot, span.nextCommand))
                return Outcome::Cut;
            const uint32_t index = span.nextCommand & (kTraceCommands - 1);
            if (s.commandFrames[index] != file->frame)
                break;
            if (*budget <= 0)
                return Outcome::Going;
            Append("C ");
            AppendUnsigned(static_cast<uint32_t>(slot) + 1);
            AppendChar(' ');
            AppendUnsigned(s.commandMsec[index]);
            AppendChar('\n');
            ++file->lines;
            --*budget;
            if (!WriteOutWhenFull(file))
                return Outcome::Failed;
        }
        const Outcome events = AppendFrameEvents(file, slot, true, budget);
        if (events != Outcome::Going)
            return events;
    }
    return Outcome::Done;
}

Outcome AppendAfter(TraceFile *file, int32_t *budget) {
    for (int32_t slot = NextSlot(file->slots, 0); slot < kMaxClients; slot = NextSlot(file->slots, slot + 1)) {
        const Outcome events = InSpan(*file, slot) ? AppendFrameEvents(file, slot, false, budget) : Outcome::Going;
        if (events != Outcome::Going)
            return events;
    }
    return Outcome::Done;
}

Outcome WriteSome(TraceFile *file, int32_t *budget) {
    while (*budget > 0) {
        if (FrameAge(file->frame) < FrameAge(file->lastFrame)) {
            AppendLine("# end of the trace, %u lines before this one", file->lines);
            return WriteOut(file) ? Outcome::Done : Outcome::Failed;
        }
        if (FrameAge(file->frame) == 0)
            return Outcome::Going; // not recorded yet
        if (!FrameKept(file->frame))
            return Outcome::Cut;
        if (file->step == Step::Before) {
            const Outcome before = AppendBefore(file, budget);
            if (before != Outcome::Done)
                return before;
            file->step = Step::Start;
        }
        if (file->step == Step::Start) {
            Append("F ");
            AppendSeconds(FrameTime(file->frame));
            AppendChar('\n');
            ++file->lines;
            --*budget;
            file->step = Step::After;
        }
        const Outcome after = AppendAfter(file, budget);
        if (after != Outcome::Done)
            return after;
        file->step = Step::Before;
        file->cursor = 0;
        ++file->frame;
        if (!WriteOutWhenFull(file))
            return Outcome::Failed;
    }
    return Outcome::Going;
}

void Finish(TraceFile *file, Outcome outcome) {
    switch (outcome) {
    case Outcome::Done:
        if (file->announce)
            ConsolePrint("pcw_trace: %s written (%u lines)", file->name, file->lines);
        break;
    case Outcome::Cut:
        AppendLine("# cut here: the recording went past what was still to be written");
        WriteOut(file);
        Report(file->announce, "%s is cut at %.6f: the recording went past what was still to be written", file->name,
               static_cast<double>(FrameTime(file->frame)));
        break;
    case Outcome::Failed:
        Report(file->announce, "%s could not be written past %u lines", file->name, file->lines);
        break;
    case Outcome::Going:
        return;
    }
    traceWrites.used = 0;
    os::CloseFile(file->file);
    file->file = os::kNoFile;
    traceWrites.first = (traceWrites.first + 1) % kMaxWrittenTraces;
    --traceWrites.count;
}

} // namespace

const char *StartTraceFile(const TraceFileRequest &request) {
    if (traceWrites.count >= kMaxWrittenTraces) {
        Report(request.announce, "no trace of %s: %d traces are being written", request.who, kMaxWrittenTraces);
        return nullptr;
    }
    const int32_t index = (traceWrites.first + traceWrites.count) % kMaxWrittenTraces;
    TraceFile &file = traceWrites.files[index];
    file.slots = 0;
    file.frame = request.lastFrame;
    for (int32_t slot = 0; slot < kMaxClients; ++slot) {
        if ((request.slots & (1u << slot)) == 0)
            continue;
        PrepareSpan(slot, request.firstFrame, &file.spans[slot]);
        const uint32_t first = file.spans[slot].firstFrame;
        if (FrameAge(first) < FrameAge(request.lastFrame))
            continue; // nothing of it within the span
        file.slots |= 1u << slot;
        if (FrameAge(first) > FrameAge(file.frame))
            file.frame = first;
    }
    if (file.slots == 0) {
        Report(request.announce, "no trace of %s: nothing of it is recorded yet", request.who);
        return nullptr;
    }
    char folder[kPathSize];
    if (logTarget.logDirectory[0] == '\0' || !MakeFolder(logTarget.logDirectory) ||
        !FormatInto(folder, sizeof(folder), "%s/%s", logTarget.logDirectory, kTracesFolder) || !MakeFolder(folder)) {
        Report(request.announce, "no trace of %s: the folder %s cannot be made", request.who, kTracesFolder);
        return nullptr;
    }
    const int32_t kept = os::CountFolderEntries(folder, "CL_", ".trace", kMaxTraceFiles);
    if (kept < 0 || kept >= kMaxTraceFiles) {
        if (kept < 0)
            Report(request.announce, "no trace of %s: the folder %s cannot be read", request.who, kTracesFolder);
        else
            Report(request.announce, "no trace of %s: the folder %s holds %d traces already", request.who,
                   kTracesFolder, kMaxTraceFiles);
        return nullptr;
    }
    file.file = CreateTraceFile(request.userId, file.name);
    if (file.file == os::kNoFile) {
        Report(request.announce, "no trace of %s: no new file can be made in the traces folder", request.who);
        return nullptr;
    }
    file.lastFrame = request.lastFrame;
    file.lines = 0;
    file.step = Step::Before;
    file.cursor = 0;
    file.announce = request.announce;
    traceWrites.used = 0;
    AppendHeader(request, FrameTime(file.frame));
    for (size_t at = 0; at < traceWrites.used; ++at)
        file.lines += traceWrites.text[at] == '\n' ? 1 : 0;
    if (!WriteOut(&file)) {
        os::CloseFile(file.file);
        Report(request.announce, "%s could not be written", file.name);
        return nullptr;
    }
    ++traceWrites.count;
    return file.name;
}

void ContinueTraceFiles() {
    int32_t budget = kTraceSliceLines;
    while (traceWrites.count > 0 && budget > 0) {
        TraceFile &file = traceWrites.files[traceWrites.first];
        Outcome outcome = WriteSome(&file, &budget);
        if (outcome == Outcome::Going && !WriteOut(&file))
            outcome = Outcome::Failed;
        if (outcome == Outcome::Going)
            return;
        Finish(&file, outcome);
    }
}

void CloseTraceFiles() {
    for (; traceWrites.count > 0; --traceWrites.count) {
        TraceFile &file = traceWrites.files[traceWrites.first];
        traceWrites.used = 0;
        AppendLine("# cut here: the plugin was unloaded");
        WriteOut(&file);
        os::CloseFile(file.file);
        file.file = os::kNoFile;
        traceWrites.first = (traceWrites.first + 1) % kMaxWrittenTraces;
    }
    traceWrites.first = 0;
}
