// The clock check's last minute of each player (detect/clock_window.h).
#include "detect/clock_window.h"

#include <cmath>

#include "host/host_state.h"

// Adds up the slots of the ring that still fall within the last minute and takes their highest
// lead, leaving the view unknown when they hold no time.
ClockView ViewClock(const PlayerRecord *record) {
    const ClockWindow &window = record->clock.window;
    ClockView view = {false, 0.0f, 0};
    if (window.slot < 0)
        return view;
    // Slots older than a minute before the current one no longer count.
    const int32_t current = ClockWindowSlotAt(engineGlobals->time);
    int32_t msec = 0;
    float seconds = 0.0f;
    float peak = 0.0f;
    for (int32_t slot = window.slot - kClockWindowSlots + 1; slot <= window.slot; ++slot) {
        // In the first minute of server time the range starts below zero, which would index before
        // the arrays; a slot ahead of the current one means the time went back since.
        if (slot < 0 || current - slot >= kClockWindowSlots || slot > current)
            continue;
        const int32_t index = slot % kClockWindowSlots;
        msec += window.msec[index];
        seconds += window.seconds[index];
        if (window.peakLead[index] > peak)
            peak = window.peakLead[index];
    }
    if (!(seconds > 0.0f))
        return view;
    view.known = true;
    // 10500 ms of commands over 10 s give 1.05.
    view.ratio = static_cast<float>(msec) * 0.001f / seconds;
    view.peakAhead = ClockMilliseconds(peak);
    return view;
}

int32_t ClockMilliseconds(float seconds) { return static_cast<int32_t>(std::lround(seconds * 1000.0f)); }
