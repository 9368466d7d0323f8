// The command clock check's rules, each stated once here with its constants; detect/clock.cpp
// carries them out. At each rule: the choices of a client it answers.
#pragma once

#include "players/clock_state.h"

// The lead. A leaky bucket: every settled frame adds the command time the frame before brought
// and takes away the server's step, never going below zero. An honest client's lead stays within
// its latency swings; a fast clock's grows, whatever its factor, constant or varying. The step
// counts kClockDriftAllowance of itself: a client's clock that drifts a little fast never gathers
// a lead, while a speed hack of 1.1x and more still does. Running slow buys nothing: the lead
// never goes below zero, and frames that bring commands leave nothing unmade for later.
constexpr float kClockDriftAllowance = 1.02f;

// The frames settled. Commands run before the frame start that follows them (the engine reads
// the packets first) and end where the server's clock stands at the next one: so a frame start
// holds the commands counted before it and settles them against the next step. A frame busy
// before or while reading the packets brings the busy time's commands against a short step, and
// the next step covers them. A step of kStalledFrameStep or more (the engine clamps a frame at
// 0.25 s) means that the server stalled, its clock behind real time: neither it nor the frame
// held before it settles anything, and the lead, the catch-ups and the game time not yet counted
// are dropped; so at a step back and at a new start (the check switched on, a map's start or
// end). A frame start without a step (a map's clock after many hours, as a float) is folded into
// the next step, which then covers its time too.
constexpr float kStalledFrameStep = 0.2f;

// Who is examined: a player in the game and alive, no bot or HLTV proxy, from kClockGraceSeconds
// after entering on (the client's clock is still settling). What is not examined starts afresh
// when examination starts again; the game time gained and the warnings stay, and decay.
// Reconnecting starts the record and its grace afresh; the punishment's hold-off stays.
constexpr float kClockGraceSeconds = 3.0f;

// A silence: frames that bring no command time (commands of msec 0 are none; the client's own
// lag, loss and held packets make silences like any other). The commands that come within its
// catch-up span after it ends may make up for it (its time by kClockDriftAllowance), and nothing
// else may: a stall's or a lost run's commands can straddle a frame start or drain at the link's
// rate. The span is kClockCatchUpShare of what the silence lasted beyond the brake's silence,
// never less than kClockCatchUpSpan nor more than kClockLongestCatchUp: after the brake a fast
// clock's stream goes on at its pace, so only the commands right after it make up. A silence
// that ends within the span of the one before joins it: one catch-up, two parts. Once the span
// has passed, what it left unmade lowers the lead and is kept by its kind (below).
constexpr float kClockCatchUpSpan = 0.05f;
constexpr float kClockCatchUpShare = 0.5f;
constexpr float kClockLongestCatchUp = 0.3f;

// The engine's brake drops every command of a clock that ran more than clockwindow ahead (the
// engine's cvar, read at every frame start) for that long. A silence as long (less the
// kClockBrakeMargin a frame may cut off, kClockShortestBrakeSilence at least) is the brake's
// kind of silence. Without the cvar the engine's default, kDefaultClockWindow, holds.
constexpr float kDefaultClockWindow = 0.5f;
constexpr float kClockBrakeMargin = 0.02f;
constexpr float kClockShortestBrakeSilence = 0.1f;

// What a closed silence left unmade, kept by its kind, may still be brought back by a later
// catch-up: delayed packets that come in several bursts. A frame draws on its own silence's
// catch-up first, then on what short silences left, then on the brake's, each only if it brings
// that kind's smallest burst at once:
// - a short silence's: kClockCatchUpBurst, so that packets of a low rate, each a little early,
//   find nothing to draw on; its whole unmade time lowered the lead;
// - the brake's: the brake's silence (a stream that came late, then all at once); it lowered the
//   lead by kClockSilenceDrain at most. So a clock picked to stay just under the budget between
//   two brakes still climbs from one brake to the next, and the brake's silence buys nothing for
//   the packets after it, however few a second.
// Each kind keeps kClockLeftUnmadeMost at most and forgets kClockLeftUnmadeForgiveness a second.
constexpr float kClockCatchUpBurst = 0.1f;
constexpr float kClockSilenceDrain = 0.1f;
constexpr float kClockLeftUnmadeMost = 4.0f;
constexpr float kClockLeftUnmadeForgiveness = 0.05f;

struct LeftUnmadeRule {
    bool burstOfTheBrake;    // a frame must bring the brake's silence at once, not kClockCatchUpBurst
    float mostKept;          // seconds
    float forgivenPerSecond; // seconds a second
};
constexpr LeftUnmadeRule kLeftUnmadeRules[] = {
    {false, kClockLeftUnmadeMost, kClockLeftUnmadeForgiveness}, // kShortSilence
    {true, kClockLeftUnmadeMost, kClockLeftUnmadeForgiveness},  // kBrakeSilence
};
// A kind without its rule would keep nothing of what its silences left unmade.
static_assert(sizeof(kLeftUnmadeRules) / sizeof(kLeftUnmadeRules[0]) == kSilenceKinds, "a rule for every kind");

// A silence goes on through a stalled frame and time that was not examined, so that the packets
// after them may bring what was made meanwhile (a stall's backlog, draining); that time may be
// made up for but is no time the player lost. For kClockCarriedSilence at most, the first seconds
// in the game: longer, and the time the player did not send then could be spent all at once.
constexpr float kClockCarriedSilence = 3.0f;

// Warnings. The lead over clock_budget at two frame starts in a row (the second step did not
// cover the first, as a busy server's does) is a warning: the lead is set back to zero and held
// there for kClockQuietSeconds, so that one burst (a fast clock's run between two of the engine's
// brakes) is one warning and each further warning takes a whole budget gained anew. How often
// bursts come, against the slow decay of one warning each clock_decay (also while dead or
// watching), tells a fast clock from an honest one. The warning past clock_warn punishes, then
// none within the hold-off. No ping or loss gate: a speed hack must not escape by adding lag or
// loss, and neither makes an honest client's commands outrun the server's clock.
constexpr float kClockQuietSeconds = 0.5f;

// The game time gained: the lead as it truly is, counted apart. Each settled frame adds its
// command time less its step (no drift allowance) less what its silence's catch-up made up; a
// closed silence takes all it left unmade (less its drift allowance and excused time), never only
// kClockSilenceDrain; a warning never sets it back. What a frame draws on left unmade time gains
// nothing only if the frame brings kClockGainCatchUpBurst at once, as much as a whole lost run:
// the steady packets of a burst, each a little early, never do. A frame's part counts once the
// next frame start shows that the server did not stall over it, forgiven at
// kClockGainForgiveness a second. Past kClockGainBudgets budgets (and a budget more than
// clockwindow) the player is punished at once, whatever his pattern (bursts, large and rare, each
// one warning); an honest clock, which the brake holds to real time, never gains more than its
// packets in flight and the brake's window.
constexpr float kClockGainCatchUpBurst = 0.25f;
constexpr float kClockGainBudgets = 3.0f;
constexpr float kClockGainForgiveness = 0.1f / 60.0f;
// It never goes below nothing gained: lost time below that (silences that nothing made up for)
// may be won back by a later catch-up, which then gains nothing, and is forgotten at
// kClockLostTimeForgiveness of itself a second, so that about what the last minute lost can be.
constexpr float kClockLostTimeForgiveness = 1.0f / 60.0f;
// What a catch-up excused (its drift allowance, the time carried into it) goes only when a
// silence is closed with time left unmade: a catch-up that makes up for all of its silence leaves
// it to the next, whose lost time it lowers. So the game time gained leans against the player,
// never for him: no honest profile of the figures is punished either way, and counted whole the
// lost time would let 1 s bursts every 20 s and 1.1x behind 10 % loss go past their goals.
// The engine runs the last command again for every lost one that no backup covers: after a
// hitch (one long command) and a lost run, one frame brings far more than real time. Once in
// kClockSpikeForgivenEvery seconds a frame that gains more than the budget at once gains
// kClockSpikeForgivenMost less: the engine runs at most 21 copies (23 lost commands, less the
// two backups), each of a client frame's 250 ms at most, while a packet can hold 62 commands of
// 255 ms.
constexpr float kClockSpikeForgivenEvery = 600.0f;
constexpr float kClockSpikeForgivenMost = 21 * 0.25f;
