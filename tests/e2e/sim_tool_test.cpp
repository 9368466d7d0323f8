// pacewarden-sim's closing table against the log the plugin wrote, for every built-in
// scenario, and the pieces the table is made from.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "sim/server.h"
#include "sim/tool_report.h"
#include "sim/tool_scenarios.h"

namespace {

// One row per built-in scenario, and the parameter of one SimToolScenario run. The commands are
// compared as a whole vector, so their order counts: for demo, "kick #3" has to be queued before
// "kick #2".
struct Expected {
    const char *scenario;
    std::vector<std::string> commands; // what the plugin queues with the default settings
};

// Keep the rows in the order sim::ToolScenarios() returns them, since the next test compares the
// two name lists element by element. An empty command list is a real expectation: that scenario
// must queue nothing at all.
const Expected kExpected[] = {
    {"honest", {}},
    {"honest-lag", {}},
    {"lag-spikes", {}},
    {"speed-1.25", {}},
    {"speed-1.5", {}},
    {"speed-2", {}},
    {"speed-3", {"kick #1"}},
    {"speed-5", {"kick #1"}},
    {"speed-10", {"kick #1"}},
    {"speed-20", {"kick #1"}},
    {"speed-50", {"kick #1"}},
    {"speed-100", {"kick #1"}},
    {"teleport-hack", {"kick #1"}},
    {"map-teleport", {}},
    {"name-flood", {"kick #2"}},
    {"dead-rename", {}},
    {"map-change", {"kick #2"}},
    {"demo", {"kick #3", "kick #2"}},
    {"idle", {}},
};

TEST(SimTool, EveryBuiltInScenarioHasAnExpectedOutcome) {
    std::vector<std::string> listed;
    for (const sim::ToolScenario &scenario : sim::ToolScenarios())
        listed.push_back(scenario.name);
    std::vector<std::string> expected;
    for (const Expected &e : kExpected)
        expected.push_back(e.scenario);
    // Fails for a scenario without a row, a row without a scenario, or the same names in another
    // order.
    EXPECT_EQ(listed, expected);
}

class SimToolScenario : public ::testing::TestWithParam<Expected> {};

// The table counts what the log holds: one report per [Debug] line, one punishment per [BAN]
// line, every line given to a player; and the commands are the ones the plugin queued.
TEST_P(SimToolScenario, TableAgreesWithTheLog) {
    const Expected &expected = GetParam();
    const sim::ToolScenario *scenario = sim::FindToolScenario(expected.scenario);
    ASSERT_NE(scenario, nullptr);

    // Declared before the server because the frameStart callback holds a reference to it; locals
    // are destroyed in reverse order, so the watcher outlives the server that calls it.
    sim::ToolWatcher watcher;
    sim::ServerOptions options;
    options.configText = "[General Options]\ndebug = 2\n";
    options.recordSounds = false;
    options.recordHookCalls = false;
    options.frameStart = [&watcher]() { watcher.Poll(); };
    sim::Server server(options);
    watcher.Attach(&server);
    std::string error;
    ASSERT_TRUE(sim::PlayScenario(server, scenario->text, scenario->name, &error)) << error;
    // The callback polls as a frame starts, so whatever was logged or queued after the last such
    // call is picked up only by this extra poll. Without it the totals below could fall short.
    watcher.Poll();
    const sim::ToolSummary &summary = watcher.Summary();

    int reports[sim::kCheckCount] = {};
    int bans[sim::kCheckCount] = {};
    int lines = 0;
    for (const std::string &line : server.LogLines()) {
        ++lines;
        // Only these three checks are searched for in the log. The comparison further down runs
        // over all of kCheckCount, so any other check has a log count of 0 and must be 0 in the
        // table too.
        for (int check : {sim::kCheckDisplacement, sim::kCheckStep, sim::kCheckName}) {
            const std::string name = sim::ToolCheckName(check);
            // The ": " before the name and the " [" after it pin down the whole name: ": SH
            // [Debug]" is not found in a line reading ": SH New [Debug]: Name[", so the two checks
            // are not mixed up.
            if (line.find(": " + name + " [Debug]: Name[") != std::string::npos)
                ++reports[check];
            if (line.find(": " + name + " [BAN]: Name[") != std::string::npos)
                ++bans[check];
        }
    }
    int tableReports[sim::kCheckCount] = {};
    int tableBans[sim::kCheckCount] = {};
    std::map<int, int> bansByUser;
    for (const sim::ToolPlayer &player : summary.players)
        for (int check = 0; check < sim::kCheckCount; ++check) {
            tableReports[check] += player.checks[check].reports;
            tableBans[check] += static_cast<int>(player.checks[check].punishedAt.size());
            // Summed over all checks by user id, because a queued command names a user and not the
            // check that led to it.
            bansByUser[player.userId] += static_cast<int>(player.checks[check].punishedAt.size());
        }
    for (int check = 0; check < sim::kCheckCount; ++check) {
        EXPECT_EQ(tableReports[check], reports[check]) << sim::ToolCheckName(check);
        EXPECT_EQ(tableBans[check], bans[check]) << sim::ToolCheckName(check);
    }
    EXPECT_EQ(summary.logLines, lines);
    EXPECT_TRUE(summary.unmatchedLines.empty());

    std::vector<std::string> commands;
    // Walked at the end against bansByUser. For demo, users 3 and 2 each have one command and so
    // need exactly one punishment; a command for a user without any compares 0 with 1 and fails.
    std::map<int, int> commandsByUser;
    for (const sim::ToolCommand &command : summary.commands) {
        commands.push_back(command.command);
        ++commandsByUser[command.userId];
    }
    EXPECT_EQ(commands, expected.commands);
    std::vector<std::string> queued;
    // Cuts the last character, the terminator of the queued command, which the table's commands
    // are stored without.
    for (std::string command : server.ServerCommands())
        queued.push_back(command.substr(0, command.size() - 1));
    EXPECT_EQ(queued, commands);
    // With the default template every punishment is one kick of that player.
    for (const auto &entry : commandsByUser)
        EXPECT_EQ(bansByUser[entry.first], entry.second) << "user id " << entry.first;
    EXPECT_TRUE(server.HostErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, SimToolScenario, ::testing::ValuesIn(kExpected),
                         [](const ::testing::TestParamInfo<Expected> &param) {
                             std::string name;
                             // GoogleTest names may hold only letters, digits and underscores, so
                             // "speed-1.25" becomes "speed_1_25". Scenario names that differ only
                             // in '-' and '.' would collide here.
                             for (const char *c = param.param.scenario; *c != '\0'; ++c)
                                 name += (*c == '-' || *c == '.') ? '_' : *c;
                             return name;
                         });

TEST(SimTool, LogLinesTakenApart) {
    struct Case {
        const char *line;
        bool parsed;
        int check;
        bool punishment;
        const char *name;
        int warn;
    };
    // The accepted rows cover a name that itself contains "] | ", which must not end at its first
    // bracket, and an empty name. The rejected ones are an engine line, a line cut off inside the
    // name and a line without the "L date - time: " prefix.
    const Case cases[] = {
        {"L 12/25/2015 - 13:05:09: SH [BAN]: Name[Runner] | Warn[5] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.01]",
         true, sim::kCheckStep, true, "Runner", 5},
        {"L 12/25/2015 - 13:05:09: SH New [Debug]: Name[a] | b] | Warn[3] | WaitStep[1.5] | Ping[30] | Loss[0] | "
         "Time[2.00]",
         true, sim::kCheckDisplacement, false, "a] | b", 3},
        {"L 12/25/2015 - 13:05:09: NS [BAN]: Name[] | Warn[6] | WaitName[67.0] | Ping[30] | Loss[0] | Time[17.00]",
         true, sim::kCheckName, true, "", 6},
        {"L 12/25/2015 - 13:05:09: Changelevel Server (map \"de_dust2\") (maxplayers \"32\")", false, 0, false, "", 0},
        {"L 12/25/2015 - 13:05:09: SH [BAN]: Name[cut off", false, 0, false, "", 0},
        {"SH [BAN]: Name[Runner] | Warn[5]", false, 0, false, "", 0},
    };
    for (const Case &c : cases) {
        sim::ToolLogEntry entry;
        ASSERT_EQ(sim::ParseToolLogLine(c.line, &entry), c.parsed) << c.line;
        // A rejected line has no entry to compare; the remaining fields of its row are only
        // fillers.
        if (!c.parsed)
            continue;
        EXPECT_EQ(entry.check, c.check) << c.line;
        EXPECT_EQ(entry.punishment, c.punishment) << c.line;
        EXPECT_EQ(entry.name, c.name) << c.line;
        EXPECT_EQ(entry.warn, c.warn) << c.line;
    }
}

// The added line must be the one the plugin reads last inside [General Options].
TEST(SimTool, SettingAddedToAConfig) {
    struct Case {
        const char *config;
        const char *result;
    };
    // The rows cover a missing section, which is appended; a last line without a newline, which
    // gets one; a header in lower case, which still matches; and CRLF, which comes out as LF. An
    // existing "debug = 0" stays, and the new line goes after it but before [Other].
    const Case cases[] = {
        {"", "[General Options]\ndebug = 2\n"},
        {"; only a comment\n", "; only a comment\n[General Options]\ndebug = 2\n"},
        {"[General Options]\ndebug = 0", "[General Options]\ndebug = 0\ndebug = 2\n"},
        {"[general options]\r\ndebug = 0\r\n[Other]\nx = 1\n",
         "[general options]\ndebug = 0\ndebug = 2\n[Other]\nx = 1\n"},
        {"[Other]\n[General Options]\npcw_warn = 3\n", "[Other]\n[General Options]\npcw_warn = 3\ndebug = 2\n"},
    };
    for (const Case &c : cases) {
        const std::string result = sim::WithSetting(c.config, "debug", "2");
        EXPECT_EQ(result, c.result) << c.config;
        // Reads the result back with the key in capitals, so lookup ignores case. Where both
        // "debug = 0" and "debug = 2" are present, the later one wins.
        EXPECT_EQ(sim::SettingInConfig(result, "DEBUG"), "2") << c.config;
    }
    // Quotes and the trailing semicolon are stripped from the value, and the commented-out line is
    // skipped; otherwise the later "debug = 1" would win over 3.
    EXPECT_EQ(sim::SettingInConfig("[General Options]\n\"debug\" = \"3\";\n; debug = 1\n", "debug"), "3");
    // A setting above the [General Options] header is outside the section and counts as not set.
    EXPECT_EQ(sim::SettingInConfig("debug = 1\n[General Options]\n", "debug"), "");
}

} // namespace
