/*
 * Plays a recorded trace through a server with the plugin loaded and sums up per slot what the
 * clock check did. ReplayTrace reads the header first, because settings and cvars must be in the
 * options before the server starts, then hands each line to PlayLine. Command lines only queue in
 * the TraceRun; the next frame line makes Frame dispatch them, start the frame and collect the
 * punishments. For a chart, the plugin is also asked for its own trace files, which are read back
 * and deleted while the replay goes on. Warnings are counted from the log after the last line, and
 * FinishChart then runs extra frames until the files still open are done.
 */
#include "sim/tools/tool_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/tools/tool_clock.h"
#include "sim/tools/tool_report.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

// Slots run from 1 to this number. Join, ChartLine and the J lines refuse others, and each map is
// started with this size.
constexpr int kTraceMaxPlayers = 32;
constexpr double kGraceSeconds = 3.0; // the clock check leaves a player's first seconds alone
// The chart's lead comes from trace files the replayed plugin writes of all its players: one
// this often (each holds the last minute), one when players leave, and one at the end.
constexpr double kDumpSeconds = 30.0;
constexpr double kLeaveDumpSeconds = 1.0; // players leaving within this share one
// After the trace each extra frame moves the clock by this much, so the cap below ends the wait
// after 1000 s of server time even if the plugin never reports its last file as written.
constexpr double kFinishingFrame = 0.01;
constexpr int kMostFinishingFrames = 100000;

struct PendingCommand {
    int slot;
    int msec;
};

// What the header says of the run: the settings in force and the engine's cvars.
struct TraceHeader {
    // Text collects here in the order of the header lines. The two figures below stay negative
    // when the header does not give them, and the base options then stand.
    std::string settings; // config.ini text: "[Clock Check]" and "[Connection Gate]" lines
    double clockWindow = -1.0;
    double sysTicrate = -1.0;
};

// One per slot, dropped at a map start because the times begin again there. Negative values mean
// that nothing was seen yet.
struct ChartProgress {
    double lastCommandFrame = -1.0; // the last frame that brought command time
    // The start of a dead stretch still open: a later A line closes it, or FinishChart when the
    // trace ends first.
    double deadSince = -1.0;
    // The files overlap, since each holds a minute and one is asked for every 30 s. ReadDump skips
    // what is not newer than this, so no point is charted twice.
    double lastTaken = -1.0; // the latest time read back from the plugin's files
};

// All state of one replay. The pointers refer to locals of ReplayTrace, so a run must not outlive
// that call.
struct TraceRun {
    Server *server = nullptr;
    std::map<int, TraceSlotResult> slots;
    std::map<int, int> slotOfUserId; // the simulated server's user ids
    std::map<int, double> joinTimes; // J lines, for the N line that follows
    std::vector<PendingCommand> pending;
    // An index into the server's command list, as printsSeen is into its prints: both rely on
    // those lists only growing during the run.
    size_t commandsSeen = 0;
    double lastFrameTime = 1.0;
    // the chart
    bool chart = false;
    TraceChart *out = nullptr;
    std::map<int, TraceChartSlot> chartSlots;
    std::map<int, ChartProgress> progress;
    std::vector<std::string> dumps; // files the plugin is writing for the chart ("traces/CL_...")
    size_t printsSeen = 0;
    // So far back that the first frame asks for a file at once, and the first leave too.
    double lastDump = -1.0e9;
    double lastLeaveDump = -1.0e9;
    bool framesSeen = false;
};

// Searching backwards from position 0 can only match at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string &text, const char *start) { return text.rfind(start, 0) == 0; }

// Takes "# setting clock_budget 200" apart into the word, the name and the rest of the line, and
// turns it into "[Clock Check]" and "clock_budget = 200" on two lines. Settings with other
// prefixes than clock_ and gate_ are dropped, as are cvars other than the two known ones.
void ReadHeaderLine(const std::string &line, TraceHeader *header) {
    std::istringstream in(line.substr(1));
    std::string word, name;
    if (!(in >> word >> name))
        return;
    if (word == "cvar") {
        double value = 0.0;
        if (!(in >> value))
            return;
        if (name == "clockwindow")
            header->clockWindow = value;
        else if (name == "sys_ticrate")
            header->sysTicrate = value;
        return;
    }
    std::string value;
    if (word != "setting" || !std::getline(in >> std::ws, value))
        return;
    const char *section = StartsWith(name, "clock_")  ? "[Clock Check]\n"
                          : StartsWith(name, "gate_") ? "[Connection Gate]\n"
                                                      : nullptr;
    if (section != nullptr)
        header->settings += std::string(section) + name + " = " + value + "\n";
}

// A trace may begin without an M line. The first frame or join then starts a map, since players
// and frames need one.
void EnsureMap(TraceRun &run) {
    if (!run.server->MapActive())
        run.server->StartMap("trace", kTraceMaxPlayers);
}

// The map makes the entry on first use, with slot 0, so the number is filled in here on every
// call.
TraceChartSlot &ChartSlot(TraceRun &run, int slot) {
    TraceChartSlot &chart = run.chartSlots[slot];
    chart.slot = slot;
    return chart;
}

// An N line either names a player already connected, which is at most a rename and keeps its
// totals, or brings a new one, which starts the slot's totals afresh.
void Join(TraceRun &run, int slot, const std::string &name) {
    if (slot < 1 || slot > kTraceMaxPlayers || name.empty())
        return;
    EnsureMap(run);
    Server &server = *run.server;
    // Made before the connect, so that a slot whose connect is refused still gets its line in the
    // result.
    TraceSlotResult &result = run.slots[slot];
    result.slot = slot;
    if (server.ClientConnected(slot)) {
        if (server.EngineName(slot) != name)
            server.Rename(slot, name);
    } else {
        // A J line says when the player entered: its first seconds end where they did.
        const auto join = run.joinTimes.find(slot);
        const double joinTime = join != run.joinTimes.end() ? join->second : run.lastFrameTime;
        // Used once: a later player in the same slot must not inherit this time.
        if (join != run.joinTimes.end())
            run.joinTimes.erase(join);
        // The clock goes back for the entry only. With J at 100.5 and the last frame at 130, the
        // player enters at 100.5 and its first seconds end at 103.5; without the J line they would
        // last until 133.
        server.SetTime(joinTime);
        if (!server.Connect(slot, name))
            return;
        server.Enter(slot);
        server.SetTime(run.lastFrameTime);
        run.slotOfUserId[server.UserId(slot)] = slot;
        // A new player in the slot: its line is that player's alone.
        result.punished = false;
        result.first = 0.0;
        result.commandSeconds = 0.0;
        result.firstCommandAt = result.lastCommandAt = -1.0;
        // Joined to the chart at once, although the stretch may reach past the last frame; drawing
        // cuts it to the span shown.
        if (run.chart)
            ChartSlot(run, slot).notExamined.push_back({joinTime, joinTime + kGraceSeconds});
    }
    result.name = name;
    if (run.chart)
        ChartSlot(run, slot).name = name;
}

// The punishment markers the plugin queued since the last frame, dated with this frame.
void TakePunishments(TraceRun &run, double now) {
    const std::vector<std::string> &commands = run.server->ServerCommands();
    for (; run.commandsSeen < commands.size(); ++run.commandsSeen) {
        // A user id of 0 stands for a command that is no marker. Ids of players who joined earlier
        // stay in the map after they leave.
        const int userId = PunishedUserId(commands[run.commandsSeen]);
        auto found = run.slotOfUserId.find(userId);
        if (userId == 0 || found == run.slotOfUserId.end())
            continue;
        // Only the first marker sets the time; later ones for the same player leave it as it is.
        TraceSlotResult &result = run.slots[found->second];
        if (!result.punished)
            result.first = now;
        result.punished = true;
    }
    // The queue runs after the new commands have been searched for markers, and once per frame.
    run.server->ExecuteQueuedCommands();
}

// ---- The chart: the plugin's own trace files, read back ----

void ReadDump(TraceRun &run, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // Kept apart from lastTaken until the whole file is read. Several lines of a slot can carry
    // the same frame time, such as an L and a W, and moving the limit at the first would drop the
    // second.
    std::map<int, double> newest;
    double time = 0.0;
    std::string line;
    std::string settings;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line.size() > 2 ? line.substr(2) : "");
        int slot = 0;
        if (StartsWith(line, "# setting clock_")) {
            std::istringstream setting(line.substr(10));
            std::string name, value;
            setting >> name >> value;
            if (name == "clock_budget")
                run.out->budget = std::atoi(value.c_str());
            if (name == "clock_budget" || name == "clock_warn" || name == "clock_decay")
                settings += (settings.empty() ? "" : ", ") + name + " " + value;
        } else if (StartsWith(line, "F ")) {
            // An F line dates all L, W and B lines that follow it, up to the next F.
            fields >> time;
        } else if ((StartsWith(line, "L ") || StartsWith(line, "W ") || StartsWith(line, "B ")) && fields >> slot) {
            const double taken = run.progress[slot].lastTaken;
            // With lastTaken at 60 and a file covering 30 to 90, lines up to 60 are skipped, the
            // later ones are added, and the limit moves to 90.
            if (time <= taken)
                continue;
            newest[slot] = std::max(newest[slot], time);
            TraceChartSlot &chart = ChartSlot(run, slot);
            double a = 0.0, b = 0.0;
            // The two figures come in opposite order: L gives the lead and then the count, W the
            // count and then the lead.
            if (line[0] == 'L' && fields >> a >> b)
                chart.lead.push_back({time, a, static_cast<int>(b)});
            else if (line[0] == 'W' && fields >> a >> b)
                chart.warnings.push_back({time, b, static_cast<int>(a)});
            else if (line[0] == 'B')
                chart.punishments.push_back(time);
        }
    }
    // A file without such settings leaves those of an earlier file in place.
    if (!settings.empty())
        run.out->settings = settings;
    for (const auto &[slot, latest] : newest)
        run.progress[slot].lastTaken = std::max(run.progress[slot].lastTaken, latest);
}

// The plugin's console answers to the chart's pcw_trace: which file it writes, and when it is done.
void ReadAnswers(TraceRun &run) {
    // Handles each console line once. A file goes into dumps when the plugin names it and leaves
    // again when it is reported written; only then is it complete enough to read.
    const std::vector<std::string> &prints = run.server->ServerPrints();
    for (; run.printsSeen < prints.size(); ++run.printsSeen) {
        const std::string &print = prints[run.printsSeen];
        if (StartsWith(print, "pcw_trace: writing ")) {
            std::string name = print.substr(19);
            // The line end must go, or the name would not match the one in the "written" line
            // later.
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            run.dumps.push_back(name);
            continue;
        }
        const size_t written = print.find(" written (");
        if (!StartsWith(print, "pcw_trace: ") || written == std::string::npos)
            continue;
        const std::string name = print.substr(11, written - 11);
        auto found = std::find(run.dumps.begin(), run.dumps.end(), name);
        if (found == run.dumps.end())
            continue;
        run.dumps.erase(found);
        const fs::path logs = fs::path(run.server->PluginDirectory()) / "logs";
        ReadDump(run, (logs / name).string());
        // The replay keeps no file of its own plugin: the folder's bound stays far.
        std::error_code ignored;
        for (const std::string &file : run.server->TraceFiles()) {
            const std::string relative = "traces/" + fs::path(file).filename().string();
            if (std::find(run.dumps.begin(), run.dumps.end(), relative) == run.dumps.end())
                fs::remove(file, ignored); // a file still open (Windows) goes next time
        }
    }
}

// The answers are read at once, so the new file's name is in dumps before another frame runs. The
// line saying it is written may come frames later, which is why Frame reads the answers too.
void RequestDump(TraceRun &run, const std::string &who) {
    run.server->Console("pcw_trace " + who + " now");
    ReadAnswers(run);
}

// Each frame that brings command time ends a silence of the slot.
void NoteSilences(TraceRun &run, double time) {
    // Summed per slot first, so several commands in one frame count as one arrival, and commands
    // of 0 ms in total do not end a silence.
    std::map<int, int> msec;
    for (const PendingCommand &command : run.pending)
        if (run.server->ClientInGame(command.slot))
            msec[command.slot] += command.msec;
    for (const auto &[slot, total] : msec) {
        if (total <= 0)
            continue;
        ChartProgress &progress = run.progress[slot];
        // With clockwindow 0.5, commands at 10.00 and next at 10.55 leave 0.55 s, which goes to
        // the brakes; a gap of 0.2 s goes to the other silences, and one under 0.1 s is not kept.
        // A slot's first command has no silence before it.
        const double silent = time - progress.lastCommandFrame;
        if (progress.lastCommandFrame >= 0.0 && silent >= kChartSilence) {
            TraceChartSlot &chart = ChartSlot(run, slot);
            (IsBrakeSilence(silent, run.out->clockWindow) ? chart.brakes : chart.silences)
                .push_back({progress.lastCommandFrame, time});
        }
        progress.lastCommandFrame = time;
    }
}

// Keeps the trace's own record for the chart, dated with the last F line read. Nothing here
// touches the server.
void ChartLine(TraceRun &run, char type, std::istringstream &in) {
    int slot = 0;
    if (!(in >> slot) || slot < 1 || slot > kTraceMaxPlayers)
        return;
    TraceChartSlot &chart = ChartSlot(run, slot);
    const double now = run.lastFrameTime;
    double a = 0.0, b = 0.0;
    switch (type) {
    case 'L':
        if (in >> a >> b)
            chart.recordedLead.push_back({now, a, static_cast<int>(b)});
        break;
    case 'W':
        if (in >> a >> b)
            chart.recordedWarnings.push_back({now, b, static_cast<int>(a)});
        break;
    case 'B':
        chart.recordedPunishments.push_back(now);
        break;
    case 'P':
        if (in >> a >> b)
            chart.stats.push_back({now, static_cast<int>(a), static_cast<int>(b)});
        break;
    case 'A':
        // Repeated lines are harmless: 0 at 20 s, 0 again at 21 s and 1 at 25 s give one stretch
        // from 20 to 25.
        if (in >> a) {
            ChartProgress &progress = run.progress[slot];
            if (a == 0.0 && progress.deadSince < 0.0)
                progress.deadSince = now;
            if (a != 0.0 && progress.deadSince >= 0.0) {
                chart.notExamined.push_back({progress.deadSince, now});
                progress.deadSince = -1.0;
            }
        }
        break;
    default:
        break;
    }
}

// ---- The replay ----

// The commands read since the last frame start ran in this frame, before its start.
void Frame(TraceRun &run, double time) {
    EnsureMap(run);
    Server &server = *run.server;
    if (run.chart) {
        // Must come before the commands are dispatched and the queue is cleared, since it reads
        // the same queue.
        NoteSilences(run, time);
        if (!run.framesSeen)
            run.out->first = time;
        run.framesSeen = true;
        run.out->last = time;
    }
    const double previous = run.lastFrameTime; // the commands were made since then
    run.lastFrameTime = time;
    server.SetTime(time);
    // The clock already shows this frame's time when the commands run. Commands of a slot that is
    // not in the game are dropped with the rest when the queue is cleared.
    for (const PendingCommand &command : run.pending)
        if (server.ClientInGame(command.slot)) {
            server.DispatchCmdStart(command.slot, command.msec);
            TraceSlotResult &result = run.slots[command.slot];
            result.commandSeconds += command.msec / 1000.0;
            // The first commands fill the time since the previous frame, so counting starts there.
            // For frames at 10.00 and 10.05 with 50 ms of commands the gain is 0; starting at
            // 10.05 would show 50 ms gained.
            if (result.firstCommandAt < 0.0)
                result.firstCommandAt = previous;
            result.lastCommandAt = time;
        }
    run.pending.clear();
    server.SetTime(time);
    server.DispatchStartFrame();
    // After both the commands and the frame start, so a marker queued by either is dated with this
    // frame.
    TakePunishments(run, time);
    if (run.chart) {
        ReadAnswers(run);
        if (time - run.lastDump >= kDumpSeconds) {
            run.lastDump = time;
            RequestDump(run, "all");
        }
    }
}

// Needs the complete log, so it runs after the last line. Log lines are matched by player name,
// and the slot's last name decides.
void CountWarnings(TraceRun &run) {
    std::map<std::string, int> byName;
    for (const std::string &line : run.server->LogLines()) {
        ToolLogEntry entry;
        if (ParseToolLogLine(line, &entry) && entry.check == kCheckClock)
            ++byName[entry.name];
    }
    for (auto &[slot, result] : run.slots)
        result.warnings = byName.count(result.name) != 0 ? byName[result.name] : 0;
}

// After the trace: the last files of the chart need frames of their own to be written.
void FinishChart(TraceRun &run) {
    // Players still dead at the end have no closing A line, so the last frame of the trace closes
    // their stretch.
    for (auto &[slot, progress] : run.progress)
        if (progress.deadSince >= 0.0)
            ChartSlot(run, slot).notExamined.push_back({progress.deadSince, run.out->last});
    if (run.server->MapActive() && run.framesSeen)
        RequestDump(run, "all");
    double time = run.lastFrameTime;
    // These frames bypass Frame on purpose: they move the plugin along, but add nothing to the
    // totals and leave the chart's last time at the trace's end.
    for (int frame = 0; frame < kMostFinishingFrames && !run.dumps.empty() && run.server->MapActive(); ++frame) {
        time += kFinishingFrame;
        run.server->SetTime(time);
        run.server->DispatchStartFrame();
        run.server->ExecuteQueuedCommands();
        ReadAnswers(run);
    }
    // Copied only now, because the files read in the loop above still add points. The map gives
    // the slots in ascending order.
    for (auto &[slot, chart] : run.chartSlots)
        run.out->slots.push_back(chart);
}

void PlayLine(TraceRun &run, TraceReplay &replay, const std::string &text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Each event is one letter and a space, so anything else is skipped here. Comment lines
    // beginning with "# " get past this test, which lets the busy marks be counted.
    if (line.size() < 2 || line[1] != ' ')
        return;
    if (line.rfind("# busy ", 0) == 0)
        ++replay.busyMarks;
    Server &server = *run.server;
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
            // Held until the next F line, which says in which frame the command ran.
            run.pending.push_back({slot, msec});
            ++replay.commands;
        }
        break;
    }
    case 'P': {
        int ping = 0, loss = 0;
        if (in >> slot >> ping >> loss && server.ClientConnected(slot))
            server.SetNetStats(slot, ping, loss);
        if (run.chart) {
            // The stream above is already used up, so the chart reads the fields again from a
            // fresh one. It does so even when the slot is not connected.
            std::istringstream again(line.substr(2));
            ChartLine(run, 'P', again);
        }
        break;
    }
    case 'N': {
        int userId = 0;
        std::string name;
        if (in >> slot >> userId && std::getline(in >> std::ws, name))
            Join(run, slot, name);
        break;
    }
    case 'J': {
        double time = 0.0;
        // Only remembered: the player enters with the N line that follows.
        if (in >> slot >> time && slot >= 1 && slot <= kTraceMaxPlayers)
            run.joinTimes[slot] = time;
        break;
    }
    case 'A': {
        int alive = 0;
        if (in >> slot >> alive && server.ClientConnected(slot)) {
            if (alive != 0)
                server.Revive(slot);
            else
                server.Kill(slot);
        }
        if (run.chart) {
            std::istringstream again(line.substr(2));
            ChartLine(run, 'A', again);
        }
        break;
    }
    case 'L':
    case 'W':
    case 'B':
        if (run.chart)
            ChartLine(run, line[0], in);
        break;
    case 'D':
        if (in >> slot && server.ClientConnected(slot)) {
            // Asked for before the disconnect, while the player is still there. Leaves at 50.0,
            // 50.4 and 51.2 s lead to two files, as the second is within a second of the first.
            if (run.chart && run.lastFrameTime - run.lastLeaveDump >= kLeaveDumpSeconds) {
                run.lastLeaveDump = run.lastFrameTime;
                RequestDump(run, "all");
            }
            server.Disconnect(slot);
        }
        break;
    case 'M': {
        std::string map;
        if (in >> map) {
            server.StartMap(map, kTraceMaxPlayers);
            // The new map's clock starts low again. The chart's marks are reset with it, or times
            // from the old map would hold back new points and files. The slots' results are kept
            // across maps.
            run.lastFrameTime = 1.0;
            if (run.chart) { // the chart shows the last map
                run.chartSlots.clear();
                run.progress.clear();
                run.framesSeen = false;
                run.lastDump = -1.0e9;
            }
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// For a clockwindow of 0.5 this is 0.45 to 0.9 s, both ends included.
bool IsBrakeSilence(double seconds, double clockWindow) {
    return seconds >= 0.9 * clockWindow && seconds <= clockWindow + 0.4;
}

TraceReplay ReplayTrace(const ServerOptions &base, const std::string &configText, std::istream &trace, bool chart) {
    TraceReplay replay;
    // The header first: its settings and cvars go into the server before it starts.
    TraceHeader header;
    std::string line;
    // Finding the header's end means reading the first event line too. All lines read so far are
    // kept and played later, so neither that event nor a busy mark is lost.
    std::vector<std::string> held;
    while (std::getline(trace, line)) {
        held.push_back(line);
        // Blank lines, also those with only a carriage return, do not end the header.
        if (!line.empty() && line[0] != '#' && line != "\r")
            break;
        if (!line.empty() && line[0] == '#')
            ReadHeaderLine(line, &header);
    }
    ServerOptions options = base;
    options.configText = ClockFiguresConfig(header.settings + configText);
    if (header.clockWindow > 0.0)
        options.clockWindow = header.clockWindow;
    if (header.sysTicrate > 0.0)
        options.sysTicrate = header.sysTicrate;
    options.skipMovement = true;
    // The commands come from the trace, through Frame.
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
    run.chart = chart;
    run.out = &replay.chart;
    replay.chart.clockWindow = header.clockWindow > 0.0 ? header.clockWindow : 0.5;
    for (const std::string &first : held)
        PlayLine(run, replay, first);
    while (std::getline(trace, line))
        PlayLine(run, replay, line);
    // Only a real read error counts; reaching the end also stops the loop but does not set this.
    // What was replayed up to then is still returned.
    if (trace.bad())
        replay.error = "the trace could not be read";
    // Before FinishChart, so warnings from its extra frames are not counted.
    CountWarnings(run);
    for (auto &[slot, result] : run.slots)
        replay.slots.push_back(result);
    if (chart)
        FinishChart(run);
    return replay;
}

// Commands worth 10.2 s over frames from 5.0 to 15.0 give 0.2; a negative result means the player
// ran less time than the server. A slot without commands gives 0.
double TraceSlotGain(const TraceSlotResult &r) {
    if (r.firstCommandAt < 0.0)
        return 0.0;
    const double gain = r.commandSeconds - (r.lastCommandAt - r.firstCommandAt);
    return std::fabs(gain) < 0.0005 ? 0.0 : gain; // the float clock's last digits: never "-0.000"
}

std::string FormatTraceSlot(const TraceSlotResult &r) {
    char first[32] = "-";
    if (r.punished)
        std::snprintf(first, sizeof first, "%.3f", r.first);
    // A very long name is cut with the line's end to fit, never written past the buffer.
    char line[256];
    std::snprintf(line, sizeof line, "trace-slot %d %s warnings=%d punished=%d first=%s gain=%.3f", r.slot,
                  r.name.c_str(), r.warnings, r.punished ? 1 : 0, first, TraceSlotGain(r));
    return line;
}

// Status 2 is for files that cannot be read or written, 1 for a replay that failed. The chart is
// gathered only when there is a path to write it to, as it costs the plugin's extra files.
int RunTraceReplay(const ToolOptions &tool) {
    std::ifstream trace(tool.tracePath, std::ios::binary);
    if (!trace)
        return ToolFailure(2, "cannot read the trace " + tool.tracePath);
    const TraceReplay result = ReplayTrace(tool.options, tool.configText, trace, !tool.svgPath.empty());
    if (!result.error.empty())
        return ToolFailure(1, result.error);
    for (const TraceSlotResult &slot : result.slots)
        std::printf("%s\n", FormatTraceSlot(slot).c_str());
    if (!tool.svgPath.empty()) {
        std::ofstream svg(tool.svgPath, std::ios::binary);
        svg << TraceChartSvg(result.chart, tool.chartSlots, tool.chartFrom, tool.chartTo);
        // A failed open shows here as well, since writing to a stream that is not open leaves it
        // failed. The slot lines are already printed by then.
        if (!svg)
            return ToolFailure(2, "cannot write " + tool.svgPath);
    }
    return 0;
}

} // namespace sim
