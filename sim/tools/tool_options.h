// What the command line of pacewarden-sim asks of a tool, and what every tool's entry function
// shares: the checks before a run, its failure messages, the server options of a measuring run.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace sim {

// The command line as the program read it (sim/program/); each tool's entry function takes what
// its mode needs.
struct ToolOptions {
    ServerOptions options;               // the server as the command line set it up
    std::vector<std::string> positional; // the plugin binary, then the scenario
    std::string configPath, debugLevel, logDir;
    // The modes: the program tries them in this order, the dry run last.
    bool clockJobs = false;
    std::string tracePath;
    bool replay = false;
    bool gateFigures = false;
    bool clockFigures = false;
    std::string clockJob;
    std::string envelopePath;
    // The modes' own values.
    double gateMinutes = 10.0;
    std::string resultsPath, svgPath, detectorText, onlyJobs, caseNames;
    double seeds = 12, playerHours = 1024;
    double replayRuns = 32;
    double limit = 600.0;
    std::set<int> chartSlots;
    double chartFrom = 0.0, chartTo = 0.0;
    // Set by PrepareToolRun.
    std::string shownPlugin; // the plugin binary as messages name it
    std::string configText;  // the config file's text (the dry run's default without one), --debug applied
};

// Every mode but the dry run: it measures, and takes the plugin binary alone.
bool ToolMeasures(const ToolOptions &tool);

// The plugin binary found and holding the plugin's exports, the config read: an exit status
// when the run cannot start (its message printed), nothing when it can.
std::optional<int> PrepareToolRun(ToolOptions *tool);

// "pacewarden-sim: <message>" on the error output; returns status.
int ToolFailure(int status, const std::string &message);
bool ReadToolFile(const std::string &path, std::string *text);

// A measuring run's server: `config` as its config.ini, nothing echoed, no hook calls or sounds
// recorded, a fresh game folder removed afterwards, whatever the command line asked for the dry run.
ServerOptions QuietRunOptions(const ServerOptions &base, const std::string &config);

// "default settings" or "settings of <the config file's name>", for a table's or chart's title.
std::string ToolSettingsName(const ToolOptions &tool);

} // namespace sim
