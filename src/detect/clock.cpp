// The command clock check. Each player's lead is a leaky bucket: every frame start adds the
// command time of the frame before and takes away the server time that passed, never going
// below zero. An honest client's lead stays within its latency swings; a fast clock's grows.
//
// What a client chooses, and what the rules make of it (the constants are in clock.h):
// - its clock factor, constant or varying, slow first and fast later: whatever it sends beyond
//   the server's clock is lead; running slow buys nothing, as the lead never goes below zero
//   and frames that bring commands add nothing to the deficit;
// - its packet rate, and holding, dropping or bunching its own packets: the commands that come
//   right after a silence (within its catch-up span) may make up for that silence and no more;
//   what a silence leaves unmade lowers the lead, the part below zero is a deficit that only a
//   burst of kClockCatchUpBurst in one frame may draw on, so packets of a low rate, each a
//   little early, find no credit;
// - when it speeds up against the engine's once-a-second brake, or a factor picked to stay just
//   under the budget between two brakes: a silence as long as the brake's lowers the lead by
//   kClockSilenceDrain at most and adds no deficit, so the lead climbs from one brake to the next;
// - commands of msec 0: no commands, they neither end a silence nor count as a catch-up;
// - lag and loss of its own: lost or late commands are silences like any other;
// - reconnecting: the record and its grace start afresh, the punishment's hold-off stays.
// - bursts, large and rare, each one warning: what they gained is counted apart, never set back,
//   and past kClockGainBudgets budgets punished at once;
// - a server that hitches: a frame busy before or while reading the packets brings the busy
//   time's commands against a short step, and the next step covers them (or stalls, which drops
//   both): so a frame's lead is judged only at the next frame start, together with the next.
// A burst over the budget is one warning; how often they come, against the slow decay, tells
// the two apart.
#include "detect/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/commands.h"
#include "config/settings.h"
#include "detect/clock_trace.h"
#include "detect/verdicts.h"
#include "host/host_state.h"
#include "log/log.h"

namespace {

constexpr float kWindowSlotsPerSecond = 0.1f; // ten-second slots
constexpr int kStatusNameWidth = 31;          // characters; the engine keeps names of 31 bytes

struct ClockFrame {
    float lastTime; // the server's clock at the last frame start
    bool known;     // false until a frame start has been seen since the last reset
};
ClockFrame clockFrame = {0.0f, false};

// The engine's clockwindow, looked up at the first frame start after a reset; the engine keeps
// its record while it runs, so a console change shows at the next frame start.
const cvar_t *engineClockWindow = nullptr;

// What cannot be a speed hack is not examined: not in the game, dead or watching, a bot or an
// HLTV proxy, or the first seconds after entering.
bool ClockApplies(const PlayerRecord *record, float now) {
    if (!record->inGame || record->vars == nullptr || record->bot)
        return false;
    const entvars_t &vars = *record->vars;
    if (vars.deadflag != DEAD_NO || !(vars.health > 0.0f) || (vars.flags & (FL_FAKECLIENT | FL_PROXY)) != 0)
        return false;
    return now - record->joinTime >= kClockGraceSeconds;
}

int32_t WindowSlotAt(float now) { return static_cast<int32_t>(now * kWindowSlotsPerSecond); }

void ClearWindowSlot(ClockState *clock, int32_t slot) {
    const int32_t index = slot % kClockWindowSlots;
    clock->windowMsec[index] = 0;
    clock->windowSeconds[index] = 0.0f;
    clock->windowPeak[index] = 0.0f;
}

void RecordInWindow(ClockState *clock, int32_t slot, int32_t msec, float seconds, float lead) {
    if (slot != clock->windowSlot) {
        const bool stale =
            clock->windowSlot < 0 || slot < clock->windowSlot || slot - clock->windowSlot >= kClockWindowSlots;
        for (int32_t passed = stale ? slot - kClockWindowSlots + 1 : clock->windowSlot + 1; passed <= slot; ++passed)
            ClearWindowSlot(clock, passed + kClockWindowSlots); // never negative, same slot
        clock->windowSlot = slot;
    }
    const int32_t index = slot % kClockWindowSlots;
    clock->windowMsec[index] += msec;
    clock->windowSeconds[index] += seconds;
    if (lead > clock->windowPeak[index])
        clock->windowPeak[index] = lead;
}

int32_t Milliseconds(float seconds) { return static_cast<int32_t>(std::lround(seconds * 1000.0f)); }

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
             PrintableNameOf(record), record->clock.warnings, Milliseconds(lead),
             view.known ? static_cast<double>(view.ratio) : 0.0, ping, loss,
             static_cast<double>(now - record->joinTime), trace != nullptr ? " | Trace[" : "",
             trace != nullptr ? trace : "", trace != nullptr ? "]" : "");
}

void PunishClock(PlayerRecord *record, float lead, float now) {
    const char *trace = KeepPunishmentTrace(record, lead, now);
    if (clockSettings.clock_debug != 0)
        LogClockLine(record, lead, now, 1, "BAN", trace != nullptr ? trace : "-");
    record->clock.warnings = 0;
    RunPunishCommand(record, clockSettings.clock_ban);
}

// No ping or loss gate: a speed hack must not escape by adding lag or loss, and neither makes
// an honest client's commands outrun the server's clock.
void WarnClock(PlayerRecord *record, float lead, float now) {
    ClockState &clock = record->clock;
    ++clock.warnings;
    TraceWarning(record, lead);
    clock.decayAt = now + clockSettings.clock_decay;
    if (clock.warnings > clockSettings.clock_warn) {
        if (now > record->clockHoldUntil) {
            record->clockHoldUntil = HoldOffUntil(now);
            PunishClock(record, lead, now);
        }
        return;
    }
    if (clockSettings.clock_debug != 0)
        LogClockLine(record, lead, now, 2, "Debug");
}

void DecayWarnings(ClockState *clock, float now) {
    // Warnings decay with time, also while the player is dead or watching.
    if (clock->warnings > 0 && now > clock->decayAt) {
        --clock->warnings;
        clock->decayAt = now + clockSettings.clock_decay;
    }
}

// Plain comparisons: on i386 std::fmax and std::fmin are calls into the C library, and the
// settling runs for every player at every frame start. No value here is ever NaN.
float MaxOf(float a, float b) { return a > b ? a : b; }
float MinOf(float a, float b) { return a < b ? a : b; }

// What a frame start makes of the commands the frame before brought.
enum class FrameStart {
    Settle, // the server's clock moved on: the held commands are settled against its step
    Fold,   // the clock shows no step (a float's resolution after many hours): carried to the next
    Drop,   // a new start, a stall or a step back: nothing is settled, what was held is dropped
};

// The silence's time not made up for, once its span has passed: what it takes off the lead,
// and all of it, which is what it takes off the game time gained.
struct ClosedSilence {
    float lead;
    float whole;
};

ClosedSilence CloseSilence(ClockState *clock) {
    const float unmade = clock->credit;
    // The drift allowance the credit was given is no time the player lost.
    const float lost = MaxOf(unmade - clock->creditAllowance, 0.0f);
    clock->credit = 0.0f;
    clock->creditAllowance = 0.0f;
    if (clock->creditLong) {
        clock->brakeDeficit = MinOf(clock->brakeDeficit + unmade, kClockCatchUpSeconds);
        return {MinOf(unmade, kClockSilenceDrain), lost};
    }
    clock->deficit = MinOf(clock->deficit + unmade, kClockCatchUpSeconds);
    return {unmade, lost};
}

// How long a fast clock's commands are kept out by the engine's brake, as a silence shows it.
float BrakeSilence() {
    const float window = engineClockWindow != nullptr ? engineClockWindow->value : kDefaultClockWindow;
    return MaxOf(window - kClockBrakeMargin, kClockShortestBrakeSilence);
}

// How long after a silence its catch-up may come: a stall's held packets can drain at the link's
// rate, so a share of what the silence lasted beyond the engine's brake, within bounds. After the
// brake a fast clock's stream goes on at its pace: only the commands right after it may make up.
float CatchUpSpan(float silence, float brakeSilence) {
    const float beyondBrake = silence - brakeSilence;
    return MinOf(MaxOf(beyondBrake * kClockCatchUpShare, kClockCatchUpSpan), kClockLongestCatchUp);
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
    clock->deficit = MaxOf(clock->deficit - step * kClockDeficitForgiveness, 0.0f);
    clock->brakeDeficit = MaxOf(clock->brakeDeficit - step * kClockDeficitForgiveness, 0.0f);
    const float brakeSilence = BrakeSilence();
    float gain = 0.0f;
    float gained = 0.0f;
    float lost = 0.0f;
    if (seconds > 0.0f) {
        gain = seconds - step * kClockDriftAllowance;
        gained = seconds - step;
        if (clock->silentSeconds > 0.0f) {
            const bool longSilence = clock->silentSeconds >= brakeSilence;
            if (clock->credit > 0.0f && now < clock->creditUntil) {
                clock->creditLong = clock->creditLong || longSilence; // one catch-up, two parts
            } else {
                if (clock->credit > 0.0f) {
                    const ClosedSilence closed = CloseSilence(clock);
                    gain -= closed.lead;
                    lost += closed.whole;
                }
                clock->creditLong = longSilence;
                clock->creditUntil = now + CatchUpSpan(clock->silentSeconds, brakeSilence);
            }
            clock->credit += clock->silentSeconds * kClockDriftAllowance;
            clock->creditAllowance += clock->silentSeconds * (kClockDriftAllowance - 1.0f) + clock->silentExcused;
            clock->silentExcused = 0.0f;
            clock->silentSeconds = 0.0f;
        }
        const float madeUp = MinOf(MaxOf(gain, 0.0f), clock->credit);
        clock->credit -= madeUp;
        gained -= madeUp;
        float repaid = madeUp;
        if (burst >= kClockCatchUpBurst) {
            const float fromDeficit = MinOf(MaxOf(gain - repaid, 0.0f), clock->deficit);
            clock->deficit -= fromDeficit;
            repaid += fromDeficit;
        }
        // Delayed packets after a long silence: the stream came late, then all that was held at
        // once. No fast clock's steady packets bring this much in one frame.
        if (burst >= brakeSilence) {
            const float fromDeficit = MinOf(MaxOf(gain - repaid, 0.0f), clock->brakeDeficit);
            clock->brakeDeficit -= fromDeficit;
            repaid += fromDeficit;
        }
        gain -= repaid;
        // What the lead holds as lost may be won back by a frame that brings as much as a whole
        // lost run: the steady packets of a burst, each a little early, never do.
        if (burst >= kClockGainCatchUpBurst)
            gained -= repaid - madeUp;
    }
    if (clock->credit > 0.0f && now >= clock->creditUntil) {
        const ClosedSilence closed = CloseSilence(clock);
        gain -= closed.lead;
        lost += closed.whole;
    }
    if (!(seconds > 0.0f))
        clock->silentSeconds += step;
    return {MaxOf(clock->lead + gain, 0.0f), gained - lost, lost};
}

// The game time gained: a frame's part counts once the next frame start shows that the server
// did not stall over it; an honest clock that the brake holds to real time never gains this much.
void CountGained(PlayerRecord *record, float now) {
    ClockState &clock = record->clock;
    // A silence that went below nothing gained may still be made up for by a later catch-up,
    // which then gains nothing: the player only won back the time he lost.
    const float budget = static_cast<float>(clockSettings.clock_budget) * 0.001f;
    float part = clock.pendingGained;
    if (part > 0.0f) {
        const float wonBack = MinOf(part, clock.gainDeficit);
        clock.gainDeficit -= wonBack;
        part -= wonBack;
    }
    // One frame that gains more than the budget at once is taken, once in a while, for the
    // engine running a long command again for each lost one (an honest hitch, then loss): up to
    // what such replays bring, never a whole packet's worth.
    if (part > budget && now >= clock.spikeForgivenUntil) {
        clock.spikeForgivenUntil = now + kClockSpikeForgivenEvery;
        part = MaxOf(part - kClockSpikeForgivenMost, 0.0f);
    }
    const float gained = clock.gained + part;
    if (gained < 0.0f)
        clock.gainDeficit += MinOf(-gained, clock.pendingLost);
    clock.gained = MaxOf(gained, 0.0f);
    clock.pendingGained = 0.0f;
    clock.pendingLost = 0.0f;

    // A clock the engine's brake holds gains clockwindow at most before the brake takes it back
    // (an honest one that drifts fast too): the limit lies a budget beyond that.
    const float window = engineClockWindow != nullptr ? engineClockWindow->value : kDefaultClockWindow;
    const float limit = MaxOf(kClockGainBudgets * budget, window + budget);
    if (clock.gained > limit && now > record->clockHoldUntil) {
        record->clockHoldUntil = HoldOffUntil(now);
        PunishClock(record, clock.gained, now);
        clock.gained = 0.0f;
    }
}

// A silence goes on through time that was not examined and through a stalled frame: the first
// packets after them may bring what was made meanwhile (a stall's backlog draining), so that time
// may be made up for, but it is no time the player lost; kClockCarriedSilence of it at most.
void CarrySilence(ClockState *clock, bool commandsCame, float step) {
    if (commandsCame) {
        clock->silentSeconds = 0.0f;
        clock->silentExcused = 0.0f;
        return;
    }
    const float excused = MinOf(clock->silentExcused + step, kClockCarriedSilence);
    clock->silentSeconds += excused - clock->silentExcused;
    clock->silentExcused = excused;
}

// What is not examined starts afresh when examination starts again, but a silence goes on:
// the first packet after it may bring commands made before, which that silence makes up for.
void ForgetUnexamined(ClockState *clock, int32_t msec, float step) {
    const bool commandsCame = msec > 0 || clock->heldMsec > 0;
    clock->heldMsec = 0;
    clock->heldPeakMsec = 0;
    clock->lead = 0.0f;
    clock->credit = 0.0f;
    clock->creditAllowance = 0.0f;
    clock->deficit = 0.0f;
    clock->brakeDeficit = 0.0f;
    clock->pendingGained = 0.0f;
    clock->pendingLost = 0.0f;
    clock->overBudget = false;
    CarrySilence(clock, commandsCame, step);
    clock->gained = MaxOf(clock->gained - step * kClockGainForgiveness, 0.0f);
    clock->gainDeficit -= clock->gainDeficit * step * kClockLostTimeForgiveness;
}

void SettleClock(PlayerRecord *record, float now, float step, FrameStart start, int32_t windowSlot) {
    ClockState &clock = record->clock;
    DecayWarnings(&clock, now);
    if (start == FrameStart::Fold) {
        clock.heldMsec += clock.pendingMsec;
        clock.heldPeakMsec = std::max(clock.heldPeakMsec, clock.pendingMsec);
        clock.pendingMsec = 0;
        return;
    }
    const int32_t msec = clock.heldMsec;
    const int32_t peakMsec = clock.heldPeakMsec;
    clock.heldMsec = clock.pendingMsec;
    clock.heldPeakMsec = clock.pendingMsec;
    clock.pendingMsec = 0;
    if (start == FrameStart::Drop) {
        // The server stalled: its clock fell behind, so neither this step nor the frame before
        // it, whose commands came in while it was busy, says anything of the client's. A silence
        // goes on through it: the first packet after it may bring what was made meanwhile.
        CarrySilence(&clock, msec > 0 || clock.heldMsec > 0 || !(step > 0.0f), MaxOf(step, 0.0f));
        clock.lead = 0.0f;
        clock.credit = 0.0f;
        clock.creditAllowance = 0.0f;
        clock.deficit = 0.0f;
        clock.brakeDeficit = 0.0f;
        clock.pendingGained = 0.0f;
        clock.pendingLost = 0.0f;
        clock.overBudget = false;
        clock.heldMsec = 0;
        clock.heldPeakMsec = 0;
        return;
    }
    if (!ClockApplies(record, now)) {
        ForgetUnexamined(&clock, msec, step);
        return;
    }
    CountGained(record, now);
    const FrameGain frame =
        NextLead(&clock, static_cast<float>(msec) * 0.001f, static_cast<float>(peakMsec) * 0.001f, step, now);
    clock.pendingGained = frame.gained - step * kClockGainForgiveness;
    clock.pendingLost = frame.lost;
    clock.gainDeficit -= clock.gainDeficit * step * kClockLostTimeForgiveness;

    RecordInWindow(&clock, windowSlot, msec, step, frame.lead);
    if (now < clock.quietUntil) {
        clock.lead = 0.0f;
        clock.overBudget = false;
        return;
    }
    const bool over = frame.lead > static_cast<float>(clockSettings.clock_budget) * 0.001f;
    if (over && clock.overBudget) {
        // Over the budget at two frame starts in a row: the second step did not cover the first
        // (a busy server's does). Set back to zero and held there for a while: a burst (a fast
        // clock's run between two of the engine's brakes) is one warning, and each further
        // warning takes a whole budget gained anew.
        clock.lead = 0.0f;
        clock.overBudget = false;
        clock.quietUntil = now + kClockQuietSeconds;
        WarnClock(record, frame.lead, now);
        return;
    }
    clock.overBudget = over;
    clock.lead = frame.lead;
}

} // namespace

void CountCommandTime(const edict_t *player, const usercmd_t *command) {
    PlayerRecord *record = RecordForEdict(player);
    if (record != nullptr && command != nullptr) {
        record->clock.pendingMsec += command->msec;
        TraceCommand(record, command->msec);
    }
}

void ResetClockFrame() { clockFrame.known = false; }

void SettleClocks(float now) {
    const bool fresh = !clockFrame.known;
    const float step = now - clockFrame.lastTime;
    // Commands run before the frame start that follows them (the engine reads the packets
    // first), and they end where the server's clock stands at the next frame start: so the
    // commands counted before this frame start are held, and settled against the next step.
    // Once a map has run for many hours the clock's float shows some frames without a step:
    // those are folded into the next step, which then covers their time too, so the steps
    // still add up to the time that passed.
    FrameStart start = FrameStart::Drop;
    if (!fresh && step == 0.0f)
        start = FrameStart::Fold;
    else if (!fresh && step > 0.0f && step < kStalledFrameStep)
        start = FrameStart::Settle;
    if (fresh)
        engineClockWindow = engineFuncs.pfnCVarGetPointer("clockwindow");
    clockFrame.lastTime = now;
    clockFrame.known = true;
    const int32_t windowSlot = WindowSlotAt(now);
    const int32_t slots = ActiveSlots();
    for (int32_t slot = 0; slot < slots; ++slot) {
        PlayerRecord *record = &playerTable.records[slot];
        if (fresh) {
            record->clock = ClockState{};
            record->clock.windowSlot = -1;
        }
        SettleClock(record, now, step, start, windowSlot);
    }
    TraceFrameStart(now, fresh);
}

ClockView ViewClock(const PlayerRecord *record) {
    const ClockState &clock = record->clock;
    ClockView view = {false, 0.0f, 0};
    if (clock.windowSlot < 0)
        return view;
    // Slots older than a minute before the current one no longer count.
    const int32_t current = WindowSlotAt(engineGlobals->time);
    int32_t msec = 0;
    float seconds = 0.0f;
    float peak = 0.0f;
    for (int32_t slot = clock.windowSlot - kClockWindowSlots + 1; slot <= clock.windowSlot; ++slot) {
        if (slot < 0 || current - slot >= kClockWindowSlots || slot > current)
            continue;
        const int32_t index = slot % kClockWindowSlots;
        msec += clock.windowMsec[index];
        seconds += clock.windowSeconds[index];
        if (clock.windowPeak[index] > peak)
            peak = clock.windowPeak[index];
    }
    if (!(seconds > 0.0f))
        return view;
    view.known = true;
    view.ratio = static_cast<float>(msec) * 0.001f / seconds;
    view.peakAhead = Milliseconds(peak);
    return view;
}

HOST_CALL void HandleStatusCommand() {
    ConsolePrint("\n%4s %6s  %-31s %4s %4s %3s %6s %3s %3s %6s %6s", "slot", "userid", "name", "ping", "loss", "SH",
                 "SH New", "NS", "CL", "ratio", "ahead");
    const int32_t slots = ActiveSlots();
    for (int32_t slot = 0; slot < slots; ++slot) {
        PlayerRecord *record = &playerTable.records[slot];
        if (!record->inGame || record->edict == nullptr)
            continue;
        int ping = 0;
        int loss = 0;
        engineFuncs.pfnGetPlayerStats(record->edict, &ping, &loss);
        // Padded by characters, not bytes, so that a UTF-8 name keeps the columns in line.
        char name[kStatusNameWidth + 1];
        const size_t characters = CopyPlayerCharacters(name, sizeof(name), NetnameOf(record->edict));
        const int padding = kStatusNameWidth - static_cast<int>(characters);
        const ClockView view = ViewClock(record);
        char ratio[16] = "-";
        char ahead[16] = "-";
        if (view.known) {
            snprintf(ratio, sizeof(ratio), "%.2f", static_cast<double>(view.ratio));
            snprintf(ahead, sizeof(ahead), "%d", view.peakAhead);
        }
        // A '*' after the ping: the connection gate forgives this player at every verdict.
        char pingText[16];
        snprintf(pingText, sizeof(pingText), IsBadConnection(ping, loss) ? "%3d*" : "%4d", ping);
        ConsolePrint("%4d %6d  %s%*s %4s %4d %3d %6d %3d %3d %6s %6s", record->entityIndex,
                     engineFuncs.pfnGetPlayerUserId(record->edict), name, padding, "", pingText, loss,
                     record->stepWarnings, record->displacementWarnings, record->nameWarnings, record->clock.warnings,
                     ratio, ahead);
    }
}

void RegisterClockCommands() {
    engineFuncs.pfnAddServerCommand("pcw_clock", HandleClockCommand);
    engineFuncs.pfnAddServerCommand("pcw_status", HandleStatusCommand);
}
