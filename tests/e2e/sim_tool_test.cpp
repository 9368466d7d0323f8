// pacewarden-sim's closing table against the log the plugin wrote, for every built-in
// scenario; its punishments from the commands whatever the log level; the verdicts the gate
// forgave; and the pieces the table is made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"
#include "sim/tools/tool_report.h"
#include "sim/tools/tool_scenarios.h"

namespace {

// One row feeds two tests: the scenario names together must match the built-in list, and each row
// is also the parameter of one SimToolScenario run.
struct Expected {
    const char *scenario;
    std::vector<std::string> commands; // what the plugin queues with the default settings
};

// Rows stand in the order sim::ToolScenarios() lists them, since the two are compared as
// sequences. The commands within a row are compared in the order they were queued, so demo must
// queue "kick #3" before "kick #2". The echo of self-test counts as a command like any kick.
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
    {"lan-speed", {}},
    {"self-test", {"echo self-test: would kick #1"}},
    {"demo", {"kick #3", "kick #2"}},
    {"idle", {}},
};

// The parameterised suite plays only the rows of kExpected, so a built-in scenario without a row
// would go unplayed unnoticed. Here a scenario added, removed or moved on one side alone fails.
TEST(SimTool, EveryBuiltInScenarioHasAnExpectedOutcome) {
    std::vector<std::string> listed;
    for (const sim::ToolScenario &scenario : sim::ToolScenarios())
        listed.push_back(scenario.name);
    std::vector<std::string> expected;
    for (const Expected &e : kExpected)
        expected.push_back(e.scenario);
    EXPECT_EQ(listed, expected);
}

class SimToolScenario : public ::testing::TestWithParam<Expected> {};

// The table counts what the log holds: one report per [Debug] line, one punishment per [BAN]
// line, every line given to a player; and the commands are the ones the plugin queued.
TEST_P(SimToolScenario, TableAgreesWithTheLog) {
    const Expected &expected = GetParam();
    const sim::ToolScenario *scenario = sim::FindToolScenario(expected.scenario);
    ASSERT_NE(scenario, nullptr);

    sim::ToolWatcher watcher;
    sim::ServerOptions options;
    // At this log level the reports are written as [Debug] lines, which the counts below need as
    // their yardstick for the table.
    options.configText = "[General Options]\ndebug = 2\n";
    options.recordSounds = false;
    options.recordHookCalls = false;
    // Watch takes the options by pointer, so it has to run before the server is built from them;
    // Attach can only follow once the server exists.
    watcher.Watch(&options);
    sim::Server server(options);
    watcher.Attach(&server);
    std::string error;
    ASSERT_TRUE(sim::PlayScenario(server, scenario->text, scenario->name, &error)) << error;
    watcher.Poll();
    const sim::ToolSummary &summary = watcher.Summary();

    // Sized for every check, though the log is searched for three of them. The others stay at 0,
    // so the comparison below also demands that the table shows nothing for them.
    int reports[sim::kCheckCount] = {};
    int bans[sim::kCheckCount] = {};
    int lines = 0;
    for (const std::string &line : server.LogLines()) {
        ++lines;
        for (int check : {sim::kCheckDisplacement, sim::kCheckStep, sim::kCheckName}) {
            const std::string name = sim::ToolCheckName(check);
            // The leading colon and the tag right behind the name keep similar checks apart: a
            // line with ": SH New [Debug]: Name[" doesn't contain ": SH [Debug]: Name[", so it
            // counts for SH New alone.
            if (line.find(": " + name + " [Debug]: Name[") != std::string::npos)
                ++reports[check];
            if (line.find(": " + name + " [BAN]: Name[") != std::string::npos)
                ++bans[check];
        }
    }
    int tableReports[sim::kCheckCount] = {};
    int tableBans[sim::kCheckCount] = {};
    // Summed over the checks, because a command names a player and not a check. A user with a
    // command but no punishment reads as 0 here and fails against a command count of at least 1.
    std::map<int, int> bansByUser;
    for (const sim::ToolPlayer &player : summary.players)
        for (int check = 0; check < sim::kCheckCount; ++check) {
            tableReports[check] += player.checks[check].reports;
            tableBans[check] += static_cast<int>(player.checks[check].punishedAt.size());
            bansByUser[player.userId] += static_cast<int>(player.checks[check].punishedAt.size());
        }
    for (int check = 0; check < sim::kCheckCount; ++check) {
        EXPECT_EQ(tableReports[check], reports[check]) << sim::ToolCheckName(check);
        EXPECT_EQ(tableBans[check], bans[check]) << sim::ToolCheckName(check);
    }
    EXPECT_EQ(summary.logLines, lines);
    EXPECT_TRUE(summary.unmatchedLines.empty());

    std::vector<std::string> commands;
    std::map<int, int> commandsByUser;
    for (const sim::ToolCommand &command : summary.commands) {
        commands.push_back(command.command);
        ++commandsByUser[command.userId];
    }
    EXPECT_EQ(commands, expected.commands);
    std::vector<std::string> queued;
    // A queued command ends in a newline that the summary's commands don't carry, so the last
    // character is dropped before the two lists are compared.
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
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "speed-1.25" becomes "speed_1_25". The results must stay unique:
                             // two scenarios differing only in a dash against a dot would clash.
                             std::string name;
                             for (const char *c = param.param.scenario; *c != '\0'; ++c)
                                 name += (*c == '-' || *c == '.') ? '_' : *c;
                             return name;
                         });

// What remains of a run once its server and watcher are gone: both are locals of RunTable, so the
// summary and the log are copied out. An empty error means the scenario played to its end.
struct TableRun {
    sim::ToolSummary summary;
    std::vector<std::string> logLines;
    int gatedQuestions = 0; // pfnGetPlayerStats at a footstep or a name change, counted here
    std::string error;
};

// Counted beside the watcher, from the plugin's own calls; null while no run is going.
sim::Server *countedServer = nullptr;
// These pointers are at namespace scope because an engine table entry is a plain function pointer
// and can't carry a capture. They hold one run at a time, so runs must not overlap.
int *countedQuestions = nullptr;
void (*engineStatsForTest)(const edict_t *, int *, int *) = nullptr;
void CountingStats(const edict_t *player, int *ping, int *loss) {
    // The call is passed on first and its results left alone, so counting doesn't change what the
    // plugin sees.
    engineStatsForTest(player, ping, loss);
    // The table is in use before RunTable has set the pointers, so null is a normal state here:
    // the event stays empty and nothing is counted.
    const std::string event = countedServer != nullptr ? countedServer->Dispatching() : "";
    if (countedQuestions != nullptr && (event == "PM_Move" || event == "ClientUserInfoChanged"))
        ++*countedQuestions;
}

// Plays one scenario text under the given config and returns the watcher's table beside an
// independent count of gated questions. The hook is set before Watch is called, because assigning
// it later would replace anything Watch had put in that member.
TableRun RunTable(const std::string &config, const std::string &scenarioText) {
    TableRun run;
    sim::ToolWatcher watcher;
    sim::ServerOptions options;
    options.configText = config;
    options.recordSounds = false;
    options.recordHookCalls = false;
    options.adjustEngineTable = [](enginefuncs_t &table) {
        // Saved before the entry is replaced; the other way round CountingStats would call itself
        // without end.
        engineStatsForTest = table.pfnGetPlayerStats;
        table.pfnGetPlayerStats = CountingStats;
    };
    watcher.Watch(&options);
    sim::Server server(options);
    watcher.Attach(&server);
    countedServer = &server;
    countedQuestions = &run.gatedQuestions;
    // The suffix makes the error non-empty even if PlayScenario left no message, since callers
    // judge success by error.empty().
    if (!sim::PlayScenario(server, scenarioText, "test", &run.error))
        run.error += " (scenario failed)";
    watcher.Poll();
    // Cleared while the server still exists. Both pointers refer to locals of this call, and a
    // question asked during the server's destruction then meets null instead of a dying object.
    countedServer = nullptr;
    countedQuestions = nullptr;
    run.summary = watcher.Summary();
    run.logLines = server.LogLines();
    return run;
}

std::string ShippedConfig() {
    // Three steps up from tests/e2e/sim_tool_test.cpp give the repository root, so moving this
    // source to another depth breaks the path. The source tree must be present when the test runs.
    return sim::ReadWholeFile(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string() +
                              "/package/config.ini");
}

// Per player "name: check at time, ..." as the table gives them.
std::string Punishments(const sim::ToolSummary &summary) {
    // Items come out by player and then by check index, not by time, which is why the demo case
    // expects Charlie at 36.99 ahead of Mallory at 8.96.
    std::string text;
    for (const sim::ToolPlayer &player : summary.players)
        for (int check = 0; check < sim::kCheckCount; ++check)
            for (const sim::ToolMoment &at : player.checks[check].punishedAt) {
                char item[128];
                // The name is the last entry of names, so a punished player must have at least
                // one. Text beyond 127 characters is cut.
                std::snprintf(item, sizeof item, "%s%s %s %.2f", text.empty() ? "" : ", ", player.names.back().c_str(),
                              sim::ToolCheckName(check), at.time);
                text += item;
            }
    return text;
}

// The punishments are the commands the plugin queued, whatever it logs; a ban line, when there
// is one, names the check, and without one the game event the command came in does.
TEST(SimTool, PunishmentsComeFromTheCommandsWhateverTheLog) {
    const std::string shipped = ShippedConfig();
    ASSERT_FALSE(shipped.empty());
    struct Case {
        const char *scenario;
        std::string config;
        const char *punishments;
    };
    // Footsteps can bring a command from either of two checks, so without a ban line speed-3 reads
    // "SH/SH New", while the shipped config narrows it to "SH New"; the time is 8.96 both ways. A
    // name change points to NS alone, so name-flood reads the same under both configs.
    const Case cases[] = {
        {"speed-3", "", "Runner SH/SH New 8.96"},
        {"speed-3", shipped, "Runner SH New 8.96"},
        {"speed-3", "[General Options]\ndebug = 1\npcw_debug = 0\n", "Runner SH/SH New 8.96"},
        {"speed-20", "[General Options]\ndebug = 2\n", "Runner SH 1.19"},
        {"name-flood", "", "Flood01 NS 19.94"},
        {"name-flood", shipped, "Flood01 NS 19.94"},
        {"demo", "", "Charlie NS 36.99, Mallory SH/SH New 8.96"},
        {"self-test", "", "test1 NS 8.97"},
        {"honest", shipped, ""},
    };
    for (const Case &c : cases) {
        const sim::ToolScenario *scenario = sim::FindToolScenario(c.scenario);
        ASSERT_NE(scenario, nullptr) << c.scenario;
        const TableRun run = RunTable(c.config, scenario->text);
        ASSERT_TRUE(run.error.empty()) << run.error;
        EXPECT_EQ(Punishments(run.summary), c.punishments) << c.scenario << " with\n" << c.config.substr(0, 200);
    }
}

// Of the verdicts the gated checks reached (each a question about the player's ping and loss at
// a footstep or a name change), those that wrote no report or ban line were forgiven: with the
// log at 2 and every report on, every verdict the gate lets through writes exactly one line.
TEST(SimTool, ForgivenCountsWhatTheGateForgave) {
    struct Case {
        const char *name;
        const char *sections; // config.ini after "[General Options]\ndebug = 2"
        const char *connect;
        const char *later; // a scenario line 10 s in
        const char *behaviour;
        // With both this and noneForgiven false, the case expects a mixture: at least one verdict
        // forgiven and at least one let through, as when the ping goes from 0 to 30 after ten
        // seconds.
        bool allForgiven;
        bool noneForgiven;
        bool punished;
    };
    const char *runs = "move 1 style=run speed=5";
    const Case cases[] = {
        {"near runner, default gate", "", "ping=0", "wait 0", runs, true, false, false},
        {"near runner, gate at 0", "[Connection Gate]\ngate_min_ping = 0\n", "ping=0", "wait 0", runs, false, true,
         true},
        {"near, then far", "", "ping=0", "ping 1 30 0", runs, false, false, true},
        {"loss 3 within 5", "[Connection Gate]\ngate_max_loss = 5\n", "ping=40 loss=3", "wait 0", runs, false, true,
         true},
        {"loss 6 beyond 5", "[Connection Gate]\ngate_max_loss = 5\n", "ping=40 loss=6", "wait 0", runs, true, false,
         false},
        {"ping 500", "", "ping=500", "wait 0", runs, true, false, false},
        {"near name flood", "", "ping=0", "wait 0", "rename 1 F1\nwait 1\nrename 1 F2\nwait 1\nrename 1 F3", true,
         false, false},
        // The clock check asks for ping and loss too, for its own lines: those are no verdicts.
        {"near runner, clock check on", "[Clock Check]\nclock_enable = 1\n", "ping=0", "wait 0", runs, true, false,
         true},
    };
    for (const Case &c : cases) {
        std::string scenario = std::string("map de_dust2 32\nconnect 1 Player ") + c.connect + "\nenter 1\nwait 1\n";
        scenario += std::string(c.behaviour) + "\nwait 10\n" + c.later + "\n";
        // Eight different names, a second apart, put name changes into every case, including those
        // whose behaviour is only running.
        for (int i = 0; i < 8; ++i)
            scenario += std::string("rename 1 Late") + std::to_string(i) + "\nwait 1\n";
        scenario += "wait 20\nendmap\n";
        const TableRun run = RunTable(std::string("[General Options]\ndebug = 2\n") + c.sections, scenario);
        ASSERT_TRUE(run.error.empty()) << run.error;
        int lines = 0;
        for (const std::string &line : run.logLines) {
            sim::ToolLogEntry entry;
            // The entry is read only when the line parsed. Clock lines are left out because they
            // don't answer a gated question and would upset the sum below.
            lines += sim::ParseToolLogLine(line, &entry) && entry.check != sim::kCheckClock ? 1 : 0;
        }
        // Has to stop the test here, since front() on an empty list is undefined.
        ASSERT_FALSE(run.summary.players.empty()) << c.name;
        const sim::ToolPlayer &player = run.summary.players.front();
        EXPECT_GT(player.verdicts, 0) << c.name;
        // The watcher's count against CountingStats' own. That one counts questions about any
        // player, so the two can be equal only because the scenario connects a single one.
        EXPECT_EQ(player.verdicts, run.gatedQuestions) << c.name;
        // Each verdict ends either forgiven or as one line: with 12 verdicts and 5 lines, 7 must
        // be forgiven. A verdict lost or counted twice breaks the sum.
        EXPECT_EQ(player.forgiven + lines, player.verdicts) << c.name;
        if (c.allForgiven) {
            EXPECT_EQ(player.forgiven, player.verdicts) << c.name;
        } else if (c.noneForgiven) {
            EXPECT_EQ(player.forgiven, 0) << c.name;
        } else {
            EXPECT_GT(player.forgiven, 0) << c.name;
            EXPECT_LT(player.forgiven, player.verdicts) << c.name;
        }
        // In the clock check case every gated verdict is forgiven and yet a punishment is
        // expected, so it can only come from the ungated clock check.
        EXPECT_EQ(!Punishments(run.summary).empty(), c.punished) << c.name << ": " << Punishments(run.summary);
        EXPECT_EQ(run.summary.unknownVerdicts, 0) << c.name;
    }
}

// The built-in self-test plays the guide's: each console line of its block, in that order.
TEST(SimTool, TheSelfTestIsTheGuides) {
    const std::string guide = sim::ReadWholeFile(
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string() + "/docs/operator.md");
    // The later searches start from this heading, so blocks and names earlier in the guide can't
    // be taken for the self-test's.
    const size_t section = guide.find("**The one-minute self-test**");
    ASSERT_NE(section, std::string::npos);
    const size_t open = guide.find("```\n", section);
    // Skips the four characters of the opening fence, newline included, or the search would find
    // that same fence again.
    const size_t close = guide.find("```\n", open + 4);
    ASSERT_NE(close, std::string::npos);
    const std::vector<std::string> lines = sim::SplitLines(guide.substr(open + 4, close - open - 4));
    ASSERT_EQ(lines.size(), 3u);
    const sim::ToolScenario *scenario = sim::FindToolScenario("self-test");
    ASSERT_NE(scenario, nullptr);
    size_t from = 0;
    for (const std::string &line : lines) {
        const size_t at = scenario->text.find("\nconsole " + line + "\n", from);
        ASSERT_NE(at, std::string::npos) << line;
        // Steps over the leading newline only, because the newline ending one console line also
        // begins the next. In "\nconsole a\nconsole b\n" the first match is at 0, the search
        // resumes at 1 and finds the second at 10. Moving forward also enforces the order.
        from = at + 1;
    }
    for (int i = 1; i <= 4; ++i)
        EXPECT_NE(guide.find("`name test" + std::to_string(i) + "`", section), std::string::npos) << i;
    EXPECT_NE(scenario->text.find("rename 1 test4\n"), std::string::npos);
}

TEST(SimTool, LogLinesTakenApart) {
    struct Case {
        const char *line;
        bool parsed;
        int check;
        bool punishment;
        const char *name;
        int warn;
    };
    // A player's name may itself contain "] | ", so ending it at the first such mark would give
    // "a" instead of "a] | b". An empty name is still a valid entry, while a name cut off before
    // its end, or a line without the date prefix, is refused.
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
        // For a refused line the remaining columns are placeholders, and nothing in the entry is
        // looked at.
        ASSERT_EQ(sim::ParseToolLogLine(c.line, &entry), c.parsed) << c.line;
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
    // An existing debug line stays and the new one goes after it, at the end of its section and
    // ahead of [Other]. The section is found in any letter case and created at the end when
    // absent; a missing final newline is supplied, and CRLF endings come out as LF.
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
        // Reading back with "DEBUG" shows that the key's case doesn't matter and that the later of
        // two debug lines wins.
        EXPECT_EQ(sim::SettingInConfig(result, "DEBUG"), "2") << c.config;
    }
    // Quotes and the closing semicolon are stripped from the value, and the commented-out line
    // doesn't override it, so the answer is 3 and not 1.
    EXPECT_EQ(sim::SettingInConfig("[General Options]\n\"debug\" = \"3\";\n; debug = 1\n", "debug"), "3");
    // A key ahead of the section header doesn't belong to [General Options], so it reads as not
    // set.
    EXPECT_EQ(sim::SettingInConfig("debug = 1\n[General Options]\n", "debug"), "");
}

} // namespace
