// pacewarden-sim: a dry run of the plugin for operators. It loads a plugin binary into the
// simulated server with the operator's config.ini, plays a scenario, prints the server
// console as a server would and ends with a table of what the plugin reported and punished.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"
#include "sim/tools/tool_clock.h"
#include "sim/tools/tool_envelope.h"
#include "sim/tools/tool_gate.h"
#include "sim/tools/tool_replay.h"
#include "sim/tools/tool_report.h"
#include "sim/tools/tool_scenarios.h"
#include "sim/tools/tool_trace.h"

namespace fs = std::filesystem;

namespace {

const char *const kPluginExports[] = {
    "GiveFnptrsToDll", "Meta_Query",         "Meta_Attach",        "Meta_Detach",
    "GetEntityAPI2",   "GetEntityAPI2_Post", "GetEngineFunctions", "GetEngineFunctions_Post",
    "CreateInterface",
};

const char kHelp[] =
    "usage: pacewarden-sim [options] <plugin binary> [scenario]\n"
    "       pacewarden-sim --envelope FILE.svg [--config FILE] [--limit S] <plugin binary>\n"
    "       pacewarden-sim --replay [--runs N] [--config FILE] <plugin binary>\n"
    "       pacewarden-sim --clock-figures [--results FILE] [--svg FILE] [--config FILE] <plugin binary>\n"
    "       pacewarden-sim --gate-figures [--minutes N] [--config FILE] <plugin binary>\n"
    "       pacewarden-sim --clock-jobs [--seeds N] [--player-hours H] | --clock-job \"JOB\" <plugin binary>\n"
    "       pacewarden-sim --list\n"
    "\n"
    "A dry run of Pacewarden on a simulated Half-Life dedicated server. The plugin binary is\n"
    "loaded as Metamod loads it (pacewarden_i386.so with the Linux program, pacewarden.dll with\n"
    "pacewarden-sim.exe under Wine), with your config.ini, in a fresh game folder:\n"
    "  <root>/cstrike/addons/pacewarden/{<binary>, config.ini, logs/}\n"
    "The scenario is played, the server console is printed as the server would print it, and a\n"
    "closing table shows per player how many of the verdicts of the step-rate, displacement and\n"
    "name checks the connection gate forgave, the plugin's reports ([Debug] lines, logged from\n"
    "debug 2), the highest warning count and the punishments (each command the plugin queued for\n"
    "the player, named by its [BAN] line when the log has one) with the game time they came, then\n"
    "the server commands the plugin queued (they run at the next frame, e.g. \"kick #3\" kicks\n"
    "user id 3).\n"
    "\n"
    "  <plugin binary>     pacewarden_i386.so or pacewarden.dll; \"-\" takes the one beside this program\n"
    "  [scenario]          a built-in scenario by name (see --list; builtin:NAME works too) or a\n"
    "                      scenario file; default: demo\n"
    "  --config FILE       the config.ini to use. Without it: the built-in defaults with debug = 2.\n"
    "  --debug N           override the log level (debug = N) of the config; the table needs 2\n"
    "                      for reports, and 1 to name the check of a footstep punishment\n"
    "  --log-dir DIR       copy the plugin's log files (L_DD_MM_YYYY.log) into DIR at the end\n"
    "  --engine VARIANT    the fake engine module: stock (HLDS, default), rehlds (ReHLDS API 2.0),\n"
    "                      rehlds3 (a current ReHLDS, API 3.15: the plugin starts on it only with\n"
    "                      engine_rehlds_api3 = 1 in the [Engine] section of --config) or another\n"
    "                      variant built beside this program under engines/\n"
    "  --game DIR          game directory (default cstrike; czero for Condition Zero)\n"
    "  --fps N             server frames per second (default 100)\n"
    "  --root DIR          build the game folder in DIR (default: a temporary folder)\n"
    "  --keep              keep the game folder afterwards\n"
    "  --quiet             do not print the server console, only the closing table\n"
    "  --list              list the built-in scenarios\n"
    "  --replay            replay the runs measured on a real server (a fake client running with a\n"
    "                      pistol, 1 to 20 x, one command a frame or 10 msec commands) and print\n"
    "                      the simulator's figures next to the real ones\n"
    "  --runs N            runs of each figure in --replay (default 32), each with another sequence\n"
    "                      of 11 and 10 ms frames and another point of the clock check's second\n"
    "  --envelope FILE     measure how long the checks take to punish a runner sending 1 to 100 x\n"
    "                      the msec of real time (both checks, step rate alone, displacement alone)\n"
    "                      and draw it as an SVG chart into FILE; prints the table too\n"
    "  --limit S           game seconds to wait for a punishment in --envelope (default 600)\n"
    "  --fast-forward      skip the movement code: commands still pass the engine's clock rules and\n"
    "                      pfnCmdStart, but no pfnPM_Move, no footsteps (only the clock check sees them)\n"
    "  --gate-figures      what the connection gate lets through: a 5 x runner and a name flood at\n"
    "                      round trips of 5 to 150 ms and update rates 30 and 100, with the engine's\n"
    "                      own ping, with your gate and with gate_min_ping 0; and honest runners\n"
    "                      with gate_min_ping 0 (--minutes each, default 10)\n"
    "  --clock-figures     the command clock check's figures with your settings (the check switched on,\n"
    "                      its punishment replaced by a marker): time to punish each speed hack over\n"
    "                      --seeds runs, false punishments of honest players on each connection in\n"
    "                      --player-hours; prints a table, --svg FILE draws the chart; --results FILE\n"
    "                      takes the result lines of --clock-job runs instead of running them here\n"
    "                      (scripts/clock-figures.sh runs them in parallel)\n"
    "  --clock-jobs        print the job lines of a set of figures (--seeds, default 12; --player-hours,\n"
    "                      default 1024 per honest profile); --detector ours|ours@rehlds|engine|engine@SCALE:\n"
    "                      only that detector's (default: ours on the stock engine and on ReHLDS, and the\n"
    "                      engine's own detection at its default); --only hack|honest: only those jobs;\n"
    "                      --case NAME[,NAME...]: only those hack cases and honest profiles (NAME* for\n"
    "                      every name that starts so; also with --clock-figures)\n"
    "  --clock-job JOB     run one job line (\"hack rate30 1.5 1-12\", \"honest wifi 2/8 4.0 32 engine\") and\n"
    "                      print its result lines\n"
    "  --trace FILE        replay a real server's trace (plain text, gunzip it first) through the plugin:\n"
    "                      its frame starts and commands, the players' joins, leaves, ping and loss; the\n"
    "                      clock check on with the config's other settings, its punishment only marking\n"
    "                      the player; prints one line per slot: trace-slot <slot> <name> warnings=<n>\n"
    "                      punished=<0|1> first=<server time of the first punishment, or ->; a trace the\n"
    "                      plugin wrote (logs/traces/) brings its settings, which --config's override\n"
    "  --svg FILE          with --trace: also draw the replay as an SVG chart into FILE, per player the\n"
    "                      clock check's lead against its budget, warnings, punishments, silences\n"
    "                      (the engine's brake among them), ping and loss; --slot N (again for more)\n"
    "                      draws only those players, --from S and --to S only that span of server time\n"
    "  --help              this text\n"
    "\n"
    "Scenario files: one command per line, '#' starts a comment; e.g.\n"
    "  net 1 profile=wifi fps=250 cmdrate=60 loss=5 | hack 1 1.5 | hack 1 bursts factor=2 on=0.4 period=3\n"
    "  map de_dust2 32 | connect 1 Alpha ping=30 loss=0 | enter 1 | move 1 style=run speed=3\n"
    "  wait 30 | rename 1 Bravo | ping 1 400 2 | kill 1 | teleport 1 2000 0 0 | console pcw_info\n"
    "  endmap | detach | note <text>\n"
    "  styles: stand run walk duck ladder wade jump holdjump air; speed = msec sent per msec of real time\n"
    "A malformed line stops the run before it starts: \"file:line: expected: <the command's form>\".\n"
    "\n"
    "Exit status: 0 the scenario ran; 1 the plugin could not be loaded or the scenario failed;\n"
    "2 wrong arguments or unreadable files.\n";

// Ours on the stock engine and on ReHLDS, and the engine's own detection at its default.
std::vector<sim::ClockDetector> ClockDetectors() {
    std::vector<sim::ClockDetector> detectors(3);
    detectors[1].rehlds = true;
    detectors[2].engine = true;
    return detectors;
}

int Fail(int status, const std::string &message) {
    std::fprintf(stderr, "pacewarden-sim: %s\n", message.c_str());
    return status;
}

void List() {
    for (const sim::ToolScenario &scenario : sim::ToolScenarios())
        std::printf("  %-14s %s\n", scenario.name.c_str(), scenario.summary.c_str());
}

bool ReadFile(const std::string &path, std::string *text) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    *text = buffer.str();
    return true;
}

// A binary that loads but lacks the plugin's exports is refused before anything is played.
bool CheckPlugin(const sim::ServerOptions &base, const std::string &shownPath, std::string *error) {
    sim::ServerOptions options = base;
    options.echoConsole = false;
    options.keepFiles = false;
    options.root.clear();
    sim::Server probe(options);
    if (!probe.OpenPlugin()) {
        const std::string &why = probe.LastError();
        if (why.rfind("not a Metamod plugin", 0) == 0)
            *error = shownPath + " is not a Pacewarden plugin binary: it lacks the export Meta_Query";
        else if (why.rfind("the plugin has no export", 0) == 0)
            *error = shownPath + " is not a Pacewarden plugin binary: it lacks the export GiveFnptrsToDll";
        else
            *error = why;
        return false;
    }
    for (const char *name : kPluginExports)
        if (probe.Export(name) == nullptr) {
            *error = shownPath + " is not a Pacewarden plugin binary: it lacks the export " + name;
            return false;
        }
    probe.Unload();
    return true;
}

bool CopyLogs(const std::vector<std::string> &files, const std::string &folder, std::string *error) {
    std::error_code code;
    fs::create_directories(folder, code);
    for (const std::string &file : files) {
        fs::copy_file(file, fs::path(folder) / fs::path(file).filename(), fs::copy_options::overwrite_existing, code);
        if (code) {
            *error = "cannot copy the log " + file + " into " + folder + ": " + code.message();
            return false;
        }
        std::printf("log file: %s\n", (fs::path(folder) / fs::path(file).filename()).string().c_str());
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    sim::ServerOptions options;
    options.echoConsole = true;
    std::string configPath, logDir, envelopePath, debugLevel;
    bool replay = false;
    bool clockFigures = false, clockJobs = false, gateFigures = false;
    double gateMinutes = 10.0;
    std::string clockJob, resultsPath, svgPath, tracePath, detectorText, onlyJobs, caseNames;
    double seeds = 12, playerHours = 1024;
    double replayRuns = 32;
    double limit = 600.0;
    std::set<int> chartSlots;
    double chartFrom = 0.0, chartTo = 0.0;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string *into) {
            if (i + 1 >= argc)
                return false;
            *into = argv[++i];
            return true;
        };
        std::string text;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            std::printf("\nbuilt-in scenarios:\n");
            List();
            return 0;
        } else if (arg == "--list") {
            List();
            return 0;
        } else if (arg == "--config")
            ok = value(&configPath);
        else if (arg == "--log-dir")
            ok = value(&logDir);
        else if (arg == "--debug")
            ok = value(&debugLevel);
        else if (arg == "--envelope")
            ok = value(&envelopePath);
        else if (arg == "--replay")
            replay = true;
        else if (arg == "--fast-forward")
            options.skipMovement = true;
        else if (arg == "--clock-figures")
            clockFigures = true;
        else if (arg == "--gate-figures")
            gateFigures = true;
        else if (arg == "--clock-jobs")
            clockJobs = true;
        else if (arg == "--clock-job")
            ok = value(&clockJob);
        else if (arg == "--detector")
            ok = value(&detectorText);
        else if (arg == "--only")
            ok = value(&onlyJobs);
        else if (arg == "--case")
            ok = value(&caseNames);
        else if (arg == "--trace")
            ok = value(&tracePath);
        else if (arg == "--slot" || arg == "--from" || arg == "--to") {
            ok = value(&text);
            char *end = nullptr;
            const double number = ok ? std::strtod(text.c_str(), &end) : 0.0;
            if (!ok || end == text.c_str() || *end != '\0' || !(number >= 0.0) || number > 1.0e9 ||
                (arg == "--slot" && (number < 1.0 || number > 32.0 || number != std::floor(number))))
                return Fail(2, arg + (arg == "--slot" ? " needs a slot from 1 to 32" : " needs seconds") + ", found '" +
                                   text + "'");
            if (arg == "--slot")
                chartSlots.insert(static_cast<int>(number));
            else
                (arg == "--from" ? chartFrom : chartTo) = number;
        } else if (arg == "--results")
            ok = value(&resultsPath);
        else if (arg == "--svg")
            ok = value(&svgPath);
        else if (arg == "--engine")
            ok = value(&options.engineVariant);
        else if (arg == "--game")
            ok = value(&options.gameDirectory);
        else if (arg == "--root")
            ok = value(&options.root);
        else if (arg == "--keep")
            options.keepFiles = true;
        else if (arg == "--quiet")
            options.echoConsole = false;
        else if (arg == "--fps" || arg == "--limit" || arg == "--runs" || arg == "--seeds" || arg == "--player-hours" ||
                 arg == "--minutes") {
            ok = value(&text);
            char *end = nullptr;
            double number = ok ? std::strtod(text.c_str(), &end) : 0.0;
            if (!ok || end == text.c_str() || *end != '\0' || !(number > 0.0) || number > 100000.0)
                return Fail(2, arg + " needs a positive number, found '" + text + "'");
            if (arg == "--fps")
                options.frameTime = 1.0 / number;
            else if (arg == "--runs")
                replayRuns = std::min(std::floor(number), 1000.0);
            else if (arg == "--seeds")
                seeds = std::min(std::floor(number), 1000.0);
            else if (arg == "--player-hours")
                playerHours = number;
            else if (arg == "--minutes")
                gateMinutes = number;
            else
                limit = number;
        } else if (arg == "-" || arg.rfind("--", 0) != 0)
            positional.push_back(arg);
        else
            return Fail(2, "unknown option " + arg + " (see --help)");
        if (!ok)
            return Fail(2, arg + " needs a value (see --help)");
    }
    if (clockJobs) {
        std::vector<sim::ClockDetector> detectors = ClockDetectors();
        if (!detectorText.empty()) {
            detectors.resize(1);
            if (!sim::ParseClockDetector(detectorText, &detectors[0]))
                return Fail(2,
                            "--detector needs ours, ours@rehlds, engine or engine@SCALE, found '" + detectorText + "'");
        }
        if (!onlyJobs.empty() && onlyJobs != "hack" && onlyJobs != "honest")
            return Fail(2, "--only needs hack or honest, found '" + onlyJobs + "'");
        for (const std::string &job : sim::ClockJobList(static_cast<int>(seeds), playerHours, 4.0, 32, detectors))
            if ((onlyJobs.empty() || job.rfind(onlyJobs + " ", 0) == 0) && sim::ClockJobMatches(job, caseNames))
                std::printf("%s\n", job.c_str());
        return 0;
    }
    const bool measuring =
        !envelopePath.empty() || replay || clockFigures || !clockJob.empty() || gateFigures || !tracePath.empty();
    const size_t most = measuring ? 1 : 2;
    if (positional.empty() || positional.size() > most)
        return Fail(2, positional.empty() ? "no plugin binary given (see --help)"
                                          : "too many arguments: " + positional.back() + " (see --help)");

    std::string shownPlugin = positional[0];
    if (positional[0] != "-")
        options.pluginPath = positional[0];
    else
        shownPlugin = sim::DefaultPluginPath();
    std::error_code code;
    if (!fs::is_regular_file(shownPlugin, code))
        return Fail(1, "plugin binary not found: " + shownPlugin);

    std::string configText;
    if (!configPath.empty()) {
        if (!ReadFile(configPath, &configText))
            return Fail(2, "cannot read the config file " + configPath);
    } else if (!measuring) {
        configText = "[General Options]\ndebug = 2\n";
    }
    if (!debugLevel.empty())
        configText = sim::WithSetting(configText, "debug", debugLevel);
    if (!configPath.empty() || !debugLevel.empty() || !measuring)
        options.configText = configText;

    std::string error;
    if (!CheckPlugin(options, shownPlugin, &error))
        return Fail(1, error);

    if (!tracePath.empty()) {
        std::ifstream trace(tracePath, std::ios::binary);
        if (!trace)
            return Fail(2, "cannot read the trace " + tracePath);
        const sim::TraceReplay result = sim::ReplayTrace(options, configText, trace, !svgPath.empty());
        if (!result.error.empty())
            return Fail(1, result.error);
        for (const sim::TraceSlotResult &slot : result.slots)
            std::printf("%s\n", sim::FormatTraceSlot(slot).c_str());
        if (!svgPath.empty()) {
            std::ofstream svg(svgPath, std::ios::binary);
            svg << sim::TraceChartSvg(result.chart, chartSlots, chartFrom, chartTo);
            if (!svg)
                return Fail(2, "cannot write " + svgPath);
        }
        return 0;
    }

    if (replay) {
        // The log names the punishing check: debug 2, as on the real server.
        const std::string config = sim::WithSetting(configText, "debug", debugLevel.empty() ? "2" : debugLevel);
        sim::ReplaySpreadResult result =
            sim::ReplaySpreadOfRuns(options, config, std::max(static_cast<int>(replayRuns), 1));
        if (!result.error.empty())
            return Fail(1, "the plugin did not load: " + result.error);
        sim::PrintReplaySpread(result, std::cout);
        const sim::ReplayNetSpreadResult networked = sim::ReplayNetworkedSpread(
            options, sim::ClockFiguresConfig(configText), std::max(static_cast<int>(replayRuns) / 4, 2), 150.0);
        if (!networked.error.empty())
            return Fail(1, "the plugin did not load: " + networked.error);
        sim::PrintReplayNetworked(networked, std::cout);
        return 0;
    }

    if (gateFigures) {
        options.echoConsole = false;
        if (!sim::PrintGateFigures(options, configText, gateMinutes, std::cout, &error))
            return Fail(1, "the plugin did not load: " + error);
        return 0;
    }

    if (clockFigures || !clockJob.empty()) {
        const std::string config = sim::ClockFiguresConfig(configText);
        sim::ClockFigures figures;
        figures.settings =
            configPath.empty() ? "default settings" : "settings of " + fs::path(configPath).filename().string();
        std::vector<std::string> jobs;
        if (!clockJob.empty())
            jobs.push_back(clockJob);
        else if (resultsPath.empty())
            jobs = sim::ClockJobList(static_cast<int>(seeds), playerHours, 4.0, 32, ClockDetectors());
        for (const std::string &job : jobs) {
            if (!sim::ClockJobMatches(job, caseNames))
                continue;
            std::vector<sim::ClockJobResult> results;
            if (!sim::RunClockJob(options, config, job, &results, &error))
                return Fail(error.rfind("not a clock job", 0) == 0 ? 2 : 1,
                            error.rfind("not a clock job", 0) == 0 ? error : "the plugin did not load: " + error);
            if (!clockJob.empty()) {
                for (const sim::ClockJobResult &result : results)
                    std::printf("%s\n", sim::FormatClockJob(result).c_str());
                return 0;
            }
            figures.results.insert(figures.results.end(), results.begin(), results.end());
        }
        if (!resultsPath.empty()) {
            std::string text;
            if (!ReadFile(resultsPath, &text))
                return Fail(2, "cannot read the results file " + resultsPath);
            for (const std::string &line : sim::SplitLines(text)) {
                sim::ClockJobResult result;
                if (sim::ParseClockJob(line, &result))
                    figures.results.push_back(result);
            }
        }
        sim::PrintClockTable(figures, std::cout);
        if (!svgPath.empty()) {
            std::ofstream svg(svgPath, std::ios::binary);
            svg << sim::ClockSvg(figures);
            if (!svg.flush())
                return Fail(2, "cannot write " + svgPath);
            std::printf("chart: %s\n", svgPath.c_str());
        }
        return 0;
    }

    if (!envelopePath.empty()) {
        const std::vector<double> factors = {1.0, 1.25, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0, 30.0, 50.0, 100.0};
        sim::EnvelopeResult result = sim::MeasureEnvelope(options, configText, limit, factors);
        if (!result.error.empty())
            return Fail(1, "the plugin did not load: " + result.error);
        sim::PrintEnvelopeTable(result, std::cout);
        std::string subtitle =
            configPath.empty() ? "default settings" : "settings of " + fs::path(configPath).filename().string();
        subtitle += "; one networked client running with a pistol (250 units/s), sys_ticrate 100";
        std::ofstream svg(envelopePath, std::ios::binary);
        svg << sim::EnvelopeSvg(result, subtitle);
        if (!svg.flush())
            return Fail(2, "cannot write " + envelopePath);
        std::printf("chart: %s\n", envelopePath.c_str());
        return 0;
    }

    std::string scenario = positional.size() > 1 ? positional[1] : "demo";
    std::string text;
    std::string source = scenario;
    const bool named = scenario.rfind("builtin:", 0) == 0;
    const std::string builtInName = named ? scenario.substr(8) : scenario;
    if (!named && fs::is_regular_file(scenario, code)) {
        if (!ReadFile(scenario, &text))
            return Fail(2, "cannot read the scenario file " + scenario);
    } else if (const sim::ToolScenario *found = sim::FindToolScenario(builtInName)) {
        text = found->text;
        source = "builtin:" + builtInName;
    } else {
        return Fail(2, "no scenario file and no built-in scenario named '" + builtInName + "' (see --list)");
    }

    if (options.configText.has_value()) {
        std::string level = sim::SettingInConfig(*options.configText, "debug");
        const int debug = level.empty() ? 0 : std::atoi(level.c_str());
        if (debug <= 0)
            std::printf("[pacewarden-sim] note: debug is 0 in this config, so the plugin writes no log: the table "
                        "below counts no reports and names a footstep punishment SH/SH New; add --debug 2 to see "
                        "reports\n");
        else if (debug == 1)
            std::printf("[pacewarden-sim] note: debug is 1 in this config, so the plugin logs its punishments but no "
                        "reports; add --debug 2 to see them\n");
    }

    sim::ToolWatcher watcher;
    watcher.Watch(&options);
    sim::Server server(options);
    watcher.Attach(&server);
    const bool played = sim::PlayScenario(server, text, source, &error, &std::cout);
    watcher.Poll();
    std::cout.flush();
    if (!played)
        return Fail(1, error);

    sim::PrintToolSummary(watcher.Summary(), std::cout);
    if (server.AttachResult() != 1) {
        std::fflush(stdout);
        return Fail(1, "the plugin did not attach (Meta_Attach returned " + std::to_string(server.AttachResult()) +
                           "); the console lines above say why");
    }
    for (const std::string &problem : server.HostErrors())
        std::printf("host error: %s\n", problem.c_str());
    if (!logDir.empty() && !CopyLogs(server.LogFiles(), logDir, &error))
        return Fail(2, error);
    if (options.keepFiles)
        for (const std::string &file : server.LogFiles())
            std::printf("log file: %s\n", file.c_str());
    std::fflush(stdout);
    return server.HostErrors().empty() ? 0 : 1;
}
