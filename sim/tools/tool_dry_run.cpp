/*
 * Picks one scenario, plays it on a single server and reports what happened. The first part
 * settles the script text, the second warns when the config's log level will leave the report
 * thin, and the third plays, prints and chooses the exit status. A ToolWatcher sits beside the
 * server during play and supplies the closing table. Status 2 stands for input or output files
 * that failed, status 1 for a run that went wrong.
 */
#include "sim/tools/tool_dry_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "sim/scenario/scenario.h"
#include "sim/tools/tool_report.h"
#include "sim/tools/tool_scenarios.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// Stops at the first log that cannot be copied, leaving earlier copies in place. Only the file
// name is kept, so logs from different folders with the same name would land on one target. An
// empty list succeeds.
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

int RunDryRun(const ToolOptions &tool) {
    ServerOptions options = tool.options;
    std::error_code code;
    std::string error;
    std::string scenario = tool.positional.size() > 1 ? tool.positional[1] : "demo";
    std::string text;
    std::string source = scenario;
    // The prefix skips the file test: "builtin:demo" gives "demo" even if a file called demo
    // exists. Without it, a file wins over a built-in scenario of the same name.
    const bool named = scenario.rfind("builtin:", 0) == 0;
    const std::string builtInName = named ? scenario.substr(8) : scenario;
    if (!named && fs::is_regular_file(scenario, code)) {
        if (!ReadToolFile(scenario, &text))
            return ToolFailure(2, "cannot read the scenario file " + scenario);
    } else if (const ToolScenario *found = FindToolScenario(builtInName)) {
        text = found->text;
        source = "builtin:" + builtInName;
    } else {
        return ToolFailure(2, "no scenario file and no built-in scenario named '" + builtInName + "' (see --list)");
    }

    if (options.configText.has_value()) {
        std::string level = SettingInConfig(*options.configText, "debug");
        // A missing setting counts as 0, and so does text that is not a number, because atoi
        // returns 0 for it.
        const int debug = level.empty() ? 0 : std::atoi(level.c_str());
        if (debug <= 0)
            std::printf("[pacewarden-sim] note: debug is 0 in this config, so the plugin writes no log: the table "
                        "below counts no reports and names a footstep punishment SH/SH New; add --debug 2 to see "
                        "reports\n");
        else if (debug == 1)
            std::printf("[pacewarden-sim] note: debug is 1 in this config, so the plugin logs its punishments but no "
                        "reports; add --debug 2 to see them\n");
    }

    ToolWatcher watcher;
    // The watcher is given the options before the server is built from them, and the server itself
    // before the first line is played.
    watcher.Watch(&options);
    Server server(options);
    watcher.Attach(&server);
    const bool played = PlayScenario(server, text, source, &error, &std::cout);
    watcher.Poll();
    std::cout.flush();
    if (!played)
        return ToolFailure(1, error);

    PrintToolSummary(watcher.Summary(), std::cout);
    // A played script does not prove that the plugin attached, so this is tested separately, after
    // the table is out.
    if (server.AttachResult() != 1) {
        std::fflush(stdout);
        return ToolFailure(1, "the plugin did not attach (Meta_Attach returned " +
                                  std::to_string(server.AttachResult()) + "); the console lines above say why");
    }
    for (const std::string &problem : server.HostErrors())
        std::printf("host error: %s\n", problem.c_str());
    if (!tool.logDir.empty() && !CopyLogs(server.LogFiles(), tool.logDir, &error))
        return ToolFailure(2, error);
    if (options.keepFiles)
        for (const std::string &file : server.LogFiles())
            std::printf("log file: %s\n", file.c_str());
    std::fflush(stdout);
    return server.HostErrors().empty() ? 0 : 1;
}

} // namespace sim
