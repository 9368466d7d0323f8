// The engine's own limits on a client's move commands, per engine kind, and ReHLDS's speed-hack
// detection: what each drops, when it punishes, and what it never touches (a stock engine, bots,
// copies of the last command). No plugin is loaded: only the host is examined.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"

namespace {

using sim::ClientKind;
using sim::EngineKind;

std::unique_ptr<sim::Server> Host(EngineKind kind, double frameTime = 0.0,
                                  const sim::EngineSpeedCheck &speedCheck = {}) {
    sim::ServerOptions options;
    options.engineKind = kind;
    options.frameTime = frameTime;
    options.engineSpeedCheck = speedCheck;
    options.recordHookCalls = false;
    options.recordSounds = false;
    options.skipMovement = true;
    auto server = std::make_unique<sim::Server>(options);
    server->StartMap("de_dust2", 32);
    return server;
}

void Join(sim::Server &server, int slot, ClientKind kind = ClientKind::Networked) {
    sim::ClientSetup setup;
    setup.kind = kind;
    ASSERT_TRUE(server.Connect(slot, "Player" + std::to_string(slot), setup));
    server.Enter(slot);
}

sim::ConnectionProfile Clean(double fps = 100, double cmdRate = 30, int backups = 2) {
    sim::ConnectionProfile p;
    p.fps = fps;
    p.cmdRate = cmdRate;
    p.cmdBackup = backups;
    p.latency = 0.025;
    p.jitter = 0.0;
    p.loss = 0.0;
    return p;
}

sim::SpeedHack Constant(double factor) {
    sim::SpeedHack hack;
    hack.kind = sim::SpeedHack::Kind::Constant;
    hack.factor = factor;
    return hack;
}

// A frame runs at most sv_rehlds_movecmd_max_ticks + 1 commands of one client (the engine counts
// the ones already run and drops a command once more than 24 are in); a stock engine has no
// such limit. Ideal clients send their frame's commands as one packet.
TEST(EngineLimits, AFrameRunsAtMostTwentyFiveCommandsOfAClientOnReHlds) {
    const struct {
        EngineKind kind;
        const char *maxTicks; // typed at the console; null: the default
        int commandsAFrame;   // 1 msec commands in 10, 25, 26 or 50 ms frames
        int runAFrame;
    } cases[] = {
        {EngineKind::ReHlds, nullptr, 10, 10}, {EngineKind::ReHlds, nullptr, 25, 25},
        {EngineKind::ReHlds, nullptr, 26, 25}, {EngineKind::ReHlds, nullptr, 50, 25},
        {EngineKind::ReHlds, "10", 50, 11},    {EngineKind::ReHlds, "0", 50, 50},
        {EngineKind::Stock, nullptr, 50, 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::EngineKindName(c.kind)) + " max_ticks " + (c.maxTicks ? c.maxTicks : "-") + " " +
                     std::to_string(c.commandsAFrame) + " a frame");
        sim::EngineSpeedCheck off; // a client this far behind would meet the slow-motion rule
        off.enabled = false;
        auto server = Host(c.kind, c.commandsAFrame / 1000.0, off);
        if (c.maxTicks != nullptr)
            server->Console(std::string("sv_rehlds_movecmd_max_ticks ") + c.maxTicks);
        Join(*server, 1);
        server->Move(1, sim::MoveStyle::Run, 1.0, 1);
        const int frames = 40; // under a second: the clock brake never looks
        server->Frames(frames);
        const sim::ClientCommandStats stats = server->CommandStats(1);
        EXPECT_EQ(stats.run, c.runAFrame * frames);
        EXPECT_EQ(stats.tickDropped, (c.commandsAFrame - c.runAFrame) * frames);
        EXPECT_EQ(stats.dropped, 0);
    }
}

// A stalled connection's held packets arrive in one frame: ReHLDS runs 25 of their commands and
// loses the rest of the stall's time, a stock engine runs them all.
TEST(EngineLimits, AStallsCatchUpLosesMostOfTheHeldTimeOnReHlds) {
    for (EngineKind kind : {EngineKind::ReHlds, EngineKind::Stock}) {
        SCOPED_TRACE(sim::EngineKindName(kind));
        auto server = Host(kind);
        Join(*server, 1);
        sim::ConnectionProfile p = Clean();
        p.stallEvery = 5.0;
        p.stallSeconds[0] = p.stallSeconds[1] = 2.0;
        server->SetConnection(1, p);
        server->Wait(60.0);
        const sim::ClientCommandStats stats = server->CommandStats(1);
        if (kind == EngineKind::ReHlds) {
            EXPECT_GT(stats.tickDropped, 1000);
            EXPECT_LT(stats.commandSeconds, 0.8 * 60.0);
        } else {
            EXPECT_EQ(stats.tickDropped, 0);
            EXPECT_GT(stats.commandSeconds, 0.9 * 60.0);
        }
    }
}

// A packet's lost commands are run again below 24 of them, none at 24 or more; on ReHLDS the
// replayed backups count for the frame's limit like new commands.
TEST(EngineLimits, LostCommandsAreReplayedBelowTwentyFour) {
    const struct {
        double fps, cmdRate; // commands a packet = fps / cmdRate
        bool replays;
    } cases[] = {{100, 10, true}, {100, 5, true}, {100, 4, false}, {100, 2, false}};
    for (EngineKind kind : {EngineKind::ReHlds, EngineKind::Stock}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(sim::EngineKindName(kind)) + " " + std::to_string(c.fps / c.cmdRate) +
                         " commands a packet");
            auto server = Host(kind);
            Join(*server, 1);
            sim::ConnectionProfile p = Clean(c.fps, c.cmdRate, 0);
            p.loss = 0.2;
            server->SetConnection(1, p);
            server->Wait(30.0);
            const sim::ClientCommandStats stats = server->CommandStats(1);
            EXPECT_GT(stats.packetsLost, 0);
            EXPECT_EQ(stats.replayed > 0, c.replays);
        }
    }
}

// Commands whose lerp_msec lies outside 0..100 are dropped by ReHLDS (unless
// sv_rehlds_movecmd_clamp_interp is 0); a stock engine runs them; a bot's are never looked at.
TEST(EngineLimits, CommandsWithLerpOutsideZeroToHundredAreDroppedOnReHlds) {
    const struct {
        EngineKind kind;
        ClientKind client;
        int lerp;
        const char *clamp;
        bool dropped;
    } cases[] = {
        {EngineKind::ReHlds, ClientKind::Networked, 100, "1", false},
        {EngineKind::ReHlds, ClientKind::Networked, 0, "1", false},
        {EngineKind::ReHlds, ClientKind::Networked, 101, "1", true},
        {EngineKind::ReHlds, ClientKind::Networked, -1, "1", true},
        {EngineKind::ReHlds, ClientKind::Networked, 250, "0", false},
        {EngineKind::ReHlds, ClientKind::Fake, 250, "1", false},
        {EngineKind::Stock, ClientKind::Networked, 250, "1", false},
    };
    for (const auto &c : cases) {
        for (bool modelled : {false, true}) {
            if (modelled && c.client == ClientKind::Fake)
                continue;
            SCOPED_TRACE(std::string(sim::EngineKindName(c.kind)) + " " + sim::ClientKindName(c.client) + " lerp " +
                         std::to_string(c.lerp) + " clamp " + c.clamp + (modelled ? " (connection model)" : ""));
            auto server = Host(c.kind);
            server->Console(std::string("sv_rehlds_movecmd_clamp_interp ") + c.clamp);
            Join(*server, 1, c.client);
            if (modelled)
                server->SetConnection(1, Clean());
            server->SetLerpMsec(1, c.lerp);
            server->Move(1, sim::MoveStyle::Run);
            server->Wait(2.0);
            const sim::ClientCommandStats stats = server->CommandStats(1);
            EXPECT_EQ(stats.interpDropped > 0, c.dropped);
            EXPECT_EQ(stats.run == 0, c.dropped);
        }
    }
}

// sv_rehlds_movecmd_max_null_streak: off by default; set, msec-0 commands beyond that many in a
// row are dropped.
TEST(EngineLimits, NullStreakDropsEmptyCommandsOnlyWhenSet) {
    for (const char *streak : {"0", "3"}) {
        SCOPED_TRACE(streak);
        auto server = Host(EngineKind::ReHlds);
        server->Console(std::string("sv_rehlds_movecmd_max_null_streak ") + streak);
        server->Console("sv_rehlds_movecmdrate_max_burst 0"); // 5000 commands a second: the rate limiter's
        Join(*server, 1);
        // 5000 fps: four commands of 0 msec, then one of 1 msec.
        sim::ConnectionProfile p = Clean(5000, 100, 0);
        server->SetConnection(1, p);
        server->Wait(2.0);
        EXPECT_EQ(server->CommandStats(1).nullDropped > 0, std::string(streak) == "3");
    }
}

struct SpeedCase {
    const char *name;
    EngineKind kind;
    ClientKind client;
    double factor;
    std::vector<std::string> console; // typed before the client joins
    const char *punished;             // the drop reason, or null
    bool dropsCommands;
};

// ReHLDS's speed check: drops the commands of a client more than 300 ms ahead at a scale above
// max_scale (3.0), warns only with max_warnings >= 0, and drops the client at the warning after
// max_warnings; slow motion below min_scale likewise. A stock engine has no such check, and bots
// are never checked.
TEST(EngineSpeedCheck, DropsWarnsAndPunishesAsItsCvarsSay) {
    const SpeedCase cases[] = {
        {"1x, defaults", EngineKind::ReHlds, ClientKind::Networked, 1.0, {}, nullptr, false},
        {"1.2x, max_warnings 0",
         EngineKind::ReHlds,
         ClientKind::Networked,
         1.2,
         {"sv_rehlds_movecmdtime_max_warnings 0"},
         nullptr,
         false},
        {"5x, defaults: dropped, never punished", EngineKind::ReHlds, ClientKind::Networked, 5.0, {}, nullptr, true},
        {"5x, max_warnings 4",
         EngineKind::ReHlds,
         ClientKind::Networked,
         5.0,
         {"sv_rehlds_movecmdtime_max_warnings 4"},
         "Kicked for speedhack",
         true},
        {"5x, punish 5",
         EngineKind::ReHlds,
         ClientKind::Networked,
         5.0,
         {"sv_rehlds_movecmdtime_max_warnings 0", "sv_rehlds_movecmdtime_punish 5"},
         "Banned for speedhack",
         true},
        {"2x, max_scale 1.5",
         EngineKind::ReHlds,
         ClientKind::Networked,
         2.0,
         {"sv_rehlds_movecmdtime_max_warnings 4", "sv_rehlds_movecmdtime_max_scale 1.5"},
         "Kicked for speedhack",
         true},
        {"2x, max_scale 1.5, max_error 5000",
         EngineKind::ReHlds,
         ClientKind::Networked,
         2.0,
         {"sv_rehlds_movecmdtime_max_warnings 4", "sv_rehlds_movecmdtime_max_scale 1.5",
          "sv_rehlds_movecmdtime_max_error 5000"},
         nullptr,
         false},
        {"0.3x, max_warnings 0",
         EngineKind::ReHlds,
         ClientKind::Networked,
         0.3,
         {"sv_rehlds_movecmdtime_max_warnings 0"},
         "Kicked for slowmo",
         true},
        {"5x, samples 0",
         EngineKind::ReHlds,
         ClientKind::Networked,
         5.0,
         {"sv_rehlds_movecmdtime_samples 0", "sv_rehlds_movecmdtime_max_warnings 0"},
         nullptr,
         false},
        {"5x bot, max_warnings 0",
         EngineKind::ReHlds,
         ClientKind::Fake,
         5.0,
         {"sv_rehlds_movecmdtime_max_warnings 0"},
         nullptr,
         false},
        {"5x, stock engine", EngineKind::Stock, ClientKind::Networked, 5.0, {}, nullptr, false},
    };
    for (const SpeedCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Host(c.kind);
        for (const std::string &line : c.console)
            server->Console(line);
        Join(*server, 1, c.client);
        server->Move(1, sim::MoveStyle::Run, c.factor);
        server->Wait(20.0);
        const sim::ClientCommandStats stats = server->CommandStats(1);
        const std::vector<sim::EnginePunishment> punishments = server->EnginePunishments(1);
        if (c.punished == nullptr) {
            EXPECT_TRUE(punishments.empty());
            EXPECT_TRUE(server->ClientInGame(1));
            EXPECT_EQ(stats.speedDropped > 0, c.dropsCommands);
            continue;
        }
        ASSERT_EQ(punishments.size(), 1u);
        EXPECT_EQ(punishments[0].reason, c.punished);
        EXPECT_FALSE(server->ClientConnected(1));
        EXPECT_GT(punishments[0].time, 1.0);
        EXPECT_LT(punishments[0].time, 12.0);
        const std::string console = server->ConsoleText();
        EXPECT_NE(console.find(std::string("Dropped Player1 from server\nReason:  ") + c.punished + "\n"),
                  std::string::npos);
        bool addip = false;
        for (const std::string &line : server->ExecutedCommands())
            addip = addip || line == "addip 5.0 192.0.2.1";
        EXPECT_EQ(addip, punishments[0].banned);
    }
}

// A warning is taken back for every 2 x samples msec of commands within the scales: a client
// that was too fast for a moment and then plays at 1x loses its warnings again.
TEST(EngineSpeedCheck, WarningsComeBackDownWhileTheScaleIsWithinBounds) {
    auto server = Host(EngineKind::ReHlds);
    server->Console("sv_rehlds_movecmdtime_max_warnings 1000");
    Join(*server, 1);
    server->Move(1, sim::MoveStyle::Run, 1.0);
    server->Wait(2.0);
    EXPECT_EQ(server->CommandStats(1).speedWarnings, 0);
    server->Move(1, sim::MoveStyle::Run, 5.0);
    server->Wait(0.3);
    const int warned = server->CommandStats(1).speedWarnings;
    EXPECT_GT(warned, 10);
    server->Move(1, sim::MoveStyle::Run, 1.0);
    // 240 msec of commands take one back.
    server->Wait(0.24 * warned / 2.0);
    EXPECT_GT(server->CommandStats(1).speedWarnings, 0);
    EXPECT_LT(server->CommandStats(1).speedWarnings, warned);
    server->Wait(0.24 * warned + 1.0);
    EXPECT_EQ(server->CommandStats(1).speedWarnings, 0);
    EXPECT_TRUE(server->EnginePunishments(1).empty());
}

// The scale after each window of `samples` commands rests on the last window's mean of a single
// command, so the first command of a frame after a window reads far below the client's pace and
// the next ones of that frame far above it. An honest 1000 fps client (ten commands a packet)
// that fell 300 ms behind through lost commands (the copies of its last command do not count)
// so reads below min_scale: its commands are dropped as slow motion, each drop putting it further
// behind, and with warnings on it is kicked. A 2x client is set behind by the clock brake, whose
// dropped commands the check never sees, and is kicked for slow motion too.
TEST(EngineSpeedCheck, TheScaleRightAfterAWindowSwingsFarFromThePace) {
    const struct {
        const char *name;
        bool highFps;
        double factor;
        const char *punished;
    } cases[] = {
        {"2x, 10 msec commands", false, 2.0, "Kicked for slowmo"},
        {"honest, 1000 fps, 0.5 % loss", true, 1.0, "Kicked for slowmo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Host(EngineKind::ReHlds);
        server->Console("sv_rehlds_movecmdtime_max_warnings 4");
        Join(*server, 1);
        if (c.highFps) {
            sim::ConnectionProfile p = sim::FindNamedConnection("highfps")->profile;
            server->SetConnection(1, p);
        }
        server->Move(1, sim::MoveStyle::Run, c.factor);
        server->Wait(300.0);
        const std::vector<sim::EnginePunishment> punishments = server->EnginePunishments(1);
        ASSERT_EQ(punishments.size(), 1u);
        EXPECT_EQ(punishments[0].reason, c.punished);
    }
}

// The options set the cvars the engine starts with; a scenario's engine line and the console set
// the same cvars by name; a stock engine has none of them.
TEST(EngineSpeedCheck, OptionsScenarioAndConsoleSetTheSameCvars) {
    sim::EngineSpeedCheck check;
    check.maxWarnings = 4;
    check.maxScale = 1.8;
    auto fromOptions = Host(EngineKind::ReHlds, 0.0, check);
    EXPECT_STREQ(fromOptions->CvarString("sv_rehlds_movecmdtime_max_warnings"), "4");
    EXPECT_STREQ(fromOptions->CvarString("sv_rehlds_movecmdtime_max_scale"), "1.8");
    EXPECT_STREQ(fromOptions->CvarString("sv_rehlds_movecmdtime_samples"), "120");
    check.enabled = false;
    EXPECT_STREQ(Host(EngineKind::ReHlds, 0.0, check)->CvarString("sv_rehlds_movecmdtime_samples"), "0");

    auto fromScenario = Host(EngineKind::ReHlds);
    std::string error;
    ASSERT_TRUE(
        sim::PlayScenario(*fromScenario, "engine max_warnings=4 max_scale=1.8 max_ticks=10\n", "engine.txt", &error))
        << error;
    EXPECT_STREQ(fromScenario->CvarString("sv_rehlds_movecmdtime_max_warnings"), "4");
    EXPECT_STREQ(fromScenario->CvarString("sv_rehlds_movecmdtime_max_scale"), "1.8");
    EXPECT_STREQ(fromScenario->CvarString("sv_rehlds_movecmd_max_ticks"), "10");
    EXPECT_FALSE(sim::PlayScenario(*fromScenario, "engine max_scale=fast\n", "engine.txt", &error));

    auto stock = Host(EngineKind::Stock);
    EXPECT_EQ(stock->CvarString("sv_rehlds_movecmdtime_samples"), nullptr);
    EXPECT_EQ(stock->CvarString("sv_rehlds_movecmd_max_ticks"), nullptr);
    EXPECT_EQ(sim::EngineKindOfVariant("rehlds"), EngineKind::ReHlds);
    EXPECT_EQ(sim::EngineKindOfVariant("rehlds-major3"), EngineKind::ReHlds);
    EXPECT_EQ(sim::EngineKindOfVariant("stock"), EngineKind::Stock);
}

// The move-command rate limiter bans a client that sends more than 1800 commands a second on
// average (1000 fps at 2x), never an honest 1000 fps player.
TEST(EngineLimits, TheCommandRateLimiterBansFloodsOnReHlds) {
    const struct {
        EngineKind kind;
        double factor;
        bool banned;
    } cases[] = {{EngineKind::ReHlds, 1.0, false}, {EngineKind::ReHlds, 2.0, true}, {EngineKind::Stock, 2.0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::EngineKindName(c.kind)) + " " + std::to_string(c.factor));
        auto server = Host(c.kind);
        Join(*server, 1);
        server->SetConnection(1, Clean(1000, 100, 2));
        server->SetSpeedHack(1, Constant(c.factor));
        server->Wait(30.0);
        const std::vector<sim::EnginePunishment> punishments = server->EnginePunishments(1);
        ASSERT_EQ(punishments.size(), c.banned ? 1u : 0u);
        if (c.banned) {
            EXPECT_EQ(punishments[0].reason, "Banned for move commands flooding (Avg)");
            EXPECT_TRUE(punishments[0].banned);
            EXPECT_GT(punishments[0].figure, 1800.0);
        }
    }
}

} // namespace
