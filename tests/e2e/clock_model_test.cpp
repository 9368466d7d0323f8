// The command clock check against the simulator's clients and connections, through the built
// plugin in fast-forward: a few of the figures that pacewarden-sim --clock-figures measures in
// full, each in seconds of running, and the client model's own rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"
#include "sim/tools/tool_clock.h"
#include "sim/tools/tool_report.h"

namespace {

const std::string &FiguresConfig() {
    static const std::string config = sim::ClockFiguresConfig("");
    return config;
}

struct HackLimit {
    const char *hack;
    double factor; // 0: the case's fixed hack
    double limit;  // seconds from switching on to the punishment, at most
};

// The goals, worst case over a few seeds (rate30: the home connection, as it is).
const HackLimit kHackLimits[] = {
    {"rate30", 1.2, 60.0}, {"rate30", 1.5, 20.0},   {"rate30", 2.0, 10.0}, {"rate30", 5.0, 10.0},
    {"bursts", 0.0, 60.0}, {"slowfast", 0.0, 60.0}, {"loss", 1.5, 20.0},
};

TEST(ClockModel, SpeedHacksArePunishedWithinTheirGoal) {
    for (const HackLimit &limit : kHackLimits) {
        const sim::ClockHackCase *hackCase = sim::FindClockHackCase(limit.hack);
        ASSERT_NE(hackCase, nullptr) << limit.hack;
        for (int seed = 1; seed <= 3; ++seed) {
            std::string error;
            const sim::ClockJobResult result = sim::RunClockHack(sim::ServerOptions{}, FiguresConfig(), {}, *hackCase,
                                                                 limit.factor, seed, limit.limit + 1.0, &error);
            ASSERT_TRUE(error.empty()) << error;
            EXPECT_GE(result.seconds, 0.0) << limit.hack << " " << limit.factor << " seed " << seed << " not punished";
            EXPECT_LE(result.seconds, limit.limit) << limit.hack << " " << limit.factor << " seed " << seed;
        }
    }
}

struct HonestLimit {
    const char *profile;
    int mostWarnings; // over ten minutes of eight players
};

TEST(ClockModel, HonestPlayersOnLossyLaggyConnectionsAreNotPunished) {
    const HonestLimit limits[] = {{"home", 0}, {"highfps", 0}, {"wifi", 0}, {"background", 2}, {"worst", 8}};
    for (const HonestLimit &limit : limits) {
        std::string error;
        const sim::ClockJobResult result =
            sim::RunClockHonest(sim::ServerOptions{}, FiguresConfig(), {}, *sim::FindClockHonestProfile(limit.profile),
                                1, 1, 10.0 / 60.0, 8, &error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_NEAR(8.0 * 10.0 / 60.0, result.playerHours, 1e-6) << limit.profile;
        EXPECT_EQ(0, result.punishments) << limit.profile;
        EXPECT_LE(result.warnings, limit.mostWarnings) << limit.profile << " " << result.warnings;
    }
}

// A client that stalls and catches up, a lossy one whose dropped commands the engine replays,
// a 1000 fps one and a 30 fps one: what reaches the game is what the client's clock made,
// less only what the engine cannot replay.
TEST(ClockModel, TheEngineRunsWhatTheClientMadeLessWhatItCannotReplay) {
    struct Case {
        const char *line;
        double least, most; // command seconds run over 60 s of real time
        bool replays;
    };
    const Case cases[] = {
        {"net 1 fps=100 cmdrate=100 latency=20", 60.4, 60.5, false},
        {"net 1 fps=1000 cmdrate=100 latency=20", 60.4, 60.5, false},
        {"net 1 fps=30 cmdrate=30 latency=20", 60.4, 60.5, false},
        {"net 1 fps=333 cmdrate=60", 60.4, 60.5, false},
        {"net 1 fps=100 cmdrate=30 stalls=10 stall=1-2", 54.0, 60.5, false}, // the brake drops some catch-ups
        {"net 1 fps=100 cmdrate=30 loss=10 burst=2", 59.0, 61.0, true},
        {"net 1 fps=100 cmdrate=100 loss=50 burst=40 backup=2", 20.0, 45.0, true}, // runs of 24 and more: none
        // 1 % fast: after 50 s half a second ahead, and the engine's brake drops half a second.
        {"net 1 fps=100 cmdrate=100 drift=1", 60.45, 60.6, false},
    };
    for (const Case &c : cases) {
        sim::ServerOptions options;
        options.configText = FiguresConfig();
        options.skipMovement = true;
        options.recordHookCalls = false;
        sim::Server server(options);
        std::string error;
        const std::string scenario =
            std::string("map de_dust2 32\nconnect 1 Alpha\nenter 1\n") + c.line + "\nwait 60.5\n";
        ASSERT_TRUE(sim::PlayScenario(server, scenario, "model", &error)) << error;
        const sim::ClientCommandStats stats = server.CommandStats(1);
        EXPECT_GE(stats.commandSeconds, c.least) << c.line << " " << stats.commandSeconds;
        EXPECT_LE(stats.commandSeconds, c.most) << c.line << " " << stats.commandSeconds;
        EXPECT_EQ(c.replays, stats.replayed > 0) << c.line;
        EXPECT_TRUE(server.HostErrors().empty()) << c.line;
    }
}

// A cheat's empty commands: msec 0 in nine frames of ten, the tenth carrying the time held.
// The engine runs all of them (the long one as two halves); the time run is the real time.
TEST(ClockModel, EmptyCommandsCarryTheirTimeIntoALaterCommand) {
    sim::ServerOptions options;
    options.configText = FiguresConfig();
    options.skipMovement = true;
    options.recordHookCalls = false;
    sim::Server server(options);
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    server.Connect(1, "Alpha");
    server.Enter(1);
    sim::ConnectionProfile profile;
    profile.fps = 100.0;
    profile.cmdRate = 100.0;
    profile.zeroMsecFrames = 9;
    server.SetConnection(1, profile);
    server.Wait(60.5);
    const sim::ClientCommandStats stats = server.CommandStats(1);
    EXPECT_GE(stats.commandSeconds, 60.3);
    EXPECT_LE(stats.commandSeconds, 60.6);
    // 6000 frames: 5400 empty commands, 600 of 100 msec run as 1200 halves.
    EXPECT_GE(stats.run, 6500);
    EXPECT_LE(stats.run, 6700);
    EXPECT_TRUE(server.HostErrors().empty());
}

TEST(ClockModel, BotsAreMarkedAsFakeClientsAndIgnored) {
    sim::ServerOptions options;
    options.configText = FiguresConfig();
    sim::Server server(options);
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    sim::ClientSetup bot;
    bot.kind = sim::ClientKind::Fake;
    server.Connect(1, "Bot", bot);
    server.Enter(1);
    server.Connect(2, "Human");
    server.Enter(2);
    ASSERT_NE(server.ClientEdict(1)->v.flags & FL_FAKECLIENT, 0);
    EXPECT_EQ(server.ClientEdict(2)->v.flags & FL_FAKECLIENT, 0);
    server.Move(1, sim::MoveStyle::Stand, 3.0);
    server.Move(2, sim::MoveStyle::Stand, 3.0);
    server.Wait(15.0);
    EXPECT_EQ(server.ServerCommands(), std::vector<std::string>{"echo clock-punish #2\n"});
}

TEST(ClockModel, MalformedConnectionAndHackLinesStopTheScenario) {
    const std::pair<const char *, const char *> cases[] = {
        {"net 1 profile=dialup", "bad:1: expected profile=lan|home|highfps|oddfps|lowfps|wifi|background|worst, found "
                                 "'dialup'"},
        {"net 1 fps=0", "bad:1: expected fps=1.0000..1000.000, found '0'"},
        {"net 1 stall=3-1", "bad:1: expected stall=S or MIN-MAX seconds, found '3-1'"},
        {"net 1 color=red", "bad:1: unknown key 'color'; expected: net <slot> [profile=home] [fps=N] [wobble=F] "
                            "[cmdrate=N] [backup=N] [latency=MS] [jitter=MS] [loss=PCT] [burst=N] [stalls=S] [stall=S] "
                            "[collapses=S] [collapse=S] [collapsefps=N] [hitches=S] [hitch=S] [drift=PCT] [load=S] "
                            "[uplink=KB/S] [packet=BYTES] [seed=N]"},
        {"hack 1 fast", "bad:1: expected off|FACTOR|bursts|slowfast, found 'fast'"},
        {"hack 1 1.5 period=0", "bad:1: expected period=0.0100..3600.000, found '0'"},
    };
    for (const auto &c : cases) {
        sim::Server server;
        std::string error;
        EXPECT_FALSE(sim::PlayScenario(server, c.first, "bad", &error)) << c.first;
        EXPECT_EQ(c.second, error) << c.first;
    }
}

TEST(ClockModel, TheClosingTableShowsTheClockCheck) {
    sim::ToolLogEntry entry;
    ASSERT_TRUE(sim::ParseToolLogLine("L 12/19/2026 - 00:14:39: CL [Debug]: Name[Alpha] | Warn[3] | Ahead[380] | "
                                      "Ratio[1.07] | Ping[30] | Loss[0] | Time[7.27]",
                                      &entry));
    EXPECT_EQ(sim::kCheckClock, entry.check);
    EXPECT_FALSE(entry.punishment);
    EXPECT_EQ("Alpha", entry.name);
    EXPECT_EQ(3, entry.warn);
    ASSERT_TRUE(sim::ParseToolLogLine("L 12/19/2026 - 00:14:39: CL [BAN]: Name[Alpha] | Warn[5] | Ahead[251] | "
                                      "Ratio[1.00] | Ping[30] | Loss[0] | Time[16.08]",
                                      &entry));
    EXPECT_TRUE(entry.punishment);
    EXPECT_STREQ("CL", sim::ToolCheckName(sim::kCheckClock));
}

} // namespace
