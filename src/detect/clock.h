// The command clock check (CL): the movement-command time each player sends, held against the
// server's clock. Off unless clock_enable is set; then the pre table's pfnCmdStart counts every
// command and each frame start settles what the frame before brought.
#pragma once

#include "host/gamedll.h"
#include "host/movement.h"
#include "players/player_table.h"

// Every command that reaches the game: its msec go to the player's count. Halves of a long
// command and replayed commands arrive as commands of their own, so each counts once.
void CountCommandTime(const edict_t *player, const usercmd_t *command);

// At every frame start while the check is on; `now` is the server's clock at this frame start.
void SettleClocks(float now);
// The check was off until now, or a map starts or ends: the next frame start only takes the clock.
void ResetClockFrame();

// A frame step this long or longer (the engine clamps a frame at 0.25 s) means that the server
// stalled, so its clock fell behind real time: nothing is settled over it.
constexpr float kStalledFrameStep = 0.2f;
// The first seconds in the game are not examined: the client's clock is still settling.
constexpr float kClockGraceSeconds = 3.0f;
// The server's clock counts 2 % more than it showed: a client's clock that drifts a little
// fast never gathers a lead, while a speed hack of 1.1x and more still does.
constexpr float kClockDriftAllowance = 1.02f;

// A silence (frames without command time) may be made up for by the commands that come within
// its catch-up span after it ends (a stall's or a lost run's commands, which can straddle a frame
// start or drain at the link's rate), and by nothing else: kClockCatchUpShare of the silence,
// never less than kClockCatchUpSpan nor more than kClockLongestCatchUp. What they leave of it
// lowers the lead, and is a deficit (kClockCatchUpSeconds at most, forgotten at
// kClockDeficitForgiveness a second) that only a catch-up, a frame that brings
// kClockCatchUpBurst of commands or more, may draw on later: delayed packets that come in
// several bursts. Frames that bring commands never add to the deficit, so running slow buys
// nothing, and msec 0 commands count as none.
constexpr float kClockCatchUpSpan = 0.05f;
constexpr float kClockCatchUpShare = 0.5f;
constexpr float kClockLongestCatchUp = 0.3f;
constexpr float kClockCatchUpSeconds = 4.0f;
constexpr float kClockCatchUpBurst = 0.1f;
constexpr float kClockDeficitForgiveness = 0.05f;
// The engine's brake drops every command of a clock that ran more than clockwindow (the engine's
// cvar, read at every frame start) ahead for that long. A silence as long (less the
// kClockBrakeMargin a frame may cut off) that nothing makes up for is the brake's mark: it
// lowers the lead by kClockSilenceDrain at most, and what it leaves is a deficit of its own that
// only a frame of that many seconds of commands may draw on (a stream that came late, then all at
// once): so a clock picked to stay just under the budget between two brakes still climbs from
// one brake to the next, and the brake's silence buys no credit for the packets after it,
// however few a second. Without the cvar the engine's default, kDefaultClockWindow, holds.
constexpr float kDefaultClockWindow = 0.5f;
constexpr float kClockBrakeMargin = 0.02f;
constexpr float kClockShortestBrakeSilence = 0.1f;
constexpr float kClockSilenceDrain = 0.1f;

// A silence goes on through a stalled frame and time that was not examined, so that the packets
// after them may bring what was made meanwhile (a stall's backlog, draining), but for this long at
// most, the first seconds in the game: longer, and the time the player did not send then could
// be spent all at once.
constexpr float kClockCarriedSilence = 3.0f;

// After a warning the lead is held at zero this long, so that one burst is one warning.
constexpr float kClockQuietSeconds = 0.5f;

// The game time the commands gained over the server's clock: the lead as it truly is (no drift
// allowance, a brake's silence counted whole, never set back by a warning), forgiven at
// kClockGainForgiveness a second. A clock that beats the engine's brake gains; whatever its
// pattern, once it has gained kClockGainBudgets budgets (and a budget more than clockwindow) it
// is punished at once, while an honest clock, which the brake holds to real time, never gains
// more than its packets in flight and the brake's window.
constexpr float kClockGainBudgets = 3.0f;
constexpr float kClockGainForgiveness = 0.1f / 60.0f;
// Time lost below nothing gained (commands that never came) may be won back by a later
// catch-up, which then gains nothing; what was lost is forgotten at this share a second, so
// about what the last minute lost can be won back.
constexpr float kClockLostTimeForgiveness = 1.0f / 60.0f;
// What the lead keeps as lost (its deficits) may be won back only by a frame of this much.
constexpr float kClockGainCatchUpBurst = 0.25f;
// The engine runs the last command again for every lost one that no backup covers: after a
// hitch (one long command) and a lost run, one frame brings far more than real time. Once in
// this many seconds such a frame gains nothing, up to kClockSpikeForgivenMost: the engine runs
// at most 21 copies (23 lost commands, less the two backups), each of a client frame's 250 ms
// at most, while a packet can hold 62 commands of 255 ms.
constexpr float kClockSpikeForgivenEvery = 600.0f;
constexpr float kClockSpikeForgivenMost = 21 * 0.25f;

// What the last minute shows of a player's clock.
struct ClockView {
    bool known;        // false when no time of the last minute was examined
    float ratio;       // command time sent over server time passed
    int32_t peakAhead; // the highest lead, in milliseconds
};
ClockView ViewClock(const PlayerRecord *record);

// pcw_status: one line per player in the game.
HOST_CALL void HandleStatusCommand();
// pcw_clock and pcw_status: registered at start-up next to the other commands.
void RegisterClockCommands();
