// The command clock check: each player's lead settled at every frame start, its warnings, lines
// and punishment. The rules it carries out, and their constants: detect/clock_rules.h.
#include "detect/clock.h"

#include <algorithm>

#include "config/commands.h"
#include "config/settings.h"
#include "detect/clock_trace.h"
#include "detect/clock_window.h"
#include "detect/verdicts.h"
#include "host/host_state.h"
#include "log/log.h"

namespace {

struct ClockFrame {
    float lastTime; // the server's clock at the last frame start
    bool known;     // false until a frame start has been seen since the last reset
};
ClockFrame clockFrame = {0.0f, false};

// The engine's clockwindow, looked up at the first frame start after a reset; the engine keeps
// its record while it runs, so a console change shows at the next frame start.
const cvar_t *engineClockWindow = nullptr;

bool ClockApplies(const PlayerRecord *record, float now) {
    if (!record->inGame || record->vars == nullptr || record->bot)
        return false;
    const entvars_t &vars = *record->vars;
    if (vars.deadflag != DEAD_NO || !(vars.health > 0.0f) || (vars.flags & (FL_FAKECLIENT | FL_PROXY)) != 0)
        return false;
    return now - record->joinTime >= kClockGraceSeconds;
}

// A report ("[Debug]", level 2) or ban ("[BAN]", level 1) line of the clock check; a ban line
// names the trace file of the punishment.
void LogClockLine(PlayerRecord *record, float lead, float now, int32_t level, const char *tag,
                  const char *trace = nullptr) {
    const ClockView view = ViewClock(record);
    int ping = 0;
    int loss = 0;
    engineFuncs.pfnGetPlayerStats(record->edict, &ping, &loss);
    LogWrite(level, false,
             "CL [%s]: Name[%s] | Warn[%d] | Ahead[%d] | Ratio[%0.2f] | Ping[%d] | Loss[%d] | Time[%0.2f]%s%s%s", tag,
             PrintableNameOf(record), record->clock.warnings.count, ClockMilliseconds(lead),
             view.known ? static_cast<double>(view.ratio) : 0.0, ping, loss,
             static_cast<double>(now - record->joinTime), trace != nullptr ? " | Trace[" : "",
             trace != nullptr ? trace : "", trace != nullptr ? "]" : "");
}

void PunishClock(PlayerRecord *record, float lead, float now) {
    const char *trace = KeepPunishmentTrace(record, lead, now);
    if (clockSettings.clock_debug != 0)
        LogClockLine(record, lead, now, 1, "BAN", trace != nullptr ? trace : "-");
    record->clock.warnings.count = 0;
    RunPunishCommand(record, clockSettings.clock_ban);
}

void WarnClock(PlayerRecord *record, float lead, float now) {
    ClockWarnings &warnings = record->clock.warnings;
    ++warnings.count;
    TraceWarning(record, lead);
    warnings.decayAt = now + clockSettings.clock_decay;
    if (warnings.count > clockSettings.clock_warn) {
        if (now > record->clockHoldUntil) {
            record->clockHoldUntil = HoldOffUntil(now);
            PunishClock(record, lead, now);
        }
        return;
    }
    if (clockSettings.clock_debug != 0)
        LogClockLine(record, lead, now, 2, "Debug");
}

void DecayWarnings(ClockWarnings *warnings, float now) {
    if (warnings->count > 0 && now > warnings->decayAt) {
        --warnings->count;
        warnings->decayAt = now + clockSettings.clock_decay;
    }
}

// Plain comparisons: on i386 std::fmax and std::fmin are calls into the C library, and the
// settling runs for every player at every frame start. No value here is ever NaN.
float MaxOf(float a, float b) { return a > b ? a : b; }
float MinOf(float a, float b) { return a < b ? a : b; }

// What a frame start makes of the commands the frame before brought.
enum class FrameStart {
    Settle, // the server's clock moved on: the held commands are settled against its step
    Fold,   // the clock shows no step: carried to the next
    Drop,   // a new start, a stall or a step back: nothing is settled, what was held is dropped
};

float ClockWindowSeconds() { return engineClockWindow != nullptr ? engineClockWindow->value : kDefaultClockWindow; }

float BrakeSilence() { return MaxOf(ClockWindowSeconds() - kClockBrakeMargin, kClockShortestBrakeSilence); }

float CatchUpSpan(float silence, float brakeSilence) {
    const float beyondBrake = silence - brakeSilence;
    return MinOf(MaxOf(beyondBrake * kClockCatchUpShare, kClockCatchUpSpan), kClockLongestCatchUp);
}

// The one rule by which a frame's commands use time they may still send without its counting
// as lead: as much of `wanted` as `allowance` still holds, taken from it.
float DrawOn(float *allowance, float wanted) {
    const float drawn = MinOf(MaxOf(wanted, 0.0f), *allowance);
    *allowance -= drawn;
    return drawn;
}

float SmallestBurst(const LeftUnmadeRule &rule, float brakeSilence) {
    return rule.burstOfTheBrake ? brakeSilence : kClockCatchUpBurst;
}

// The silence's unmade time, once its span has passed: what it takes off the lead, and what it
// takes off the game time gained (all of it that the player lost).
struct ClosedSilence {
    float lead;
    float lost;
};

ClosedSilence CloseSilence(ClockState *clock) {
    ClockSilence &silence = clock->silence;
    const float unmade = silence.unmade;
    const float lost = MaxOf(unmade - silence.unmadeExcused, 0.0f);
    silence.unmade = 0.0f;
    silence.unmadeExcused = 0.0f;
    const int32_t kind = silence.asLongAsTheBrake ? kBrakeSilence : kShortSilence;
    float &left = clock->leftUnmade[kind];
    left = MinOf(left + unmade, kLeftUnmadeRules[kind].mostKept);
    return {kind == kBrakeSilence ? MinOf(unmade, kClockSilenceDrain) : unmade, lost};
}

void ForgiveLeftUnmade(ClockState *clock, float step) {
    for (int32_t kind = 0; kind < kSilenceKinds; ++kind) {
        float &left = clock->leftUnmade[kind];
        left = MaxOf(left - step * kLeftUnmadeRules[kind].forgivenPerSecond, 0.0f);
    }
}

// Commands end a silence: it opens its catch-up, or joins the one still open. What a catch-up
// before it left unmade is closed first.
ClosedSilence EndSilence(ClockState *clock, float now, float brakeSilence) {
    ClockSilence &silence = clock->silence;
    ClosedSilence closed = {0.0f, 0.0f};
    const bool asLongAsTheBrake = silence.seconds >= brakeSilence;
    if (silence.unmade > 0.0f && now < silence.catchUpUntil) {
        silence.asLongAsTheBrake = silence.asLongAsTheBrake || asLongAsTheBrake;
    } else {
        if (silence.unmade > 0.0f)
            closed = CloseSilence(clock);
        silence.asLongAsTheBrake = asLongAsTheBrake;
        silence.catchUpUntil = now + CatchUpSpan(silence.seconds, brakeSilence);
    }
    silence.unmade += silence.seconds * kClockDriftAllowance;
    silence.unmadeExcused += silence.seconds * (kClockDriftAllowance - 1.0f) + silence.excused;
    silence.excused = 0.0f;
    silence.seconds = 0.0f;
    return closed;
}

// What one settled frame does: to the lead, and to the game time gained, of which `lost` is the
// time of silences that nothing made up for.
struct FrameGain {
    float lead;
    float gained;
    float lost;
};

// The lead the held command time `seconds` leaves after a frame of `step`.
// `burst`: the most commands one frame brought of those settled now (all of them, unless frame
// starts without a step were folded in), which tells a catch-up from a steady stream.
FrameGain NextLead(ClockState *clock, float seconds, float burst, float step, float now) {
    ForgiveLeftUnmade(clock, step);
    const float brakeSilence = BrakeSilence();
    float gain = 0.0f;
    float gained = 0.0f;
    float lost = 0.0f;
    if (seconds > 0.0f) {
        gain = seconds - step * kClockDriftAllowance;
        gained = seconds - step;
        if (clock->silence.seconds > 0.0f) {
            const ClosedSilence closed = EndSilence(clock, now, brakeSilence);
            gain -= closed.lead;
            lost += closed.lost;
        }
        const float madeUp = DrawOn(&clock->silence.unmade, gain);
        gained -= madeUp;
        float repaid = madeUp;
        for (int32_t kind = 0; kind < kSilenceKinds; ++kind)
            if (burst >= SmallestBurst(kLeftUnmadeRules[kind], brakeSilence))
                repaid += DrawOn(&clock->leftUnmade[kind], gain - repaid);
        gain -= repaid;
        if (burst >= kClockGainCatchUpBurst)
            gained -= repaid - madeUp;
    }
    if (clock->silence.unmade > 0.0f && now >= clock->silence.catchUpUntil) {
        const ClosedSilence closed = CloseSilence(clock);
        gain -= closed.lead;
        lost += closed.lost;
    }
    if (!(seconds > 0.0f))
        clock->silence.seconds += step;
    return {MaxOf(clock->lead + gain, 0.0f), gained - lost, lost};
}

// The game time gained: the part of the frame settled at the frame start before, counted now
// that this one shows the server did not stall over it. The settling that follows replaces it.
void CountGained(PlayerRecord *record, float now) {
    ClockGain &gain = record->clock.gain;
    const float budget = static_cast<float>(clockSettings.clock_budget) * 0.001f;
    float part = gain.pending;
    if (part > 0.0f) {
        const float wonBack = MinOf(part, gain.lostToWinBack);
        gain.lostToWinBack -= wonBack;
        part -= wonBack;
    }
    if (part > budget && now >= gain.spikeForgivenAgainAt) {
        gain.spikeForgivenAgainAt = now + kClockSpikeForgivenEvery;
        part = MaxOf(part - kClockSpikeForgivenMost, 0.0f);
    }
    const float gained = gain.seconds + part;
    if (gained < 0.0f)
        gain.lostToWinBack += MinOf(-gained, gain.pendingLost);
    gain.seconds = MaxOf(gained, 0.0f);

    const float limit = MaxOf(kClockGainBudgets * budget, ClockWindowSeconds() + budget);
    if (gain.seconds > limit && now > record->clockHoldUntil) {
        record->clockHoldUntil = HoldOffUntil(now);
        PunishClock(record, gain.seconds, now);
        gain.seconds = 0.0f;
    }
}

void CarrySilence(ClockSilence *silence, bool commandsCame, float step) {
    if (commandsCame) {
        silence->seconds = 0.0f;
        silence->excused = 0.0f;
        return;
    }
    const float excused = MinOf(silence->excused + step, kClockCarriedSilence);
    silence->seconds += excused - silence->excused;
    silence->excused = excused;
}

// What a frame start that settles nothing drops: all that the next settled frame would build on,
// but the silence, which goes on, and the game time gained so far.
void DropSettling(ClockState *clock) {
    clock->tally.heldMsec = 0;
    clock->tally.heldPeakMsec = 0;
    clock->lead = 0.0f;
    clock->silence.unmade = 0.0f;
    clock->silence.unmadeExcused = 0.0f;
    for (float &left : clock->leftUnmade)
        left = 0.0f;
    clock->gain.pending = 0.0f;
    clock->gain.pendingLost = 0.0f;
    clock->warnings.lastFrameOverBudget = false;
}

// The player could not be speeding: what he sent is not examined, but the silence goes on, as
// the first packet after it may bring commands made before.
void ForgetUnexamined(ClockState *clock, int32_t msec, float step) {
    const bool commandsCame = msec > 0 || clock->tally.heldMsec > 0;
    DropSettling(clock);
    CarrySilence(&clock->silence, commandsCame, step);
    clock->gain.seconds = MaxOf(clock->gain.seconds - step * kClockGainForgiveness, 0.0f);
    clock->gain.lostToWinBack -= clock->gain.lostToWinBack * step * kClockLostTimeForgiveness;
}

void SettleClock(PlayerRecord *record, float now, float step, FrameStart start, int32_t windowSlot) {
    ClockState &clock = record->clock;
    DecayWarnings(&clock.warnings, now);
    ClockTally &tally = clock.tally;
    if (start == FrameStart::Fold) {
        tally.heldMsec += tally.pendingMsec;
        tally.heldPeakMsec = std::max(tally.heldPeakMsec, tally.pendingMsec);
        tally.pendingMsec = 0;
        return;
    }
    const int32_t msec = tally.heldMsec;
    const int32_t peakMsec = tally.heldPeakMsec;
    tally.heldMsec = tally.pendingMsec;
    tally.heldPeakMsec = tally.pendingMsec;
    tally.pendingMsec = 0;
    if (start == FrameStart::Drop) {
        // Neither this step nor the frame before it, whose commands came in while the server was
        // busy, says anything of the client's clock.
        const bool commandsCame = msec > 0 || tally.heldMsec > 0 || !(step > 0.0f);
        DropSettling(&clock);
        CarrySilence(&clock.silence, commandsCame, MaxOf(step, 0.0f));
        return;
    }
    if (!ClockApplies(record, now)) {
        ForgetUnexamined(&clock, msec, step);
        return;
    }
    CountGained(record, now);
    const FrameGain frame =
        NextLead(&clock, static_cast<float>(msec) * 0.001f, static_cast<float>(peakMsec) * 0.001f, step, now);
    clock.gain.pending = frame.gained - step * kClockGainForgiveness;
    clock.gain.pendingLost = frame.lost;
    clock.gain.lostToWinBack -= clock.gain.lostToWinBack * step * kClockLostTimeForgiveness;

    RecordInWindow(&clock.window, windowSlot, msec, step, frame.lead);
    ClockWarnings &warnings = clock.warnings;
    if (now < warnings.quietUntil) {
        clock.lead = 0.0f;
        warnings.lastFrameOverBudget = false;
        return;
    }
    const bool over = frame.lead > static_cast<float>(clockSettings.clock_budget) * 0.001f;
    if (over && warnings.lastFrameOverBudget) {
        clock.lead = 0.0f;
        warnings.lastFrameOverBudget = false;
        warnings.quietUntil = now + kClockQuietSeconds;
        WarnClock(record, frame.lead, now);
        return;
    }
    warnings.lastFrameOverBudget = over;
    clock.lead = frame.lead;
}

} // namespace

void CountCommandTime(const edict_t *player, const usercmd_t *command) {
    PlayerRecord *record = RecordForEdict(player);
    if (record != nullptr && command != nullptr) {
        record->clock.tally.pendingMsec += command->msec;
        TraceCommand(record, command->msec);
    }
}

void ResetClockFrame() { clockFrame.known = false; }

void SettleClocks(float now) {
    const bool fresh = !clockFrame.known;
    const float step = now - clockFrame.lastTime;
    FrameStart start = FrameStart::Drop;
    if (!fresh && step == 0.0f)
        start = FrameStart::Fold;
    else if (!fresh && step > 0.0f && step < kStalledFrameStep)
        start = FrameStart::Settle;
    if (fresh)
        engineClockWindow = engineFuncs.pfnCVarGetPointer("clockwindow");
    clockFrame.lastTime = now;
    clockFrame.known = true;
    const int32_t windowSlot = ClockWindowSlotAt(now);
    const int32_t slots = ActiveSlots();
    for (int32_t slot = 0; slot < slots; ++slot) {
        PlayerRecord *record = &playerTable.records[slot];
        if (fresh) {
            record->clock = ClockState{};
            record->clock.window.slot = -1;
        }
        SettleClock(record, now, step, start, windowSlot);
    }
    TraceFrameStart(now, fresh);
}

void RegisterClockCommand() { engineFuncs.pfnAddServerCommand("pcw_clock", HandleClockCommand); }
