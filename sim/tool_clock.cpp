/*
 * Measures how quickly a speed hack is punished and how often honest players are punished wrongly,
 * by playing both on a simulated server with either our clock check or the engine's own detection
 * switched on. ClockJobList writes the work as lines of text, RunClockJob plays such a line and
 * appends one result a run, and FormatClockJob and ParseClockJob carry results as text. The table
 * and the drawing then pick results by case name, factor and detector and reduce them to the worst
 * run or to sums. The case and profile lists are built once and shared, so a result counts only
 * while its name is still in them.
 */
#include "sim/tool_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "sim/tool_report.h"

namespace sim {

namespace {

// Written into the punishing command by ClockFiguresConfig and searched for by PunishedUserId.
// Both must use the same text, or our punishments are counted as zero.
constexpr const char *kPunishMarker = "clock-punish";
constexpr double kHonestBeforeHack = 8.0; // past the check's first seconds in the game
// Honest runs change the map after this long, except for profiles that stay on one map.
constexpr double kMapSeconds = 1800.0;
constexpr double kWeekSeconds = 7.0 * 24.0 * 3600.0;
constexpr double kHackLimitSeconds = 150.0; // past the longest goal, 120 s
constexpr int kEngineWarnings = 4;          // the engine's max_warnings in the figures, as ours

// The factors every swept case is tried at: fine steps up to 1.5x, coarser up to 3x.
const std::vector<double> &SweepFactors() {
    // Built on the first call and kept, so the reference handed out stays valid. The lowest
    // factor, 1.05, lies below every goal: it is measured but cannot miss one.
    static const std::vector<double> factors = {1.05, 1.1, 1.15, 1.2, 1.25, 1.3,  1.35, 1.4,  1.45, 1.5,
                                                1.6,  1.7, 1.8,  1.9, 2.0,  2.25, 2.5,  2.75, 3.0};
    return factors;
}

// The ranges of factors the table reports, each with the worst factor and time in it: from
// `low` up to the next range's low, so that every factor of a range has the same goal.
struct FactorRange {
    // `low` belongs to the range and `high` does not, as InRange tests it.
    double low, high;
};
// The borders 1.1, 1.2, 1.5 and 2.0 are the steps of ClockHackGoal. Move them together, or one row
// of the table mixes factors with different goals. The 100 only leaves the last range open above
// the highest factor swept.
const FactorRange kRanges[] = {{1.0, 1.1}, {1.1, 1.2}, {1.2, 1.5}, {1.5, 2.0}, {2.0, 100.0}};

SpeedHack Constant(double factor) {
    SpeedHack hack;
    hack.kind = SpeedHack::Kind::Constant;
    hack.factor = factor;
    return hack;
}

// The name has to be one that FindNamedConnection knows, because its result is dereferenced at
// once.
ConnectionProfile Connection(const char *name) { return FindNamedConnection(name)->profile; }

// The 1.0 is only a start value: SwitchHackOn puts the factor of the run in its place. A list of
// factors that is not empty is what marks a case as swept for the goals, the job list and the
// reports.
ClockHackCase Swept(const std::string &name, const std::string &summary, const ConnectionProfile &connection) {
    ClockHackCase c;
    c.name = name;
    c.summary = summary;
    c.hack = Constant(1.0);
    c.connection = connection;
    c.factors = SweepFactors();
    return c;
}

// Leaves `factors` empty, which marks the case as a fixed pattern: its jobs carry "-" for the
// factor, its results carry 0, and its goal is the one given here.
ClockHackCase Fixed(const std::string &name, const std::string &summary, const SpeedHack &hack,
                    const ConnectionProfile &connection, double goal) {
    ClockHackCase c;
    c.name = name;
    c.summary = summary;
    c.hack = hack;
    c.connection = connection;
    c.fixedGoalSeconds = goal;
    return c;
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
        // Rate 5 runs at 50 fps and rate 8 at 80 fps, while from rate 10 up the frame rate of the
        // home connection stays.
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
    // At 1.5x the lead between two brakes is 0.5 x (1.5 - 1.02) = 0.24 s, just inside the budget
    // of 0.25 s.
    edge.name = "edge";
    edge.summary = "one command a frame at the brake's and budget's edge, 1.40x to 1.50x";
    // The copy brought the whole sweep along, and it has to go or this case would repeat the runs
    // of `one`.
    edge.factors.clear();
    // Counting in whole hundredths keeps rounding errors from adding up over the steps. The eleven
    // factors fall in two rows of the table: 1.40 to 1.49 in the range below 1.5, and 1.50 in the
    // next one with its stricter goal.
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
    // The two entries are the ends of the range a hold lasts, here 0.5 s to 1.5 s.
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
    // Only the pattern is set here. The factor is still swept, since SwitchHackOn overwrites the
    // factor alone and leaves the kind, the on time and the period as they are.
    pulse.hack.kind = SpeedHack::Kind::Bursts;
    pulse.hack.onSeconds = 0.5;
    pulse.hack.period = 1.0;
    cases.push_back(pulse);
    ClockHackCase reconnect = Swept("reconnect", "leaves and enters again every 15 s (2 s away)", home);
    // The loop in RunClockHack plays the leaving and joining: with these values the cheater is in
    // for 15 s, away for 2 s, in for 15 s again, and the time to punishment runs on through it
    // all.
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
    // Loosens the goals for this case: 120 s from 1.2x up and none below, whatever the higher
    // factors are held to elsewhere.
    worst.worstConnectionGoals = true;
    cases.push_back(worst);
    // Fixed patterns.
    SpeedHack bursts;
    // With normal speed between the bursts, the client gains 0.4 s in every 3 s, an average of
    // about 1.13x although the bursts themselves run at 2x.
    bursts.kind = SpeedHack::Kind::Bursts;
    bursts.factor = 2.0;
    bursts.onSeconds = 0.4;
    bursts.period = 3.0;
    cases.push_back(Fixed("bursts", "2x for 0.4 s every 3 s", bursts, home, 60.0));
    ConnectionProfile low = home;
    low.cmdRate = 10.0;
    cases.push_back(Fixed("bursts10", "2x for 0.4 s every 3 s at cl_cmdrate 10", bursts, low, 60.0));
    SpeedHack slowFast;
    // One round lasts 12 s and sends 0.5 x 4 + 1.5 x 8 = 14 s of commands, an average of about
    // 1.17x. The slow part lets the client fall behind first, so that the fast part has time to
    // make up.
    slowFast.kind = SpeedHack::Kind::SlowThenFast;
    slowFast.slowFactor = 0.5;
    slowFast.slowSeconds = 4.0;
    slowFast.factor = 1.5;
    slowFast.fastSeconds = 8.0;
    cases.push_back(Fixed("slowfast", "0.5x for 4 s, then 1.5x for 8 s, again and again", slowFast, home, 60.0));
    return cases;
}

ConnectionProfile Home() { return Connection("home"); }

std::vector<ClockHonestProfile> BuildHonestProfiles() {
    std::vector<ClockHonestProfile> all;
    // The last two values are the server's sys_ticrate and whether the whole run stays on one map.
    // The named connections all take 100 and normal map changes.
    for (const NamedConnection &c : NamedConnections())
        all.push_back({c.name, c.summary, c.profile, 100.0, false});
    ConnectionProfile rate10 = Home();
    rate10.cmdRate = 10.0;
    all.push_back({"cmdrate10", "home at cl_cmdrate 10 (low bandwidth)", rate10, 100.0, false});
    ConnectionProfile rate5 = Home();
    rate5.cmdRate = 5.0;
    // The same ten frames a packet as the cheater's case at this rate, so the two can be compared.
    rate5.fps = 50.0;
    all.push_back({"cmdrate5", "home at cl_cmdrate 5 and 50 fps (low bandwidth)", rate5, 100.0, false});
    all.push_back({"tic1000", "home on a server at sys_ticrate 1000", Home(), 1000.0, false});
    all.push_back({"longmap", "home on one map for 7 days (no map change)", Home(), 100.0, true});
    ConnectionProfile away = Home();
    away.collapseEvery = 600.0;
    // Equal ends make every collapse last exactly 60 s.
    away.collapseSeconds[0] = 60.0;
    away.collapseSeconds[1] = 60.0;
    away.collapseFps = 5.0;
    all.push_back({"alttab", "home, every 10 min a minute at 5 fps (alt-tabbed), then 100 again", away, 100.0, false});
    return all;
}

// A user id of 0 counts the punishments of everyone. PunishedUserId gives 0 for a command that is
// no punishment, so such commands are passed over in both uses.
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
    // Works on a copy, so one set of base options can serve any number of runs.
    ServerOptions options = base;
    // For an engine detector our own check is switched off by a section added at the end. A run
    // therefore measures one detector at a time.
    options.configText = detector.engine ? config + "\n[Clock Check]\nclock_enable = 0\n" : config;
    options.skipMovement = true;
    options.recordHookCalls = false;
    options.recordSounds = false;
    options.echoConsole = false;
    options.keepFiles = false;
    options.sysTicrate = sysTicrate;
    options.root.clear();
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
    // Slots count from 1, and 32 is the number of players the runs start their maps with.
    for (int slot = 1; slot <= 32; ++slot)
        count += static_cast<int>(server.EnginePunishments(slot).size());
    return count;
}

// Formats one piece and adds it to the end of `out`. A piece longer than 1023 characters is cut by
// vsnprintf, so long output has to be split over several calls, and a literal percent sign in the
// format must be doubled.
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
    server.Connect(1, "Hacker");
    server.Enter(1);
    if (c.client == HackClient::Modelled) {
        ConnectionProfile connection = c.connection;
        // The seed depends on the run and on how often the cheater has joined: run 1 starts with
        // 7919 + 17 = 7936, and its first return gets 7936 + 104729 = 112665. Without the second
        // part every return would get the same seed again.
        connection.seed = static_cast<uint64_t>(seed) * 7919u + 17u + static_cast<uint64_t>(joins) * 104729u;
        server.SetConnection(1, connection);
    } else {
        // Factor 1.0 is honest play. This kind of client has no connection settings, so its speed
        // is set through the move itself.
        server.Move(1, MoveStyle::Stand, 1.0, kOneCommandPerFrame);
    }
}

// Turns a joined client into a cheater. It must run after JoinHacker, both at the start and after
// each return, because joining sets the one-command client back to factor 1.0.
void SwitchHackOn(Server &server, const ClockHackCase &c, double factor) {
    // The one-command client takes the factor directly and never reads the pattern in `c.hack`, so
    // only a constant speed can be tried with it.
    if (c.client != HackClient::Modelled) {
        server.Move(1, MoveStyle::Stand, factor, kOneCommandPerFrame);
        return;
    }
    SpeedHack hack = c.hack;
    // A fixed pattern comes with factor 0 and keeps the factor it was built with.
    if (factor > 0.0)
        hack.factor = factor;
    server.SetSpeedHack(1, hack);
}

// The two detectors leave different traces: the engine's drops are recorded for each slot, ours
// shows up as a marked server command.
bool Punished(const Server &server, const ClockDetector &detector) {
    return detector.engine ? EnginePunishments(server) > 0 : CountPunishments(server, 0) > 0;
}

// One detector's results for one case and range of factors: the factor whose worst run took
// longest (not punished counts as the longest), and that run.
struct RangeFigure {
    // While this is false no result matched, and the other fields hold only their start values.
    bool any = false;
    double factor = 0.0;
    double lowest = 0.0, highest = 0.0; // the factors tried in the range
    double worst = -1.0;                // -1: not punished
    int runs = 0;
    int missed = 0;    // runs of the range not punished within the limit
    double goal = 0.0; // the strictest goal of the factors in the range
    bool met = true;   // every run of every factor within its goal
};

// Orders times for comparison. An unpunished run is stored as -1, which would otherwise pass for
// the fastest of all; here it becomes larger than any time that can be measured.
double Slowness(double seconds) { return seconds < 0 ? 1e9 : seconds; }

// The small tolerance keeps a factor on a border in the upper range even when its stored value is
// a hair too low: 1.1 belongs to 1.1-1.2, not to 1.0-1.1.
bool InRange(double factor, const FactorRange &range) {
    return factor >= range.low - 1e-9 && factor < range.high - 1e-9;
}

// Scales are compared with a tolerance because one side may have gone through text.
// ClockDetectorName writes two decimals, so scales that differ only in the third cannot be told
// apart once written and read back.
bool SameDetector(const ClockDetector &a, const ClockDetector &b) {
    return a.engine == b.engine && std::fabs(a.maxScale - b.maxScale) < 1e-6;
}

// Goes through all results once and keeps the slowest run, the span of factors seen and the count
// of unpunished runs. A null `range` asks for a fixed pattern, whose results carry factor 0.
RangeFigure FigureFor(const ClockFigures &figures, const ClockDetector &detector, const ClockHackCase &c,
                      const FactorRange *range) {
    RangeFigure figure;
    for (const ClockJobResult &r : figures.results) {
        if (!r.hack || r.name != c.name || !SameDetector(r.detector, detector))
            continue;
        // With a range, a factor of 0 is refused too, as the lowest range starts at 1.0. Without
        // one, only factor 0 passes.
        if (range != nullptr ? !InRange(r.factor, *range) : r.factor > 0.0)
            continue;
        const double goal = range != nullptr ? ClockHackGoal(c, r.factor) : c.fixedGoalSeconds;
        if (goal > 0.0 && (figure.goal == 0.0 || goal > figure.goal))
            figure.goal = goal;
        // A run without a punishment misses any goal, and a single miss settles it for the whole
        // range.
        if (goal > 0.0 && (r.seconds < 0 || r.seconds > goal))
            figure.met = false;
        figure.lowest = figure.any ? std::min(figure.lowest, r.factor) : r.factor;
        figure.highest = figure.any ? std::max(figure.highest, r.factor) : r.factor;
        ++figure.runs;
        figure.missed += r.seconds < 0 ? 1 : 0;
        // The first result has to be taken unconditionally: `worst` starts at -1, which already
        // ranks as the slowest possible, so nothing could ever replace it. Of equally slow runs
        // the first one stays.
        if (!figure.any || Slowness(r.seconds) > Slowness(figure.worst)) {
            figure.worst = r.seconds;
            figure.factor = r.factor;
        }
        figure.any = true;
    }
    return figure;
}

// Sums over all the pieces of one profile. Zero player-hours means that nothing was measured, and
// callers test for that before they divide.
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

// The x at the end does no harm when the text is read back, since atof stops at it: "1.05x" gives
// 1.05.
std::string FactorText(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, "%gx", factor);
    return text;
}

// A highest factor of 0 can only come from a fixed pattern, which has no factor to show.
std::string FactorsText(const RangeFigure &f) {
    if (f.highest <= 0.0)
        return "fixed";
    return f.lowest == f.highest ? FactorText(f.lowest) : FactorText(f.lowest) + "-" + FactorText(f.highest);
}

// An unpunished run is always the worst one, so a cell with misses reads for example "1.1x: not
// punished (2 of 10 not punished)". Fixed patterns leave the factor out.
std::string RangeCell(const RangeFigure &f, bool withFactor) {
    if (!f.any)
        return "-";
    std::string cell = withFactor ? FactorText(f.factor) + ": " : "";
    cell += Seconds(f.worst);
    if (f.missed > 0)
        cell += " (" + std::to_string(f.missed) + " of " + std::to_string(f.runs) + " not punished)";
    return cell;
}

// The three detectors side by side: ours, the engine's at its default, the engine's at the
// strictest scale that punished no honest player (none measured: the column stays empty).
std::vector<ClockDetector> SideBySide(const ClockFigures &figures) {
    // Both reports rely on this order: index 0 is ours, 1 the engine at its defaults, 2 the engine
    // at a chosen scale.
    ClockDetector ours, engineDefault, strictest;
    engineDefault.engine = true;
    strictest.engine = true;
    strictest.maxScale = StrictestCleanEngineScale(figures);
    // No measured scale clean: the most lenient one measured, with the punishments it gave.
    if (strictest.maxScale <= 0.0)
        for (const ClockJobResult &r : figures.results)
            if (!r.hack && r.detector.engine)
                strictest.maxScale = std::max(strictest.maxScale, r.detector.maxScale);
    if (strictest.maxScale <= 0.0)
        strictest.maxScale = -1.0; // matches no result
    return {ours, engineDefault, strictest};
}

// Length of a bar on the time axis. With a width of 450, 60 s gives 450 x 60 / 150 = 180, while
// 150 s, anything longer and an unpunished run all fill the whole width.
double SvgExtent(double seconds, double width) {
    return width * std::min(Slowness(seconds), kHackLimitSeconds) / kHackLimitSeconds;
}

} // namespace

std::string ClockDetectorName(const ClockDetector &detector) {
    if (!detector.engine)
        return "ours";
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
    if (text == "engine") {
        detector->engine = true;
        return true;
    }
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    if (text.rfind("engine@", 0) != 0)
        return false;
    char *end = nullptr;
    // The 7 is the length of "engine@".
    const double scale = std::strtod(text.c_str() + 7, &end);
    // Refuses a missing number, anything after the number, and zero or less. Written as a negated
    // comparison it also refuses a value that is not a number, for which every comparison is
    // false.
    if (end == text.c_str() + 7 || *end != '\0' || !(scale > 0.0))
        return false;
    detector->engine = true;
    detector->maxScale = scale;
    return true;
}

// The list is built on first use and never changed afterwards, so the pointers FindClockHackCase
// gives out stay valid.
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
    // Lifts a factor that lies a hair below a step because of rounding. The tests then run from
    // the fastest down and the first that fits wins: 2.0 gives 10 s, 1.45 gives 60 s and 1.05
    // gives 0, which means no goal.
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
        std::snprintf(line, sizeof line, "hack %s %s %s %d %.3f", detector.c_str(), r.name.c_str(),
                      r.factor > 0.0 ? FactorText(r.factor).c_str() : "-", r.seed, r.seconds);
    else
        std::snprintf(line, sizeof line, "honest %s %s %d %.3f %d %d", detector.c_str(), r.name.c_str(), r.seed,
                      r.playerHours, r.punishments, r.warnings);
    return line;
}

// Reads what FormatClockJob writes. On false the result may be partly filled and must not be used.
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
        return true;
    }
    // Any first word other than "hack" and "honest" is refused here.
    return kind == "honest" && static_cast<bool>(in >> r->seed >> r->playerHours >> r->punishments >> r->warnings);
}

// Turns the punishment into a console echo that carries the marker and the user id, so an honest
// player who is punished stays in the game and the run goes on counting.
std::string ClockFiguresConfig(const std::string &configText) {
    std::string config = WithSetting(configText, "debug", "2");
    return config + "\n[Clock Check]\nclock_enable = 1\nclock_debug = 1\nclock_ban = echo " + kPunishMarker +
           " [userid]\n";
}

// Finds the marker followed by " #" and reads the number after it: "echo clock-punish #12" gives
// 12. A command without the marker gives 0, which callers take as no punishment.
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
    // Whatever factor was passed, a fixed pattern is recorded with 0, because FigureFor looks for
    // that.
    result.factor = c.factors.empty() ? 0.0 : factor;
    result.seed = seed;
    ServerOptions options = FastOptions(base, config, detector, c.sysTicrate);
    options.frameSeed = static_cast<uint32_t>(seed);
    ApplyEngineDetection(&options, detector);
    Server server(options);
    // On failure the result returned is only a shell, and the caller has to look at `error` before
    // using it.
    if (!server.Load()) {
        *error = server.LastError();
        return result;
    }
    server.StartMap("de_dust2", 32);
    // The map's clock is moved before anyone joins, so the client never sees the jump.
    if (c.mapClockAt > 0.0)
        server.SetTime(c.mapClockAt);
    int joins = 0;
    JoinHacker(server, c, seed, joins);
    // Switched on at another point of the engine's once-a-second check in every run.
    server.Wait(kHonestBeforeHack + 0.1 * (seed % 10));
    SwitchHackOn(server, c, factor);
    // All times count from here. The honest seconds before it are not part of the result.
    const double on = server.Time();
    double joinedAt = on;
    double awayUntil = -1.0;
    // Goes on one frame at a time, so the time to the punishment is exact to a frame. If the limit
    // is reached first, `seconds` keeps its start value and the run counts as not punished.
    while (server.Time() - on < limitSeconds) {
        server.Frames(1);
        if (Punished(server, detector)) {
            result.seconds = server.Time() - on;
            break;
        }
        if (c.reconnectEvery <= 0.0)
            continue;
        // A negative `awayUntil` means the cheater is in the game; otherwise it is the time of his
        // return. Keeping both states in one value rules out leaving twice or joining while still
        // in.
        if (awayUntil < 0.0 && server.Time() - joinedAt >= c.reconnectEvery) {
            server.Disconnect(1);
            awayUntil = server.Time() + c.reconnectAway;
        } else if (awayUntil >= 0.0 && server.Time() >= awayUntil) {
            JoinHacker(server, c, seed, ++joins);
            // A returning cheater hacks at once, without the honest seconds of his first visit,
            // and this call is needed because he joins as a fresh client.
            SwitchHackOn(server, c, factor);
            joinedAt = server.Time();
            awayUntil = -1.0;
        }
    }
    return result;
}

ClockJobResult RunClockHonest(const ServerOptions &base, const std::string &config, const ClockDetector &detector,
                              const ClockHonestProfile &profile, int piece, int pieces, double serverHours, int players,
                              std::string *error) {
    ClockJobResult result;
    result.hack = false;
    result.detector = detector;
    result.name = profile.name;
    // Honest results have no seed of their own, so the field holds the number of the piece.
    result.seed = piece;
    ServerOptions options = FastOptions(base, config, detector, profile.sysTicrate);
    options.frameSeed = static_cast<uint32_t>(piece);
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
        // With 7 pieces of 24 hours the spread is 6 days, so piece 1 starts at 1 s, piece 2 at
        // 86401 s, and piece 7 plays the last day. A single piece takes the end of the week, which
        // also keeps the division away from zero.
        server.SetTime(1.0 + spread * (pieces > 1 ? (piece - 1.0) / (pieces - 1.0) : 1.0));
    }
    for (int slot = 1; slot <= players; ++slot) {
        server.Connect(slot, "Player" + std::to_string(slot));
        server.Enter(slot);
        ConnectionProfile connection = profile.connection;
        // Piece 2, slot 5 gets seed 2005. As slots end at 32, no two pieces share a seed at the
        // start.
        connection.seed = static_cast<uint64_t>(piece) * 1000u + static_cast<uint64_t>(slot);
        server.SetConnection(slot, connection);
    }
    double played = 0.0;
    int map = 0;
    int rejoins = 0;
    // For a profile on one map the first stretch is already the whole run, so the loop ends
    // without a map change.
    const double mapSeconds = profile.oneMap ? total : kMapSeconds;
    while (played < total) {
        // The last stretch is cut to what is left: 4000 s are played as 1800, 1800 and 400.
        const double length = std::min(mapSeconds, total - played);
        // A player the engine dropped comes back at once, so that every player-hour counts.
        for (double done = 0.0; done < length;) {
            // The engine really drops players, so its runs pause every 10 s to look for missing
            // ones. Our punishment is only an echo and removes nobody, so a whole map can be
            // played in one wait.
            const double step = std::min(detector.engine ? 10.0 : length, length - done);
            server.Wait(step);
            done += step;
            for (int slot = 1; slot <= players && detector.engine; ++slot)
                if (!server.ClientConnected(slot)) {
                    server.Connect(slot, "Player" + std::to_string(slot));
                    server.Enter(slot);
                    ConnectionProfile connection = profile.connection;
                    // A player who comes back gets a seed no earlier connection had, since
                    // `rejoins` counts over all slots and moves the seed by 100000 each time.
                    connection.seed = static_cast<uint64_t>(piece) * 1000u + static_cast<uint64_t>(slot) +
                                      static_cast<uint64_t>(++rejoins) * 100000u;
                    server.SetConnection(slot, connection);
                }
        }
        played += length;
        // After the last stretch no new map is started. Otherwise the two maps take turns, the
        // first change going to de_inferno.
        if (played < total)
            server.StartMap(++map % 2 == 1 ? "de_inferno" : "de_dust2", 32);
    }
    int inGame = 0;
    for (int slot = 1; slot <= players; ++slot)
        inGame += server.ClientInGame(slot) ? 1 : 0;
    // Only players in the game at the end count, each with the full time played: 32 players over 2
    // hours give 64 player-hours. Someone missing at that moment adds nothing.
    result.playerHours = inGame * played / 3600.0;
    // Our check is off in these runs, so there are no warnings of ours to count.
    if (detector.engine) {
        result.punishments = EnginePunishments(server);
        return result;
    }
    result.punishments = CountPunishments(server, 0);
    for (const std::string &line : server.LogLines()) {
        // Counts the report lines of the clock check that are not punishments. Punishments are
        // taken from the server commands instead and added below, so none is counted twice.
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
    // A line without a detector keeps this default, because reading past the end of the stream
    // leaves the string alone.
    std::string kind, name, detectorText = "ours";
    in >> kind >> name;
    ClockDetector detector;
    if (kind == "hack") {
        std::string factorText, seedsText;
        in >> factorText >> seedsText >> detectorText;
        const ClockHackCase *c = FindClockHackCase(name);
        int from = 0, to = 0;
        // Accepts a range or a single seed: "1-10" gives 1 to 10, while "3" leaves `to` at 0 and
        // then means seed 3 alone.
        const bool seeds = std::sscanf(seedsText.c_str(), "%d-%d", &from, &to) >= 1;
        if (to == 0)
            to = from;
        const double factor = factorText == "-" ? 0.0 : std::atof(factorText.c_str());
        // The last condition ties the factor to the kind of case: a fixed pattern must come with
        // "-", a swept case with a real factor. That factor need not be one of the sweep.
        if (c == nullptr || !seeds || from < 1 || to < from || !ParseClockDetector(detectorText, &detector) ||
            (c->factors.empty() != (factor == 0.0))) {
            *error = "not a clock job: '" + job + "' (see --clock-jobs)";
            return false;
        }
        // Stops at the first run that fails. The results before it stay in the list, as does the
        // empty one of the failed run, so on false the caller should not count them.
        for (int seed = from; seed <= to && error->empty(); ++seed)
            results->push_back(RunClockHack(base, config, detector, *c, factor, seed, kHackLimitSeconds, error));
        return error->empty();
    }
    if (kind == "honest") {
        std::string pieceText;
        // The hours and the players are optional and keep these defaults when the line ends before
        // them.
        double hours = 1.0;
        int players = 32;
        in >> pieceText >> hours >> players >> detectorText;
        int piece = 0, pieces = 0;
        // A number alone, such as "3", stands for piece 3 of 3, the last one.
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
    // 1000 player-hours with 32 players are 31.25 server hours; at 4 hours a job that makes 8
    // pieces of about 3.9 hours each. The tiny amount taken off keeps a division that comes out
    // even from being rounded up to one piece more.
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
            // A fixed pattern needs one job as well. The 0 stands in for its factor and is written
            // as "-".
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

double StrictestCleanEngineScale(const ClockFigures &figures) {
    // Adds up all honest profiles for each scale, so one punishment in any profile rules the scale
    // out. The map is sorted by scale, and the first clean one found below is therefore the
    // lowest, which is the strictest.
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
    // Zero means that no measured scale was clean, and SideBySide then falls back to the most
    // lenient one.
    return 0.0;
}

void PrintClockTable(const ClockFigures &figures, std::ostream &out) {
    const std::vector<ClockDetector> side = SideBySide(figures);
    char scale[64] = "the strictest clean max_scale";
    if (side[2].maxScale > 0.0)
        std::snprintf(scale, sizeof scale, "max_scale %g%s", side[2].maxScale,
                      StrictestCleanEngineScale(figures) > 0.0 ? "" : " (none clean)");
    const std::string strictest = std::string("engine, ") + scale;
    // `met` counts ours first and then the two engine settings; `sooner` has no place for ours, so
    // its indexes are one lower.
    int rows = 0, met[3] = {}, sooner[2] = {};
    out << "Settings: " << figures.settings << "\n\n";
    out << "Worst over the seeds and the factors of each range: the factor whose slowest run took longest, and "
           "that run's seconds from switching the hack on to the punishment (given up at 150 s).\n\n";
    out << "| case | the cheater's choice | factors | ours: worst | goal | engine, default | " << strictest
        << " |\n|---|---|---|---|---|---|---|\n";
    for (const ClockHackCase &c : ClockHackCases()) {
        std::vector<const FactorRange *> ranges;
        if (c.factors.empty())
            ranges.push_back(nullptr);
        else
            for (const FactorRange &range : kRanges)
                ranges.push_back(&range);
        for (const FactorRange *range : ranges) {
            const RangeFigure ours = FigureFor(figures, side[0], c, range);
            // Our results decide which rows appear: a case measured only with the engine is left
            // out.
            if (!ours.any)
                continue;
            const RangeFigure peers[2] = {FigureFor(figures, side[1], c, range), FigureFor(figures, side[2], c, range)};
            char goal[48] = "-";
            // Rows without a goal, such as the range from 1.0 to 1.1, are printed but left out of
            // the sums below the table.
            if (ours.goal > 0.0) {
                std::snprintf(goal, sizeof goal, "%s, %g s", ours.met ? "met" : "NOT met", ours.goal);
                ++rows;
                met[0] += ours.met ? 1 : 0;
                for (int i = 0; i < 2; ++i) {
                    // An engine setting without results counts neither as meeting the goal nor as
                    // being slower than ours. Two unpunished worst cases rank equal, so neither is
                    // sooner.
                    met[i + 1] += peers[i].any && peers[i].met ? 1 : 0;
                    sooner[i] += peers[i].any && Slowness(ours.worst) < Slowness(peers[i].worst) ? 1 : 0;
                }
            }
            out << "| " << c.name << " | " << c.summary << " | " << FactorsText(ours) << " | "
                << RangeCell(ours, range != nullptr) << " | " << goal << " | " << RangeCell(peers[0], range != nullptr)
                << " | " << RangeCell(peers[1], range != nullptr) << " |\n";
        }
    }
    out << "\nRows with a goal: " << rows << "; met by ours " << met[0] << ", by the engine at its defaults " << met[1];
    if (side[2].maxScale > 0.0)
        out << ", by the engine at " << scale << " " << met[2];
    out << ". Ours punishes the worst case sooner than the engine at its defaults in " << sooner[0] << " rows";
    if (side[2].maxScale > 0.0)
        out << ", than the engine at " << scale << " in " << sooner[1] << " rows";
    out << ".\n";
    out << "\n| honest profile | player, connection, server | player-hours | ours: false punishments | ours: "
           "warnings per player-hour | engine, default: false punishments | "
        << strictest << ": false punishments |\n|---|---|---|---|---|---|---|\n";
    char row[512];
    for (const ClockHonestProfile &p : ClockHonestProfiles()) {
        const HonestFigure ours = HonestFor(figures, side[0], p.name);
        // Skips profiles that were not measured, which also keeps the warnings per hour below from
        // being divided by zero.
        if (!(ours.playerHours > 0.0))
            continue;
        std::string peers[2];
        for (int i = 0; i < 2; ++i) {
            const HonestFigure f = HonestFor(figures, side[i + 1], p.name);
            char cell[64] = "-";
            if (f.playerHours > 0.0)
                std::snprintf(cell, sizeof cell, "%d in %.0f", f.punishments, f.playerHours);
            peers[i] = cell;
        }
        std::snprintf(row, sizeof row, "| %s | %s | %.0f | %d | %.3f | %s | %s |\n", p.name.c_str(), p.summary.c_str(),
                      ours.playerHours, ours.punishments, ours.warnings / ours.playerHours, peers[0].c_str(),
                      peers[1].c_str());
        out << row;
    }
}

std::string ClockSvg(const ClockFigures &figures) {
    const std::vector<ClockDetector> side = SideBySide(figures);
    const char *colours[3] = {"#2171b5", "#fd8d3c", "#31a354"};
    struct Row {
        const ClockHackCase *c;
        const FactorRange *range;
        RangeFigure figures[3];
    };
    std::vector<Row> rows;
    for (const ClockHackCase &c : ClockHackCases()) {
        std::vector<const FactorRange *> ranges;
        if (c.factors.empty())
            ranges.push_back(nullptr);
        else
            for (const FactorRange &range : kRanges)
                if (range.low > 1.05) // 1.05x has no goal
                    ranges.push_back(&range);
        for (const FactorRange *range : ranges) {
            Row row{&c, range, {}};
            for (int i = 0; i < 3; ++i)
                row.figures[i] = FigureFor(figures, side[i], c, range);
            // As in the table, a row needs results of ours. The labels, the goal ticks and the
            // times on the right are all taken from them.
            if (row.figures[0].any)
                rows.push_back(row);
        }
    }
    std::vector<const ClockHonestProfile *> honest;
    for (const ClockHonestProfile &p : ClockHonestProfiles())
        if (HonestFor(figures, side[0], p.name).playerHours > 0.0)
            honest.push_back(&p);
    const double left = 200.0, barWidth = 450.0, rowHeight = 20.0, hackTop = 80.0;
    // The honest part moves down with the number of rows above it: 50 rows put it at 80 + 1000 +
    // 80 = 1160. The extra 80 hold the axis labels, the heading and the note.
    const double honestTop = hackTop + rowHeight * static_cast<double>(rows.size()) + 80.0;
    const double width = left + barWidth + 260.0;
    const double height = honestTop + rowHeight * static_cast<double>(honest.size()) + 40.0;
    std::string svg;
    Append(&svg,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"11\">\n",
           width, height, width, height);
    Append(&svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    Append(&svg, "<text x=\"20\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Pacewarden's command clock check "
                 "and the engine's own detection: time to punish a speed hack</text>\n");
    Append(&svg, "<text x=\"20\" y=\"42\" fill=\"#555\">%s</text>\n", figures.settings.c_str());
    Append(&svg,
           "<text x=\"20\" y=\"60\" fill=\"#555\">worst over the seeds and the factors of each range, seconds from "
           "switching the hack on (150 s: not punished); red tick: the goal</text>\n");
    const char *legend[3] = {"ours", "engine, default", "engine, strictest clean max_scale"};
    for (int i = 0; i < 3; ++i) {
        Append(&svg, "<rect x=\"%.0f\" y=\"66\" width=\"10\" height=\"10\" fill=\"%s\"/>\n", 20.0 + 200.0 * i,
               colours[i]);
        Append(&svg, "<text x=\"%.0f\" y=\"75\">%s</text>\n", 34.0 + 200.0 * i, legend[i]);
    }
    // Six lines from 0 to 150 s. The one at 30 s stands at 200 + 450 x 30 / 150 = 290, on the same
    // scale as the bars of SvgExtent.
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
               row.c->name.c_str(), row.range != nullptr ? FactorsText(row.figures[0]).c_str() : "");
        // The three bars start 3, 8.5 and 14 below the top of the row and are 5 high, so they end
        // at 19 and just fit the row height of 20. A bar is at least 1 wide, so a very quick
        // punishment can still be seen.
        for (int d = 0; d < 3; ++d)
            if (row.figures[d].any)
                Append(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"5\" fill=\"%s\"/>\n", left,
                       y + 3 + 5.5 * d, std::max(1.0, SvgExtent(row.figures[d].worst, barWidth)), colours[d]);
        if (row.figures[0].goal > 0.0) {
            const double gx = left + SvgExtent(row.figures[0].goal, barWidth);
            Append(&svg,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" stroke-width=\"2\"/>\n",
                   gx, y + 1, gx, y + 19);
        }
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%s</text>\n", left + barWidth + 10, y + 14,
               RangeCell(row.figures[0], row.range != nullptr).c_str());
    }
    Append(&svg,
           "<text x=\"20\" y=\"%.1f\" font-size=\"14\" font-weight=\"bold\">Honest players: false punishments "
           "(ours / engine, default / engine, strictest clean max_scale)</text>\n",
           honestTop - 30);
    double mostWarnings = 0.0;
    for (const ClockHonestProfile *p : honest) {
        const HonestFigure f = HonestFor(figures, side[0], p->name);
        // The division is possible because `honest` holds only profiles with player-hours of ours.
        mostWarnings = std::max(mostWarnings, f.warnings / f.playerHours);
    }
    // The longest bar fills the whole width and the others are in proportion. Without any warning
    // the scale falls back to 1, which avoids dividing by zero.
    const double scale = mostWarnings > 0.0 ? mostWarnings : 1.0;
    Append(&svg,
           "<text x=\"20\" y=\"%.1f\" fill=\"#555\">bar: our warnings per player-hour (longest: %.3f); red: a "
           "false punishment</text>\n",
           honestTop - 12, scale);
    for (size_t i = 0; i < honest.size(); ++i) {
        const ClockHonestProfile &p = *honest[i];
        const double y = honestTop + rowHeight * static_cast<double>(i);
        const HonestFigure ours = HonestFor(figures, side[0], p.name);
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 8, y + 14, p.name.c_str());
        Append(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"14\" fill=\"%s\"/>\n", left, y + 3,
               std::max(1.0, barWidth * (ours.warnings / ours.playerHours) / scale),
               ours.punishments > 0 ? "#d62728" : "#74c476");
        std::string text = std::to_string(ours.punishments) + " punished in " +
                           std::to_string(static_cast<long>(std::lround(ours.playerHours))) + " player-hours";
        // Adds the two engine settings after our count. A dash means the profile was not measured
        // there, which is not the same as zero punishments.
        for (int d = 1; d < 3; ++d) {
            const HonestFigure f = HonestFor(figures, side[d], p.name);
            text += f.playerHours > 0.0 ? " / " + std::to_string(f.punishments) : " / -";
        }
        Append(&svg, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%s</text>\n", left + barWidth + 10, y + 14,
               text.c_str());
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace sim
