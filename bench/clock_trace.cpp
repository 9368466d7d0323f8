/*
 * Enters 32 players on a simulated server with the clock check on and calls the plugin's
 * StartFrame and CmdStart hooks straight from the pre table, first with no trace file open and
 * then while one is being written. One local game clock runs through all of it, so time never goes
 * back between rows and files. The rings are filled before the first timing. The plain frame row
 * is the base from which the cost of a slice is worked out at the end.
 */
#include "bench/measurements.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "detect/trace_files.h"
#include "detect/trace_recording.h"
#include "sim/server/server.h"

namespace bench {

// What the recording and the trace files cost: the hooks with every ring full, the frames that
// write a file (each a slice), and the requests. A server of its own, driven through the pre
// table as Metamod calls it, 100 frames of 10 ms a second.
bool MeasureClockTrace(const Options &options, Report *report) {
    sim::ServerOptions serverOptions;
    serverOptions.configText = "[Clock Check]\nclock_enable = 1\n";
    serverOptions.recordHookCalls = false;
    serverOptions.recordSounds = false;
    serverOptions.executeQueuedCommands = false;
    serverOptions.skipMovement = true;
    serverOptions.clientsSendCommands = false;
    sim::Server server(serverOptions);
    if (!server.Load())
        return Fail("the plugin did not load: " + server.LastError());
    server.StartMap("de_dust2", kPlayers);
    for (int slot = 1; slot <= kPlayers; ++slot) {
        if (!server.Connect(slot, PlayerName(slot)))
            return Fail("client " + std::to_string(slot) + " could not connect");
        server.Enter(slot);
    }
    // A reference, not a copy: the plugin changes this table later, and the test of pfnCmdStart
    // below has to see it.
    const DLL_FUNCTIONS &pre = server.PreTable();
    std::array<const edict_t *, kPlayers> players{};
    for (int slot = 1; slot <= kPlayers; ++slot)
        players[slot - 1] = server.ClientEdict(slot);
    // One command serves all players. Its 10 msec match the 0.01 s that a frame adds to the clock;
    // changing one constant alone would make every player's clock run fast or slow for the check.
    usercmd_t command = {};
    command.msec = kCommandMsec;
    double now = server.Time();
    // Time moves on first, then comes the frame start, then one command a player. pfnCmdStart is
    // called without a null test, so this may run only once the hook is in the table.
    auto frame = [&] {
        now += kFrameSeconds;
        server.SetTime(now);
        pre.pfnStartFrame();
        for (const edict_t *player : players)
            pre.pfnCmdStart(player, &command, 0);
    };
    pre.pfnStartFrame(); // puts the CmdStart hook into the table
    if (pre.pfnCmdStart == nullptr)
        return Fail("the clock check did not put its CmdStart hook into the pre table");
    // Past the first seconds, and the command rings round once: every store lands on an old entry.
    const int fill = static_cast<int>(kTraceCommands / kPlayers) + 1000;
    for (int i = 0; i < std::max(fill, 7000); ++i)
        frame();
    // Commands go round the players: a run of 64 gives each of them two. The frame start that
    // follows a run is not timed.
    Measure commandHook{"CmdStart: the plugin's hook, recording into full rings",
                        [&](int n) {
                            for (int i = 0; i < n; ++i)
                                pre.pfnCmdStart(players[static_cast<size_t>(i % kPlayers)], &command, 0);
                        },
                        [&] {
                            now += kFrameSeconds;
                            server.SetTime(now);
                            pre.pfnStartFrame();
                        }};
    Measure frames{"StartFrame + 32 commands, recording, no file written", [&](int n) {
                       for (int i = 0; i < n; ++i)
                           frame();
                   }};
    RunStage({&commandHook, &frames}, options);

    // The files: each frame writes a slice of the one being written; timed frame by frame.
    const std::string folder = (std::filesystem::path(server.PluginDirectory()) / "logs" / "traces").string();
    auto clearFolder = [&] {
        std::error_code ignored;
        for (const std::string &file : server.TraceFiles())
            std::filesystem::remove(file, ignored);
    };
    // sliceNs gets one value a frame, pooled over all files of a request; the other lists get one
    // value a file.
    struct FileFigures {
        std::vector<double> requestNs, sliceNs;
        std::vector<double> frames, lines, bytes;
    };
    auto writeFiles = [&](const std::string &line, int count, FileFigures *figures) {
        for (int run = 0; run < count; ++run) {
            clearFolder();
            // Without this, the closing line of the run before would end the frame loop at once,
            // and the answer would begin with old text.
            server.ClearConsole();
            const Clock::time_point asked = Clock::now();
            server.Console(line);
            figures->requestNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - asked).count());
            const std::string answer = server.ConsoleText();
            if (answer.rfind("pcw_trace: writing ", 0) != 0)
                return Fail("\"" + line + "\" wrote no trace: " + answer);
            int written = 0;
            // Slices are written by frames, so frames are played until the console reports the
            // end. The cap stops the loop if that line never comes.
            while (server.ConsoleText().find(" written (") == std::string::npos && written < 100000) {
                const Clock::time_point start = Clock::now();
                frame();
                figures->sliceNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
                ++written;
            }
            // The prefix tested above has 19 characters, and the last character of the answer is
            // dropped too: an answer of 60 characters gives the 40 from index 19. The path is
            // relative to the parent of the traces folder.
            const std::string path =
                (std::filesystem::path(folder).parent_path() / answer.substr(19, answer.size() - 20)).string();
            const std::string text = ReadFileText(path);
            figures->frames.push_back(written);
            figures->lines.push_back(static_cast<double>(std::count(text.begin(), text.end(), '\n')));
            figures->bytes.push_back(static_cast<double>(text.size()));
        }
        return true;
    };
    // Each run plays a whole file's frames, so a tenth of the runs is used: 101 give 10 files,
    // fewer than 60 give 5.
    const int fileRuns = std::max(5, options.runs / 10);
    FileFigures all, one;
    if (!writeFiles("pcw_trace all now", fileRuns, &all) ||
        !writeFiles("pcw_trace #" + std::to_string(server.UserId(1)) + " now", fileRuns, &one))
        return false;
    clearFolder();

    Section section{"Clock check's evidence: 32 players at 100 commands a second, rings full", "ns", 1.0, {}};
    section.lines.push_back({commandHook.label, commandHook.Result(), false, ""});
    section.lines.push_back({frames.label, frames.Result(), false, ""});
    const Spread allSlices = SpreadOf(all.sliceNs);
    const Spread oneSlices = SpreadOf(one.sliceNs);
    section.lines.push_back({"the same, a frame that writes a slice of a trace of all 32", allSlices, false,
                             Format("%.0f frames a file of %.0f lines, %.1f MB", SpreadOf(all.frames).median,
                                    SpreadOf(all.lines).median, SpreadOf(all.bytes).median / 1e6)});
    section.lines.push_back({"the same, a frame that writes a slice of one player's trace", oneSlices, false,
                             Format("%.0f frames a file of %.0f lines, %.0f kB", SpreadOf(one.frames).median,
                                    SpreadOf(one.lines).median, SpreadOf(one.bytes).median / 1e3)});
    section.lines.push_back(
        {"pcw_trace all now: the file made and its header written", SpreadOf(all.requestNs), false, ""});
    section.lines.push_back({"pcw_trace #userid now (as at a punishment)", SpreadOf(one.requestNs), false, ""});
    // An empty spread has a median of 0, which together with a note makes the report print the
    // note instead of figures.
    section.lines.push_back({"the recording's memory, fixed at load",
                             {},
                             false,
                             Format("%.2f MiB (%u frames, %u commands and %u events a slot)",
                                    static_cast<double>(sizeof(TraceRecording)) / (1024.0 * 1024.0), kTraceFrames,
                                    kTraceCommands, kTraceEvents)});
    report->sections.push_back(section);

    const double commandNs = commandHook.Result().median;
    report->findings.push_back(
        Format("The clock check's hook per command, recording into full rings: %.1f ns", commandNs) +
        Format("; limit %.0f ns: ", kCommandHookLimitNs) + (commandNs < kCommandHookLimitNs ? "met" : "NOT met"));
    // Both medians cover StartFrame and 32 commands, so their difference is the slice alone: 12000
    // ns against 2000 ns leaves 10000 ns, or 1.0 % of a 1 ms frame.
    report->findings.push_back(
        Format("A frame that writes a slice of a trace (%d lines at most): %.1f us median, %.1f us p90, against "
               "%.1f us for the same frame without",
               kTraceSliceLines, allSlices.median / 1000.0, allSlices.p90 / 1000.0, frames.Result().median / 1000.0) +
        Format("; the slice's share of a 1 ms frame: %.1f %%",
               100.0 * (allSlices.median - frames.Result().median) / kFrameBudgetNs));
    if (!server.HostErrors().empty())
        report->warnings.push_back("host error in the evidence rows: " + server.HostErrors().front());
    return true;
}

} // namespace bench
