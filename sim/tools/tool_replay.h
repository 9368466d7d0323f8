// The real-server comparison: one client alone, running straight ahead with a pistol, that
// sends F times the msec of real time, either as one command a frame ("one") or as commands
// of 10 msec ("10 ms"), timed from its first moving command. The same runs were made on a
// real Counter-Strike server (open-source engine and game library, Metamod, the release
// plugin, default settings); pacewarden-sim --replay plays them in the simulated server with
// fake clients (pfnRunPlayerMove) and prints the simulator's figures next to the real ones.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/server/server.h"
#include "sim/tools/tool_options.h"

namespace sim {

enum ReplayMode { kReplayOne = 0, kReplayTenMsec = 1, kReplayModeCount = 2 };

struct ReplayFigures {
    bool punished = false;
    std::string check;              // "SH", "SH New" or "?" when punished
    double seconds = 0.0;           // from the first moving command to the punishment, or the run's length
    double stepsPerSecond = 0.0;    // footsteps per second of real time
    double distancePerSecond = 0.0; // units covered per second of real time
};

// One row of the table measured on the real server.
struct ReplayRealRow {
    double factor;
    double runSeconds;                       // how long an unpunished run lasted
    ReplayFigures figures[kReplayModeCount]; // single real runs (seconds: the median of `runs`)
    // The seconds to the punishment of every run measured again (empty: only the single run).
    std::vector<double> runs[kReplayModeCount];
};
const std::vector<ReplayRealRow> &RealServerRuns();

struct ReplayRow {
    double factor = 1.0;
    ReplayFigures figures[kReplayModeCount];
};

struct ReplayResult {
    std::vector<ReplayRow> rows; // one per real row, in the same order
    std::string error;           // the plugin did not load
};

// base: options with the plugin path; configText: config.ini ("" for the defaults);
// standSeconds: how long the client stands before it runs, which sets where the runs fall
// between the engine's once-a-second clock checks.
ReplayFigures ReplayRun(const ServerOptions &base, const std::string &configText, double factor, ReplayMode mode,
                        double limitSeconds, double standSeconds, std::string *error);
ReplayResult ReplayRealServerTable(const ServerOptions &base, const std::string &configText, double standSeconds = 2.0);
// A single real run depends on what no run repeats: which frames happen to last 11 ms and
// which 10, and where it falls between the engine's once-a-second clock checks. The spread:
// the same runs `runs` times, with frame sequences 1..runs and the stand time stepping
// through that second (2, 2.25, 2.5, 2.75 s).
struct ReplaySpan {
    double low = 1e30, high = -1e30;
    void Add(double value);
};
struct ReplaySpread {
    int punished = 0;                // of the runs
    std::vector<std::string> checks; // every check that punished, once each, sorted
    ReplaySpan seconds, stepsPerSecond, distancePerSecond;
};
struct ReplaySpreadRow {
    double factor = 1.0;
    ReplaySpread modes[kReplayModeCount];
};
struct ReplaySpreadResult {
    int runs = 0;
    std::vector<ReplaySpreadRow> rows;
    ReplayResult first; // the run with frame sequence 1, standing 2 s
    std::string error;
};
ReplaySpreadResult ReplaySpreadOfRuns(const ServerOptions &base, const std::string &configText, int runs);

// The tables in the real table's columns: the simulator's first run, the range of all its
// runs, and the real figures.
void PrintReplayTable(const ReplayResult &result, std::ostream &out);
void PrintSimulatedTable(const ReplayResult &result, std::ostream &out);
void PrintRealTable(std::ostream &out);
void PrintReplaySpread(const ReplaySpreadResult &spread, std::ostream &out);
std::string ReplayPunishmentText(const ReplayFigures &one, const ReplayFigures &tenMsec);

// The command clock check against the real server: networked clients speaking the game's
// protocol over UDP (fps 100, cl_cmdrate 30, two backups), alone on the open-source engine with
// its fixes (ReHLDS 1963001), sys_ticrate 100, the check on with its defaults; each hacks after
// 20 s of honest play, and the figure is the time from the hack's start to the kick. Two links
// ("clean": 25 ms; "lossy": 10 % loss, 50 +-50 ms) and two clocks (the whole clock fast, or only
// each command's msec scaled), two real runs each.
enum ReplayLink { kReplayClean = 0, kReplayLossy = 1, kReplayLinkCount = 2 };
enum ReplayClock { kReplayWholeClock = 0, kReplayMsecOnly = 1, kReplayClockCount = 2 };
struct ReplayNetFigure {
    bool punished = true;
    double seconds = 0.0; // to the kick; or how long the run lasted without one
};
struct ReplayNetRealRow {
    std::string name; // "1.1x", ..., "bursts"
    SpeedHack hack;
    ReplayNetFigure runs[kReplayLinkCount][kReplayClockCount][2];
};
const std::vector<ReplayNetRealRow> &RealServerNetworkedRuns();
ConnectionProfile ReplayNetLinkProfile(ReplayLink link);
// One simulated run: seconds from the hack's start to the punishment, -1 when none came
// within limitSeconds. The seed picks the frame sequence, the link's draws and where the hack
// starts within the engine's once-a-second brake.
double ReplayNetRun(const ServerOptions &base, const std::string &config, const ReplayNetRealRow &row, ReplayLink link,
                    ReplayClock clock, int seed, double limitSeconds, std::string *error);
struct ReplayNetSpread {
    int punished = 0, runs = 0;
    ReplaySpan seconds; // of the punished runs
};
struct ReplayNetSpreadRow {
    std::string name;
    ReplayNetSpread cells[kReplayLinkCount][kReplayClockCount];
};
struct ReplayNetSpreadResult {
    int seeds = 0;
    double limitSeconds = 0.0;
    std::vector<ReplayNetSpreadRow> rows;
    std::string error;
};
// config: ClockFiguresConfig of the operator's settings (the check on, a marker for the kick).
ReplayNetSpreadResult ReplayNetworkedSpread(const ServerOptions &base, const std::string &config, int seeds,
                                            double limitSeconds);
void PrintReplayNetworked(const ReplayNetSpreadResult &spread, std::ostream &out);

// pacewarden-sim --replay: both real-server tables with the simulator's figures; the exit status.
int RunRealServerReplay(const ToolOptions &tool);

} // namespace sim
