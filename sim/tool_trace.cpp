/*
 * Replays a recorded trace line by line on a simulated server that has the plugin loaded. Command
 * lines are only queued; the next frame line hands them to the plugin, runs the frame start and
 * then collects the punishments queued by the plugin. Joins, leaves, pings and map starts act on
 * the server as soon as they are read. Results build up per slot in one shared run state, and
 * warnings are added from the log once the trace has ended.
 */
#include "sim/tool_trace.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "sim/tool_clock.h"
#include "sim/tool_report.h"

namespace sim {

namespace {

constexpr int kTraceMaxPlayers = 32;

struct PendingCommand {
    int slot;
    int msec;
};

// The server is borrowed from ReplayTrace. commandsSeen is the index of the first server command
// TakePunishments has not looked at yet.
struct TraceRun {
    Server *server = nullptr;
    std::map<int, TraceSlotResult> slots;
    std::map<int, int> slotOfUserId; // the simulated server's user ids
    std::vector<PendingCommand> pending;
    size_t commandsSeen = 0;
    double lastFrameTime = 1.0;
};

void EnsureMap(TraceRun &run) {
    if (!run.server->MapActive())
        run.server->StartMap("trace", kTraceMaxPlayers);
}

void Join(TraceRun &run, int slot, const std::string &name) {
    if (slot < 1 || slot > kTraceMaxPlayers || name.empty())
        return;
    EnsureMap(run);
    Server &server = *run.server;
    TraceSlotResult &result = run.slots[slot];
    result.slot = slot;
    // A name line for a connected slot is a rename or a repeat, so the player's totals run on.
    if (server.ClientConnected(slot)) {
        if (server.EngineName(slot) != name)
            server.Rename(slot, name);
    } else {
        // The join is dated with the last frame start read, or 1.0 when the map has had none.
        server.SetTime(run.lastFrameTime);
        if (!server.Connect(slot, name))
            return;
        // Without this reset, the time between the slot's two players would count as server time
        // and lower the new player's gain.
        result.commandSeconds = 0.0; // a new player
        result.firstCommandAt = result.lastCommandAt = -1.0;
        server.Enter(slot);
        run.slotOfUserId[server.UserId(slot)] = slot;
    }
    result.name = name;
}

// The punishment markers the plugin queued since the last frame, dated with this frame.
void TakePunishments(TraceRun &run, double now) {
    const std::vector<std::string> &commands = run.server->ServerCommands();
    for (; run.commandsSeen < commands.size(); ++run.commandsSeen) {
        const int userId = PunishedUserId(commands[run.commandsSeen]);
        auto found = run.slotOfUserId.find(userId);
        // 0 means the command is not a punishment marker.
        if (userId == 0 || found == run.slotOfUserId.end())
            continue;
        TraceSlotResult &result = run.slots[found->second];
        if (!result.punished)
            result.first = now;
        result.punished = true;
    }
    run.server->ExecuteQueuedCommands();
}

// The commands read since the last frame start ran in this frame, before its start.
void Frame(TraceRun &run, double time) {
    EnsureMap(run);
    Server &server = *run.server;
    const double previous = run.lastFrameTime; // the commands were made since then
    run.lastFrameTime = time;
    server.SetTime(time);
    for (const PendingCommand &command : run.pending)
        if (server.ClientInGame(command.slot)) {
            server.DispatchCmdStart(command.slot, command.msec);
            TraceSlotResult &result = run.slots[command.slot];
            result.commandSeconds += command.msec / 1000.0;
            // The span opens one frame early because the msec covers the time leading up to this
            // frame: with frames at 10.00 and 10.05 and one 50 ms command between them, the span
            // is 0.05 s and the gain 0.
            if (result.firstCommandAt < 0.0)
                result.firstCommandAt = previous;
            result.lastCommandAt = time;
        }
    run.pending.clear();
    server.SetTime(time);
    server.DispatchStartFrame();
    TakePunishments(run, time);
}

void CountWarnings(TraceRun &run) {
    std::map<std::string, int> byName;
    // Log entries carry a name but no slot or user id, so lines are matched to slots by name.
    for (const std::string &line : run.server->LogLines()) {
        ToolLogEntry entry;
        if (ParseToolLogLine(line, &entry) && entry.check == kCheckClock)
            ++byName[entry.name];
    }
    for (auto &[slot, result] : run.slots)
        result.warnings = byName.count(result.name) != 0 ? byName[result.name] : 0;
}

} // namespace

TraceReplay ReplayTrace(const ServerOptions &base, const std::string &configText, std::istream &trace) {
    TraceReplay replay;
    ServerOptions options = base;
    options.configText = ClockFiguresConfig(configText);
    options.skipMovement = true;
    options.clientsSendCommands = false;
    options.recordHookCalls = false;
    options.recordSounds = false;
    options.echoConsole = false;
    Server server(options);
    if (!server.Load()) {
        replay.error = server.LastError();
        return replay;
    }
    TraceRun run;
    run.server = &server;
    std::string line;
    while (std::getline(trace, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Comment lines such as "# busy ..." pass this test and then fall to the switch's default.
        if (line.size() < 2 || line[1] != ' ')
            continue;
        if (line.rfind("# busy ", 0) == 0)
            ++replay.busyMarks;
        std::istringstream in(line.substr(2));
        int slot = 0;
        switch (line[0]) {
        case 'F': {
            double time = 0.0;
            if (in >> time) {
                Frame(run, time);
                ++replay.frames;
            }
            break;
        }
        case 'C': {
            int msec = 0;
            if (in >> slot >> msec) {
                // Commands after the trace's last frame line are counted but never run.
                run.pending.push_back({slot, msec});
                ++replay.commands;
            }
            break;
        }
        case 'P': {
            int ping = 0, loss = 0;
            if (in >> slot >> ping >> loss && server.ClientConnected(slot))
                server.SetNetStats(slot, ping, loss);
            break;
        }
        case 'N': {
            int userId = 0;
            std::string name;
            // The trace's user id is read only to get past it, as punishments name the simulated
            // server's own ids. The name is the rest of the line, spaces included.
            if (in >> slot >> userId && std::getline(in >> std::ws, name))
                Join(run, slot, name);
            break;
        }
        case 'D':
            if (in >> slot && server.ClientConnected(slot))
                server.Disconnect(slot);
            break;
        case 'M': {
            std::string map;
            if (in >> map) {
                server.StartMap(map, kTraceMaxPlayers);
                // Server time restarts with the map, so the old map's last frame must not date
                // joins or first commands on this one.
                run.lastFrameTime = 1.0;
            }
            break;
        }
        default:
            break;
        }
    }
    // The loop also ends at a normal end of file; only bad() tells a read error. The slots
    // gathered until then are still returned.
    if (trace.bad())
        replay.error = "the trace could not be read";
    CountWarnings(run);
    for (auto &[slot, result] : run.slots)
        replay.slots.push_back(result);
    return replay;
}

double TraceSlotGain(const TraceSlotResult &r) {
    if (r.firstCommandAt < 0.0)
        return 0.0;
    // 15 s of commands over a 10 s span give +5; lost or missing commands make it negative.
    const double gain = r.commandSeconds - (r.lastCommandAt - r.firstCommandAt);
    return std::fabs(gain) < 0.0005 ? 0.0 : gain; // the float clock's last digits: never "-0.000"
}

std::string FormatTraceSlot(const TraceSlotResult &r) {
    char first[32] = "-";
    if (r.punished)
        std::snprintf(first, sizeof first, "%.3f", r.first);
    char line[256];
    // The three decimals go with the 0.0005 cutoff in TraceSlotGain, half of the last digit:
    // change them together.
    std::snprintf(line, sizeof line, "trace-slot %d %s warnings=%d punished=%d first=%s gain=%.3f", r.slot,
                  r.name.c_str(), r.warnings, r.punished ? 1 : 0, first, TraceSlotGain(r));
    return line;
}

} // namespace sim
