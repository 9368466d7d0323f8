// The simulated server's own rules, which the plugin's figures rest on: the engine's clock
// brake and command handling, the two kinds of client, and Counter-Strike's movement with
// footsteps. No plugin is loaded: only the host is examined.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"

namespace {

std::unique_ptr<sim::Server> Host(double frameTime = 0.0) {
    sim::ServerOptions options;
    options.frameTime = frameTime;
    options.recordHookCalls = false;
    auto server = std::make_unique<sim::Server>(options);
    server->StartMap("de_dust2", 32);
    return server;
}

void Join(sim::Server &server, int slot, sim::ClientKind kind, const std::string &weapon = "usp") {
    sim::ClientSetup setup;
    setup.kind = kind;
    setup.weapon = weapon;
    ASSERT_TRUE(server.Connect(slot, "Player" + std::to_string(slot), setup));
    server.Enter(slot);
}

float Speed(const Vector3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A real server sleeps in whole milliseconds: at sys_ticrate 100 its frames last 10 or 11 ms,
// 10.7 ms on average; at 110, 9 or 10 ms, 9.8 on average.
TEST(SimRules, FramesLastWhatSysTicrateGives) {
    const struct {
        const char *ticrate;
        double shorter, average;
    } cases[] = {{"100", 0.010, 0.0107}, {"110", 0.009, 0.00979}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ticrate);
        auto server = Host();
        server->Console(std::string("sys_ticrate ") + c.ticrate);
        const double start = server->Time();
        const int frames = 10000;
        for (int i = 0; i < frames; ++i) {
            const double before = server->Time();
            server->Frames(1);
            const double length = server->Time() - before;
            ASSERT_TRUE(std::fabs(length - c.shorter) < 1e-6 || std::fabs(length - c.shorter - 0.001) < 1e-6) << length;
        }
        EXPECT_NEAR((server->Time() - start) / frames, c.average, 0.00005);
        EXPECT_NEAR(server->AverageFrameTime(), c.average, 0.00001);
    }
}

// A command of more than 50 msec runs as two halves, each halved again while too long.
TEST(SimRules, LongCommandsRunInHalves) {
    const struct {
        double factor; // with 10 ms frames: the msec of the one command a frame is 10 x this
        int passes;
        double seconds;
    } cases[] = {{5.0, 1, 0.050}, {5.1, 2, 0.050}, {10.1, 2, 0.100}, {12.0, 4, 0.120}, {25.5, 8, 0.248}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.factor);
        auto server = Host(0.010);
        Join(*server, 1, sim::ClientKind::Fake);
        server->Move(1, sim::MoveStyle::Run, c.factor, sim::kOneCommandPerFrame);
        server->Frames(1);
        EXPECT_EQ(server->CommandStats(1).run, c.passes);
        EXPECT_NEAR(server->CommandStats(1).commandSeconds, c.seconds, 1e-9);
    }
}

// The game sees the end of each command; a fake client's commands all end at the end of the
// frame, a networked client's batch ends there and so starts further back the more it sends.
TEST(SimRules, GameTimeIsTheEndOfEachCommand) {
    for (sim::ClientKind kind : {sim::ClientKind::Fake, sim::ClientKind::Networked}) {
        SCOPED_TRACE(sim::ClientKindName(kind));
        auto server = Host(0.010);
        Join(*server, 1, kind);
        server->Move(1, sim::MoveStyle::Run, 3.0, 10); // three 10 msec commands a frame
        double earliest = 0.0, latest = -1.0;
        for (int frame = 0; frame < 300; ++frame) {
            const size_t before = server->Sounds().size();
            const double frameEnd = server->Time() + 0.010;
            server->Frames(1);
            for (size_t i = before; i < server->Sounds().size(); ++i) {
                const double back = frameEnd - static_cast<double>(server->Sounds()[i].gameTime);
                earliest = std::max(earliest, back);
                latest = latest < 0.0 ? back : std::min(latest, back);
            }
        }
        ASSERT_GE(latest, -1e-4);
        if (kind == sim::ClientKind::Fake) {
            EXPECT_LT(earliest, 1e-4); // every call runs at the frame's end
        } else {
            EXPECT_GT(earliest, 0.009); // steps in the earlier commands of a batch end before the frame
        }
    }
}

// Once a second, a client more than clockwindow ahead of real time loses all its commands for
// clockwindow seconds; nothing else happens to it. Honest clients never meet the brake.
TEST(SimRules, ClockBrakeDropsCommandsOfClientsAheadOfRealTime) {
    const struct {
        double factor;
        sim::ClientKind kind;
        const char *clockWindow;
        bool braked;
    } cases[] = {
        {1.0, sim::ClientKind::Networked, "0.5", false},  {1.0, sim::ClientKind::Fake, "0.5", false},
        {1.4, sim::ClientKind::Networked, "0.5", true},   {3.0, sim::ClientKind::Fake, "0.5", true},
        {3.0, sim::ClientKind::Networked, "1000", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.factor) + " " + sim::ClientKindName(c.kind) + " " + c.clockWindow);
        auto server = Host();
        server->Console(std::string("clockwindow ") + c.clockWindow);
        Join(*server, 1, c.kind);
        server->Move(1, sim::MoveStyle::Run, c.factor);
        server->Wait(20.0);
        const sim::ClientCommandStats stats = server->CommandStats(1);
        EXPECT_EQ(stats.brakes > 0, c.braked);
        EXPECT_EQ(stats.dropped > 0, c.braked);
        EXPECT_TRUE(server->ClientInGame(1));
        if (c.braked) {
            // The dropped time is lost: a good part of what the client sent never ran.
            EXPECT_LT(stats.commandSeconds, 0.85 * 20.0 * c.factor);
        } else {
            EXPECT_NEAR(stats.commandSeconds, 20.0 * c.factor, 0.05 * c.factor);
        }
    }
}

// Counter-Strike's footsteps: none at 150 units/s or less, 300 on the ground, 450 on a
// ladder, 600 wading; the top speed follows the weapon.
TEST(SimRules, FootstepsFollowCounterStrike) {
    const struct {
        sim::MoveStyle style;
        const char *weapon;
        int countdown; // what every footstep carries; 0: no footsteps at all
    } cases[] = {
        {sim::MoveStyle::Run, "usp", 300},  {sim::MoveStyle::Run, "ak47", 300}, {sim::MoveStyle::Run, "awp", 300},
        {sim::MoveStyle::Walk, "knife", 0}, {sim::MoveStyle::Walk, "scout", 0}, {sim::MoveStyle::Duck, "usp", 0},
        {sim::MoveStyle::Stand, "usp", 0},  {sim::MoveStyle::Wade, "usp", 600}, {sim::MoveStyle::Ladder, "m249", 450},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sim::MoveStyleName(c.style)) + " " + c.weapon);
        auto server = Host();
        Join(*server, 1, sim::ClientKind::Networked, c.weapon);
        server->Move(1, c.style);
        server->Wait(10.0);
        int steps = 0;
        for (const sim::SoundCall &sound : server->Sounds()) {
            ++steps;
            EXPECT_EQ(sound.stepCountdown, c.countdown);
        }
        if (c.countdown == 0)
            EXPECT_EQ(steps, 0);
        else
            EXPECT_NEAR(steps, 10000 / c.countdown, 3);
    }
}

// From standstill with sv_accelerate 5, sv_friction 4, sv_stopspeed 75: past 150 units/s
// after about 0.17 s of commands, the top speed after about 0.41 s; the first footstep when the
// standing player's 400 ms countdown runs out after that.
TEST(SimRules, RunnersAccelerateToTheWeaponsTopSpeed) {
    const struct {
        const char *weapon;
        float top;
    } cases[] = {{"knife", 250.0f}, {"ak47", 221.0f}, {"awp", 210.0f}, {"scout", 260.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.weapon);
        auto server = Host(0.010);
        Join(*server, 1, sim::ClientKind::Networked, c.weapon);
        server->Wait(1.0);
        server->Move(1, sim::MoveStyle::Run);
        double past150 = -1.0, atTop = -1.0, firstStep = -1.0;
        for (int frame = 1; frame <= 100; ++frame) {
            server->Frames(1);
            const float speed = Speed(server->Velocity(1));
            if (past150 < 0.0 && speed > 150.0f)
                past150 = frame * 0.010;
            if (atTop < 0.0 && speed > c.top - 0.01f)
                atTop = frame * 0.010;
            if (firstStep < 0.0 && !server->Sounds().empty())
                firstStep = frame * 0.010;
        }
        EXPECT_NEAR(Speed(server->Velocity(1)), c.top, 0.01f);
        if (std::string(c.weapon) == "knife") {
            EXPECT_NEAR(past150, 0.17, 0.015);
            EXPECT_NEAR(atTop, 0.41, 0.03);
        }
        EXPECT_GE(firstStep, past150);
        EXPECT_LE(firstStep, past150 + 0.41);
    }
}

// A scenario picks the kind of each client and its weapon.
TEST(SimRules, ScenarioChoosesClientKindAndWeapon) {
    sim::ServerOptions options;
    sim::Server server(options);
    std::string error;
    ASSERT_TRUE(sim::PlayScenario(server,
                                  "map de_dust2 32\n"
                                  "connect 1 Bot client=fake weapon=awp\n"
                                  "connect 2 Human\n"
                                  "enter 1\nenter 2\n"
                                  "move 1 speed=2 msec=one\nmove 2\nweapon 2 ak47\n"
                                  "wait 3\n",
                                  "kinds.txt", &error))
        << error;
    EXPECT_EQ(server.Kind(1), sim::ClientKind::Fake);
    EXPECT_EQ(server.Kind(2), sim::ClientKind::Networked);
    EXPECT_NEAR(Speed(server.Velocity(1)), 210.0f, 0.01f);
    EXPECT_NEAR(Speed(server.Velocity(2)), 221.0f, 0.01f);
    EXPECT_GT(server.CommandStats(1).brakes, 0); // 2 x: the brake holds it back
    EXPECT_EQ(server.CommandStats(2).brakes, 0);
}

} // namespace
