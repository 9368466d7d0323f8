// The plugin on a ReHLDS engine of API major version 3 (every ReHLDS since November 2016): refused
// with its warning, byte for byte as always, unless config.ini's "[Engine]" section asks for it;
// then it starts and checks as on API 2. Other major versions stay refused whatever it says.
#include "sim/server/server.h"

#include "../common/log_timestamps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

#if defined(_WIN32)
const std::string kPlatform = "Windows";
#else
const std::string kPlatform = "Linux";
#endif

const std::string kLogging = "[General Options]\ndebug = 2\n";
const std::string kOptIn = kLogging + "[Engine]\nengine_rehlds_api3 = 1\n";

std::string MajorWarning(int real) {
    return "[PCW] Warning: REHLDS Api major version mismatch; expected 2, real " + std::to_string(real) + "\n";
}

std::string LoadedConsoleLine(const char *engine, int build) {
    return "[PCW] Loaded: Version 1.0 Build " + std::string(engine) + " version defined " + kPlatform + " \"" +
           std::to_string(build) + "\".\n";
}

const char *const kConfigRead = "[PCW] Loaded: Config Read.\n";

// The log after its header line, with "L <time>: " for every timestamp.
std::vector<std::string> LogAfterHeader(const sim::Server &server) {
    std::vector<std::string> lines = server.LogLines();
    if (lines.empty())
        return lines;
    EXPECT_EQ(0u, MaskTimestampPrefixes(lines[0]).rfind("L <time>: Log file started (file \"", 0)) << lines[0];
    std::vector<std::string> masked;
    for (size_t i = 1; i < lines.size(); ++i)
        masked.push_back(MaskTimestampPrefixes(lines[i]));
    return masked;
}

std::vector<std::string> StartUpLog(const char *engine, int build, bool engineBlock) {
    std::vector<std::string> lines = {
        "L <time>: Loaded: Config Read.",
        "L <time>: Loaded: Version 1.0 Build " + std::string(engine) + " version defined " + kPlatform + " \"" +
            std::to_string(build) + "\" (cstrike)",
        "L <time>: Settings: -> ",
        "debug  \"2\"",
        "pcw_enable  \"1\"",
        "pcw_warning  \"4\"",
        "pcw_debug  \"1\"",
        "pcw_update  \"0.0030\"",
        "pcw_reset  \"5.0000\"",
        "pcw_new_value  \"240\"",
        "pcw_new_warn  \"8\"",
        "pcw_new_debug  \"1\"",
        "pcw_new_wait  \"0.5000\"",
        "pcw_new_reset  \"90.0000\"",
        "ns_enable  \"1\"",
        "ns_type  \"0\"",
        "ns_warning  \"5\"",
        "ns_wait  \"10.0000\"",
    };
    if (engineBlock) {
        lines.push_back("L <time>: Engine: -> ");
        lines.push_back("engine_rehlds_api3  \"1\"");
    }
    return lines;
}

// What the plugin's folder holds besides the plugin copy and config.ini.
std::vector<std::string> OtherFiles(const sim::Server &server) {
    std::vector<std::string> others;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(server.PluginDirectory())) {
        const std::string name = entry.path().filename().string();
        if (entry.path() != std::filesystem::path(server.PluginCopyPath()) && name != "config.ini")
            others.push_back(name);
    }
    return others;
}

struct StartUpCase {
    const char *what;
    const char *variant;
    std::optional<std::string> config; // none: no config.ini at all
    std::vector<std::string> console;  // every console print, in order
    std::vector<std::string> log;      // empty: no log at all
    sim::PathAnswer pathAnswer = sim::PathAnswer::Normal;
};

TEST(ReHldsApi3, EachApiVersionWithAndWithoutTheSetting) {
    const StartUpCase cases[] = {
        {"3.15 without a config", "rehlds3", std::nullopt, {MajorWarning(3)}, {}},
        {"3.15 without the section", "rehlds3", kLogging, {MajorWarning(3)}, {}},
        {"3.15 with the setting at 0",
         "rehlds3",
         kLogging + "[Engine]\nengine_rehlds_api3 = 0\n",
         {MajorWarning(3)},
         {}},
        {"3.15 with the setting in another section",
         "rehlds3",
         kLogging + "engine_rehlds_api3 = 1\n",
         {MajorWarning(3)},
         {}},
        {"3.15 with the setting",
         "rehlds3",
         kOptIn,
         {LoadedConsoleLine("ReHLDS", 4014), kConfigRead},
         StartUpLog("ReHLDS", 4014, true)},
        {"3.0 with the setting",
         "rehlds-major3",
         kOptIn,
         {LoadedConsoleLine("ReHLDS", 3000), kConfigRead},
         StartUpLog("ReHLDS", 3000, true)},
        {"the section before the general one",
         "rehlds3",
         "[Engine]\nengine_rehlds_api3 = 1\n" + kLogging,
         {LoadedConsoleLine("ReHLDS", 4014), kConfigRead},
         StartUpLog("ReHLDS", 4014, true)},
        {"4.0 with the setting", "rehlds-major4", kOptIn, {MajorWarning(4)}, {}},
        {"1.3 with the setting", "rehlds-major1", kOptIn, {MajorWarning(1)}, {}},
        {"3.-1 with the setting",
         "rehlds3-minor-neg",
         kOptIn,
         {"[PCW] Warning: REHLDS Api minor version mismatch; expected at least 0, real -1\n"},
         {}},
        // No folder, so no file to read the setting from: refused before the path is missed.
        {"3.15 with the setting but no plugin path", "rehlds3", kOptIn, {MajorWarning(3)}, {}, sim::PathAnswer::Null},
        // On the engines it always knew the setting changes nothing but the summary.
        {"2.0 with the setting",
         "rehlds",
         kOptIn,
         {LoadedConsoleLine("ReHLDS", 3000), kConfigRead},
         StartUpLog("ReHLDS", 3000, true)},
        {"2.0 without it",
         "rehlds",
         kLogging,
         {LoadedConsoleLine("ReHLDS", 3000), kConfigRead},
         StartUpLog("ReHLDS", 3000, false)},
        {"stock with the setting",
         "stock",
         kOptIn,
         {LoadedConsoleLine("HLDS", 8684), kConfigRead},
         StartUpLog("HLDS", 8684, true)},
    };
    for (const StartUpCase &c : cases) {
        SCOPED_TRACE(c.what);
        sim::ServerOptions options;
        options.engineVariant = c.variant;
        options.configText = c.config;
        options.pluginPathAnswer = c.pathAnswer;
        sim::Server server(options);
        const bool accepted = !c.log.empty();
        EXPECT_EQ(accepted, server.Load());
        ASSERT_NE(server.EngineModule(), "") << "engine variant " << c.variant << " is not built";
        EXPECT_EQ(accepted ? 1 : 0, server.AttachResult());
        EXPECT_EQ(c.console, server.ServerPrints());
        EXPECT_EQ(c.log, LogAfterHeader(server));
        EXPECT_EQ(accepted, server.CvarString("pcw_version") != nullptr);
        EXPECT_EQ(accepted, server.CommandExists("pcw_cvar"));
        EXPECT_EQ(accepted, server.CommandExists("pcw_clock"));
        EXPECT_FALSE(server.CommandExists("pcw_engine"));
        if (!accepted) {
            EXPECT_EQ(std::vector<std::string>{}, OtherFiles(server));
        }
        EXPECT_TRUE(server.HostErrors().empty());
    }
}

// A config.ini that cannot be read whole when the probe asks is no permission: the start-up is
// the refusal it always was.
TEST(ReHldsApi3, ASettingThatCannotBeReadWholeIsNotTaken) {
    {
        SCOPED_TRACE("a folder named config.ini");
        sim::ServerOptions options;
        options.engineVariant = "rehlds3";
        sim::Server server(options);
        std::filesystem::create_directories(std::filesystem::path(server.PluginDirectory()) / "config.ini");
        EXPECT_FALSE(server.Load());
        EXPECT_EQ(0, server.AttachResult());
        EXPECT_EQ(std::vector<std::string>{MajorWarning(3)}, server.ServerPrints());
        EXPECT_FALSE(server.CommandExists("pcw_cvar"));
    }
}

// What the checks give on API 3 with the setting, next to the same play on API 2: a 5 x runner
// (displacement), a 20 x one (step rate), a name flood of one change a second, and with the clock
// check on, a 1.5 x clock that runs too slowly for the footstep checks to see it. The engine's own
// speed check is off
// (sv_rehlds_movecmdtime_samples 0): with it, the engine drops the runner's commands before the
// game, and so the plugin, sees them.
struct Play {
    std::vector<std::string> verdicts; // the log's report and ban lines
    std::vector<std::string> commands;
    std::string floodName; // the flooder's name in the game at the end
};

Play PlayOn(const char *variant) {
    sim::ServerOptions options;
    options.engineVariant = variant;
    options.configText = kOptIn + "[Clock Check]\nclock_enable = 1\n";
    options.executeQueuedCommands = false; // the punished players stay
    options.recordSounds = false;
    options.engineSpeedCheck.enabled = false;
    sim::Server server(options);
    Play play;
    if (!server.Load()) {
        ADD_FAILURE() << variant << ": " << server.LastError();
        return play;
    }
    server.StartMap("de_dust2", 32);
    server.Connect(1, "Runner");
    server.Enter(1);
    server.Connect(2, "Flood");
    server.Enter(2);
    server.Connect(3, "Replayer");
    server.Enter(3);
    server.Connect(4, "Clock");
    server.Enter(4);
    server.Wait(12.0);
    server.Move(1, sim::MoveStyle::Run, 5.0);
    server.Move(3, sim::MoveStyle::Run, 20.0);
    server.Move(4, sim::MoveStyle::Walk, 1.5);
    for (int change = 1; change <= 7; ++change) {
        server.Rename(2, "Flood" + std::to_string(change));
        server.Wait(1.0);
    }
    server.Wait(10.0);
    for (const std::string &line : server.LogLines()) {
        std::string masked = MaskTimestampPrefixes(line);
        // The trace file a clock punishment keeps is named by the wall clock's date and time.
        const size_t trace = masked.find(" | Trace[");
        if (trace != std::string::npos)
            masked = masked.substr(0, trace) + " | Trace[<file>]";
        if (masked.find(" [Debug]: ") != std::string::npos || masked.find(" [BAN]: ") != std::string::npos)
            play.verdicts.push_back(masked);
    }
    play.commands = server.ServerCommands();
    play.floodName = server.NetName(2);
    EXPECT_TRUE(server.HostErrors().empty()) << variant;
    return play;
}

int CountStartingWith(const std::vector<std::string> &lines, const std::string &start) {
    int count = 0;
    for (const std::string &line : lines)
        count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

TEST(ReHldsApi3, EveryCheckWorksAsOnApi2) {
    const Play api3 = PlayOn("rehlds3");
    EXPECT_EQ(1, CountStartingWith(api3.verdicts, "L <time>: SH [BAN]: Name[Replayer] | Warn[5] | "));
    EXPECT_EQ(1, CountStartingWith(api3.verdicts, "L <time>: SH New [BAN]: Name[Runner] | Warn[9] | "));
    EXPECT_EQ(1, CountStartingWith(api3.verdicts, "L <time>: NS [BAN]: Name[Flood1] | Warn[6] | "));
    EXPECT_EQ(3, CountStartingWith(api3.verdicts, "L <time>: NS [Debug]: Name[Flood1] | "));
    EXPECT_EQ(1, CountStartingWith(api3.verdicts, "L <time>: CL [BAN]: Name[Clock] | Warn[5] | "));
    // The 20 x runner's clock gains a second of game time at once: the clock check punishes too.
    EXPECT_EQ(1, CountStartingWith(api3.verdicts, "L <time>: CL [BAN]: Name[Replayer] | "));
    EXPECT_EQ("Flood1", api3.floodName); // the later changes were undone
    EXPECT_EQ((std::vector<std::string>{"kick #3\n", "kick #1\n", "kick #3\n", "kick #1\n", "kick #2\n", "kick #4\n"}),
              api3.commands);

    const Play api2 = PlayOn("rehlds");
    EXPECT_EQ(api2.verdicts, api3.verdicts);
    EXPECT_EQ(api2.commands, api3.commands);
    EXPECT_EQ(api2.floodName, api3.floodName);
}

} // namespace
