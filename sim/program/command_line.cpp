/*
 * Turns the program's arguments into a filled ToolOptions in one pass from left to right, or into
 * an exit status when the program should end at once. Each word is matched against a chain of
 * option names; a match sets a flag, or takes the following word as its value, and words that are
 * no option are gathered as positional arguments. Numbers are checked and converted on the spot,
 * while paths, names and job texts are stored as typed for the tools to interpret. Which tool
 * runs, and whether the options fit together, is left to the caller.
 */
#include "sim/program/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/tools/tool_scenarios.h"

namespace sim {

namespace {

// Plain text, kept by hand: the defaults and limits it quotes are not read from ToolOptions or
// from the checks below, so a change there has to be repeated here. It is printed with fputs, so a
// percent sign in it needs no doubling. --help adds the list of built-in scenarios after it.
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

// Pads names to 14 columns so that the summaries line up; a longer name is printed whole and
// pushes its summary to the right. Shared by --help and --list.
void List() {
    for (const ToolScenario &scenario : ToolScenarios())
        std::printf("  %-14s %s\n", scenario.name.c_str(), scenario.summary.c_str());
}

} // namespace

// The caller tests whether the optional holds a value, not what the value is, so returning 0 ends
// the program just as 2 does, and only an empty result lets a tool run. Options and positional
// words may be mixed in any order. When an option is repeated the last value wins, except for
// --slot, which collects.
std::optional<int> ReadCommandLine(int argc, char **argv, ToolOptions *tool) {
    ToolOptions &c = *tool;
    c.options.echoConsole = true; // the dry run prints the console unless --quiet
    for (int i = 1; i < argc; ++i) {
        // Only a leading "--" marks an unknown word as a wrong option. A lone "-" is positional,
        // since it stands for the plugin binary beside the program, and so is a word such as "-x";
        // "-h" is caught earlier as help.
        const std::string arg = argv[i];
        // Fetches the value of the current option and moves i past it, so that the loop does not
        // read it again as an option. The next word is taken as it stands: "--fps -5" delivers
        // "-5", which the number check then refuses. At the end of the arguments it returns false
        // and leaves both i and *into alone.
        auto value = [&](std::string *into) {
            if (i + 1 >= argc)
                return false;
            *into = argv[++i];
            return true;
        };
        std::string text;
        // Turns false only when an option that needs a value is the last word. The options that
        // store text share the message after the chain; the numeric ones report the missing value
        // themselves, before they get there.
        bool ok = true;
        // Help and list return at once, so the words after them are not looked at: "--help
        // --bogus" gives 0, while "--bogus --help" stops at the first word with 2.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            std::printf("\nbuilt-in scenarios:\n");
            List();
            return 0;
        } else if (arg == "--list") {
            List();
            return 0;
        } else if (arg == "--config")
            ok = value(&c.configPath);
        else if (arg == "--log-dir")
            ok = value(&c.logDir);
        else if (arg == "--debug")
            ok = value(&c.debugLevel);
        else if (arg == "--envelope")
            ok = value(&c.envelopePath);
        else if (arg == "--replay")
            c.replay = true;
        else if (arg == "--fast-forward")
            c.options.skipMovement = true;
        else if (arg == "--clock-figures")
            c.clockFigures = true;
        else if (arg == "--gate-figures")
            c.gateFigures = true;
        else if (arg == "--clock-jobs")
            c.clockJobs = true;
        else if (arg == "--clock-job")
            ok = value(&c.clockJob);
        else if (arg == "--detector")
            ok = value(&c.detectorText);
        else if (arg == "--only")
            ok = value(&c.onlyJobs);
        else if (arg == "--case")
            ok = value(&c.caseNames);
        else if (arg == "--trace")
            ok = value(&c.tracePath);
        else if (arg == "--slot" || arg == "--from" || arg == "--to") {
            ok = value(&text);
            // Stays null when there was no value to convert; the test of ok comes first in the
            // condition below so that end is not dereferenced then.
            char *end = nullptr;
            const double number = ok ? std::strtod(text.c_str(), &end) : 0.0;
            // The whole word has to be a number: end at the start means that nothing was
            // converted, and a character left at end means trailing text, as in "12s". Writing
            // !(number >= 0.0) also catches NaN, which fails every comparison, and the upper bound
            // catches infinity. Seconds may be 0 or fractional; a slot has to be whole, so 2.5
            // fails the floor test and 33 fails the range.
            if (!ok || end == text.c_str() || *end != '\0' || !(number >= 0.0) || number > 1.0e9 ||
                (arg == "--slot" && (number < 1.0 || number > 32.0 || number != std::floor(number))))
                return ToolFailure(2, arg + (arg == "--slot" ? " needs a slot from 1 to 32" : " needs seconds") +
                                          ", found '" + text + "'");
            // Slots go into a set, so giving one twice has no further effect. The other branch
            // picks the field to assign with the conditional expression: chartFrom for --from,
            // chartTo for --to.
            if (arg == "--slot")
                c.chartSlots.insert(static_cast<int>(number));
            else
                (arg == "--from" ? c.chartFrom : c.chartTo) = number;
        } else if (arg == "--results")
            ok = value(&c.resultsPath);
        else if (arg == "--svg")
            ok = value(&c.svgPath);
        else if (arg == "--engine")
            ok = value(&c.options.engineVariant);
        else if (arg == "--game")
            ok = value(&c.options.gameDirectory);
        else if (arg == "--root")
            ok = value(&c.options.root);
        else if (arg == "--keep")
            c.options.keepFiles = true;
        else if (arg == "--quiet")
            c.options.echoConsole = false;
        else if (arg == "--fps" || arg == "--limit" || arg == "--runs" || arg == "--seeds" || arg == "--player-hours" ||
                 arg == "--minutes") {
            ok = value(&text);
            char *end = nullptr;
            double number = ok ? std::strtod(text.c_str(), &end) : 0.0;
            // Like the check above, but zero is refused as well, which keeps the division for
            // --fps defined; the largest value accepted is 100000. With the value missing, the
            // message reads "--fps needs a positive number, found ''".
            if (!ok || end == text.c_str() || *end != '\0' || !(number > 0.0) || number > 100000.0)
                return ToolFailure(2, arg + " needs a positive number, found '" + text + "'");
            // --fps is stored as its inverse, so 100 frames per second become a frameTime of 0.01.
            // Runs and seeds lose their fraction and are capped: 2.7 gives 2 and 5000 gives 1000.
            // The last branch belongs to --limit, so an option added to the condition above needs
            // its own branch here, or it would overwrite the limit.
            if (arg == "--fps")
                c.options.frameTime = 1.0 / number;
            else if (arg == "--runs")
                c.replayRuns = std::min(std::floor(number), 1000.0);
            else if (arg == "--seeds")
                c.seeds = std::min(std::floor(number), 1000.0);
            else if (arg == "--player-hours")
                c.playerHours = number;
            else if (arg == "--minutes")
                c.gateMinutes = number;
            else
                c.limit = number;
        } else if (arg == "-" || arg.rfind("--", 0) != 0)
            c.positional.push_back(arg);
        else
            return ToolFailure(2, "unknown option " + arg + " (see --help)");
        // Reached after every option that was recognised; arg still names the option, because only
        // i has moved on.
        if (!ok)
            return ToolFailure(2, arg + " needs a value (see --help)");
    }
    // Nothing here checks the number of positional words or whether the chosen modes go together.
    // When several modes are given, the order of the tests in main decides which one runs.
    return std::nullopt;
}

} // namespace sim
