#include "sim/tools/tool_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "sim/tools/tool_report.h"

namespace sim {

namespace {

constexpr const char *kPunishMarker = "clock-punish";
constexpr double kHonestBeforeHack = 8.0; // past the check's first seconds in the game
constexpr double kMapSeconds = 1800.0;
constexpr double kWeekSeconds = 7.0 * 24.0 * 3600.0;
constexpr double kHackLimitSeconds = 150.0; // past the longest goal, 120 s
constexpr int kEngineWarnings = 4;          // the engine's max_warnings in the figures, as ours

// The thresholds today's clock check keeps (its defaults and constants), which the adaptive
// cases stay just under: change them with the rules.
constexpr double kRuleBudget = 0.25;         // clock_budget: a lead past it is a warning
constexpr double kRuleQuiet = 0.5;           // after a warning the lead is held at zero this long
constexpr double kRuleDecay = 10.0;          // clock_decay: a warning is forgotten after this long
constexpr int kRuleWarnings = 4;             // clock_warn: the warning after these punishes
constexpr double kRuleDriftAllowance = 0.02; // the server's clock counts 2 % more than it showed
// The game time gained is punished at once past three budgets, and forgiven at 0.1 s a minute.
constexpr double kRuleGainLimit = 3.0 * kRuleBudget;
constexpr double kRuleGainForgiveness = 0.1 / 60.0;

// The burst families: every factor at every length and spacing, up to twice the decay.
const std::vector<double> &BurstFactors() {
    static const std::vector<double> factors = {1.5, 2.0, 3.0, 4.0, 6.0};
    return factors;
}
const double kBurstLengths[] = {0.25, 0.56, 0.6, 1.0, 2.0};
const double kBurstSpacings[] = {3.0, 5.0, 10.5, 15.0, 20.0};

// The factors every swept case is tried at: fine steps up to 1.5x, coarser up to 3x.
const std::vector<double> &SweepFactors() {
    static const std::vector<double> factors = {1.05, 1.1, 1.15, 1.2, 1.25, 1.3,  1.35, 1.4,  1.45, 1.5,
                                                1.6,  1.7, 1.8,  1.9, 2.0,  2.25, 2.5,  2.75, 3.0};
    return factors;
}

// The ranges of factors the table reports, each with the worst factor and time in it: from
// `low` up to the next range's low, so that every factor of a range has the same goal.
struct FactorRange {
    double low, high;
};
const FactorRange kRanges[] = {{1.0, 1.1}, {1.1, 1.2}, {1.2, 1.5}, {1.5, 2.0}, {2.0, 100.0}};

SpeedHack Constant(double factor) {
    SpeedHack hack;
    hack.kind = SpeedHack::Kind::Constant;
    hack.factor = factor;
    return hack;
}

ConnectionProfile Connection(const char *name) { return FindNamedConnection(name)->profile; }

// A server busy before its read now and then: a slow console command, a plugin that blocks.
ServerBusy HitchingServer() {
    ServerBusy busy;
    busy.point = BusyPoint::BeforeRead;
    busy.seconds[0] = 0.1;
    busy.seconds[1] = 0.5;
    busy.every[0] = 30.0;
    busy.every[1] = 120.0;
    return busy;
}

ClockHackCase Swept(const std::string &name, const std::string &summary, const ConnectionProfile &connection) {
    ClockHackCase c;
    c.name = name;
    c.summary = summary;
    c.hack = Constant(1.0);
    c.connection = connection;
    c.factors = SweepFactors();
    return c;
}

ClockHackCase Fixed(const std::string &name, const std::string &summary, const SpeedHack &hack,
                    const ConnectionProfile &connection, double goal) {
    ClockHackCase c;
    c.name = name;
    c.summary = summary;
    c.hack = hack;
    c.connection = connection;
    c.fixedGoalSeconds = goal;
    c.pattern = true;
    return c;
}

SpeedHack Bursts(double onSeconds, double period, bool msecOnly) {
    SpeedHack hack;
    hack.kind = SpeedHack::Kind::Bursts;
    hack.onSeconds = onSeconds;
    hack.period = period;
    hack.msecOnly = msecOnly;
    return hack;
}

// A pattern swept over the burst factors.
ClockHackCase Pattern(const std::string &name, const std::string &summary, const SpeedHack &hack,
                      const ConnectionProfile &connection) {
    ClockHackCase c;
    c.name = name;
    c.summary = summary;
    c.hack = hack;
    c.connection = connection;
    c.factors = BurstFactors();
    c.pattern = true;
    return c;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Every choice a cheating client has gets a case (the threat model in docs/clock-figures.md).
std::vector<ClockHackCase> BuildCases() {
    std::vector<ClockHackCase> cases;
    const ConnectionProfile home = Connection("home");
    // Its packet rate: cl_cmdrate from 5 to 100. At 5 and 8 the client runs at ten times the
    // rate, so that a packet carries 10 new commands, as a real client's packets at most 16.
    for (int rate : {5, 8, 10, 20, 30, 60, 100}) {
        ConnectionProfile p = home;
        p.cmdRate = rate;
        if (rate < 10)
            p.fps = rate * 10.0;
        char name[16], summary[96];
        std::snprintf(name, sizeof name, "rate%d", rate);
        std::snprintf(summary, sizeof summary, "home connection at cl_cmdrate %d (%g fps)", rate, p.fps);
        cases.push_back(Swept(name, summary, p));
    }
    ClockHackCase one = Swept("one", "one command a frame with all the msec owed, no loss or lag", home);
    one.client = HackClient::OnePerFrame;
    cases.push_back(one);
    // No case for an engine-made client: the engine answers "BOT" as every fake client's auth id
    // and the check never examines one (a cheater's client is a networked one); `one` sends the
    // same one command a frame over the network.
    // The brake's and the budget's edge: one command a frame, between two brakes the lead grows
    // by 0.5 s x (factor - 1.02), just under the 250 ms budget at about 1.5x.
    ClockHackCase edge = one;
    edge.name = "edge";
    edge.summary = "one command a frame at the brake's and budget's edge, 1.40x to 1.50x";
    edge.factors.clear();
    for (int hundredths = 140; hundredths <= 150; ++hundredths)
        edge.factors.push_back(hundredths / 100.0);
    cases.push_back(edge);
    // Its own loss, lag and the holding or bunching of its packets.
    ConnectionProfile loss = home;
    loss.loss = 0.25;
    loss.lossBurst = 10.0;
    cases.push_back(Swept("loss", "25 % of its packets dropped in runs of 10", loss));
    ConnectionProfile lossy = home;
    lossy.loss = 0.10;
    lossy.lossBurst = 1.0;
    lossy.latency = 0.05;
    lossy.jitter = 0.05;
    cases.push_back(Swept("lossjitter", "10 % loss, 50 ms +50 ms jitter (as the real server's lossy runs)", lossy));
    ConnectionProfile lossyLow = lossy;
    lossyLow.cmdRate = 10.0;
    cases.push_back(Swept("lossjitter10", "10 % loss, 50 ms +50 ms jitter at cl_cmdrate 10", lossyLow));
    ConnectionProfile heavy = home;
    heavy.loss = 0.15;
    heavy.lossBurst = 2.0;
    heavy.latency = 0.2;
    heavy.jitter = 0.1;
    cases.push_back(Swept("heavyloss", "15 % loss in runs of 2, 200 ms +100 ms", heavy));
    ConnectionProfile laggy = home;
    laggy.latency = 0.3;
    laggy.jitter = 0.1;
    laggy.stallEvery = 5.0;
    laggy.stallSeconds[0] = 0.5;
    laggy.stallSeconds[1] = 1.5;
    cases.push_back(Swept("lag", "300 ms +100 ms, its packets held 0.5-1.5 s every 5 s", laggy));
    ConnectionProfile held = home;
    held.stallEvery = 1.5;
    held.stallSeconds[0] = 0.2;
    held.stallSeconds[1] = 0.5;
    cases.push_back(Swept("hold", "its packets held 0.2-0.5 s every 1.5 s and sent in a bunch", held));
    // Empty commands: msec 0 in nine frames of ten, the tenth carrying all the time held.
    ConnectionProfile empty = home;
    empty.cmdRate = 100.0;
    empty.zeroMsecFrames = 9;
    cases.push_back(Swept("msec0", "cl_cmdrate 100, msec 0 in 9 frames of 10, the 10th carrying the time", empty));
    // When it speeds up relative to the engine's once-a-second brake.
    ClockHackCase pulse = Swept("pulse", "the factor for 0.5 s of every second, normal between", home);
    pulse.hack.kind = SpeedHack::Kind::Bursts;
    pulse.hack.onSeconds = 0.5;
    pulse.hack.period = 1.0;
    pulse.pattern = true;
    cases.push_back(pulse);
    ClockHackCase reconnect = Swept("reconnect", "leaves and enters again every 15 s (2 s away)", home);
    reconnect.reconnectEvery = 15.0;
    reconnect.reconnectAway = 2.0;
    cases.push_back(reconnect);
    // The server's choices the cheater meets.
    ClockHackCase longMap = Swept("longmap", "on a map that has run for 7 days (no map change)", home);
    longMap.mapClockAt = kWeekSeconds;
    cases.push_back(longMap);
    ClockHackCase fast = Swept("tic1000", "a server at sys_ticrate 1000", home);
    fast.sysTicrate = 1000.0;
    cases.push_back(fast);
    ClockHackCase worst = Swept("worst", "the worst honest connection", Connection("worst"));
    worst.worstConnectionGoals = true;
    cases.push_back(worst);
    // Fixed patterns.
    SpeedHack bursts;
    bursts.kind = SpeedHack::Kind::Bursts;
    bursts.factor = 2.0;
    bursts.onSeconds = 0.4;
    bursts.period = 3.0;
    cases.push_back(Fixed("bursts", "2x for 0.4 s every 3 s", bursts, home, 60.0));
    ConnectionProfile low = home;
    low.cmdRate = 10.0;
    cases.push_back(Fixed("bursts10", "2x for 0.4 s every 3 s at cl_cmdrate 10", bursts, low, 60.0));
    SpeedHack slowFast;
    slowFast.kind = SpeedHack::Kind::SlowThenFast;
    slowFast.slowFactor = 0.5;
    slowFast.slowSeconds = 4.0;
    slowFast.factor = 1.5;
    slowFast.fastSeconds = 8.0;
    cases.push_back(Fixed("slowfast", "0.5x for 4 s, then 1.5x for 8 s, again and again", slowFast, home, 60.0));
    // Patterns that stay just under each threshold the rules keep, at every burst factor, the
    // whole clock fast or the msec alone.
    for (bool msec : {false, true}) {
        const std::string mode = msec ? "m" : "";
        const std::string clock = msec ? ", the msec alone" : ", the whole clock";
        // Never a warning: each burst gains 90 % of the budget, then an honest pace lets the
        // drift allowance take the lead back to zero before the next.
        ClockHackCase under = Pattern("underbudget" + mode,
                                      "bursts that gain 90 % of the budget, spaced until the lead has drained" + clock,
                                      Bursts(0.0, 0.0, msec), home);
        under.adaptive = AdaptiveBursts::UnderBudget;
        cases.push_back(under);
        // One warning a burst: past the budget, then on through the quiet time after the warning,
        // spaced just beyond the warning's decay.
        ClockHackCase quiet = Pattern("quiet" + mode,
                                      "bursts past the budget and on through the quiet time after the warning, every " +
                                          Number(kRuleDecay + 0.5) + " s" + clock,
                                      Bursts(0.0, kRuleDecay + 0.5, msec), home);
        quiet.adaptive = AdaptiveBursts::ThroughQuiet;
        cases.push_back(quiet);
        // The most warnings that never punish: clock_warn such bursts 2 s apart, then a wait until
        // the last has decayed (one warning a decay after the last one).
        // Under the game time punished at once: each burst gains 90 % of it, then an honest pace
        // until it is forgiven (9 minutes: one burst in a run).
        ClockHackCase underGain =
            Pattern("undergain" + mode,
                    "bursts that gain 90 % of the game time punished at once, spaced until it is forgiven" + clock,
                    Bursts(0.0, 0.0, msec), home);
        underGain.adaptive = AdaptiveBursts::UnderGain;
        cases.push_back(underGain);
        ClockHackCase group = quiet;
        group.name = "warnlimit" + mode;
        group.summary = std::to_string(kRuleWarnings) +
                        " such bursts 2 s apart, then a wait until every warning has decayed" + clock;
        group.hack.period = 2.0;
        group.hack.groupBursts = kRuleWarnings;
        group.hack.groupPeriod = (kRuleWarnings - 1) * 2.0 + kRuleWarnings * kRuleDecay + 0.5;
        cases.push_back(group);
    }
    // One packet that brings 2 s of commands at once (10x, the msec alone, for 0.2 s at cl_cmdrate
    // 5), less than the catch-up forgiven once in ten minutes: the first is forgiven.
    ConnectionProfile rate5 = home;
    rate5.cmdRate = 5.0;
    rate5.fps = 50.0;
    ClockHackCase spike = Pattern("spike", "one packet of 2 s of commands every 10 minutes, the msec alone",
                                  Bursts(0.2, 600.0, true), rate5);
    spike.factors = {10.0};
    cases.push_back(spike);
    // The engine's brake at other clockwindow values, the packets a second that suit it least.
    for (double window : {0.3, 0.4, 0.5, 1.0}) {
        ConnectionProfile rate10 = home;
        rate10.cmdRate = 10.0;
        ClockHackCase c = Swept("cw" + Number(window), "clockwindow " + Number(window) + ", cl_cmdrate 10", rate10);
        c.clockWindow = window;
        cases.push_back(c);
    }
    // The loss the client writes at the top of what the engine reports, with gate_max_loss at the
    // top of its range; and a 5x clock.
    ClockHackCase loss127 = Swept("loss127", "the client writes loss 127, gate_max_loss 100", home);
    loss127.reportedLoss = 127;
    loss127.extraConfig = "\n[Connection Gate]\ngate_max_loss = 100\n";
    loss127.factors.push_back(5.0);
    cases.push_back(loss127);
    // The server as it runs: busy before its read now and then, or a loaded machine.
    ClockHackCase hitch = Swept("hitch", "a server busy 0.1-0.5 s before its read every 30-120 s", home);
    hitch.busy.push_back(HitchingServer());
    cases.push_back(hitch);
    ClockHackCase loaded = Swept("loaded", "a loaded machine: frames of 10-40 ms", home);
    loaded.loadedFrameMs[0] = 10.0;
    loaded.loadedFrameMs[1] = 40.0;
    cases.push_back(loaded);
    // The burst families: factor x length x spacing, the whole clock or the msec alone.
    for (bool msec : {false, true})
        for (double length : kBurstLengths)
            for (double spacing : kBurstSpacings) {
                ClockHackCase c = Pattern("b" + Number(length) + "s" + Number(spacing) + (msec ? "m" : ""),
                                          "bursts of " + Number(length) + " s every " + Number(spacing) + " s" +
                                              (msec ? ", the msec alone" : ", the whole clock"),
                                          Bursts(length, spacing, msec), home);
                c.burstSeconds = length;
                c.burstSpacing = spacing;
                cases.push_back(c);
            }
    return cases;
}

ConnectionProfile Home() { return Connection("home"); }

std::vector<ClockHonestProfile> BuildHonestProfiles() {
    std::vector<ClockHonestProfile> all;
    for (const NamedConnection &c : NamedConnections())
        all.push_back({c.name, c.summary, c.profile, 100.0, false});
    ConnectionProfile rate10 = Home();
    rate10.cmdRate = 10.0;
    all.push_back({"cmdrate10", "home at cl_cmdrate 10 (low bandwidth)", rate10, 100.0, false});
    ConnectionProfile rate5 = Home();
    rate5.cmdRate = 5.0;
    rate5.fps = 50.0;
    all.push_back({"cmdrate5", "home at cl_cmdrate 5 and 50 fps (low bandwidth)", rate5, 100.0, false});
    all.push_back({"tic1000", "home on a server at sys_ticrate 1000", Home(), 1000.0, false});
    all.push_back({"longmap", "home on one map for 7 days (no map change)", Home(), 100.0, true});
    ConnectionProfile away = Home();
    away.collapseEvery = 600.0;
    away.collapseSeconds[0] = 60.0;
    away.collapseSeconds[1] = 60.0;
    away.collapseFps = 5.0;
    all.push_back({"alttab", "home, every 10 min a minute at 5 fps (alt-tabbed), then 100 again", away, 100.0, false});
    // The server as it runs, with every kind of honest player on it in turn.
    std::vector<ConnectionProfile> mix;
    for (const char *name : {"lan", "home", "highfps", "oddfps", "lowfps", "wifi"})
        mix.push_back(Connection(name));
    mix.push_back(rate10);
    mix.push_back(rate5);
    ClockHonestProfile hitch{
        "hitch",
        "lan, home, highfps, oddfps, lowfps, wifi, cmdrate10 and cmdrate5 players on a server busy "
        "0.1-0.5 s before its read every 30-120 s",
        Home(), 100.0, false};
    hitch.mix = mix;
    hitch.busy.push_back(HitchingServer());
    all.push_back(hitch);
    // As the real server was made busy (the trace busy-honest): a plugin's console command that
    // blocks 0.3-0.4 s every 8 s.
    ClockHonestProfile busy8{"busy8", "the same players on a server busy 0.3-0.4 s before its read every 8 s", Home(),
                             100.0, false};
    busy8.mix = mix;
    ServerBusy often = HitchingServer();
    often.seconds[0] = 0.3;
    often.seconds[1] = 0.4;
    often.every[0] = often.every[1] = 8.0;
    busy8.busy.push_back(often);
    all.push_back(busy8);
    ClockHonestProfile loaded{"loaded", "the same players on a loaded machine: frames of 10-40 ms", Home(), 100.0,
                              false};
    loaded.mix = mix;
    loaded.loadedFrameMs[0] = 10.0;
    loaded.loadedFrameMs[1] = 40.0;
    all.push_back(loaded);
    // A stall's backlog drained at the uplink's rate: 5-30 kB at 110 kB/s, 50-300 ms.
    ConnectionProfile drain = Connection("lan");
    drain.latency = 0.03;
    drain.jitter = 0.005;
    drain.loss = 0.005;
    drain.lossBurst = 2.0;
    drain.stallEvery = 30.0;
    drain.stallSeconds[0] = 0.5;
    drain.stallSeconds[1] = 3.0;
    drain.uplinkBytesPerSecond = 110000.0;
    all.push_back({"drain",
                   "100 fps, cmdrate 100, 30 ms, 0.5-3 s stalls every 30 s drained at 110 kB/s (over 50-300 ms)", drain,
                   100.0, false});
    // Examination that starts again: at the grace's end after every map change, and at a body
    // again after a death or a round restart.
    ConnectionProfile lossy5 = Home();
    lossy5.fps = 50.0;
    lossy5.cmdRate = 5.0;
    lossy5.latency = 0.025;
    lossy5.jitter = 0.0;
    lossy5.loss = 0.10;
    lossy5.lossBurst = 1.0;
    lossy5.drift = 0.0;
    ClockHonestProfile rounds{"rounds5",
                              "cl_cmdrate 5, 50 fps, 10 % loss, 25 ms; a round restart every 1-3 min, each player "
                              "dead for part of half the rounds",
                              lossy5, 100.0, false};
    rounds.roundSeconds[0] = 60.0;
    rounds.roundSeconds[1] = 180.0;
    rounds.deathChance = 0.5;
    all.push_back(rounds);
    return all;
}

int CountPunishments(const Server &server, int userId) {
    int count = 0;
    for (const std::string &command : server.ServerCommands()) {
        const int marked = PunishedUserId(command);
        if (marked != 0 && (userId == 0 || marked == userId))
            ++count;
    }
    return count;
}

ServerOptions FastOptions(const ServerOptions &base, const std::string &config, const ClockDetector &detector,
                          double sysTicrate) {
    ServerOptions options =
        QuietRunOptions(base, detector.engine ? config + "\n[Clock Check]\nclock_enable = 0\n" : config);
    options.skipMovement = true;
    options.sysTicrate = sysTicrate;
    // Ours on ReHLDS: the engine at its defaults, whose speed check drops commands and never punishes.
    if (detector.rehlds)
        options.engineKind = EngineKind::ReHlds;
    return options;
}

// The engine's own detection, for an engine detector: a ReHLDS engine with its speed check
// punishing (a kick) after kEngineWarnings, at the engine's defaults or the detector's max_scale.
// Ours plays on the simulator's default engine, which has no detection of its own.
void ApplyEngineDetection(ServerOptions *options, const ClockDetector &detector) {
    if (!detector.engine)
        return;
    options->engineKind = EngineKind::ReHlds;
    options->engineSpeedCheck.enabled = true;
    options->engineSpeedCheck.maxWarnings = kEngineWarnings;
    options->engineSpeedCheck.punish = -1.0;
    // At a chosen max_scale slow motion is not punished (min_scale 0): what an operator tuning
    // the detection against false punishments does first, since honest players fall behind.
    if (detector.maxScale > 0.0) {
        options->engineSpeedCheck.maxScale = detector.maxScale;
        options->engineSpeedCheck.minScale = 0.0;
    }
}

// Every time the engine dropped a client for what its commands did (a false punishment when
// the client is honest).
int EnginePunishments(const Server &server) {
    int count = 0;
    for (int slot = 1; slot <= 32; ++slot)
        count += static_cast<int>(server.EnginePunishments(slot).size());
    return count;
}

void Append(std::string *out, const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *out += buffer;
}

// Joins the cheater: a networked client through the model, or one of one command a frame.
void JoinHacker(Server &server, const ClockHackCase &c, int seed, int joins) {
    ClientSetup setup;
    if (c.reportedLoss >= 0) {
        // The engine's own ping and loss: the loss byte the client writes, its low seven bits.
        setup.roundTripMs = 2000.0 * c.connection.latency;
        setup.loss = c.reportedLoss;
    }
    server.Connect(1, "Hacker", setup);
    server.Enter(1);
    if (c.client == HackClient::Modelled) {
        ConnectionProfile connection = c.connection;
        connection.seed = static_cast<uint64_t>(seed) * 7919u + 17u + static_cast<uint64_t>(joins) * 104729u;
        server.SetConnection(1, connection);
    } else {
        server.Move(1, MoveStyle::Stand, 1.0, kOneCommandPerFrame);
    }
}

void SwitchHackOn(Server &server, const ClockHackCase &c, double factor) {
    if (c.client != HackClient::Modelled) {
        server.Move(1, MoveStyle::Stand, factor, kOneCommandPerFrame);
        return;
    }
    SpeedHack hack = c.hack;
    if (factor > 0.0)
        hack.factor = factor;
    // The lead grows by the factor less the drift allowance for every second of a burst.
    const double growth = std::max(hack.factor - 1.0 - kRuleDriftAllowance, 0.01);
    if (c.adaptive == AdaptiveBursts::UnderBudget) {
        hack.onSeconds = 0.9 * kRuleBudget / growth;
        hack.period = hack.onSeconds + 0.9 * kRuleBudget / kRuleDriftAllowance + 0.5;
    } else if (c.adaptive == AdaptiveBursts::ThroughQuiet) {
        hack.onSeconds = kRuleBudget / growth + kRuleQuiet - 0.03;
    } else if (c.adaptive == AdaptiveBursts::UnderGain) {
        hack.onSeconds = 0.9 * kRuleGainLimit / growth;
        hack.period = hack.onSeconds + 0.9 * kRuleGainLimit / kRuleGainForgiveness;
    }
    server.SetSpeedHack(1, hack);
}

bool Punished(const Server &server, const ClockDetector &detector) {
    return detector.engine ? EnginePunishments(server) > 0 : CountPunishments(server, 0) > 0;
}

// One detector's results for one case and range of factors: the factor whose worst run took
// longest (not punished counts as the longest), and that run; the most any run gained.
struct RangeFigure {
    bool any = false;
    double factor = 0.0;
    double lowest = 0.0, highest = 0.0; // the factors tried in the range
    double worst = -1.0;                // -1: not punished
    int runs = 0;
    int missed = 0;          // runs of the range not punished within the limit
    double goal = 0.0;       // the goal of the range's runs that have one (0: none has)
    int goalRuns = 0;        // runs with a goal
    bool met = true;         // every run with a goal punished within it
    double worstGoal = -1.0; // the slowest of the runs with a goal, -1: one not punished
    bool gainKnown = false;
    double mostGain = 0.0, mostGainFactor = 0.0; // a minute, over the whole run
    double mostGained = 0.0;                     // before the first punishment
};

double Slowness(double seconds) { return seconds < 0 ? 1e9 : seconds; }

bool InRange(double factor, const FactorRange &range) {
    return factor >= range.low - 1e-9 && factor < range.high - 1e-9;
}

bool SameDetector(const ClockDetector &a, const ClockDetector &b) {
    return a.engine == b.engine && a.rehlds == b.rehlds && std::fabs(a.maxScale - b.maxScale) < 1e-6;
}

RangeFigure FigureFor(const ClockFigures &figures, const ClockDetector &detector, const ClockHackCase &c,
                      const FactorRange *range) {
    RangeFigure figure;
    for (const ClockJobResult &r : figures.results) {
        if (!r.hack || r.name != c.name || !SameDetector(r.detector, detector))
            continue;
        if (range != nullptr ? !InRange(r.factor, *range) : r.factor > 0.0 && c.factors.empty())
            continue;
        const double goal = ClockRunGoal(c, r);
        if (goal > 0.0) {
            figure.goal = std::max(figure.goal, goal);
            if (figure.goalRuns == 0 || Slowness(r.seconds) > Slowness(figure.worstGoal))
                figure.worstGoal = r.seconds;
            ++figure.goalRuns;
            if (r.seconds < 0 || r.seconds > goal)
                figure.met = false;
        }
        figure.lowest = figure.any ? std::min(figure.lowest, r.factor) : r.factor;
        figure.highest = figure.any ? std::max(figure.highest, r.factor) : r.factor;
        ++figure.runs;
        figure.missed += r.seconds < 0 ? 1 : 0;
        if (!figure.any || Slowness(r.seconds) > Slowness(figure.worst)) {
            figure.worst = r.seconds;
            figure.factor = r.factor;
        }
        if (r.gainKnown) {
            if (!figure.gainKnown || r.gainPerMinute > figure.mostGain) {
                figure.mostGain = r.gainPerMinute;
                figure.mostGainFactor = r.factor;
            }
            figure.mostGained = figure.gainKnown ? std::max(figure.mostGained, r.gained) : r.gained;
            figure.gainKnown = true;
        }
        figure.any = true;
    }
    return figure;
}

struct HonestFigure {
    double playerHours = 0.0;
    int punishments = 0;
    int warnings = 0;
};

HonestFigure HonestFor(const ClockFigures &figures, const ClockDetector &detector, const std::string &profile) {
    HonestFigure figure;
    for (const ClockJobResult &r : figures.results)
        if (!r.hack && r.name == profile && SameDetector(r.detector, detector)) {
            figure.playerHours += r.playerHours;
            figure.punishments += r.punishments;
            figure.warnings += r.warnings;
        }
    return figure;
}

std::string Seconds(double s) {
    if (s < 0)
        return "not punished";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

std::string FactorText(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, "%gx", factor);
    return text;
}

std::string FactorsText(const RangeFigure &f) {
    if (f.highest <= 0.0)
        return "fixed";
    return f.lowest == f.highest ? FactorText(f.lowest) : FactorText(f.lowest) + "-" + FactorText(f.highest);
}

std::string RangeCell(const RangeFigure &f, bool withFactor) {
    if (!f.any)
        return "-";
    std::string cell = withFactor ? FactorText(f.factor) + ": " : "";
    cell += Seconds(f.worst);
    if (f.missed > 0)
        cell += " (" + std::to_string(f.missed) + " of " + std::to_string(f.runs) + " not punished)";
    return cell;
}

// The most gained a minute (and at which factor), and the most gained before the punishment.
std::string GainCell(const RangeFigure &f, bool withFactor) {
    if (!f.any || !f.gainKnown)
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%+.2f s/min%s%s%s; %+.2f s", f.mostGain, withFactor ? " (" : "",
                  withFactor ? FactorText(f.mostGainFactor).c_str() : "", withFactor ? ")" : "", f.mostGained);
    return text;
}

std::string GoalCell(const ClockHackCase &c, const RangeFigure &f) {
    if (f.goalRuns == 0)
        return c.pattern && f.gainKnown ? "- (under 1 s/min)" : "-";
    char text[64];
    std::snprintf(text, sizeof text, "%s, %g s", f.met ? "met" : "NOT met", f.goal);
    std::string cell = text;
    if (c.pattern && f.goalRuns < f.runs)
        cell += " (" + std::to_string(f.goalRuns) + " of " + std::to_string(f.runs) + " runs gain 1 s/min)";
    return cell;
}

// The detectors side by side: ours on the stock engine and on ReHLDS at its defaults, the
// engine's at its default, the engine's at the strictest scale that punished no honest player
// (none measured: the column stays empty).
enum Side { kOurs, kOursReHlds, kEngineDefault, kEngineStrictest, kSides };

std::vector<ClockDetector> SideBySide(const ClockFigures &figures) {
    std::vector<ClockDetector> side(kSides);
    side[kOursReHlds].rehlds = true;
    side[kEngineDefault].engine = true;
    ClockDetector &strictest = side[kEngineStrictest];
    strictest.engine = true;
    strictest.maxScale = StrictestCleanEngineScale(figures);
    // No measured scale clean: the most lenient one measured, with the punishments it gave.
    if (strictest.maxScale <= 0.0)
        for (const ClockJobResult &r : figures.results)
            if (!r.hack && r.detector.engine)
                strictest.maxScale = std::max(strictest.maxScale, r.detector.maxScale);
    if (strictest.maxScale <= 0.0)
        strictest.maxScale = -1.0; // matches no result
    return side;
}

double SvgExtent(double seconds, double width) {
    return width * std::min(Slowness(seconds), kHackLimitSeconds) / kHackLimitSeconds;
}

// The cases a table or chart row is made of: one row per range of factors for a constant clock,
// one row for a pattern; the burst families have a table of their own.
std::vector<const FactorRange *> RowRanges(const ClockHackCase &c) {
    std::vector<const FactorRange *> ranges;
    if (c.factors.empty() || (c.pattern && c.factors != SweepFactors()))
        ranges.push_back(nullptr);
    else
        for (const FactorRange &range : kRanges)
            ranges.push_back(&range);
    return ranges;
}

// The rounds of one map: a restart every roundSeconds, each player dying in a round with the
// profile's chance at a moment drawn in it; `rejoin` runs at least every 10 s of server time.
void PlayRounds(Server &server, const ClockHonestProfile &profile, int players, double seconds, uint64_t *random,
                const std::function<void()> &rejoin) {
    auto uniform = [random]() {
        uint64_t z = (*random += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
    };
    const double end = server.Time() + seconds;
    std::vector<double> deathAt(static_cast<size_t>(players) + 1, -1.0);
    double roundEnd = 0.0;
    auto newRound = [&]() {
        const double now = server.Time();
        roundEnd = now + profile.roundSeconds[0] + (profile.roundSeconds[1] - profile.roundSeconds[0]) * uniform();
        for (int slot = 1; slot <= players; ++slot) {
            const bool dies = uniform() < profile.deathChance;
            const double when = now + (roundEnd - now) * uniform();
            deathAt[static_cast<size_t>(slot)] = dies ? when : -1.0;
        }
    };
    newRound();
    while (server.Time() < end) {
        double next = std::min({end, roundEnd, server.Time() + 10.0});
        for (int slot = 1; slot <= players; ++slot)
            if (deathAt[static_cast<size_t>(slot)] >= 0.0)
                next = std::min(next, deathAt[static_cast<size_t>(slot)]);
        server.RunUntil(next);
        for (int slot = 1; slot <= players; ++slot)
            if (deathAt[static_cast<size_t>(slot)] >= 0.0 && deathAt[static_cast<size_t>(slot)] <= server.Time()) {
                server.Kill(slot);
                deathAt[static_cast<size_t>(slot)] = -1.0;
            }
        if (server.Time() >= roundEnd) {
            server.RestartRound();
            newRound();
        }
        rejoin();
    }
}

} // namespace

std::string ClockDetectorName(const ClockDetector &detector) {
    if (!detector.engine)
        return detector.rehlds ? "ours@rehlds" : "ours";
    if (detector.maxScale <= 0.0)
        return "engine";
    char text[32];
    std::snprintf(text, sizeof text, "engine@%.2f", detector.maxScale);
    return text;
}

bool ParseClockDetector(const std::string &text, ClockDetector *detector) {
    *detector = ClockDetector{};
    if (text == "ours")
        return true;
    if (text == "ours@rehlds") {
        detector->rehlds = true;
        return true;
    }
    if (text == "engine") {
        detector->engine = true;
        return true;
    }
    if (text.rfind("engine@", 0) != 0)
        return false;
    char *end = nullptr;
    const double scale = std::strtod(text.c_str() + 7, &end);
    if (end == text.c_str() + 7 || *end != '\0' || !(scale > 0.0))
        return false;
    detector->engine = true;
    detector->maxScale = scale;
    return true;
}

const std::vector<ClockHackCase> &ClockHackCases() {
    static const std::vector<ClockHackCase> cases = BuildCases();
    return cases;
}

const ClockHackCase *FindClockHackCase(const std::string &name) {
    for (const ClockHackCase &c : ClockHackCases())
        if (c.name == name)
            return &c;
    return nullptr;
}

double ClockHackGoal(const ClockHackCase &c, double factor) {
    if (c.factors.empty())
        return c.fixedGoalSeconds;
    const double f = factor + 1e-9;
    if (c.worstConnectionGoals)
        return f >= 1.2 ? 120.0 : 0.0;
    if (f >= 2.0)
        return 10.0;
    if (f >= 1.5)
        return 20.0;
    if (f >= 1.2)
        return 60.0;
    if (f >= 1.1)
        return 120.0;
    return 0.0;
}

double ClockRunGoal(const ClockHackCase &c, const ClockJobResult &r) {
    if (!c.pattern)
        return ClockHackGoal(c, r.factor);
    if (!r.gainKnown)
        return c.fixedGoalSeconds;
    return r.gainPerMinute >= kClockGainThatCounts ? kClockPatternGoalSeconds : 0.0;
}

const std::vector<ClockHonestProfile> &ClockHonestProfiles() {
    static const std::vector<ClockHonestProfile> all = BuildHonestProfiles();
    return all;
}

const ClockHonestProfile *FindClockHonestProfile(const std::string &name) {
    for (const ClockHonestProfile &p : ClockHonestProfiles())
        if (p.name == name)
            return &p;
    return nullptr;
}

std::string FormatClockJob(const ClockJobResult &r) {
    char line[256];
    const std::string detector = ClockDetectorName(r.detector);
    if (r.hack)
        std::snprintf(line, sizeof line, "hack %s %s %s %d %.3f %.3f %.3f", detector.c_str(), r.name.c_str(),
                      r.factor > 0.0 ? FactorText(r.factor).c_str() : "-", r.seed, r.seconds, r.gained,
                      r.gainPerMinute);
    else
        std::snprintf(line, sizeof line, "honest %s %s %d %.3f %d %d", detector.c_str(), r.name.c_str(), r.seed,
                      r.playerHours, r.punishments, r.warnings);
    return line;
}

bool ParseClockJob(const std::string &line, ClockJobResult *r) {
    std::istringstream in(line);
    std::string kind, detector;
    if (!(in >> kind >> detector >> r->name) || !ParseClockDetector(detector, &r->detector))
        return false;
    r->hack = kind == "hack";
    if (r->hack) {
        std::string factor;
        if (!(in >> factor >> r->seed >> r->seconds))
            return false;
        r->factor = factor == "-" ? 0.0 : std::atof(factor.c_str());
        // Lines written before gains were measured end here.
        r->gainKnown = static_cast<bool>(in >> r->gained >> r->gainPerMinute);
        return true;
    }
    return kind == "honest" && static_cast<bool>(in >> r->seed >> r->playerHours >> r->punishments >> r->warnings);
}

std::string ClockFiguresConfig(const std::string &configText) {
    std::string config = WithSetting(configText, "debug", "2");
    return config + "\n[Clock Check]\nclock_enable = 1\nclock_debug = 1\nclock_ban = echo " + kPunishMarker +
           " [userid]\n";
}

int PunishedUserId(const std::string &command) {
    const std::string marker = std::string(kPunishMarker) + " #";
    const size_t at = command.find(marker);
    return at == std::string::npos ? 0 : std::atoi(command.c_str() + at + marker.size());
}

ClockJobResult RunClockHack(const ServerOptions &base, const std::string &config, const ClockDetector &detector,
                            const ClockHackCase &c, double factor, int seed, double limitSeconds, std::string *error) {
    ClockJobResult result;
    result.hack = true;
    result.detector = detector;
    result.name = c.name;
    result.factor = c.factors.empty() ? 0.0 : factor;
    result.seed = seed;
    ServerOptions options = FastOptions(base, config + c.extraConfig, detector, c.sysTicrate);
    options.frameSeed = static_cast<uint32_t>(seed);
    options.clockWindow = c.clockWindow;
    options.loadedFrameMs[0] = c.loadedFrameMs[0];
    options.loadedFrameMs[1] = c.loadedFrameMs[1];
    options.busy = c.busy;
    ApplyEngineDetection(&options, detector);
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return result;
    }
    server.StartMap("de_dust2", 32);
    if (c.mapClockAt > 0.0)
        server.SetTime(c.mapClockAt);
    int joins = 0;
    JoinHacker(server, c, seed, joins);
    // Switched on at another point of the engine's once-a-second check in every run.
    server.Wait(kHonestBeforeHack + 0.1 * (seed % 10));
    SwitchHackOn(server, c, factor);
    const double on = server.Time();
    // What ran from now on, over the reconnects; read every frame, since a client the engine
    // drops takes its counts with it.
    double ranBefore = -server.CommandStats(1).commandSeconds;
    double ran = 0.0, elapsed = 0.0;
    double joinedAt = on;
    double awayUntil = -1.0;
    while (server.Time() - on < limitSeconds) {
        server.Frames(1);
        if (server.ClientConnected(1)) {
            ran = ranBefore + server.CommandStats(1).commandSeconds;
            elapsed = server.Time() - on;
        }
        if (result.seconds < 0.0 && Punished(server, detector)) {
            result.seconds = server.Time() - on;
            result.gained = ran - elapsed;
            if (detector.engine)
                break; // the engine has dropped the cheater
        }
        if (c.reconnectEvery <= 0.0)
            continue;
        if (awayUntil < 0.0 && server.Time() - joinedAt >= c.reconnectEvery) {
            ranBefore += server.CommandStats(1).commandSeconds;
            server.Disconnect(1);
            awayUntil = server.Time() + c.reconnectAway;
        } else if (awayUntil >= 0.0 && server.Time() >= awayUntil) {
            JoinHacker(server, c, seed, ++joins);
            SwitchHackOn(server, c, factor);
            joinedAt = server.Time();
            awayUntil = -1.0;
        }
    }
    if (result.seconds < 0.0)
        result.gained = ran - elapsed;
    result.gainPerMinute = elapsed > 0.0 ? (ran - elapsed) * 60.0 / elapsed : 0.0;
    result.gainKnown = true;
    return result;
}

ClockJobResult RunClockHonest(const ServerOptions &base, const std::string &config, const ClockDetector &detector,
                              const ClockHonestProfile &profile, int piece, int pieces, double serverHours, int players,
                              std::string *error) {
    ClockJobResult result;
    result.hack = false;
    result.detector = detector;
    result.name = profile.name;
    result.seed = piece;
    ServerOptions options = FastOptions(base, config, detector, profile.sysTicrate);
    options.frameSeed = static_cast<uint32_t>(piece);
    options.loadedFrameMs[0] = profile.loadedFrameMs[0];
    options.loadedFrameMs[1] = profile.loadedFrameMs[1];
    options.busy = profile.busy;
    ApplyEngineDetection(&options, detector);
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return result;
    }
    players = std::clamp(players, 1, 32);
    const double total = serverHours * 3600.0;
    server.StartMap("de_dust2", 32);
    if (profile.oneMap) {
        // The pieces of a week on one map, the last one ending at the week's end: each starts
        // its map clock where the one before it would have left off.
        const double spread = std::max(kWeekSeconds - total, 0.0);
        server.SetTime(1.0 + spread * (pieces > 1 ? (piece - 1.0) / (pieces - 1.0) : 1.0));
    }
    auto connectionOf = [&](int slot) {
        return profile.mix.empty() ? profile.connection
                                   : profile.mix[static_cast<size_t>(slot - 1) % profile.mix.size()];
    };
    for (int slot = 1; slot <= players; ++slot) {
        server.Connect(slot, "Player" + std::to_string(slot));
        server.Enter(slot);
        ConnectionProfile connection = connectionOf(slot);
        connection.seed = static_cast<uint64_t>(piece) * 1000u + static_cast<uint64_t>(slot);
        server.SetConnection(slot, connection);
    }
    double played = 0.0;
    int map = 0;
    int rejoins = 0;
    // A player the engine dropped comes back at once, so that every player-hour counts.
    auto rejoin = [&]() {
        for (int slot = 1; slot <= players && detector.engine; ++slot)
            if (!server.ClientConnected(slot)) {
                server.Connect(slot, "Player" + std::to_string(slot));
                server.Enter(slot);
                ConnectionProfile connection = connectionOf(slot);
                connection.seed = static_cast<uint64_t>(piece) * 1000u + static_cast<uint64_t>(slot) +
                                  static_cast<uint64_t>(++rejoins) * 100000u;
                server.SetConnection(slot, connection);
            }
    };
    uint64_t rounds = static_cast<uint64_t>(piece) * 0x9E3779B97F4A7C15ull + 0x51ED27u;
    const double mapSeconds = profile.oneMap ? total : kMapSeconds;
    while (played < total) {
        const double length = std::min(mapSeconds, total - played);
        if (profile.roundSeconds[1] > 0.0) {
            PlayRounds(server, profile, players, length, &rounds, rejoin);
        } else {
            for (double done = 0.0; done < length;) {
                const double step = std::min(detector.engine ? 10.0 : length, length - done);
                server.Wait(step);
                done += step;
                rejoin();
            }
        }
        played += length;
        if (played < total)
            server.StartMap(++map % 2 == 1 ? "de_inferno" : "de_dust2", 32);
    }
    int inGame = 0;
    for (int slot = 1; slot <= players; ++slot)
        inGame += server.ClientInGame(slot) ? 1 : 0;
    result.playerHours = inGame * played / 3600.0;
    if (detector.engine) {
        result.punishments = EnginePunishments(server);
        return result;
    }
    result.punishments = CountPunishments(server, 0);
    for (const std::string &line : server.LogLines()) {
        ToolLogEntry entry;
        if (ParseToolLogLine(line, &entry) && entry.check == kCheckClock && !entry.punishment)
            ++result.warnings;
    }
    result.warnings += result.punishments; // the warning that punishes writes no report line
    return result;
}

bool RunClockJob(const ServerOptions &base, const std::string &config, const std::string &job,
                 std::vector<ClockJobResult> *results, std::string *error) {
    std::istringstream in(job);
    std::string kind, name, detectorText = "ours";
    in >> kind >> name;
    ClockDetector detector;
    if (kind == "hack") {
        std::string factorText, seedsText;
        in >> factorText >> seedsText >> detectorText;
        const ClockHackCase *c = FindClockHackCase(name);
        int from = 0, to = 0;
        const bool seeds = std::sscanf(seedsText.c_str(), "%d-%d", &from, &to) >= 1;
        if (to == 0)
            to = from;
        const double factor = factorText == "-" ? 0.0 : std::atof(factorText.c_str());
        if (c == nullptr || !seeds || from < 1 || to < from || !ParseClockDetector(detectorText, &detector) ||
            (c->factors.empty() != (factor == 0.0))) {
            *error = "not a clock job: '" + job + "' (see --clock-jobs)";
            return false;
        }
        for (int seed = from; seed <= to && error->empty(); ++seed)
            results->push_back(RunClockHack(base, config, detector, *c, factor, seed, kHackLimitSeconds, error));
        return error->empty();
    }
    if (kind == "honest") {
        std::string pieceText;
        double hours = 1.0;
        int players = 32;
        in >> pieceText >> hours >> players >> detectorText;
        int piece = 0, pieces = 0;
        const bool numbered = std::sscanf(pieceText.c_str(), "%d/%d", &piece, &pieces) >= 1;
        if (pieces == 0)
            pieces = piece;
        const ClockHonestProfile *profile = FindClockHonestProfile(name);
        if (profile == nullptr || !numbered || piece < 1 || pieces < piece || !(hours > 0.0) ||
            !ParseClockDetector(detectorText, &detector)) {
            *error = "not a clock job: '" + job + "' (see --clock-jobs)";
            return false;
        }
        results->push_back(RunClockHonest(base, config, detector, *profile, piece, pieces, hours, players, error));
        return error->empty();
    }
    *error = "not a clock job: '" + job + "' (see --clock-jobs)";
    return false;
}

std::vector<std::string> ClockJobList(int seeds, double playerHours, double hoursPerJob, int players,
                                      const std::vector<ClockDetector> &detectors) {
    std::vector<std::string> jobs;
    char line[160];
    // The long ones first, so that the short ones fill the gaps at the end.
    const double serverHours = playerHours / std::max(players, 1);
    const int pieces = std::max(1, static_cast<int>(std::ceil(serverHours / hoursPerJob - 1e-9)));
    for (const ClockDetector &detector : detectors)
        for (const ClockHonestProfile &p : ClockHonestProfiles())
            for (int piece = 1; piece <= pieces; ++piece) {
                std::snprintf(line, sizeof line, "honest %s %d/%d %.4f %d %s", p.name.c_str(), piece, pieces,
                              serverHours / pieces, players, ClockDetectorName(detector).c_str());
                jobs.push_back(line);
            }
    for (const ClockDetector &detector : detectors)
        for (const ClockHackCase &c : ClockHackCases()) {
            std::vector<double> factors = c.factors;
            if (factors.empty())
                factors.push_back(0.0);
            for (double factor : factors) {
                std::snprintf(line, sizeof line, "hack %s %s 1-%d %s", c.name.c_str(),
                              factor > 0.0 ? FactorText(factor).c_str() : "-", seeds,
                              ClockDetectorName(detector).c_str());
                jobs.push_back(line);
            }
        }
    return jobs;
}

bool ClockJobMatches(const std::string &job, const std::string &names) {
    if (names.empty())
        return true;
    std::istringstream in(job);
    std::string kind, name;
    in >> kind >> name;
    std::istringstream list(names);
    for (std::string wanted; std::getline(list, wanted, ',');) {
        if (wanted.empty())
            continue;
        const bool prefix = wanted.back() == '*';
        if (prefix ? name.rfind(wanted.substr(0, wanted.size() - 1), 0) == 0 : name == wanted)
            return true;
    }
    return false;
}

double StrictestCleanEngineScale(const ClockFigures &figures) {
    std::map<double, HonestFigure> byScale;
    for (const ClockJobResult &r : figures.results)
        if (!r.hack && r.detector.engine && r.detector.maxScale > 0.0) {
            HonestFigure &f = byScale[r.detector.maxScale];
            f.playerHours += r.playerHours;
            f.punishments += r.punishments;
        }
    for (const auto &[scale, f] : byScale)
        if (f.punishments == 0 && f.playerHours > 0.0)
            return scale;
    return 0.0;
}

namespace {

// Goals met per detector, over the rows (and the burst families' cells) that have one.
struct GoalCount {
    int rows = 0;
    int met[kSides] = {};
    int patterns = 0, patternsMet = 0; // rows of patterns that gain 1 s a minute or more
    int sooner[2] = {};                // ours sooner in the worst case than the engine's two
};

void CountGoal(const ClockHackCase &c, const RangeFigure figures[kSides], GoalCount *count) {
    if (figures[kOurs].goalRuns == 0)
        return;
    ++count->rows;
    for (int d = 0; d < kSides; ++d)
        count->met[d] += figures[d].any && (figures[d].goalRuns == 0 || figures[d].met) ? 1 : 0;
    if (c.pattern) {
        ++count->patterns;
        count->patternsMet += figures[kOurs].met ? 1 : 0;
    }
    for (int i = 0; i < 2; ++i)
        count->sooner[i] += figures[kEngineDefault + i].any &&
                                    Slowness(figures[kOurs].worst) < Slowness(figures[kEngineDefault + i].worst)
                                ? 1
                                : 0;
}

// A burst family's cell: the slowest punishment of the runs that gain 1 s a minute or more (over
// the factors and seeds; "-" when none does), and the most any run gained a minute; a goal missed
// in bold.
std::string FamilyCell(const RangeFigure &f) {
    if (!f.any)
        return "-";
    const char *bold = f.goalRuns > 0 && !f.met ? "**" : "";
    const std::string worst = f.goalRuns == 0 ? "-" : f.worstGoal < 0 ? "n.p." : Seconds(f.worstGoal);
    char text[96];
    std::snprintf(text, sizeof text, "%s%s, %+.1f/min%s", bold, worst.c_str(), f.mostGain, bold);
    return text;
}

void PrintFamilies(const ClockFigures &figures, const ClockDetector &detector, const char *title, std::ostream &out) {
    bool any = false;
    for (const ClockHackCase &c : ClockHackCases())
        any = any || (c.burstSeconds > 0.0 && FigureFor(figures, detector, c, nullptr).any);
    if (!any)
        return;
    out << "\n" << title << "\n\n| clock | burst |";
    for (double spacing : kBurstSpacings)
        out << " every " << Number(spacing) << " s |";
    out << "\n|---|---|";
    for (size_t i = 0; i < std::size(kBurstSpacings); ++i)
        out << "---|";
    out << "\n";
    for (bool msec : {false, true})
        for (double length : kBurstLengths) {
            out << "| " << (msec ? "msec alone" : "whole clock") << " | " << Number(length) << " s |";
            for (double spacing : kBurstSpacings) {
                const ClockHackCase *c =
                    FindClockHackCase("b" + Number(length) + "s" + Number(spacing) + (msec ? "m" : ""));
                out << " " << (c != nullptr ? FamilyCell(FigureFor(figures, detector, *c, nullptr)) : "-") << " |";
            }
            out << "\n";
        }
}

} // namespace

void PrintClockTable(const ClockFigures &figures, std::ostream &out) {
    const std::vector<ClockDetector> side = SideBySide(figures);
    char scale[64] = "the strictest clean max_scale";
    if (side[kEngineStrictest].maxScale > 0.0)
        std::snprintf(scale, sizeof scale, "max_scale %g%s", side[kEngineStrictest].maxScale,
                      StrictestCleanEngineScale(figures) > 0.0 ? "" : " (none clean)");
    const std::string strictest = std::string("engine, ") + scale;
    GoalCount count;
    out << "Settings: " << figures.settings << "\n\n";
    out << "Worst over the seeds and the factors of each range: the factor whose slowest run took longest, and "
           "that run's seconds from switching the hack on to the punishment (given up at 150 s). Gain: the most "
           "any run of the row gained over the server's clock, a minute over its whole run, and up to its first "
           "punishment.\n\n";
    out << "| case | the cheater's choice | factors | ours: worst | ours: gain a minute; before the punishment | goal "
           "| ours on ReHLDS: worst; gain a minute | engine, default | "
        << strictest << " |\n|---|---|---|---|---|---|---|---|---|\n";
    for (const ClockHackCase &c : ClockHackCases()) {
        for (const FactorRange *range : RowRanges(c)) {
            RangeFigure f[kSides];
            for (int d = 0; d < kSides; ++d)
                f[d] = FigureFor(figures, side[d], c, range);
            if (!f[kOurs].any)
                continue;
            CountGoal(c, f, &count);
            if (c.burstSeconds > 0.0)
                continue; // in the families' table
            const bool withFactor = !c.factors.empty();
            std::string rehlds = RangeCell(f[kOursReHlds], withFactor);
            if (f[kOursReHlds].gainKnown) {
                char gain[32];
                std::snprintf(gain, sizeof gain, "; %+.2f s/min", f[kOursReHlds].mostGain);
                rehlds += gain;
            }
            out << "| " << c.name << " | " << c.summary << " | " << FactorsText(f[kOurs]) << " | "
                << RangeCell(f[kOurs], withFactor) << " | " << GainCell(f[kOurs], withFactor) << " | "
                << GoalCell(c, f[kOurs]) << " | " << rehlds << " | " << RangeCell(f[kEngineDefault], withFactor)
                << " | " << RangeCell(f[kEngineStrictest], withFactor) << " |\n";
        }
    }
    PrintFamilies(figures, side[kOurs],
                  "Burst families (ours): the factor 1.5x to 6x for a burst of the length given, every so many "
                  "seconds; each cell the slowest punishment of the runs that gain 1 s a minute or more, over the "
                  "factors and seeds (n.p.: one was not punished in 150 s; -: none gains that much), and the most "
                  "any run gained a minute; bold: the goal, 60 s, not met.",
                  out);
    PrintFamilies(figures, side[kOursReHlds], "Burst families (ours on ReHLDS at its defaults):", out);
    out << "\nRows with a goal (the families' cells included): " << count.rows << "; met by ours " << count.met[kOurs]
        << ", by ours on ReHLDS " << count.met[kOursReHlds] << ", by the engine at its defaults "
        << count.met[kEngineDefault];
    if (side[kEngineStrictest].maxScale > 0.0)
        out << ", by the engine at " << scale << " " << count.met[kEngineStrictest];
    out << ". Of them patterns that gain 1 s a minute or more: " << count.patterns << ", met by ours "
        << count.patternsMet << ". Ours punishes the worst case sooner than the engine at its defaults in "
        << count.sooner[0] << " rows";
    if (side[kEngineStrictest].maxScale > 0.0)
        out << ", than the engine at " << scale << " in " << count.sooner[1] << " rows";
    out << ".\n";
    out << "\n| honest profile | player, connection, server | player-hours | ours: false punishments | ours: "
           "warnings per player-hour | ours on ReHLDS: false punishments | engine, default: false punishments | "
        << strictest << ": false punishments |\n|---|---|---|---|---|---|---|---|\n";
    char row[640];
    for (const ClockHonestProfile &p : ClockHonestProfiles()) {
        const HonestFigure ours = HonestFor(figures, side[kOurs], p.name);
        if (!(ours.playerHours > 0.0))
            continue;
        std::string peers[3];
        for (int i = 0; i < 3; ++i) {
            const HonestFigure f = HonestFor(figures, side[kOursReHlds + i], p.name);
            char cell[64] = "-";
            if (f.playerHours > 0.0)
                std::snprintf(cell, sizeof cell, "%d in %.0f", f.punishments, f.playerHours);
            peers[i] = cell;
        }
        std::snprintf(row, sizeof row, "| %s | %s | %.0f | %d | %.3f | %s | %s | %s |\n", p.name.c_str(),
                      p.summary.c_str(), ours.playerHours, ours.punishments, ours.warnings / ours.playerHours,
                      peers[0].c_str(), peers[1].c_str(), peers[2].c_str());
        out << row;
    }
}

std::string ClockSvg(const ClockFigures &figures) {
    const std::vector<ClockDetector> side = SideBySide(figures);
    const char *colours[kSides] = {"#2171b5", "#6baed6", "#fd8d3c", "#31a354"};
    struct Row {
        const ClockHackCase *c;
        const FactorRange *range;
        RangeFigure figures[kSides];
    };
    std::vector<Row> rows;
    for (const ClockHackCase &c : ClockHackCases())
        for (const FactorRange *range : RowRanges(c)) {
            if (range != nullptr && range->low <= 1.05) // 1.05x has no goal
                continue;
            Row row{&c, range, {}};
            for (int i = 0; i < kSides; ++i)
                row.figures[i] = FigureFor(figures, side[i], c, range);
            if (row.figures[kOurs].any)
                rows.push_back(row);
        }
    std::vector<const ClockHonestProfile *> honest;
    for (const ClockHonestProfile &p : ClockHonestProfiles())
        if (HonestFor(figures, side[kOurs], p.name).playerHours > 0.0)
            honest.push_back(&p);
    const double left = 200.0, barWidth = 450.0, rowHeight = 20.0, hackTop = 80.0;
    const double honestTop = hackTop + rowHeight * static_cast<double>(rows.size()) + 80.0;
    const double width = left + barWidth + 420.0;
    const double height = honestTop + rowHeight * static_cast<double>(honest.size()) + 40.0;
    std::string svg;
    Append(&svg,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"11\">\n",
           width, height, width, height);
    Append(&svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    Append(&svg, "<text x=\"20\" y=\"24\" font-size=\"16\" font-weight=\"bold\">The command clock check and the "
                 "engine's own detection: time to punish a speed hack, what it gains</text>\n");
    Append(&svg, "<text x=\"20\" y=\"42\" fill=\"#555\">%s</text>\n", figures.settings.c_str());
    Append(&svg,
           "<text x=\"20\" y=\"60\" fill=\"#555\">worst over the seeds and the factors of each range, seconds from "
           "switching the hack on (150 s: not punished); red tick: the goal; right: ours, its worst and the most "
           "gained a minute</text>\n");
    const char *legend[kSides] = {"ours", "ours on ReHLDS", "engine, default", "engine, strictest clean max_scale"};
    for (int i = 0; i < kSides; ++i) {
        Append(&svg, "<rect x=\"%.0f\" y=\"66\" width=\"10\" height=\"10\" fill=\"%s\"/>\n", 20.0 + 190.0 * i,
               colours[i]);
        Append(&svg, "<text x=\"%.0f\" y=\"75\">%s</text>\n", 34.0 + 190.0 * i, legend[i]);
    }
    for (int tick = 0; tick <= 150; tick += 30) {
        const double x = left + barWidth * tick / kHackLimitSeconds;
        Append(&svg, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x, hackTop, x,
               hackTop + rowHeight * rows.size());
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%d s</text>\n", x,
               hackTop + rowHeight * rows.size() + 14, tick);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        const double y = hackTop + rowHeight * static_cast<double>(i);
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s %s</text>\n", left - 8, y + 14,
               row.c->name.c_str(), row.range != nullptr ? FactorsText(row.figures[kOurs]).c_str() : "");
        for (int d = 0; d < kSides; ++d)
            if (row.figures[d].any)
                Append(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"4\" fill=\"%s\"/>\n", left,
                       y + 2 + 4.2 * d, std::max(1.0, SvgExtent(row.figures[d].worst, barWidth)), colours[d]);
        if (row.figures[kOurs].goal > 0.0) {
            const double gx = left + SvgExtent(row.figures[kOurs].goal, barWidth);
            Append(&svg,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" stroke-width=\"2\"/>\n",
                   gx, y + 1, gx, y + 19);
        }
        std::string text = RangeCell(row.figures[kOurs], row.range != nullptr);
        if (row.figures[kOurs].gainKnown) {
            char gain[32];
            std::snprintf(gain, sizeof gain, "; %+.2f s/min", row.figures[kOurs].mostGain);
            text += gain;
        }
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">%s</text>\n", left + barWidth + 10, y + 14,
               row.figures[kOurs].goalRuns > 0 && !row.figures[kOurs].met ? "#d62728" : "#333", text.c_str());
    }
    Append(&svg,
           "<text x=\"20\" y=\"%.1f\" font-size=\"14\" font-weight=\"bold\">Honest players: false punishments "
           "(ours / ours on ReHLDS / engine, default / engine, strictest clean max_scale)</text>\n",
           honestTop - 30);
    double mostWarnings = 0.0;
    for (const ClockHonestProfile *p : honest) {
        const HonestFigure f = HonestFor(figures, side[kOurs], p->name);
        mostWarnings = std::max(mostWarnings, f.warnings / f.playerHours);
    }
    const double scale = mostWarnings > 0.0 ? mostWarnings : 1.0;
    Append(&svg,
           "<text x=\"20\" y=\"%.1f\" fill=\"#555\">bar: our warnings per player-hour (longest: %.3f); red: a "
           "false punishment</text>\n",
           honestTop - 12, scale);
    for (size_t i = 0; i < honest.size(); ++i) {
        const ClockHonestProfile &p = *honest[i];
        const double y = honestTop + rowHeight * static_cast<double>(i);
        const HonestFigure ours = HonestFor(figures, side[kOurs], p.name);
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 8, y + 14, p.name.c_str());
        Append(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"14\" fill=\"%s\"/>\n", left, y + 3,
               std::max(1.0, barWidth * (ours.warnings / ours.playerHours) / scale),
               ours.punishments > 0 ? "#d62728" : "#74c476");
        std::string text = std::to_string(ours.punishments) + " punished in " +
                           std::to_string(static_cast<long>(std::lround(ours.playerHours))) + " player-hours";
        for (int d = kOursReHlds; d < kSides; ++d) {
            const HonestFigure f = HonestFor(figures, side[d], p.name);
            text += f.playerHours > 0.0 ? " / " + std::to_string(f.punishments) : " / -";
        }
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%s</text>\n", left + barWidth + 10, y + 14,
               text.c_str());
    }
    svg += "</svg>\n";
    return svg;
}

namespace {

// Ours on the stock engine and on ReHLDS, and the engine's own detection at its default.
std::vector<ClockDetector> ClockDetectors() {
    std::vector<ClockDetector> detectors(3);
    detectors[1].rehlds = true;
    detectors[2].engine = true;
    return detectors;
}

} // namespace

int ListClockJobs(const ToolOptions &tool) {
    std::vector<ClockDetector> detectors = ClockDetectors();
    if (!tool.detectorText.empty()) {
        detectors.resize(1);
        if (!ParseClockDetector(tool.detectorText, &detectors[0]))
            return ToolFailure(2, "--detector needs ours, ours@rehlds, engine or engine@SCALE, found '" +
                                      tool.detectorText + "'");
    }
    if (!tool.onlyJobs.empty() && tool.onlyJobs != "hack" && tool.onlyJobs != "honest")
        return ToolFailure(2, "--only needs hack or honest, found '" + tool.onlyJobs + "'");
    for (const std::string &job : ClockJobList(static_cast<int>(tool.seeds), tool.playerHours, 4.0, 32, detectors))
        if ((tool.onlyJobs.empty() || job.rfind(tool.onlyJobs + " ", 0) == 0) && ClockJobMatches(job, tool.caseNames))
            std::printf("%s\n", job.c_str());
    return 0;
}

int RunClockFigures(const ToolOptions &tool) {
    const std::string config = ClockFiguresConfig(tool.configText);
    ClockFigures figures;
    figures.settings = ToolSettingsName(tool);
    std::vector<std::string> jobs;
    if (!tool.clockJob.empty())
        jobs.push_back(tool.clockJob);
    else if (tool.resultsPath.empty())
        jobs = ClockJobList(static_cast<int>(tool.seeds), tool.playerHours, 4.0, 32, ClockDetectors());
    std::string error;
    for (const std::string &job : jobs) {
        if (!ClockJobMatches(job, tool.caseNames))
            continue;
        std::vector<ClockJobResult> results;
        if (!RunClockJob(tool.options, config, job, &results, &error))
            return ToolFailure(error.rfind("not a clock job", 0) == 0 ? 2 : 1,
                               error.rfind("not a clock job", 0) == 0 ? error : "the plugin did not load: " + error);
        if (!tool.clockJob.empty()) {
            for (const ClockJobResult &result : results)
                std::printf("%s\n", FormatClockJob(result).c_str());
            return 0;
        }
        figures.results.insert(figures.results.end(), results.begin(), results.end());
    }
    if (!tool.resultsPath.empty()) {
        std::string text;
        if (!ReadToolFile(tool.resultsPath, &text))
            return ToolFailure(2, "cannot read the results file " + tool.resultsPath);
        // The jobs wrote their lines as they finished: in order, so that where runs tie the same
        // one is the worst whatever order they finished in.
        std::vector<std::string> lines = SplitLines(text);
        std::sort(lines.begin(), lines.end());
        for (const std::string &line : lines) {
            ClockJobResult result;
            if (ParseClockJob(line, &result))
                figures.results.push_back(result);
        }
    }
    PrintClockTable(figures, std::cout);
    if (!tool.svgPath.empty()) {
        std::ofstream svg(tool.svgPath, std::ios::binary);
        svg << ClockSvg(figures);
        if (!svg.flush())
            return ToolFailure(2, "cannot write " + tool.svgPath);
        std::printf("chart: %s\n", tool.svgPath.c_str());
    }
    return 0;
}

} // namespace sim
