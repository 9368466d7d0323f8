// A real server's trace replayed through the plugin binary: the frame starts and movement
// commands a real engine handed to the game, frame by frame, with the players' ping and loss,
// their joins and leaves and the map starts (the format: one event a line, "F <time>",
// "C <slot> <msec>", "P <slot> <ping> <loss>", "N <slot> <userid> <name>", "D <slot>",
// "M <map>"; other lines are skipped). The clock check runs with the config's other settings
// and its punishment only marks the player, so that every player stays to the end.
// pacewarden-sim --trace FILE prints one line per slot seen (FormatTraceSlot).
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "sim/server.h"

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

struct TraceReplay {
    std::vector<TraceSlotResult> slots; // by slot, only slots seen
    int frames = 0;
    long commands = 0;
    int busyMarks = 0; // "# busy" comments: frames in which the recording server was made busy
    std::string error; // the plugin did not load, or the trace could not be read
};

// configText: the operator's config.ini text ("" for the defaults); the check is switched on
// and its punishment replaced by a marker (ClockFiguresConfig).
TraceReplay ReplayTrace(const ServerOptions &base, const std::string &configText, std::istream &trace);

// "trace-slot <slot> <name> warnings=<n> punished=<0|1> first=<seconds or -> gain=<seconds>"
std::string FormatTraceSlot(const TraceSlotResult &result);

} // namespace sim
