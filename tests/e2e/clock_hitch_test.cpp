// The clock check on a server that hitches, against rare large bursts, at another clockwindow,
// behind the gate's loss limit and when examination starts again, through the built plugin.
// Every case states what the check should do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"

namespace {

const char *const kClockConfig =
    "[General Options]\ndebug = 2\n[Clock Check]\nclock_enable = 1\nclock_ban = echo clock-punish [userid]\n";
// The footstep and displacement checks with their defaults, the gate's loss limit at its top.
const char *const kGateConfig = "[General Options]\ndebug = 2\n[Connection Gate]\ngate_max_loss = 127\n";

struct HitchCase {
    const char *name;
    const char *config;
    bool movement;      // the movement code runs (the footstep checks); else fast-forward (the clock check alone)
    std::string setup;  // played first
    std::string action; // played from the moment the times count from
    // What the check should do: punish within `within` seconds of the action's start, or punish
    // nobody (and, with `noReports`, not even report anybody).
    bool punished;
    double within;
    bool noReports;
};

std::string Players(int count, const std::string &net) {
    std::string text = "map de_dust2 32\n";
    for (int slot = 1; slot <= count; ++slot) {
        const std::string n = std::to_string(slot);
        text += "connect " + n + " Player" + n + "\nenter " + n + "\nnet " + n + " " + net + " seed=" + n + "\n";
    }
    return text + "wait 5\n";
}

// A cl_cmdrate 5 player with 10 % loss dies and gets a body again at each round restart, and
// leaves and comes back (a new grace), again and again.
std::string ExaminedAgain() {
    const std::string net = "profile=home fps=50 cmdrate=5 latency=25 jitter=0 loss=10 burst=1 drift=0";
    std::string text;
    for (int cycle = 1; cycle <= 20; ++cycle) {
        text += "wait 20\nkill 1\nwait 6\nrestart\nwait 20\n";
        text += "disconnect 1\nwait 2\nconnect 1 Player1\nenter 1\nnet 1 " + net +
                " seed=" + std::to_string(cycle + 1) + "\n";
    }
    return text + "wait 20\n";
}

const HitchCase kCases[] = {
    // The server busy 0.3 s before it reads the packets every 6 s (a console command that
    // blocks): every player's busy frame brings 0.3 s of commands against a 10 ms step.
    {"BusyReadPunishesNobody", kClockConfig, false, Players(8, "profile=lan"), "busy before 0.3 every=6\nwait 70\n",
     false, 0.0, false},
    // Busy while reading, after the packets of the first four (a client's string command that
    // blocks): the packets that came meanwhile are read in the same frame.
    {"BusyWhileReadingPunishesNobody", kClockConfig, false, Players(8, "profile=lan"),
     "busy read 0.3 every=6 slot=4\nwait 70\n", false, 0.0, false},
    // Busy after the read (StartFrame, the physics): the next frame covers the commands.
    {"BusyAfterTheReadPunishesNobody", kClockConfig, false, Players(8, "profile=lan"),
     "busy after 0.3 every=6\nwait 70\n", false, 0.0, true},
    // A second's backlog at cl_cmdrate 100 (10 kB) drained over 150 ms by the uplink.
    {"AStallDrainedIn150msPunishesNobody", kClockConfig, false,
     Players(1, "profile=lan stalls=8 stall=1 uplink=76.667"), "wait 120\n", false, 0.0, false},
    {"AStallDrainedIn30msPunishesNobody", kClockConfig, false, Players(1, "profile=lan stalls=8 stall=1 uplink=343.33"),
     "wait 120\n", false, 0.0, false},
    // One warning a burst, decayed before the next: 4x for 0.6 s and 6x for 0.56 s every 10.5 s.
    {"RareBurstsOfFourTimesArePunished", kClockConfig, false, Players(1, "profile=home"),
     "hack 1 bursts factor=4 on=0.6 period=10.5\nwait 120\n", true, 60.0, false},
    {"RareBurstsOfSixTimesArePunished", kClockConfig, false, Players(1, "profile=home"),
     "hack 1 bursts factor=6 on=0.56 period=10.5\nwait 120\n", true, 60.0, false},
    {"RareMsecBurstsArePunished", kClockConfig, false, Players(1, "profile=home"),
     "hack 1 bursts factor=4 on=0.6 period=10.5 clock=msec\nwait 120\n", true, 60.0, false},
    // clockwindow 0.3: the engine's brake leaves silences of 0.3 s, not 0.5.
    {"At_clockwindow_0_3_1_2xIsPunished", kClockConfig, false,
     "console clockwindow 0.3\n" + Players(1, "profile=home cmdrate=10"), "hack 1 1.2\nwait 150\n", true, 60.0, false},
    {"At_clockwindow_0_3_1_5xIsPunished", kClockConfig, false,
     "console clockwindow 0.3\n" + Players(1, "profile=home cmdrate=10"), "hack 1 1.5\nwait 150\n", true, 20.0, false},
    // The engine's loss is the client's byte masked to 0-127: with gate_max_loss at its top, a 5x
    // runner reporting 127 must still be examined (and one at 100 is).
    {"ARunnerReportingLoss127IsExamined", kGateConfig, true,
     "map de_dust2 32\nconnect 1 Runner ping=30 loss=127\nenter 1\nwait 2\n", "move 1 style=run speed=5\nwait 30\n",
     true, 20.0, false},
    {"ARunnerReportingLoss100IsExamined", kGateConfig, true,
     "map de_dust2 32\nconnect 1 Runner ping=30 loss=100\nenter 1\nwait 2\n", "move 1 style=run speed=5\nwait 30\n",
     true, 20.0, false},
    // Examination that starts again, at the grace's end and at a body again after a death and a
    // round restart, counts only what comes after it: an honest low-rate lossy player is never
    // even reported.
    {"ExaminedAgainAfterARespawnOrItsGraceReportsNothing", kClockConfig, false,
     Players(1, "profile=home fps=50 cmdrate=5 latency=25 jitter=0 loss=10 burst=1 drift=0 seed=1"), ExaminedAgain(),
     false, 0.0, true},
};

struct Outcome {
    int punishments = 0;
    double first = -1.0; // seconds from the action's start to the first punishment
    int reports = 0;     // the checks' report lines
};

Outcome Play(const HitchCase &c) {
    Outcome outcome;
    sim::ServerOptions options;
    options.configText = c.config;
    options.skipMovement = !c.movement;
    options.recordHookCalls = false;
    options.recordSounds = false;
    options.executeQueuedCommands = false; // a punished player stays and keeps counting
    sim::Server *running = nullptr;
    double start = 0.0;
    size_t seen = 0;
    options.frameStart = [&]() {
        if (running == nullptr)
            return;
        for (; seen < running->ServerCommands().size(); ++seen) {
            const std::string &command = running->ServerCommands()[seen];
            if (command.find("clock-punish") == std::string::npos && command.find("kick #") == std::string::npos)
                continue;
            if (outcome.first < 0.0)
                outcome.first = running->Time() - start;
            ++outcome.punishments;
        }
    };
    sim::Server server(options);
    EXPECT_TRUE(server.Load()) << server.LastError();
    std::string error;
    EXPECT_TRUE(sim::PlayScenario(server, c.setup, "setup", &error)) << error;
    running = &server;
    start = server.Time();
    seen = server.ServerCommands().size();
    EXPECT_TRUE(sim::PlayScenario(server, c.action, "action", &error)) << error;
    server.Frames(1);
    for (const std::string &line : server.LogLines())
        outcome.reports += line.find(" [Debug]: ") != std::string::npos ? 1 : 0;
    EXPECT_TRUE(server.HostErrors().empty());
    return outcome;
}

const HitchCase *Case(const std::string &name) {
    for (const HitchCase &c : kCases)
        if (name == c.name)
            return &c;
    return nullptr;
}

class ClockHitch : public testing::TestWithParam<const char *> {};

TEST_P(ClockHitch, TheCheckDoesWhatItShould) {
    const HitchCase *c = Case(GetParam());
    ASSERT_NE(c, nullptr) << GetParam();
    const Outcome outcome = Play(*c);
    if (c->punished) {
        EXPECT_GE(outcome.first, 0.0) << "never punished";
        EXPECT_LE(outcome.first, c->within);
    } else {
        EXPECT_EQ(outcome.punishments, 0) << "first after " << outcome.first << " s";
        if (c->noReports) {
            EXPECT_EQ(outcome.reports, 0);
        }
    }
}

std::string CaseName(const testing::TestParamInfo<const char *> &param) { return param.param; }

const char *const kCaseNames[] = {"BusyAfterTheReadPunishesNobody",
                                  "AStallDrainedIn30msPunishesNobody",
                                  "ARunnerReportingLoss100IsExamined",
                                  "BusyReadPunishesNobody",
                                  "BusyWhileReadingPunishesNobody",
                                  "AStallDrainedIn150msPunishesNobody",
                                  "RareBurstsOfFourTimesArePunished",
                                  "RareBurstsOfSixTimesArePunished",
                                  "RareMsecBurstsArePunished",
                                  "At_clockwindow_0_3_1_2xIsPunished",
                                  "At_clockwindow_0_3_1_5xIsPunished",
                                  "ARunnerReportingLoss127IsExamined",
                                  "ExaminedAgainAfterARespawnOrItsGraceReportsNothing"};
INSTANTIATE_TEST_SUITE_P(Cases, ClockHitch, testing::ValuesIn(kCaseNames), CaseName);

} // namespace
