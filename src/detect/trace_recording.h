// What the clock check's evidence keeps of every client slot while the check is on, in memory
// fixed at load: the frame starts' times, each command's msec with the frame it ran in, and the
// events around them (alive or not, ping and loss once a second, the check's lead ten times a
// second, its warnings and punishments). A file written from it (detect/trace_files.cpp) is a
// trace that pacewarden-sim --trace replays.
//
// The bound is the worst the host can bring within a minute: 32 players whose clients run at
// 1000 frames a second, on a server that runs 1000 frames a second too. That is 60 000
// commands a slot and 60 000 frame starts; the rings hold 65 536 of each, and what a faster
// server or client brings beyond that shortens the span instead.
#pragma once

#include <cstdint>

#include "players/player_table.h"

constexpr uint32_t kTraceFrames = 1u << 16;   // frame starts, for all slots
constexpr uint32_t kTraceCommands = 1u << 16; // commands, per slot
constexpr uint32_t kTraceEvents = 1u << 11;   // events, per slot: over two minutes at 13 a second
constexpr float kTraceSpanSeconds = 60.0f;
constexpr float kTraceSampleSeconds = 0.1f; // the check's lead, ten times a second
constexpr float kTraceStatsSeconds = 1.0f;  // ping and loss, once a second
// No file begins in the oldest part of a ring: the recording goes on while a file is written,
// and this keeps it from reaching what the file has still to read (4 s of a 1000 fps client).
constexpr uint32_t kTraceFrameReserve = 1u << 12;
constexpr uint32_t kTraceCommandReserve = 1u << 12;
constexpr uint32_t kTraceEventReserve = 1u << 8;

enum class TraceEventKind : uint8_t {
    Alive,      // extra: 1 alive, 0 dead or watching, from this frame start on
    Stats,      // value: ping in ms, extra: loss in percent
    Lead,       // value: the highest lead in ms since the one before, extra: the warnings then
    Warning,    // value: the lead in ms that was over the budget, extra: the warnings after it
    Punishment, // value: the lead in ms
};

struct TraceEvent {
    uint32_t frame;
    uint16_t value;
    TraceEventKind kind;
    uint8_t extra;
};
static_assert(sizeof(TraceEvent) == 8, "eight bytes an event");

struct SlotRecording {
    uint32_t commandFrames[kTraceCommands]; // the frame whose start followed the command
    uint8_t commandMsec[kTraceCommands];
    TraceEvent events[kTraceEvents];
    uint32_t commands; // recorded since load (wrapping): the ring holds the last kTraceCommands
    uint32_t eventCount;
    bool commandsFilled; // the ring has been full: from now on each new entry takes an old one's place
    bool eventsFilled;
    uint32_t entryFrame; // the present player's first frame: the entry, or the check's start
    float joinTime;      // the present player's; another value is another player
    float peakLead;      // the highest lead since the last Lead event
    bool present;        // in the game and examined by the check (no bot, no HLTV proxy)
    bool alive;
};

struct TraceRecording {
    float frameTimes[kTraceFrames];
    uint32_t frames;     // frame starts recorded since load: the number the next one gets
    uint32_t startFrame; // the check's last start (switched on, a map's start or end)
    float nextSampleAt;
    float nextStatsAt;
    SlotRecording slots[kMaxClients];
};
extern TraceRecording traceRecording;

// All frame numbers count up from load and wrap at 2^32; they are compared by their age, the
// frame starts recorded since.
inline uint32_t FrameAge(uint32_t frame) { return traceRecording.frames - frame; }
// Of two frames, the one recorded later.
inline uint32_t LaterFrame(uint32_t a, uint32_t b) { return FrameAge(a) < FrameAge(b) ? a : b; }

int32_t SlotOf(const PlayerRecord *record); // 0-based, -1 when not a record of the table
bool IsRecordedPlayer(const PlayerRecord *record);

// Every command, from the check's command hook: two stores, inline.
inline void RecordCommand(int32_t slot, uint8_t msec) {
    SlotRecording &s = traceRecording.slots[slot];
    const uint32_t index = s.commands & (kTraceCommands - 1);
    s.commandFrames[index] = traceRecording.frames;
    s.commandMsec[index] = msec;
    if (++s.commands == kTraceCommands)
        s.commandsFilled = true;
}
// Every frame start of the check, after it settled every player; fresh: it started over.
void RecordFrameStart(float now, bool fresh);
void RecordEvent(int32_t slot, TraceEventKind kind, int32_t value, int32_t extra); // clamped to the fields
uint16_t TraceMilliseconds(float seconds);

// Still in the rings, and outside their reserved old ends.
bool FrameKept(uint32_t frame);
bool CommandKept(int32_t slot, uint32_t index);
bool EventKept(int32_t slot, uint32_t index);
float FrameTime(uint32_t frame);
// The oldest frame a new file may begin with: the check's last start, or what the ring keeps.
uint32_t OldestUsableFrame();
// The first frame at `from` seconds or later that a new file may begin with (recorded frames
// only; the check's last start at the earliest).
uint32_t SpanFirstFrame(float from);
// The first frame from `from` on at which everything of the slot's present player is kept.
uint32_t SlotFirstFrame(int32_t slot, uint32_t from);
// The first command, and event, of the slot that belongs to `frame` or a later one.
uint32_t FirstCommandFrom(int32_t slot, uint32_t frame);
uint32_t FirstEventFrom(int32_t slot, uint32_t frame);
