// The last minute of each player's clock, in ten-second slots: what pcw_status and the clock
// check's lines show of it.
#pragma once

#include <cstdint>

#include "players/player_table.h"

constexpr float kClockWindowSlotsPerSecond = 0.1f; // ten-second slots

// Inline, as every settled frame of every player records into it.
inline int32_t ClockWindowSlotAt(float now) { return static_cast<int32_t>(now * kClockWindowSlotsPerSecond); }

inline void ClearClockWindowSlot(ClockWindow *window, int32_t slot) {
    const int32_t index = slot % kClockWindowSlots;
    window->msec[index] = 0;
    window->seconds[index] = 0.0f;
    window->peakLead[index] = 0.0f;
}

// A settled frame: its command time, its step and the lead it left, into the slot of its time.
inline void RecordInWindow(ClockWindow *window, int32_t slot, int32_t msec, float seconds, float lead) {
    if (slot != window->slot) {
        const bool stale = window->slot < 0 || slot < window->slot || slot - window->slot >= kClockWindowSlots;
        for (int32_t passed = stale ? slot - kClockWindowSlots + 1 : window->slot + 1; passed <= slot; ++passed)
            ClearClockWindowSlot(window, passed + kClockWindowSlots); // never negative, same slot
        window->slot = slot;
    }
    const int32_t index = slot % kClockWindowSlots;
    window->msec[index] += msec;
    window->seconds[index] += seconds;
    if (lead > window->peakLead[index])
        window->peakLead[index] = lead;
}

// What the last minute shows of a player's clock.
struct ClockView {
    bool known;        // false when no time of the last minute was examined
    float ratio;       // command time sent over server time passed
    int32_t peakAhead; // the highest lead, in milliseconds
};
ClockView ViewClock(const PlayerRecord *record);

int32_t ClockMilliseconds(float seconds); // rounded to the nearest
