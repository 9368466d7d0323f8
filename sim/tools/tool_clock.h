// The command clock check's figures: how long it takes to punish each kind of speed hack, and
// how often it punishes honest players on each kind of connection, measured through the
// plugin binary on the simulated server in fast-forward (the engine's clock rules, pfnCmdStart
// and pfnStartFrame, without the movement code), side by side with the engine's own speed-hack
// detection where the simulated engine has it. pacewarden-sim --clock-job runs one
// measurement, --clock-figures gathers them into a table and an SVG chart.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/server/server.h"
#include "sim/tools/tool_options.h"

namespace sim {

// What does the detecting: the plugin's clock check (on the simulator's default engine, which
// has no detection of its own, or on a ReHLDS engine at its defaults, whose speed check drops
// commands and never punishes), or a ReHLDS engine's own detection alone (the plugin's check off)
// at its default max_scale or at another one, punishing with a kick after max_warnings 4.
struct ClockDetector {
    bool engine = false;
    double maxScale = 0.0; // engine: 0 = the engine's default
    bool rehlds = false;   // ours on a ReHLDS engine
};
// "ours", "ours@rehlds", "engine", "engine@1.50"
std::string ClockDetectorName(const ClockDetector &detector);
bool ParseClockDetector(const std::string &text, ClockDetector *detector);

// How the cheater's client reaches the server.
enum class HackClient {
    Modelled,    // a networked client through the client and connection model (SetConnection)
    OnePerFrame, // a networked client that sends one command a frame with all the msec owed
};

// Bursts whose length follows the factor, to stay just under one of the check's thresholds.
enum class AdaptiveBursts {
    None,
    UnderBudget,  // each gains 90 % of the budget; spaced until the drift allowance drained it
    ThroughQuiet, // each passes the budget and goes on through the quiet time after the warning
    UnderGain,    // each gains 90 % of the game time punished at once; spaced until that is forgiven
};

// A speed hack as the figures try it: one choice of the cheater's (its packet rate, its own
// loss or lag, empty commands, reconnecting, ...) with a clock factor swept over `factors`,
// or one fixed hack (`factors` empty).
struct ClockHackCase {
    std::string name;
    std::string summary;
    HackClient client = HackClient::Modelled;
    SpeedHack hack; // Constant: its factor is the sweep's
    ConnectionProfile connection;
    std::vector<double> factors;
    double fixedGoalSeconds = 0.0;     // a fixed hack's goal
    bool worstConnectionGoals = false; // the honest worst connection: 1.2x and more within 120 s
    double reconnectEvery = 0.0;       // seconds in the game between reconnects, 0: never
    double reconnectAway = 0.0;        // seconds from leaving to entering again
    double mapClockAt = 0.0;           // the map's clock when the hacker joins (0: a fresh map)
    double sysTicrate = 100.0;
    // A pattern rather than a constant clock: its goal is 60 s when it gains 1 s a minute or more,
    // none below (ClockRunGoal).
    bool pattern = false;
    // A burst family's shape, for its table: the length and spacing of one burst (0: no family).
    double burstSeconds = 0.0, burstSpacing = 0.0;
    AdaptiveBursts adaptive = AdaptiveBursts::None;
    // The server it meets: clockwindow, a loaded machine's frames, busy times.
    double clockWindow = 0.5;
    double loadedFrameMs[2] = {0.0, 0.0};
    std::vector<ServerBusy> busy;
    // 0..127: the loss byte the client writes, the engine's own ping and loss answered (-1: 30 and 0).
    int reportedLoss = -1;
    std::string extraConfig; // appended to the figures' config.ini
};
const std::vector<ClockHackCase> &ClockHackCases();
const ClockHackCase *FindClockHackCase(const std::string &name);
// The goal for one factor of a constant clock's case, 0 when none (a pattern's: the fixed goal).
double ClockHackGoal(const ClockHackCase &hackCase, double factor);
// A pattern that gains this much game time a minute or more must be punished within
// kClockPatternGoalSeconds, whatever its shape; below it, it may go unpunished.
constexpr double kClockGainThatCounts = 1.0;
constexpr double kClockPatternGoalSeconds = 60.0;

// An honest player's game, connection and server, as the figures run 32 of them.
struct ClockHonestProfile {
    std::string name;
    std::string summary;
    ConnectionProfile connection;
    double sysTicrate = 100.0;
    bool oneMap = false; // one map that runs for a week: no map change, pieces spread over the week
    // Players of several connections, given to the slots in turn (empty: `connection` for all).
    std::vector<ConnectionProfile> mix;
    // The server: a loaded machine's frames, busy times.
    double loadedFrameMs[2] = {0.0, 0.0};
    std::vector<ServerBusy> busy;
    // Rounds: a round restart every so many seconds (drawn in the range; 0: none), each player
    // dying in a round with this chance at a moment drawn in it, dead until the restart.
    double roundSeconds[2] = {0.0, 0.0};
    double deathChance = 0.0;
};
const std::vector<ClockHonestProfile> &ClockHonestProfiles();
const ClockHonestProfile *FindClockHonestProfile(const std::string &name);

// One measurement's result, one line of text each ("hack DETECTOR CASE FACTOR SEED SECONDS
// GAINED GAIN-A-MINUTE" with -1 seconds when not punished within the limit; "honest DETECTOR
// PROFILE PIECE PLAYER-HOURS PUNISHMENTS WARNINGS").
//
// A hack's gain: the msec of its commands that ran (past the engine's brake and limits) less the
// server time that passed, from switching the hack on. `gained` is that up to the first
// punishment (or the limit); `gainPerMinute` over the whole run to the limit, a minute's worth:
// the plugin's punishment only marks the player, so the cheat plays on, and what it gains then is
// the pattern's own (an engine that kicks ends the run, and the rate is taken up to the kick).
struct ClockJobResult {
    bool hack = true;
    ClockDetector detector;
    std::string name;
    double factor = 0.0; // 0 for a fixed hack
    int seed = 0;
    double seconds = -1.0;
    double gained = 0.0;
    double gainPerMinute = 0.0;
    bool gainKnown = false; // lines written before gains were measured have none
    double playerHours = 0.0;
    int punishments = 0;
    int warnings = 0;
};
std::string FormatClockJob(const ClockJobResult &result);
bool ParseClockJob(const std::string &line, ClockJobResult *result);

// The config the measurements use: the operator's own (configText, "" for the defaults) with
// the check switched on and its punishment replaced by a marker command, so that a punished
// honest player stays and keeps counting.
std::string ClockFiguresConfig(const std::string &configText);
// The user id a server command of that config's punishment marks, 0 for any other command.
int PunishedUserId(const std::string &command);

// The goal of one run: a constant clock's by its factor; a pattern's 60 s when it gains 1 s a
// minute or more, none below. 0: no goal.
double ClockRunGoal(const ClockHackCase &hackCase, const ClockJobResult &result);

// A hacker alone, honest for 8 s, then hacking until the limit: seconds from switching on to the
// first punishment, and what it gained.
ClockJobResult RunClockHack(const ServerOptions &base, const std::string &config, const ClockDetector &detector,
                            const ClockHackCase &hackCase, double factor, int seed, double limitSeconds,
                            std::string *error);
// `players` honest players on `profile` for `serverHours`, a map change every 30 minutes
// (a one-map profile: none, the piece's map clock starting late in the week).
ClockJobResult RunClockHonest(const ServerOptions &base, const std::string &config, const ClockDetector &detector,
                              const ClockHonestProfile &profile, int piece, int pieces, double serverHours, int players,
                              std::string *error);

// Runs one job line and appends its result lines; false with *error for a line that is no job.
// Hack jobs: "hack CASE FACTOR SEEDS [DETECTOR]" (FACTOR "-" for a fixed hack; SEEDS "3" or
// "1-12"); honest jobs: "honest PROFILE PIECE/PIECES HOURS PLAYERS [DETECTOR]".
bool RunClockJob(const ServerOptions &base, const std::string &config, const std::string &job,
                 std::vector<ClockJobResult> *results, std::string *error);

// The job lines of a whole set of figures: every hack case and factor for seeds 1..seeds, and
// every honest profile in pieces of hoursPerJob server hours until playerHours per profile;
// for each detector given.
std::vector<std::string> ClockJobList(int seeds, double playerHours, double hoursPerJob, int players,
                                      const std::vector<ClockDetector> &detectors);
// Whether a job line's case or profile is one of `names` (comma-separated; NAME* matches every
// name that starts with NAME); an empty list takes every job.
bool ClockJobMatches(const std::string &job, const std::string &names);

struct ClockFigures {
    std::vector<ClockJobResult> results;
    std::string settings; // a line naming the settings measured
};
// The strictest max_scale among the engine runs whose honest results show no punishment; 0: none.
double StrictestCleanEngineScale(const ClockFigures &figures);
void PrintClockTable(const ClockFigures &figures, std::ostream &out); // Markdown
std::string ClockSvg(const ClockFigures &figures);

// pacewarden-sim --clock-jobs: the job lines asked for; the exit status.
int ListClockJobs(const ToolOptions &tool);
// pacewarden-sim --clock-figures (the table, the chart into --svg) or --clock-job (one job's
// result lines); the exit status.
int RunClockFigures(const ToolOptions &tool);

} // namespace sim
