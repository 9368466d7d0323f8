// pacewarden-sim: plays a scenario against a plugin binary in the simulated server, prints
// the server console as it goes and, at the end, the server commands the plugin queued.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sim/scenario.h"
#include "sim/server.h"

namespace {

// Turns the command line into server options and two positional arguments, takes the scenario text
// from the built-in set or a file, and plays it on a single server object. The options must be
// complete before that object is built from them. The report of queued commands and host errors is
// printed even when the scenario failed, since it helps to explain the failure. The exit status is
// 0 for a played scenario or a help request, 1 for a failed scenario and 2 for bad arguments or
// unreadable input.
void Usage() {
    std::fprintf(stderr, "usage: pacewarden-sim [options] <plugin binary | -> <scenario file | builtin:NAME>\n"
                         "  -                 the plugin next to this program (or $PCW_PLUGIN)\n"
                         "  --config FILE     config.ini for the plugin\n"
                         "  --engine VARIANT  fake engine module from engines/VARIANT/ (default stock)\n"
                         "  --game DIR        game directory (default cstrike)\n"
                         "  --root DIR        folder for the game tree (default: a fresh temporary folder)\n"
                         "  --fps N           server frames per second (default 100)\n"
                         "  --keep            keep the game tree (with the plugin's logs) afterwards\n"
                         "  --quiet           do not print the console\n"
                         "built-in scenarios:");
    for (const std::string &name : sim::BuiltInScenarioNames())
        std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv) {
    sim::ServerOptions options;
    options.echoConsole = true;
    std::string configPath;
    std::string positional[2];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i onto it, so that the loop does
        // not read it again as an argument of its own. With "--fps 50" at i = 1 it returns argv[2]
        // and leaves i at 2; the loop goes on at 3. A missing value ends the process here.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--config")
            configPath = value();
        else if (arg == "--engine")
            options.engineVariant = value();
        else if (arg == "--game")
            options.gameDirectory = value();
        else if (arg == "--root")
            options.root = value();
        else if (arg == "--fps")
            options.frameTime = 1.0 / std::atof(value().c_str());
        else if (arg == "--keep")
            options.keepFiles = true;
        else if (arg == "--quiet")
            options.echoConsole = false;
        else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (count < 2 && (arg == "-" || arg.rfind("--", 0) != 0))
            positional[count++] = arg;
        else {
            // Reached by an unknown word starting with "--" and by a third positional argument. A
            // word with one dash, such as "-x", counts as positional while there is room.
            Usage();
            return 2;
        }
    }
    // Written as a negated comparison so that NaN is refused as well as negative values: "--fps
    // -50" gives -0.02 and stops here.
    if (count != 2 || !(options.frameTime > 0.0)) {
        Usage();
        return 2;
    }
    // For "-" the path keeps the default it has in ServerOptions.
    if (positional[0] != "-")
        options.pluginPath = positional[0];
    if (!configPath.empty()) {
        std::string text = sim::ReadWholeFile(configPath);
        // Empty text stands for a failed read, so an empty file is refused too.
        if (text.empty()) {
            std::fprintf(stderr, "cannot read %s\n", configPath.c_str());
            return 2;
        }
        options.configText = text;
    }

    std::string scenarioName = positional[1];
    std::string text;
    std::string source = scenarioName;
    // A search from position 0 backwards can only match at the start, so this is a prefix test;
    // "builtin:" has 8 characters, which substr(8) cuts off.
    if (scenarioName.rfind("builtin:", 0) == 0) {
        const char *builtIn = sim::BuiltInScenario(scenarioName.substr(8));
        if (builtIn == nullptr) {
            std::fprintf(stderr, "no built-in scenario '%s'\n", scenarioName.c_str() + 8);
            Usage();
            return 2;
        }
        text = builtIn;
    } else {
        text = sim::ReadWholeFile(scenarioName);
        if (text.empty()) {
            std::fprintf(stderr, "cannot read %s\n", scenarioName.c_str());
            return 2;
        }
    }

    sim::Server server(options);
    std::string error;
    bool ok = sim::PlayScenario(server, text, source, &error, &std::cout);
    // The scenario writes through std::cout and the report through stdio; flushing here keeps the
    // scenario's output ahead of the report.
    std::cout.flush();
    if (!ok)
        std::fprintf(stderr, "%s\n", error.c_str());

    std::printf("\nQueued server commands:\n");
    if (server.ServerCommands().empty())
        std::printf("  (none)\n");
    for (const std::string &command : server.ServerCommands()) {
        // Works on a copy, as the list is const here. Only trailing separators go: "say a;say
        // b;\n" is shown as "say a;say b".
        std::string shown = command;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == ';'))
            shown.pop_back();
        std::printf("  %s\n", shown.c_str());
    }
    for (const std::string &problem : server.HostErrors())
        std::printf("host error: %s\n", problem.c_str());
    if (options.keepFiles)
        for (const std::string &file : server.LogFiles())
            std::printf("log file: %s\n", file.c_str());
    return ok ? 0 : 1;
}
