// A trace replayed through the plugin binary: a real server's, or one the plugin wrote itself
// (the clock check's evidence): the frame starts and movement commands a real engine handed to
// the game, frame by frame, with the players' ping and loss, their joins and leaves and the map
// starts. The format: one event a line, "F <time>", "C <slot> <msec>", "P <slot> <ping> <loss>",
// "N <slot> <userid> <name>", "D <slot>", "M <map>"; the plugin's own files add "J <slot>
// <time>" (the player entered the game then: a later N puts it in with that time, so that its
// first seconds end where they did) and "A <slot> <0|1>" (alive or dead from the next frame
// start on), which the replay plays too, and "L", "W", "B" (what the check did), which it reads
// only for the chart. The header's "# setting <name> <value>" lines come first in the config,
// the operator's --config after them; "# cvar clockwindow|sys_ticrate <value>" sets those
// cvars. Other lines are skipped. The clock check runs with those settings and its punishment
// only marks the player, so that every player stays to the end.
// pacewarden-sim --trace FILE prints one line per slot seen (FormatTraceSlot).
#pragma once

#include <istream>
#include <set>
#include <string>
#include <vector>

#include "sim/server/server.h"
#include "sim/tools/tool_options.h"

namespace sim {

struct TraceSlotResult {
    int slot = 0;
    std::string name; // the last name the slot had
    int warnings = 0; // clock report and ban lines of the player
    bool punished = false;
    double first = -1; // server time of the first punishment, -1: none
    // The player's commands: their msec summed, the frame start before the first one's frame and
    // the start of the last one's frame.
    double commandSeconds = 0.0;
    double firstCommandAt = -1.0, lastCommandAt = -1.0;
};
// Game time the player's commands ran beyond the server's clock over the frames they ran in
// (to a frame): what a fast clock gained, or what a server that fell behind real time handed out.
double TraceSlotGain(const TraceSlotResult &result);

// What the chart of one slot shows. The lead, warnings and punishments are the replayed
// plugin's own: the replay has it write trace files of all its players as it goes
// (pcw_trace all now) and reads their L, W and B lines back.
struct TraceChartPoint {
    double time = 0.0;
    double value = 0.0; // ms
    int count = 0;      // warnings
};
struct TraceInterval {
    double from = 0.0;
    double to = 0.0;
};
struct TraceStats {
    double time = 0.0;
    int ping = 0;
    int loss = 0;
};
struct TraceChartSlot {
    int slot = 0;
    std::string name;
    std::vector<TraceChartPoint> lead;         // the replayed plugin's (L lines)
    std::vector<TraceChartPoint> warnings;     // W lines: the lead over the budget, the count after
    std::vector<double> punishments;           // B lines
    std::vector<TraceChartPoint> recordedLead; // the trace's own L, W and B lines, when it has them
    std::vector<TraceChartPoint> recordedWarnings;
    std::vector<double> recordedPunishments;
    std::vector<TraceInterval> brakes;      // silences about as long as clockwindow
    std::vector<TraceInterval> silences;    // other silences of kChartSilence or more
    std::vector<TraceInterval> notExamined; // dead, or in the first seconds after entering
    std::vector<TraceStats> stats;          // P lines
};
struct TraceChart {
    int budget = 0; // the replayed plugin's clock_budget, ms
    double clockWindow = 0.5;
    double first = 0.0; // the replay's first and last frame times (of the last map)
    double last = 0.0;
    std::string settings; // the replayed plugin's clock settings, one line
    std::vector<TraceChartSlot> slots;
};

struct TraceReplay {
    std::vector<TraceSlotResult> slots; // by slot, only slots seen
    int frames = 0;
    long commands = 0;
    int busyMarks = 0; // "# busy" comments: frames in which the recording server was made busy
    std::string error; // the plugin did not load, or the trace could not be read
    TraceChart chart;  // with ReplayTrace(..., chart = true)
};

// configText: the operator's config.ini text ("" for the defaults); the check is switched on
// and its punishment replaced by a marker (ClockFiguresConfig). chart: also gather the chart.
TraceReplay ReplayTrace(const ServerOptions &base, const std::string &configText, std::istream &trace,
                        bool chart = false);

// "trace-slot <slot> <name> warnings=<n> punished=<0|1> first=<seconds or -> gain=<seconds>"
std::string FormatTraceSlot(const TraceSlotResult &result);

// The chart as an SVG picture: one panel per slot (only `slots` when given), over [from, to]
// (the replay's span when from >= to).
std::string TraceChartSvg(const TraceChart &chart, const std::set<int> &slots, double from, double to);

// The silences the chart tells apart: at least this long, and the brake's about clockwindow.
constexpr double kChartSilence = 0.1;
bool IsBrakeSilence(double seconds, double clockWindow);

// pacewarden-sim --trace: the lines of every slot, and the chart into --svg; the exit status.
int RunTraceReplay(const ToolOptions &tool);

} // namespace sim
