// The command clock check through the built plugin on the simulated server: off it leaves
// everything as it was, pcw_clock and pcw_status answer, and on it punishes a fast clock.
#include "sim/server/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

// Two runs stamp their lines with different wall-clock times, so the stamp is replaced before logs
// are compared. The pattern is anchored at the line start, which leaves a date inside a message
// alone, and a line without a stamp, such as a setting in a start-up summary, passes unchanged.
// The parameter is a copy, so the caller's lines keep their stamps.
std::vector<std::string> MaskTimestamps(std::vector<std::string> lines) {
    static const std::regex prefix("^L [0-9]{2}/[0-9]{2}/[0-9]{4} - [0-9]{2}:[0-9]{2}:[0-9]{2}: ");
    for (std::string &line : lines)
        line = std::regex_replace(line, prefix, "L <time>: ");
    return lines;
}

sim::ServerOptions WithConfig(const std::string &text) {
    sim::ServerOptions options;
    options.configText = text;
    return options;
}

// Looks through the calls the server has recorded, so the answer covers the time since the last
// ClearHookCalls. A test that wants to show that a hook has gone must clear the record first.
bool HasHookCall(const sim::Server &server, const std::string &event) {
    for (const sim::HookCall &call : server.HookCalls())
        if (call.event == event)
            return true;
    return false;
}

// A line shorter than the start is compared as far as it goes and comes out unequal, so empty
// lines need no special case. The order of the lines is kept.
std::vector<std::string> LinesStartingWith(const std::vector<std::string> &lines, const std::string &start) {
    std::vector<std::string> found;
    for (const std::string &line : lines)
        if (line.compare(0, start.size(), start) == 0)
            found.push_back(line);
    return found;
}

// The exact text with the default values. The blanks count too: the tests compare the whole
// string, and one of them replaces three of its entries to get the text expected after a change.
const char *const kClockUsage = "\nusage: pcw_clock\n\n\t[command]  [value] [description]\n\n"
                                "\tclock_enable     0 - the command clock check (1 on, 0 off)\n"
                                "\tclock_budget   250 - milliseconds a clock may run ahead before a warning\n"
                                "\tclock_warn       4 - warnings before the punishment\n"
                                "\tclock_decay   10.000000 - seconds without a warning that take one away\n"
                                "\tclock_debug      1 - report and ban lines in the log (1 on, 0 off)\n"
                                "\tclock_ban     \"kick [userid]\" - the punishment, [userid] names the player\n";

// Copies of what a run left behind, so that two runs can be compared after the server of each has
// been destroyed.
struct RunRecord {
    std::string console;
    std::vector<std::string> log;
    std::vector<std::string> commands;
    bool cmdStartHooked;
};

// A map with a runner at three times real time (the footstep checks punish it), a client
// standing with a clock at twice real time, and the console commands.
RunRecord PlayMixedRun(const std::string &config) {
    sim::Server server(WithConfig(config));
    // A fatal ASSERT_TRUE returns without a value and so compiles in void functions alone. This
    // function returns a record, hence EXPECT_TRUE here and at its end.
    EXPECT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    server.Connect(1, "Runner");
    server.Enter(1);
    server.Connect(2, "Stander");
    server.Enter(2);
    server.Move(1, sim::MoveStyle::Run, 3.0);
    server.Move(2, sim::MoveStyle::Stand, 2.0);
    server.Wait(15.0);
    server.Console("pcw_cvar");
    server.Console("pcw_info");
    // pcw_cvar does not know the clock's settings, so this must not switch the check on. The
    // second that follows gives the plugin frames in which a wrongly accepted value would show as
    // a CmdStart hook, which the caller looks for.
    server.Console("pcw_cvar clock_enable 1");
    server.Wait(1.0);
    server.StartMap("de_inferno", 32);
    server.Wait(1.0);
    EXPECT_TRUE(server.HostErrors().empty());
    return {server.ConsoleText(), MaskTimestamps(server.LogLines()), server.ServerCommands(),
            HasHookCall(server, "CmdStart")};
}

TEST(ClockCheckOff, ARunLooksExactlyAsWithoutTheCheck) {
    const std::string general = "[General Options]\ndebug = 2\n";
    const RunRecord plain = PlayMixedRun(general);
    // The clock section stands both before and after the general one, with 50 and 1 in place of
    // the default 250 and 4. With values this strict the stander's doubled clock would soon be
    // reported if the check ran at all, so equal records show that clock_enable = 0 outweighs the
    // other settings.
    const RunRecord off = PlayMixedRun("[Clock Check]\nclock_enable = 0\nclock_budget = 50\n" + general +
                                       "[Clock Check]\nclock_warn = 1\n");
    EXPECT_EQ(plain.console, off.console);
    EXPECT_EQ(plain.log, off.log);
    EXPECT_EQ(plain.commands, off.commands);
    EXPECT_FALSE(plain.cmdStartHooked);
    EXPECT_FALSE(off.cmdStartHooked);
    EXPECT_TRUE(LinesStartingWith(plain.log, "L <time>: CL ").empty());
    EXPECT_EQ(1u, plain.commands.size()); // the runner, by the footstep checks
}

TEST(ClockCheckOn, TheOtherChecksBehaveAsBefore) {
    // A clock check whose punishment only prints: without its own lines and commands the log
    // is the same as when off, and so are the commands.
    const std::string general = "[General Options]\ndebug = 2\n";
    const RunRecord off = PlayMixedRun(general);
    // With the default kick the stander would leave the server and the rest of the log would
    // differ from the run without the check. An echo keeps him in the game, and its fixed
    // beginning lets the next statement take these commands out again.
    RunRecord on = PlayMixedRun(general + "[Clock Check]\nclock_enable = 1\nclock_ban = \"echo clock [userid]\"\n");
    on.commands.erase(std::remove_if(on.commands.begin(), on.commands.end(),
                                     [](const std::string &command) { return command.rfind("echo clock ", 0) == 0; }),
                      on.commands.end());
    EXPECT_TRUE(on.cmdStartHooked);
    std::vector<std::string> onWithoutClock;
    bool inClockSummary = false;
    for (const std::string &line : on.log) {
        // The summary is one stamped header followed by setting lines without a stamp. The header
        // switches the flag on before the line is filtered, so it is dropped as well, and the next
        // stamped line switches it off. The lengths 10 and 13 are those of "L <time>: " and "L
        // <time>: CL ".
        if (line == "L <time>: Clock Check: -> ")
            inClockSummary = true;
        else if (line.compare(0, 10, "L <time>: ") == 0)
            inClockSummary = false;
        if (!inClockSummary && line.compare(0, 13, "L <time>: CL ") != 0)
            onWithoutClock.push_back(line);
    }
    EXPECT_EQ(off.log, onWithoutClock);
    EXPECT_EQ(off.commands, on.commands);
    // Without this the comparison above would also pass if the check had done nothing. The
    // stander's first warning proves that it was at work during the run.
    EXPECT_FALSE(LinesStartingWith(on.log, "L <time>: CL [Debug]: Name[Stander] | Warn[1] |").empty());
}

class ClockCommands : public ::testing::Test {
  protected:
    ClockCommands() : server(WithConfig("[General Options]\ndebug = 2\n")) {}
    // The load is checked here and not in the constructor, because a fatal assertion cannot be
    // used in a constructor. When it fails in SetUp, the test body is not run.
    void SetUp() override {
        ASSERT_TRUE(server.Load()) << server.LastError();
        server.StartMap("de_dust2", 32);
    }
    // The console is cleared first, so the result is what this one line printed. An empty string
    // therefore means that the command was silent.
    std::string Type(const std::string &line) {
        server.ClearConsole();
        server.Console(line);
        return server.ConsoleText();
    }
    sim::Server server;
};

TEST_F(ClockCommands, ClockChangesSilentlyOrPrintsItsUsage) {
    EXPECT_TRUE(server.CommandExists("pcw_clock"));
    EXPECT_TRUE(server.CommandExists("pcw_status"));
    // Each refused line must print the table with the defaults, which also shows that no refused
    // line before it changed a value. The accepted line sets clock_warn to 4, its default, so the
    // table stays valid for what follows. It also shows that the case of the name does not matter
    // and that a further argument is passed over.
    struct Case {
        std::string line;
        bool usage;
    } cases[] = {
        {"pcw_clock", true},
        {"pcw_clock clock_budget", true},
        {"pcw_clock clock_speed 3", true},
        {"pcw_clock pcw_warn 3", true}, // the general settings are pcw_cvar's
        {"pcw_clock clock_warn \"\"", true},
        {"pcw_clock Clock_Warn 4 extra", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.usage ? kClockUsage : "", Type(c.line)) << c.line;
    // and pcw_cvar knows none of the clock's settings
    const std::string cvarUsage = Type("pcw_cvar");
    EXPECT_EQ(cvarUsage, Type("pcw_cvar clock_enable 1"));
    EXPECT_EQ(std::string::npos, cvarUsage.find("clock"));

    // Values out of range are taken silently and moved to the nearest limit: 99999 becomes 5000
    // and 0.5 becomes 1. The table printed below is what reveals it.
    EXPECT_EQ("", Type("pcw_clock clock_budget 99999"));
    EXPECT_EQ("", Type("pcw_clock clock_decay 0.5"));
    EXPECT_EQ("", Type("pcw_clock clock_ban \"banid 10 [userid]\""));
    std::string expected = kClockUsage;
    // The budget is right-aligned: one digit more takes one blank less, so both texts have 18
    // characters. The decay keeps its three blanks, so its entry shrinks from 23 characters to 22.
    expected.replace(expected.find("clock_budget   250"), 18, "clock_budget  5000");
    expected.replace(expected.find("clock_decay   10.000000"), 23, "clock_decay   1.000000");
    expected.replace(expected.find("\"kick [userid]\""), 15, "\"banid 10 [userid]\"");
    EXPECT_EQ(expected, Type("pcw_clock"));
    EXPECT_TRUE(server.HostErrors().empty());
}

TEST_F(ClockCommands, SwitchedOnByCommandTheHookArrivesAtTheNextFrame) {
    server.Connect(1, "Alpha");
    server.Enter(1);
    server.Wait(1.0);
    EXPECT_FALSE(HasHookCall(server, "CmdStart"));
    EXPECT_EQ("", Type("pcw_clock clock_enable 1"));
    server.Wait(0.05);
    EXPECT_TRUE(HasHookCall(server, "CmdStart"));
    for (const sim::HookCall &call : server.HookCalls()) {
        if (call.event == "CmdStart") {
            // MRES_IGNORED tells Metamod that the plugin did not take over the call, so the
            // player's command goes on to the game as usual.
            EXPECT_EQ(MRES_IGNORED, call.mres);
        }
    }
    EXPECT_EQ("", Type("pcw_clock clock_enable 0"));
    // The frames that follow the switch may still carry a hooked call. They are run first and
    // their record is cleared, so the second after that must be free of CmdStart.
    server.Wait(0.05);
    server.ClearHookCalls();
    server.Wait(1.0);
    EXPECT_FALSE(HasHookCall(server, "CmdStart"));
}

TEST_F(ClockCommands, StatusListsThePlayersInTheGame) {
    EXPECT_EQ("\nslot userid  name                            ping loss  SH SH New  NS  CL  ratio  ahead\n",
              Type("pcw_status"));
    server.Connect(1, "Alpha");
    server.Enter(1);
    const std::string player = "\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba"; // Игрок: 5 characters, 10 bytes
    server.Connect(2, player);
    server.Enter(2);
    // The 120 and the 4 are the ping and the loss that his row shows below, unlike the 30 and 0 of
    // the other two.
    server.Connect(3, "Bravo", sim::ClientSetup{120, 4, "", ""});
    server.Enter(3);
    server.Connect(5, "Waiting"); // connected, not yet in the game
    Type("pcw_clock clock_enable 1");
    server.Move(3, sim::MoveStyle::Stand, 1.1);
    server.Wait(20.0);
    const std::string status = Type("pcw_status");
    std::vector<std::string> lines;
    // The text begins with a line end, so lines[0] is empty and lines[1] is the header. The three
    // players in the game follow in lines[2] to lines[4], which makes five. A sixth line would
    // mean that the client who is still connecting was listed.
    for (size_t start = 0, end; (end = status.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(status.substr(start, end - start));
    ASSERT_EQ(5u, lines.size()) << status;
    // Frames of 10 and 11 ms against commands of 10: a few milliseconds of lead come and go.
    // Bravo loses packets: the connection gate forgives him, which the '*' after his ping shows.
    const std::regex alpha("   1 +" + std::to_string(server.UserId(1)) +
                           "  Alpha {27}  30    0   0      0   0   0   1\\.00 +[0-9]");
    // Name and padding take 32 characters, here 5 and 27 blanks. Padding by bytes would give the
    // 10-byte name in the next row 22 blanks and shift its numbers.
    EXPECT_TRUE(std::regex_match(lines[2], alpha)) << lines[2];
    // padded by characters: its numbers stand where Alpha's do
    const std::regex utf8("   2 +" + std::to_string(server.UserId(2)) + "  " + player +
                          " {27}  30    0   0      0   0   0   1\\.00 +[0-9]");
    EXPECT_TRUE(std::regex_match(lines[3], utf8)) << lines[3];
    const std::regex bravo("   3 +" + std::to_string(server.UserId(3)) +
                           "  Bravo {27}120\\*    4   0      0   0   [0-9]   1\\.[01][0-9] +[0-9]+");
    // The mark shares the ping's field of four characters: "  30" for Alpha and "120*" here, so
    // the columns after it still line up.
    EXPECT_TRUE(std::regex_match(lines[4], bravo)) << lines[4];
}

TEST(ClockCheckOn, AFastClockIsPunishedAndAnHonestOneIsNot) {
    sim::Server server(WithConfig("[General Options]\ndebug = 2\n[Clock Check]\nclock_enable = 1\n"));
    ASSERT_TRUE(server.Load()) << server.LastError();
    const std::vector<std::string> startLog = MaskTimestamps(server.LogLines());
    // The summary is the end of the start-up log: one header and six settings, seven lines. The
    // decay has four decimals here, where the usage text prints six.
    const std::vector<std::string> summary(startLog.end() - 7, startLog.end());
    EXPECT_EQ((std::vector<std::string>{"L <time>: Clock Check: -> ", "clock_enable  \"1\"", "clock_budget  \"250\"",
                                        "clock_warn  \"4\"", "clock_decay  \"10.0000\"", "clock_debug  \"1\"",
                                        "clock_ban  \"kick [userid]\""}),
              summary);

    server.StartMap("de_dust2", 32);
    server.Connect(1, "Honest");
    server.Enter(1);
    server.Connect(2, "Fast");
    server.Enter(2);
    server.Move(1, sim::MoveStyle::Run, 1.0);
    server.Move(2, sim::MoveStyle::Stand, 1.5);
    // Taken while the player is surely still in slot 2, because the kick comes during the wait.
    const int fastId = server.UserId(2);
    server.Wait(20.0);

    EXPECT_EQ(std::vector<std::string>{"kick #" + std::to_string(fastId) + "\n"}, server.ServerCommands());
    const std::vector<std::string> lines = LinesStartingWith(MaskTimestamps(server.LogLines()), "L <time>: CL ");
    // Between the engine's brakes the clock gains game time: at three budgets of it the
    // punishment comes at once, before the fifth warning. The ban line shows what was gained,
    // and names the punishment's trace file (tests/e2e/clock_trace_test.cpp).
    ASSERT_EQ(4u, lines.size());
    // A warning comes as soon as the lead passes the budget of 250, so each report shows 250 to
    // 299 ms. The ban line below shows 750 to 799, which is three budgets of 250, with the
    // warnings still at 3.
    for (int i = 0; i < 3; ++i) {
        const std::regex report("L <time>: CL \\[Debug\\]: Name\\[Fast\\] \\| Warn\\[" + std::to_string(i + 1) +
                                "\\] \\| Ahead\\[2[5-9][0-9]\\] \\| Ratio\\[1\\.[0-9]{2}\\] \\| Ping\\[30\\] \\| "
                                "Loss\\[0\\] \\| Time\\[[0-9]+\\.[0-9]{2}\\]");
        EXPECT_TRUE(std::regex_match(lines[static_cast<size_t>(i)], report)) << lines[static_cast<size_t>(i)];
    }
    const std::regex ban("L <time>: CL \\[BAN\\]: Name\\[Fast\\] \\| Warn\\[3\\] \\| Ahead\\[7[5-9][0-9]\\] \\| "
                         "Ratio\\[1\\.[0-9]{2}\\] \\| Ping\\[30\\] \\| Loss\\[0\\] \\| Time\\[[0-9]+\\.[0-9]{2}\\] \\| "
                         "Trace\\[traces/CL_[0-9]{2}_[0-9]{2}_[0-9]{4}_[0-9]{6}_" +
                         std::to_string(fastId) + "\\.trace\\]");
    EXPECT_TRUE(std::regex_match(lines[3], ban)) << lines[3];
    EXPECT_TRUE(server.HostErrors().empty());
}

} // namespace
