// The command clock check's figures: how long it takes to punish each kind of speed hack, and
// how often it punishes honest players on each kind of connection, measured through the
// plugin binary on the simulated server in fast-forward (the engine's clock rules, pfnCmdStart
// and pfnStartFrame, without the movement code). pacewarden-sim --clock-job runs one
// measurement, --clock-figures gathers them into a table and an SVG chart.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/server.h"

namespace sim {

// A speed hack as the figures try it: the hack, and the connection it plays on.
struct ClockHackCase {
    std::string name;
    std::string summary;
    SpeedHack hack;
    ConnectionProfile connection;
    double goalSeconds = 0.0; // the worst case aimed at
};
const std::vector<ClockHackCase> &ClockHackCases();
const ClockHackCase *FindClockHackCase(const std::string &name);

// One measurement's result, one line of text each ("hack NAME SEED SECONDS" with -1 when not
// punished within the limit; "honest PROFILE SEED PLAYER-HOURS PUNISHMENTS WARNINGS").
struct ClockJobResult {
    bool hack = true;
    std::string name;
    int seed = 0;
    double seconds = -1.0;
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

// A hacker alone, honest for 8 s, then hacking: seconds from switching on to the punishment.
ClockJobResult RunClockHack(const ServerOptions &base, const std::string &config, const ClockHackCase &hackCase,
                            int seed, double limitSeconds, std::string *error);
// `players` honest players on `profile` for `serverHours`, a map change every 30 minutes.
ClockJobResult RunClockHonest(const ServerOptions &base, const std::string &config, const NamedConnection &profile,
                              int seed, double serverHours, int players, std::string *error);

// The job lines of a whole set of figures: every hack case for seeds 1..seeds, and every
// honest profile in pieces of hoursPerJob server hours until playerHours per profile.
std::vector<std::string> ClockJobList(int seeds, double playerHours, double hoursPerJob, int players);

struct ClockFigures {
    std::vector<ClockJobResult> results;
    std::string settings; // a line naming the settings measured
};
void PrintClockTable(const ClockFigures &figures, std::ostream &out); // Markdown
std::string ClockSvg(const ClockFigures &figures);

} // namespace sim
