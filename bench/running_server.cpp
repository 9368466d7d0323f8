#include "bench/measurements.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bench/bare_interception.h"
#include "bench/code_page.h"
#include "sim/server/server.h"

namespace bench {

namespace {

constexpr double kOwnCodeLimit = 0.10; // of the protection changes and flushes
constexpr double kFrameShareLimit = 0.01;
// The clock check leaves a player's first seconds in the game alone; the rows that run it
// start later than that.
constexpr double kClockGraceSeconds = 3.0;

void PlayThrough(bench::SoundRoutine volatile const &routine, int n) {
    for (int i = 0; i < n; ++i)
        routine(4, "player/pl_step1.wav", 0.5f, 0.8f, 0, 100);
}

// The game clock of the single-call rows. A row that moves it on starts each run afresh from
// `start`, with the records it touches started again, so that no timer of a record ever sees
// time go back and the clock stays small enough for 32-bit float game times.
struct GameClock {
    sim::Server *server;
    double start;
    double now;
    void Advance(double seconds) {
        now += seconds;
        server->SetTime(now);
    }
    void Rewind() {
        now = start;
        server->SetTime(now);
    }
};

// What the stages of the running server share: the server with the plugin loaded, the plugin's
// hook tables, the routine under measurement with its bytes before and after the jump, and what
// the single-call rows keep between their runs.
struct RunningServer {
    sim::Server &server;
    const DLL_FUNCTIONS &pre;
    const DLL_FUNCTIONS &post;
    const bench::SoundRoutine volatile routine;
    void *const target;
    const std::array<uint8_t, 5> original;
    std::array<uint8_t, 5> jump{};
    GameClock clock{};      // the single-call rows'
    GameClock checkClock{}; // the clock check's rows'
    std::array<const edict_t *, kPlayers> players{};
    usercmd_t command{};
    uint8_t compiled[5]{};
    bool engaged = true;
};

// The running server's rows and what the stages counted, for the report.
struct ServerRows {
    Measure direct;
    Measure framesWith, framesWithClock, framesWithout;
    double soundsPerFrame = 0;
    double commandsPerFrame = 0;
    Measure closed, examined, protect, writes, minimal, onePair;
    Measure sameHook, sameDispatch, newHook, newDispatch, clientHooks, startFrameHook;
    Measure commandHook, settleHook, clockFrameOn, clockFrameOff;
};

sim::ServerOptions RunningServerOptions() {
    sim::ServerOptions serverOptions;
    // The shortest name-change interval, so that the "changed name" row stays on the path of
    // an accepted change while the clock moves on by little.
    serverOptions.configText = "[General Options]\nns_wait = 1\n";
    serverOptions.recordHookCalls = false;
    serverOptions.recordSounds = false;
    serverOptions.executeQueuedCommands = false; // the check of the examined path below queues a kick
    return serverOptions;
}

bool FillServer(sim::Server &server, Report *report) {
    if (!server.Load())
        return Fail("the plugin did not load: " + server.LastError());
    report->plugin = sim::DefaultPluginPath();
    server.StartMap("de_dust2", kPlayers);
    for (int slot = 1; slot <= kPlayers; ++slot) {
        if (!server.Connect(slot, PlayerName(slot)))
            return Fail("client " + std::to_string(slot) + " could not connect");
        server.Enter(slot);
    }
    return true;
}

// Stage 1: the engine's routine as compiled (the jump comes with the first movement call).
bool MeasureDirectCall(RunningServer &s, const Options &options, ServerRows &rows) {
    auto playSound = [&s](int n) { PlayThrough(s.routine, n); };
    if (s.server.PlaySoundBytes() != s.original)
        return Fail("PM_PlaySound is patched before the first movement call");
    rows.direct = {"PM_PlaySound without the plugin (direct call)", playSound, {}};
    RunStage({&rows.direct}, options);
    return true;
}

bool StartPlayersRunning(RunningServer &s) {
    // The first frame installs the jump; the players start running one frame apart, so that
    // their footsteps spread over the frames as on a real server. The frames follow the real
    // server's rules: sys_ticrate 100 (11 and 10 ms frames), the clients' packets before
    // StartFrame, each player's 10 msec commands (one or two a frame), Counter-Strike's
    // footsteps.
    s.server.Frames(1);
    s.jump = s.server.PlaySoundBytes();
    if (s.jump[0] != 0xE9)
        return Fail("the first movement call did not install the jump");
    for (int slot = 1; slot <= kPlayers; ++slot) {
        s.server.Move(slot, sim::MoveStyle::Run);
        s.server.Frames(1);
    }
    s.server.Wait(kClockGraceSeconds + 1.0); // so that the clock check examines every player
    return true;
}

// The clock check is switched as an operator does, with pcw_clock; the plugin's next frame
// start puts its CmdStart hook into the pre table or takes it out, so it is called here.
void SetClockCheck(RunningServer &s, bool on) {
    s.server.Console(on ? "pcw_clock clock_enable 1" : "pcw_clock clock_enable 0");
    s.pre.pfnStartFrame();
}

// Stage 2: whole frames with the plugin, the clock check off (as shipped) and on.
bool MeasureWholeFrames(RunningServer &s, const Options &options, ServerRows &rows) {
    auto commandsRun = [&] {
        long total = 0;
        for (int slot = 1; slot <= kPlayers; ++slot)
            total += s.server.CommandStats(slot).run;
        return total;
    };

    int soundsBefore = 0;
    int framesRun = 0;
    auto playFrames = [&](int n) {
        s.server.Frames(n);
        framesRun += n;
    };
    long commandsBefore = 0;
    long commandsWithClock = 0;
    int framesWithClockRun = 0;
    rows.framesWith = {"32 players running, with the plugin", playFrames, {}, [&] { SetClockCheck(s, false); }};
    rows.framesWithClock = {"the same, clock check on",
                            [&](int n) {
                                playFrames(n);
                                framesWithClockRun += n;
                            },
                            [&] { commandsWithClock += commandsRun() - commandsBefore; },
                            [&] {
                                SetClockCheck(s, true);
                                commandsBefore = commandsRun();
                            }};
    soundsBefore = s.server.PlaySoundCalls();
    RunStage({&rows.framesWith, &rows.framesWithClock}, options);
    SetClockCheck(s, false);
    rows.soundsPerFrame = static_cast<double>(s.server.PlaySoundCalls() - soundsBefore) / std::max(framesRun, 1);
    rows.commandsPerFrame = static_cast<double>(commandsWithClock) / std::max(framesWithClockRun, 1);
    if (s.pre.pfnCmdStart != nullptr)
        return Fail("the CmdStart hook stayed in the pre table with the clock check off");
    return true;
}

char rejectReason[128];

// The plugin's record of a slot, as after a reconnection: its timers and counts cleared.
void RestartRecord(RunningServer &s, int slot) {
    edict_t *entity = s.server.ClientEdict(slot);
    s.pre.pfnClientDisconnect(entity);
    s.post.pfnClientConnect(entity, PlayerName(slot).c_str(), "192.0.2.1:27005", rejectReason);
    s.post.pfnClientPutInServer(entity);
}

void FootstepOfSlot1(RunningServer &s) {
    playermove_t &move = s.server.MoveRecord();
    move.player_index = 0;
    move.flTimeStepSound = 300; // a running footstep, on the ground, no jump key
    move.onground = 0;
    move.oldbuttons = 0;
    RestartRecord(s, 1);
    s.clock.Rewind();
}

void MakeSoundRows(RunningServer &s, ServerRows &rows) {
    auto playSound = [&s](int n) { PlayThrough(s.routine, n); };
    rows.closed = {"intercepted, gate closed (later sounds of a frame)", playSound, {}};
    rows.examined = {"intercepted and examined (first sound of a frame)",
                     [&s](int n) {
                         for (int i = 0; i < n; ++i) {
                             s.clock.Advance(0.01);
                             s.pre.pfnStartFrame();
                             PlayThrough(s.routine, 1);
                         }
                     },
                     [&s] { FootstepOfSlot1(s); }};
    rows.protect = {"4 protection changes + 2 flushes, nothing written",
                    [&s](int n) {
                        for (int i = 0; i < n; ++i) {
                            CodeWrite(s.target, nullptr, 5);
                            CodeWrite(s.target, nullptr, 5);
                        }
                    },
                    {}};
    rows.writes = {"the same, writing the 5 bytes out and back",
                   [&s](int n) {
                       for (int i = 0; i < n; ++i) {
                           CodeWrite(s.target, s.original.data(), 5);
                           CodeWrite(s.target, s.jump.data(), 5);
                       }
                   },
                   {}};
    // The bench's own jump replaces the plugin's for one run of these rows at a time.
    memcpy(s.compiled, s.original.data(), sizeof(s.compiled));
    auto engage = [&s](bench::BareMethod method) {
        return [&s, method] { s.engaged = bench::EngageBareInterception(s.routine, s.compiled, method) && s.engaged; };
    };
    auto putBackPluginJump = [&s] { CodeWrite(s.target, s.jump.data(), 5); };
    rows.minimal = {"bare interception: the same method, the least code", playSound, putBackPluginJump,
                    engage(bench::BareMethod::FourChanges)};
    rows.onePair = {"bare interception, one protection pair around the call", playSound, putBackPluginJump,
                    engage(bench::BareMethod::TwoChanges)};
}

void MakeNameRows(RunningServer &s, ServerRows &rows) {
    edict_t *renamer = s.server.ClientEdict(2);
    static char sameName[512], newName[512];
    std::snprintf(sameName, sizeof(sameName), "\\name\\%s\\model\\urban\\rate\\25000", PlayerName(2).c_str());
    std::snprintf(newName, sizeof(newName), "\\name\\Renamed\\model\\urban\\rate\\25000");
    auto tidyEvents = [&s] { s.server.ClearGameEvents(); };
    rows.sameHook = {"name unchanged: the plugin's hook",
                     [&s, renamer](int n) {
                         for (int i = 0; i < n; ++i)
                             s.pre.pfnClientUserInfoChanged(renamer, sameName);
                     },
                     {}};
    rows.sameDispatch = {"name unchanged: through Metamod and the game",
                         [&s, renamer](int n) {
                             for (int i = 0; i < n; ++i)
                                 s.server.DispatchClientUserInfoChanged(renamer, sameName);
                         },
                         tidyEvents};
    // Every call is a change the check accepts: the engine's name stays the old one, and the
    // clock passes the shortest interval between two calls.
    auto restartRenamer = [&s] {
        RestartRecord(s, 2);
        s.clock.Rewind();
    };
    rows.newHook = {"name changed (accepted): the plugin's hook",
                    [&s, renamer](int n) {
                        for (int i = 0; i < n; ++i) {
                            s.clock.Advance(1.5);
                            s.pre.pfnClientUserInfoChanged(renamer, newName);
                        }
                    },
                    restartRenamer};
    rows.newDispatch = {"name changed (accepted): through Metamod and the game",
                        [&s, renamer](int n) {
                            for (int i = 0; i < n; ++i) {
                                s.clock.Advance(1.5);
                                s.server.DispatchClientUserInfoChanged(renamer, newName);
                            }
                        },
                        [tidyEvents, restartRenamer] {
                            tidyEvents();
                            restartRenamer();
                        }};
}

void MakeClientRows(RunningServer &s, ServerRows &rows) {
    edict_t *visitor = s.server.ClientEdict(kPlayers);
    const std::string visitorName = PlayerName(kPlayers);
    rows.clientHooks = {"connect + put in server + disconnect: the plugin's hooks",
                        [&s, visitor, visitorName](int n) {
                            for (int i = 0; i < n; ++i) {
                                s.post.pfnClientConnect(visitor, visitorName.c_str(), "192.0.2.32:27005", rejectReason);
                                s.post.pfnClientPutInServer(visitor);
                                s.pre.pfnClientDisconnect(visitor);
                            }
                        },
                        {}};
    rows.startFrameHook = {"StartFrame: the plugin's hook",
                           [&s](int n) {
                               for (int i = 0; i < n; ++i)
                                   s.pre.pfnStartFrame();
                           },
                           {}};
}

// Stage 3: single calls, with the jump in place.
bool MeasureSingleCalls(RunningServer &s, const Options &options, ServerRows &rows, Report *report) {
    const double startTime = s.server.Time() + 1.0;
    s.clock = GameClock{&s.server, startTime, startTime};
    s.clock.Rewind();
    FootstepOfSlot1(s);
    PlayThrough(s.routine, 1); // uses up frameArmed: the next sounds find the gate closed

    MakeSoundRows(s, rows);
    MakeNameRows(s, rows);
    MakeClientRows(s, rows);
    // The StartFrame row leaves the gate open and the examined row closes it again, so the
    // closed-gate row always finds it closed.
    RunStage({&rows.closed, &rows.startFrameHook, &rows.examined, &rows.protect, &rows.writes, &rows.minimal,
              &rows.onePair, &rows.sameHook, &rows.sameDispatch, &rows.newHook, &rows.newDispatch, &rows.clientHooks},
             options);
    if (s.server.PlaySoundBytes() != s.jump)
        return Fail("the jump is no longer in place after the single-call rows");
    if (!s.engaged)
        report->warnings.push_back("the bare interception could not write its jump");
    // The visitor enters again as a client the game and the plugin know.
    edict_t *visitor = s.server.ClientEdict(kPlayers);
    const std::string visitorName = PlayerName(kPlayers);
    s.server.DispatchClientConnect(visitor, visitorName.c_str(), "192.0.2.32:27005", rejectReason);
    s.server.DispatchClientPutInServer(visitor);
    s.server.ClearGameEvents();
    return true;
}

// Every player enters afresh, and the clock rows' game clock starts after the first seconds
// that the check leaves alone.
void EnterPlayersAfresh(RunningServer &s) {
    const double entryTime = s.server.Time() + 1.0;
    s.server.SetTime(entryTime);
    for (int slot = 1; slot <= kPlayers; ++slot)
        RestartRecord(s, slot);
    s.checkClock = GameClock{&s.server, entryTime + kClockGraceSeconds + 1.0, entryTime + kClockGraceSeconds + 1.0};
    for (int slot = 1; slot <= kPlayers; ++slot)
        s.players[slot - 1] = s.server.ClientEdict(slot);
    s.command = {};
    s.command.msec = kCommandMsec;
}

// The clock check switched on or off and the clock rows' game clock back at its start: what
// each clock row needs before a run.
void StartClockRun(RunningServer &s, bool on) {
    SetClockCheck(s, on);
    s.checkClock.Rewind();
}

// Stage 3b: the clock check's hooks, called as Metamod calls them.
bool MeasureClockHooks(RunningServer &s, const Options &options, ServerRows &rows) {
    EnterPlayersAfresh(s);
    SetClockCheck(s, true);
    if (s.pre.pfnCmdStart == nullptr)
        return Fail("the clock check did not put its CmdStart hook into the pre table");
    // A frame start after a stall settles nothing and drops what was counted: the counts start
    // again. (One without a step would fold them into the next frame, which would then settle a
    // batch's worth of commands at once and punish.)
    auto clearCounts = [&s] {
        s.checkClock.Advance(1.0);
        s.pre.pfnStartFrame();
    };
    rows.commandHook = {"CmdStart: the plugin's hook (clock check on)",
                        [&s](int n) {
                            for (int i = 0; i < n; ++i)
                                s.pre.pfnCmdStart(s.players[static_cast<size_t>(i % kPlayers)], &s.command, 0);
                        },
                        clearCounts, [&s] { StartClockRun(s, true); }};
    rows.settleHook = {"StartFrame: the plugin's hook, clock check on (32 players settled)",
                       [&s](int n) {
                           for (int i = 0; i < n; ++i) {
                               s.checkClock.Advance(kFrameSeconds);
                               s.pre.pfnStartFrame();
                           }
                       },
                       {},
                       [&s] { StartClockRun(s, true); }};
    // One frame: the frame start, then each player's command; Metamod calls no hook that is
    // not in the table, so with the check off only the frame start runs.
    auto clockFrames = [&s](int n) {
        for (int i = 0; i < n; ++i) {
            s.checkClock.Advance(kFrameSeconds);
            s.pre.pfnStartFrame();
            if (s.pre.pfnCmdStart != nullptr)
                for (const edict_t *player : s.players)
                    s.pre.pfnCmdStart(player, &s.command, 0);
        }
    };
    rows.clockFrameOn = {"StartFrame + 32 commands, clock check on", clockFrames, {}, [&s] { StartClockRun(s, true); }};
    rows.clockFrameOff = {
        "StartFrame, clock check off (no CmdStart hook)", clockFrames, {}, [&s] { StartClockRun(s, false); }};
    RunStage({&rows.commandHook, &rows.settleHook, &rows.clockFrameOn, &rows.clockFrameOff}, options);
    SetClockCheck(s, false);
    if (s.pre.pfnCmdStart != nullptr)
        return Fail("the CmdStart hook stayed in the pre table with the clock check off");
    return true;
}

void ReportHostComplaints(RunningServer &s, Report *report) {
    if (!s.server.ServerCommands().empty())
        report->warnings.push_back("the plugin queued a command (\"" + s.server.ServerCommands().front() +
                                   "\"): a row triggered a check");
    std::vector<std::string> errors = s.server.HostErrors();
    std::sort(errors.begin(), errors.end());
    for (size_t i = 0; i < errors.size();) {
        const size_t first = i;
        while (i < errors.size() && errors[i] == errors[first])
            ++i;
        report->warnings.push_back("host error: " + errors[first] + Format(" (%zu times)", i - first));
    }
    for (const sim::MetaLogEntry &entry : s.server.LogErrors())
        report->warnings.push_back("Metamod error log: " + entry.text);
}

void CheckRowsReachTheChecks(RunningServer &s, Report *report) {
    // The examined row must reach the checks: the same sounds, 1 ms apart, are early footsteps,
    // and the fifth early one is punished.
    FootstepOfSlot1(s);
    for (int i = 0; i < 8; ++i) {
        s.clock.Advance(0.001);
        s.pre.pfnStartFrame();
        PlayThrough(s.routine, 1);
    }
    const std::vector<std::string> punished = s.server.ServerCommands();
    if (punished != std::vector<std::string>{"kick #1\n"})
        report->warnings.push_back("early footsteps through the examined path were not punished once with "
                                   "\"kick #1\": the examined row may not reach the checks");

    // The clock rows must reach the check: the same frames with one player's commands twice
    // as long are punished once within five seconds.
    StartClockRun(s, true);
    const edict_t *fastPlayer = s.players[2];
    usercmd_t fastCommand = {};
    fastCommand.msec = 2 * kCommandMsec;
    for (int frame = 0; frame < 500; ++frame) {
        s.checkClock.Advance(kFrameSeconds);
        s.pre.pfnStartFrame();
        for (const edict_t *player : s.players)
            s.pre.pfnCmdStart(player, player == fastPlayer ? &fastCommand : &s.command, 0);
    }
    SetClockCheck(s, false);
    std::vector<std::string> expected = punished;
    expected.push_back("kick #" + std::to_string(s.server.UserId(3)) + "\n");
    if (s.server.ServerCommands() != expected)
        report->warnings.push_back("a clock twice as fast through the clock rows' path was not punished once: the "
                                   "clock rows may not reach the check");
}

bool MeasureWithoutPlugin(RunningServer &s, const Options &options, ServerRows &rows) {
    // Stage 4: the plugin detached; the same server runs on without it.
    if (s.server.Detach() != 1)
        return Fail("Meta_Detach was refused: " + s.server.LastError());
    if (s.server.PlaySoundBytes() != s.original)
        return Fail("the detach left PM_PlaySound patched");
    rows.framesWithout = {"32 players running, without the plugin", [&s](int n) { s.server.Frames(n); }, {}};
    RunStage({&rows.framesWithout, &rows.direct}, options, 0);
    return true;
}

// The shares of a frame, which the frame sections and the findings both state.
struct FrameShares {
    Band clockHooks;
    double frameShareNs = 0;
    double clockShareNs = 0;
    Band clockFrameShare;
    double estimateNs = 0;
};

FrameShares SharesOf(const ServerRows &rows, const Report *report) {
    FrameShares shares;
    shares.clockHooks = DifferenceOf(rows.clockFrameOn.nsPerIteration, rows.clockFrameOff.nsPerIteration);
    const Spread with = rows.framesWith.Result();
    const Spread withClock = rows.framesWithClock.Result();
    const Spread without = rows.framesWithout.Result();
    shares.frameShareNs = with.median - without.median;
    shares.clockShareNs = withClock.median - without.median;
    shares.clockFrameShare = DifferenceOf(rows.framesWithClock.nsPerIteration, rows.framesWith.nsPerIteration);
    // The same share from the single-call rows: one examined sound per frame, the rest of the
    // frame's sounds behind a closed gate, less what the engine's routine costs anyway.
    shares.estimateNs = rows.examined.Result().median +
                        std::max(rows.soundsPerFrame - 1.0, 0.0) * rows.closed.Result().median -
                        rows.soundsPerFrame * report->directNs;
    return shares;
}

void AddSoundSections(const ServerRows &rows, Report *report) {
    Section sounds{"One sound (PM_PlaySound)", "ns", 1.0, {}};
    sounds.lines.push_back({rows.direct.label, rows.direct.Result(), true, ""});
    sounds.lines.push_back({rows.closed.label, rows.closed.Result(), true, ""});
    sounds.lines.push_back({rows.examined.label, rows.examined.Result(), true, "with its StartFrame hook"});
    sounds.lines.push_back({rows.protect.label, rows.protect.Result(), true, "what two code writes need"});
    sounds.lines.push_back({rows.writes.label, rows.writes.Result(), true, ""});
    sounds.lines.push_back({rows.minimal.label, rows.minimal.Result(), true, "the bench's own jump"});
    report->sections.push_back(sounds);

    Section idea{"A cheaper method (not built)", "ns", 1.0, {}};
    idea.lines.push_back({rows.onePair.label, rows.onePair.Result(), true, "2 protection changes, not 4"});
    report->sections.push_back(idea);
}

void AddHookSection(const ServerRows &rows, Report *report) {
    Section hooks{"Hooks (per call)", "ns", 1.0, {}};
    for (const Measure *row : {&rows.startFrameHook, &rows.sameHook, &rows.sameDispatch, &rows.newHook,
                               &rows.newDispatch, &rows.clientHooks, &rows.commandHook, &rows.settleHook})
        hooks.lines.push_back({row->label, row->Result(), false, ""});
    report->sections.push_back(hooks);
}

// A derived row: a share of the frame in ns and as a part of a 1 ms frame.
Line FrameShareLine(const char *label, double ns) {
    return {label, {0, ns, 0}, false, Format("%.3f %% of a 1 ms frame", 100.0 * ns / kFrameBudgetNs), true};
}

void AddFrameSections(const ServerRows &rows, const FrameShares &shares, Report *report) {
    Section clockFrame{"Clock check: one frame's hooks, 32 players at 100 commands a second", "ns", 1.0, {}};
    clockFrame.lines.push_back({rows.clockFrameOn.label, rows.clockFrameOn.Result(), false, ""});
    clockFrame.lines.push_back({rows.clockFrameOff.label, rows.clockFrameOff.Result(), false, ""});
    clockFrame.lines.push_back(
        FrameShareLine("the clock check's share (run-by-run differences)", shares.clockHooks.median));
    report->sections.push_back(clockFrame);

    Section frame{"Server frame: 32 players' commands + StartFrame (sys_ticrate 100)", "us", 1000.0, {}};
    frame.lines.push_back(
        {rows.framesWith.label, rows.framesWith.Result(), false, Format("%.2f sounds a frame", rows.soundsPerFrame)});
    frame.lines.push_back({rows.framesWithClock.label, rows.framesWithClock.Result(), false,
                           Format("%.2f commands a frame", rows.commandsPerFrame)});
    frame.lines.push_back({rows.framesWithout.label, rows.framesWithout.Result(), false, ""});
    frame.lines.push_back(FrameShareLine("the plugin's share (difference of the medians)", shares.frameShareNs));
    frame.lines.push_back(FrameShareLine("the plugin's share, from the single-call rows", shares.estimateNs));
    frame.lines.push_back(
        FrameShareLine("the plugin's share, clock check on (difference of the medians)", shares.clockShareNs));
    frame.lines.push_back(
        FrameShareLine("the clock check's share (run-by-run differences, on - off)", shares.clockFrameShare.median));
    report->sections.push_back(frame);
}

void AddSoundFindings(const ServerRows &rows, Report *report) {
    // Each share from run-by-run differences within stage 3 (the direct call, a few ns, from
    // its own stages).
    auto band = [](const Band &b, double base) {
        return Format(" (runs p10..p90: %+.1f .. %+.1f %%)", 100.0 * b.low / base, 100.0 * b.high / base);
    };
    const double protectNs = report->protectNs;
    const Band own = DifferenceOf(rows.closed.nsPerIteration, rows.protect.nsPerIteration, report->directNs);
    const double ownShare = own.median / protectNs;
    report->findings.push_back(
        Format("Own code per intercepted sound (gate closed - protection changes - direct call): %.0f ns", own.median) +
        Format(" = %+.1f %% of the protection changes and flushes", 100.0 * ownShare) + band(own, protectNs) +
        Format("; limit %.0f %%: ", 100.0 * kOwnCodeLimit) + (ownShare <= kOwnCodeLimit ? "met" : "NOT met"));
    const Band method = DifferenceOf(rows.minimal.nsPerIteration, rows.protect.nsPerIteration, report->directNs);
    const Band beyond = DifferenceOf(rows.closed.nsPerIteration, rows.minimal.nsPerIteration);
    report->findings.push_back(
        Format("Of that, what the method needs beyond the protection calls (bare interception - protection changes - "
               "direct call: the writes, running freshly written code): %.0f ns",
               method.median) +
        Format(" = %+.1f %%", 100.0 * method.median / protectNs) + band(method, protectNs) +
        Format("; the plugin's code beyond the bare interception: %.0f ns", beyond.median) +
        Format(" = %+.1f %%", 100.0 * beyond.median / protectNs) + band(beyond, protectNs));
    const Band examination = DifferenceOf(rows.examined.nsPerIteration, rows.closed.nsPerIteration);
    report->findings.push_back(
        Format("The examination of a sound (examined - gate closed): %.0f ns", examination.median) +
        Format(" (runs p10..p90: %+.0f .. %+.0f ns)", examination.low, examination.high));
    const Band pair = DifferenceOf(rows.onePair.nsPerIteration, rows.minimal.nsPerIteration);
    report->findings.push_back(
        Format("One protection pair instead of two would change a bare interception by %.0f ns", pair.median) +
        Format(" = %+.1f %%", 100.0 * pair.median / rows.minimal.Result().median));
}

void AddFrameFindings(const ServerRows &rows, const FrameShares &shares, Report *report) {
    const double share = std::max(shares.frameShareNs, shares.estimateNs) / kFrameBudgetNs;
    report->findings.push_back(
        Format("The plugin's share of a 32-player frame: %.2f us", shares.frameShareNs / 1000.0) +
        Format(" measured, %.2f us from the single calls", shares.estimateNs / 1000.0) +
        Format(" = at most %.3f %% of a 1 ms frame", 100.0 * share) +
        Format("; limit %.0f %%: ", 100.0 * kFrameShareLimit) + (share < kFrameShareLimit ? "met" : "NOT met"));
    const double commandNs = rows.commandHook.Result().median;
    report->findings.push_back(
        Format("The clock check's hook per command (CmdStart through the pre table): %.1f ns", commandNs) +
        Format("; limit %.0f ns: ", kCommandHookLimitNs) + (commandNs < kCommandHookLimitNs ? "met" : "NOT met"));
    const double clockShare = std::max(shares.clockHooks.median, shares.clockFrameShare.median) / kFrameBudgetNs;
    const double shareWithClock =
        std::max(shares.clockShareNs, shares.estimateNs + shares.clockHooks.median) / kFrameBudgetNs;
    report->findings.push_back(
        Format("The clock check's share of a 32-player frame: %.2f us from its hooks alone",
               shares.clockHooks.median / 1000.0) +
        Format(" (runs p10..p90: %+.2f .. %+.2f us)", shares.clockHooks.low / 1000.0, shares.clockHooks.high / 1000.0) +
        Format(", %.2f us from whole frames through Metamod", shares.clockFrameShare.median / 1000.0) +
        Format(" (runs p10..p90: %+.2f .. %+.2f us)", shares.clockFrameShare.low / 1000.0,
               shares.clockFrameShare.high / 1000.0) +
        Format(" = at most %.3f %% of a 1 ms frame", 100.0 * clockShare) +
        Format("; the plugin's share with the check on: at most %.3f %%", 100.0 * shareWithClock) +
        Format("; limit %.0f %%: ", 100.0 * kFrameShareLimit) +
        (shareWithClock < kFrameShareLimit ? "met" : "NOT met"));
}

} // namespace

// The running server's rows: sounds, hooks and whole frames, with the plugin and without.
bool MeasureRunningServer(const Options &options, Report *report) {
    sim::Server server(RunningServerOptions());
    if (!FillServer(server, report))
        return false;
    RunningServer s{server,
                    server.PreTable(),
                    server.PostTable(),
                    server.PlaySoundAddress(),
                    reinterpret_cast<void *>(server.PlaySoundAddress()),
                    server.PlaySoundOriginalBytes()};
    ServerRows rows;
    if (!MeasureDirectCall(s, options, rows) || !StartPlayersRunning(s) || !MeasureWholeFrames(s, options, rows) ||
        !MeasureSingleCalls(s, options, rows, report) || !MeasureClockHooks(s, options, rows))
        return false;
    ReportHostComplaints(s, report);
    CheckRowsReachTheChecks(s, report);
    if (!MeasureWithoutPlugin(s, options, rows))
        return false;

    report->directNs = rows.direct.Result().median;
    report->protectNs = rows.protect.Result().median;
    const FrameShares shares = SharesOf(rows, report);
    AddSoundSections(rows, report);
    AddHookSection(rows, report);
    AddFrameSections(rows, shares, report);
    AddSoundFindings(rows, report);
    AddFrameFindings(rows, shares, report);
    return true;
}

} // namespace bench
