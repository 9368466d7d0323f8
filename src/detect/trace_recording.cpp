// The clock check's recording: a few stores per command, one pass over the players per frame.
#include "detect/trace_recording.h"

#include <cmath>

#include "host/host_state.h"

TraceRecording traceRecording;

namespace {

constexpr uint32_t kFrameMask = kTraceFrames - 1;
constexpr uint32_t kCommandMask = kTraceCommands - 1;
constexpr uint32_t kEventMask = kTraceEvents - 1;
constexpr uint32_t kUsableFrames = kTraceFrames - kTraceFrameReserve;
constexpr uint32_t kUsableCommands = kTraceCommands - kTraceCommandReserve;
constexpr uint32_t kUsableEvents = kTraceEvents - kTraceEventReserve;

bool IsAlive(const PlayerRecord *record) { return record->vars->deadflag == DEAD_NO && record->vars->health > 0.0f; }

int32_t Clamped(int32_t value, int32_t most) { return value < 0 ? 0 : (value > most ? most : value); }

// A ring's entries: `count` recorded (wrapping), `filled` once it has held `capacity`. Kept: one
// of the last `capacity`, or of all there are. The oldest a file may begin with: `usable` back.
bool EntryKept(uint32_t count, bool filled, uint32_t capacity, uint32_t index) {
    return count - index - 1 < (filled ? capacity : count);
}
bool HasLetGo(uint32_t count, bool filled, uint32_t usable) { return filled || count > usable; }
uint32_t OldestIndex(uint32_t count, bool filled, uint32_t usable) {
    return HasLetGo(count, filled, usable) ? count - usable : 0;
}

} // namespace

int32_t SlotOf(const PlayerRecord *record) {
    const ptrdiff_t slot = record - playerTable.records;
    return slot >= 0 && slot < kMaxClients ? static_cast<int32_t>(slot) : -1;
}

bool IsRecordedPlayer(const PlayerRecord *record) {
    return record->inGame && !record->bot && record->vars != nullptr && record->edict != nullptr &&
           (record->vars->flags & (FL_FAKECLIENT | FL_PROXY)) == 0;
}

uint16_t TraceMilliseconds(float seconds) {
    const long ms = std::lround(static_cast<double>(seconds) * 1000.0);
    return static_cast<uint16_t>(ms < 0 ? 0 : (ms > 0xFFFF ? 0xFFFF : ms));
}

void RecordEvent(int32_t slot, TraceEventKind kind, int32_t value, int32_t extra) {
    SlotRecording &s = traceRecording.slots[slot];
    TraceEvent &event = s.events[s.eventCount & kEventMask];
    event.frame = traceRecording.frames;
    event.value = static_cast<uint16_t>(Clamped(value, 0xFFFF));
    event.kind = kind;
    event.extra = static_cast<uint8_t>(Clamped(extra, 0xFF));
    if (++s.eventCount == kTraceEvents)
        s.eventsFilled = true;
}

void RecordFrameStart(float now, bool fresh) {
    TraceRecording &r = traceRecording;
    const uint32_t frame = r.frames;
    if (fresh) {
        r.startFrame = frame;
        r.nextSampleAt = now;
        r.nextStatsAt = now;
    }
    r.frameTimes[frame & kFrameMask] = now;
    const bool sample = !(now < r.nextSampleAt);
    const bool stats = !(now < r.nextStatsAt);
    if (sample)
        r.nextSampleAt = now + kTraceSampleSeconds;
    if (stats)
        r.nextStatsAt = now + kTraceStatsSeconds;
    const int32_t slots = ActiveSlots();
    for (int32_t slot = 0; slot < slots; ++slot) {
        const PlayerRecord *record = &playerTable.records[slot];
        SlotRecording &s = r.slots[slot];
        if (!IsRecordedPlayer(record)) {
            s.present = false;
            continue;
        }
        const bool alive = IsAlive(record);
        if (fresh || !s.present || s.joinTime != record->joinTime) {
            // A new player in the slot, or the check starts over: its recording begins here.
            s.entryFrame = frame;
            s.joinTime = record->joinTime;
            s.present = true;
            s.alive = alive;
            s.peakLead = 0.0f;
        } else if (alive != s.alive) {
            s.alive = alive;
            RecordEvent(slot, TraceEventKind::Alive, 0, alive ? 1 : 0);
        }
        if (record->clock.lead > s.peakLead)
            s.peakLead = record->clock.lead;
        if (sample) {
            RecordEvent(slot, TraceEventKind::Lead, TraceMilliseconds(s.peakLead), record->clock.warnings.count);
            s.peakLead = 0.0f;
        }
        if (stats && engineFuncs.pfnGetPlayerStats != nullptr) {
            int ping = 0;
            int loss = 0;
            engineFuncs.pfnGetPlayerStats(record->edict, &ping, &loss);
            RecordEvent(slot, TraceEventKind::Stats, ping, loss);
        }
    }
    ++r.frames;
}

bool FrameKept(uint32_t frame) {
    const uint32_t age = FrameAge(frame);
    return age >= 1 && age <= kTraceFrames;
}

bool CommandKept(int32_t slot, uint32_t index) {
    const SlotRecording &s = traceRecording.slots[slot];
    return EntryKept(s.commands, s.commandsFilled, kTraceCommands, index);
}

bool EventKept(int32_t slot, uint32_t index) {
    const SlotRecording &s = traceRecording.slots[slot];
    return EntryKept(s.eventCount, s.eventsFilled, kTraceEvents, index);
}

float FrameTime(uint32_t frame) { return traceRecording.frameTimes[frame & kFrameMask]; }

uint32_t OldestUsableFrame() {
    const uint32_t sinceStart = FrameAge(traceRecording.startFrame);
    return traceRecording.frames - (sinceStart < kUsableFrames ? sinceStart : kUsableFrames);
}

namespace {

// The first of `count` entries from `low` for which `before` no longer holds (they hold for a
// first part only): a binary search, as the rings are in the order of their frames.
template <typename Before> uint32_t FirstNotBefore(uint32_t low, uint32_t count, Before before) {
    while (count > 0) {
        const uint32_t half = count / 2;
        const uint32_t middle = low + half;
        if (before(middle)) {
            low = middle + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return low;
}

} // namespace

uint32_t SpanFirstFrame(float from) {
    // The frames since the oldest usable one, by age: the first whose time is `from` or later.
    const uint32_t low = OldestUsableFrame();
    return FirstNotBefore(low, FrameAge(low), [from](uint32_t frame) { return FrameTime(frame) < from; });
}

uint32_t SlotFirstFrame(int32_t slot, uint32_t from) {
    const SlotRecording &s = traceRecording.slots[slot];
    uint32_t first = LaterFrame(from, LaterFrame(s.entryFrame, OldestUsableFrame()));
    // A ring that has let entries go keeps its oldest frame only in part: the next is whole.
    if (HasLetGo(s.commands, s.commandsFilled, kUsableCommands))
        first = LaterFrame(first, s.commandFrames[(s.commands - kUsableCommands) & kCommandMask] + 1);
    if (HasLetGo(s.eventCount, s.eventsFilled, kUsableEvents))
        first = LaterFrame(first, s.events[(s.eventCount - kUsableEvents) & kEventMask].frame + 1);
    return first;
}

uint32_t FirstCommandFrom(int32_t slot, uint32_t frame) {
    const SlotRecording &s = traceRecording.slots[slot];
    const uint32_t low = OldestIndex(s.commands, s.commandsFilled, kUsableCommands);
    const uint32_t age = FrameAge(frame);
    return FirstNotBefore(low, s.commands - low,
                          [&s, age](uint32_t index) { return FrameAge(s.commandFrames[index & kCommandMask]) > age; });
}

uint32_t FirstEventFrom(int32_t slot, uint32_t frame) {
    const SlotRecording &s = traceRecording.slots[slot];
    const uint32_t low = OldestIndex(s.eventCount, s.eventsFilled, kUsableEvents);
    const uint32_t age = FrameAge(frame);
    return FirstNotBefore(low, s.eventCount - low,
                          [&s, age](uint32_t index) { return FrameAge(s.events[index & kEventMask].frame) > age; });
}
