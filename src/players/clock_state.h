// What the command clock check keeps of one player, in one part per concern. The rules that
// read and write it, with their constants, are stated in detect/clock_rules.h.
#pragma once

#include <cstdint>

// The commands counted and not yet settled.
struct ClockTally {
    int32_t pendingMsec;  // counted since the last frame start
    int32_t heldMsec;     // counted in the frame before, settled at this frame start
    int32_t heldPeakMsec; // the most that one frame start of those held brought (they are several when folded)
};

// The last silence (frames without command time): how long it lasts, and once commands end it,
// what its catch-up may still make up for until its span has passed.
struct ClockSilence {
    float seconds;         // server time since the last frame that brought commands
    float excused;         // of it, what passed while not examined or in a stalled frame
    float unmade;          // its time not yet made up for, while its catch-up may still come
    float unmadeExcused;   // of that, the drift allowance and the excused time: no time the player lost
    float catchUpUntil;    // the end of the catch-up's span
    bool asLongAsTheBrake; // it lasted as long as the engine's brake keeps a fast clock out
};

// The two kinds of silence whose unmade time is kept apart once their catch-up has passed.
constexpr int32_t kShortSilence = 0;
constexpr int32_t kBrakeSilence = 1; // as long as the engine's brake
constexpr int32_t kSilenceKinds = 2;

// The game time the commands gained over the server's clock.
struct ClockGain {
    float seconds;              // gained so far, never below 0
    float pending;              // the last settled frame's part, counted at the next frame start
    float pendingLost;          // of that part, the silences that nothing made up for
    float lostToWinBack;        // time lost below nothing gained, which a later catch-up may win back
    float spikeForgivenAgainAt; // a frame that gains a budget at once is forgiven again from then
};

struct ClockWarnings {
    int32_t count;
    float decayAt;
    float quietUntil;         // the lead is held at zero until then: one burst, one warning
    bool lastFrameOverBudget; // the last settled frame left the lead over the budget
};

constexpr int kClockWindowSlots = 6; // the last minute, in slots of ten seconds

// The last minute of the clock as pcw_status and the clock lines show it (detect/clock_window.h).
struct ClockWindow {
    int32_t slot; // the number of the ten-second slot of the last settled frame, -1 for none
    int32_t msec[kClockWindowSlots];
    float seconds[kClockWindowSlots];
    float peakLead[kClockWindowSlots];
};

// The command clock: the movement-command time a player sent against the server's clock.
struct ClockState {
    ClockTally tally;
    float lead; // seconds the commands ran ahead of the server's clock, never below 0
    ClockSilence silence;
    // Of closed silences, the time their catch-up left unmade, by kind, which a later catch-up
    // may still bring back: time the player may still send without its counting as lead.
    float leftUnmade[kSilenceKinds];
    ClockGain gain;
    ClockWarnings warnings;
    ClockWindow window;
};
