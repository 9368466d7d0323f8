/*
 * Turns parsed arguments into options a server can be started with, and holds the small helpers
 * the tool's modes share. PrepareToolRun goes first: it settles the plugin path, then the config
 * text, then probes the binary with the finished options. The modes call QuietRunOptions for their
 * own servers and ToolFailure for their exits.
 */
#include "sim/tools/tool_options.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/tools/tool_report.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

const char *const kPluginExports[] = {
    "GiveFnptrsToDll", "Meta_Query",         "Meta_Attach",        "Meta_Detach",
    "GetEntityAPI2",   "GetEntityAPI2_Post", "GetEngineFunctions", "GetEngineFunctions_Post",
    "CreateInterface",
};

// A binary that loads but lacks the plugin's exports is refused before anything is played.
bool CheckPlugin(const ServerOptions &base, const std::string &shownPath, std::string *error) {
    // The probe works on a copy, so silencing it does not silence the real run.
    ServerOptions options = base;
    options.echoConsole = false;
    options.keepFiles = false;
    options.root.clear();
    Server probe(options);
    if (!probe.OpenPlugin()) {
        const std::string &why = probe.LastError();
        // The cases are told apart by the opening words of the server's message. If that wording
        // changes, the message is passed on unchanged.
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

} // namespace

// A measuring mode takes no scenario argument and gets no default config, so a new mode has to be
// added here to be treated the same way.
bool ToolMeasures(const ToolOptions &c) {
    return !c.envelopePath.empty() || c.replay || c.clockFigures || !c.clockJob.empty() || c.gateFigures ||
           !c.tracePath.empty();
}

// An empty result means go on; a number is the exit status, with the message already printed.
std::optional<int> PrepareToolRun(ToolOptions *tool) {
    ToolOptions &c = *tool;
    const bool measuring = ToolMeasures(c);
    const size_t most = measuring ? 1 : 2;
    if (c.positional.empty() || c.positional.size() > most)
        return ToolFailure(2, c.positional.empty() ? "no plugin binary given (see --help)"
                                                   : "too many arguments: " + c.positional.back() + " (see --help)");

    c.shownPlugin = c.positional[0];
    // A dash leaves options.pluginPath as it was and only fills in the path to test and show.
    if (c.positional[0] != "-")
        c.options.pluginPath = c.positional[0];
    else
        c.shownPlugin = DefaultPluginPath();
    std::error_code code;
    if (!fs::is_regular_file(c.shownPlugin, code))
        return ToolFailure(1, "plugin binary not found: " + c.shownPlugin);

    if (!c.configPath.empty()) {
        if (!ReadToolFile(c.configPath, &c.configText))
            return ToolFailure(2, "cannot read the config file " + c.configPath);
    } else if (!measuring) {
        c.configText = "[General Options]\ndebug = 2\n";
    }
    // Applied after the file is read, so the level from the command line wins.
    if (!c.debugLevel.empty())
        c.configText = WithSetting(c.configText, "debug", c.debugLevel);
    // A measuring mode with neither a config file nor a debug level leaves options.configText
    // untouched.
    if (!c.configPath.empty() || !c.debugLevel.empty() || !measuring)
        c.options.configText = c.configText;

    std::string error;
    if (!CheckPlugin(c.options, c.shownPlugin, &error))
        return ToolFailure(1, error);
    return std::nullopt;
}

// Hands the status back so that callers can report and return in one statement. Writing to stderr
// keeps the message out of the tables on stdout.
int ToolFailure(int status, const std::string &message) {
    std::fprintf(stderr, "pacewarden-sim: %s\n", message.c_str());
    return status;
}

// Binary mode keeps line endings as they are. When the file cannot be opened, *text is left alone;
// an empty file succeeds and gives "".
bool ReadToolFile(const std::string &path, std::string *text) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    *text = buffer.str();
    return true;
}

// Starts from a copy of base and replaces its config. The measuring runs here read only queued
// commands and log lines, so hook calls and sounds are not recorded.
ServerOptions QuietRunOptions(const ServerOptions &base, const std::string &config) {
    ServerOptions options = base;
    options.configText = config;
    options.recordHookCalls = false;
    options.recordSounds = false;
    options.echoConsole = false;
    options.keepFiles = false;
    options.root.clear();
    return options;
}

// Only the file name is used: "cfg/config.ini" gives "settings of config.ini".
std::string ToolSettingsName(const ToolOptions &tool) {
    return tool.configPath.empty() ? "default settings"
                                   : "settings of " + fs::path(tool.configPath).filename().string();
}

} // namespace sim
