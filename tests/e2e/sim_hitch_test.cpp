// The simulated server as a real one hitches, and the game's rounds: wall time the server spends
// busy before, while or after it reads the packets (the engine takes a frame's length first and
// cuts it at 0.25 s), a loaded machine's long frames, a stall's backlog drained at the uplink's
// rate, Counter-Strike's round restart, and clockwindow read at every brake. No plugin is
// loaded unless the case needs the engine table it is handed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"

namespace {

std::unique_ptr<sim::Server> Host() {
    sim::ServerOptions options;
    options.recordHookCalls = false;
    options.recordSounds = false;
    options.skipMovement = true;
    auto server = std::make_unique<sim::Server>(options);
    server->StartMap("de_dust2", 32);
    return server;
}

// One frame: its length in server time and what each client's commands brought in it.
struct FrameSeen {
    double step = 0.0;
    double real = 0.0; // the engine's real clock moved on by this much
    std::vector<double> commands;
};

FrameSeen Frame(sim::Server &server, int clients) {
    FrameSeen seen;
    const double time = server.Time(), real = server.RealTime();
    std::vector<double> before;
    for (int slot = 1; slot <= clients; ++slot)
        before.push_back(server.CommandStats(slot).commandSeconds);
    server.Frames(1);
    seen.step = server.Time() - time;
    seen.real = server.RealTime() - real;
    for (int slot = 1; slot <= clients; ++slot)
        seen.commands.push_back(server.CommandStats(slot).commandSeconds - before[static_cast<size_t>(slot - 1)]);
    return seen;
}

// Slot 1 an ideal client (what each read owes), slot 2 one of the client model on a LAN link.
void JoinTwo(sim::Server &server) {
    for (int slot = 1; slot <= 2; ++slot) {
        ASSERT_TRUE(server.Connect(slot, "Player" + std::to_string(slot)));
        server.Enter(slot);
    }
    sim::ConnectionProfile lan = sim::FindNamedConnection("lan")->profile;
    lan.fpsWobble = 0.0;
    lan.jitter = 0.0;
    server.SetConnection(2, lan);
    server.Wait(3.0);
}

// The frame's length is taken before the console, the read and StartFrame: time spent busy
// before or while reading puts that much more command time into this frame's read and makes the
// next frame as long as the busy time (cut at 0.25 s); busy after the read, the commands wait
// for the next frame, which then covers them. Whatever the point, the next frame starts 1 ms after
// the busy time ends, and the engine's real clock keeps wall time.
TEST(SimHitch, BusyTimeLengthensTheNextFrameAndMovesItsCommands) {
    const struct {
        sim::BusyPoint point;
        double seconds;
        double nextStep;    // server time of the frame after the busy one
        bool intoBusyFrame; // the busy time's commands are read in the busy frame
    } cases[] = {
        {sim::BusyPoint::BeforeRead, 0.3, 0.25, true},  {sim::BusyPoint::InRead, 0.3, 0.25, true},
        {sim::BusyPoint::AfterRead, 0.3, 0.25, false},  {sim::BusyPoint::BeforeRead, 0.1, 0.101, true},
        {sim::BusyPoint::AfterRead, 0.1, 0.101, false}, {sim::BusyPoint::BeforeRead, 0.005, 0.011, true},
    };
    for (const auto &c : cases) {
        for (int afterSlot : {1, 2}) {
            SCOPED_TRACE(testing::Message()
                         << sim::BusyPointName(c.point) << " " << c.seconds << " s, slot " << afterSlot);
            auto server = Host();
            JoinTwo(*server);
            server->Busy(c.point, c.seconds, afterSlot);
            const FrameSeen busy = Frame(*server, 2);
            const FrameSeen next = Frame(*server, 2);
            EXPECT_LE(busy.step, 0.011 + 1e-9);
            EXPECT_GE(next.step, c.nextStep - 0.001 - 1e-9);
            EXPECT_LE(next.step, c.nextStep + 1e-9);
            EXPECT_NEAR(next.real, std::max(std::ceil(c.seconds * 1000.0 - 1e-6) + 1.0, 10.0) / 1000.0, 0.0011);
            for (size_t client = 0; client < 2; ++client) {
                const double inBusy = busy.commands[client], inNext = next.commands[client];
                // The LAN client's packets come a frame's worth at a time, 5 ms late.
                EXPECT_NEAR(inBusy + inNext, busy.step + next.real, 0.012) << client;
                if (c.intoBusyFrame)
                    EXPECT_GT(inBusy, c.seconds - 0.001) << client;
                else
                    EXPECT_LT(inBusy, 0.0111) << client;
            }
        }
    }
}

// A repeated busy time: every `every` seconds of wall time; each one leaves the server's clock
// behind real time by what the 0.25 s cut takes off.
TEST(SimHitch, RepeatedBusyTimesComeAtTheirIntervalAndTheServerClockFallsBehind) {
    auto server = Host();
    JoinTwo(*server);
    sim::ServerBusy busy;
    busy.point = sim::BusyPoint::BeforeRead;
    busy.seconds[0] = busy.seconds[1] = 0.4;
    busy.every[0] = busy.every[1] = 6.0;
    server->AddBusy(busy);
    const double real = server->RealTime(), time = server->Time();
    int cut = 0;
    while (server->RealTime() - real < 63.0)
        cut += Frame(*server, 2).step > 0.2 ? 1 : 0;
    EXPECT_EQ(cut, 10);
    // Each busy frame: 0.4 s busy and 1 ms, server time 0.25 s for it.
    EXPECT_NEAR((server->RealTime() - real) - (server->Time() - time), 10 * 0.151, 0.02);
    // The honest clients sent real time, which ran in full: more than the server's clock moved.
    for (int slot = 1; slot <= 2; ++slot)
        EXPECT_NEAR(server->CommandStats(slot).commandSeconds - 3.0, server->RealTime() - real, 0.05);
    server->ClearBusy();
    for (int i = 0; i < 1000; ++i)
        ASSERT_LT(Frame(*server, 2).step, 0.2);
}

// A loaded machine: frames of 10 to 40 whole milliseconds in a fixed order per seed; an honest
// client's commands still cover the server's clock, frame by frame.
TEST(SimHitch, ALoadedMachinesFramesLastTheirRange) {
    auto server = Host();
    JoinTwo(*server);
    server->SetLoadedFrames(10, 40);
    EXPECT_NEAR(server->AverageFrameTime(), 0.025, 1e-12);
    double sum = 0.0, commands = 0.0;
    int shortest = 1000, longest = 0;
    const int frames = 4000;
    for (int i = 0; i < frames; ++i) {
        const FrameSeen seen = Frame(*server, 2);
        const int ms = static_cast<int>(std::lround(seen.step * 1000.0));
        ASSERT_NEAR(seen.step * 1000.0, ms, 1e-6);
        shortest = std::min(shortest, ms);
        longest = std::max(longest, ms);
        sum += seen.step;
        commands += seen.commands[0];
    }
    EXPECT_EQ(shortest, 10);
    EXPECT_EQ(longest, 40);
    EXPECT_NEAR(sum / frames, 0.025, 0.001);
    EXPECT_NEAR(commands, sum, 0.011);
    server->SetLoadedFrames(0, 0);
    EXPECT_LE(Frame(*server, 2).step, 0.011 + 1e-9);
}

// A stall's held packets leave at the uplink's rate: the backlog (a second at cl_cmdrate 100,
// 100 bytes a packet: 10 kB) drains in backlog / (rate - the packets' own rate) after the stall.
// Without a limit it arrives in one frame.
TEST(SimHitch, TheUplinkDrainsAStallsBacklogAtItsRate) {
    const struct {
        double uplinkKb; // 0: no limit
        double drain;    // seconds over which the backlog arrives
    } cases[] = {{0.0, 0.0}, {1000.0 / 15.0 + 10.0, 0.150}, {1000.0 / 3.0 + 10.0, 0.030}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uplinkKb);
        auto server = Host();
        ASSERT_TRUE(server->Connect(1, "Stalled"));
        server->Enter(1);
        std::string error;
        const std::string net =
            "net 1 profile=lan wobble=0 jitter=0 stalls=8 stall=1 uplink=" + std::to_string(c.uplinkKb) + " seed=3\n";
        ASSERT_TRUE(sim::PlayScenario(*server, net, "drain", &error)) << error;
        // The first silence of a stall, then the half second after it: the backlog lies in the
        // frames that bring more than a LAN client's pace.
        double silence = 0.0;
        std::vector<FrameSeen> after;
        for (int i = 0; i < 100000 && after.size() < 50; ++i) {
            const FrameSeen seen = Frame(*server, 1);
            if (!after.empty() || (silence > 0.9 && seen.commands[0] > 0.0))
                after.push_back(seen);
            else
                silence = seen.commands[0] > 0.0 ? 0.0 : silence + seen.step;
        }
        ASSERT_EQ(after.size(), 50u);
        double span = -1.0, elapsed = 0.0, drained = 0.0, through = 0.0;
        for (const FrameSeen &seen : after) {
            elapsed += seen.step;
            through += seen.commands[0];
            if (seen.commands[0] > 0.025) {
                span = elapsed;
                drained = through;
            }
        }
        ASSERT_GE(span, 0.0);
        EXPECT_NEAR(span, c.drain + 0.011, 0.012);
        EXPECT_NEAR(drained, silence + c.drain, 0.03);
    }
}

// Counter-Strike's round restart (sv_restart N, or a round's end): N seconds later every player
// on a team gets a body again, dead or alive; an HLTV proxy is on no team. The cvar goes back to 0.
TEST(SimHitch, ARoundRestartGivesEveryPlayerABodyAgain) {
    auto server = Host();
    std::string error;
    ASSERT_TRUE(
        sim::PlayScenario(*server,
                          "connect 1 Alive\nconnect 2 Dead\nconnect 3 Bot client=fake\nconnect 4 Tv client=hltv\n"
                          "enter 1\nenter 2\nenter 3\nenter 4\nwait 1\nkill 2\nkill 3\nkill 4\n"
                          "console sv_restart 2\nwait 1\n",
                          "restart", &error))
        << error;
    EXPECT_STREQ("0", server->CvarString("sv_restart"));
    EXPECT_EQ(DEAD_DEAD, server->ClientEdict(2)->v.deadflag); // not yet
    server->Wait(1.1);
    for (int slot = 1; slot <= 3; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(DEAD_NO, server->ClientEdict(slot)->v.deadflag);
        EXPECT_EQ(100.0f, server->ClientEdict(slot)->v.health);
    }
    EXPECT_NE(0, server->ClientEdict(3)->v.flags & FL_FAKECLIENT); // the game's bot marks itself again
    EXPECT_EQ(DEAD_DEAD, server->ClientEdict(4)->v.deadflag);
    // The scenario's line: the same, at once.
    ASSERT_TRUE(sim::PlayScenario(*server, "kill 1\nrestart\nframes 1\n", "restart", &error)) << error;
    EXPECT_EQ(DEAD_NO, server->ClientEdict(1)->v.deadflag);
    EXPECT_FALSE(sim::PlayScenario(*server, "restart delay=soon\n", "restart", &error));
}

// clockwindow is the engine's cvar, read through the engine table the plugin gets, and the brake
// reads it at every check: a change drops that many seconds of commands at the next brake.
TEST(SimHitch, ClockwindowIsACvarTheBrakeReadsEachTime) {
    sim::ServerOptions options;
    options.recordHookCalls = false;
    options.skipMovement = true;
    sim::Server server(options);
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    auto getPointer = reinterpret_cast<cvar_t *(*)(const char *)>(server.PluginEngineTable().pfnCVarGetPointer);
    auto getFloat = reinterpret_cast<float (*)(const char *)>(server.PluginEngineTable().pfnCVarGetFloat);
    cvar_t *window = getPointer("clockwindow");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(0.5f, window->value);
    ASSERT_TRUE(server.Connect(1, "Fast"));
    server.Enter(1);
    server.Move(1, sim::MoveStyle::Stand, 1.5); // 10 msec commands, 1.5 x real time
    for (const char *value : {"0.5", "1", "0.3"}) {
        SCOPED_TRACE(value);
        server.Console(std::string("clockwindow ") + value);
        EXPECT_FLOAT_EQ(std::stof(value), getFloat("clockwindow"));
        EXPECT_FLOAT_EQ(std::stof(value), window->value);
        // The next brake after the change, then what it drops.
        const int brakes = server.CommandStats(1).brakes;
        while (server.CommandStats(1).brakes == brakes)
            server.Frames(1);
        const int dropped = server.CommandStats(1).dropped;
        const double until = server.RealTime() + std::stod(value) + 0.02;
        while (server.RealTime() < until)
            server.Frames(1);
        EXPECT_NEAR(server.CommandStats(1).dropped - dropped, std::stod(value) * 150.0, 4.0);
    }
}

// Scenario lines: busy (once, or again and again), loaded, and their mistakes.
TEST(SimHitch, ScenarioLinesForABusyOrLoadedServer) {
    auto server = Host();
    std::string error;
    ASSERT_TRUE(sim::PlayScenario(*server, "connect 1 A\nenter 1\nwait 1\nbusy before 0.3\nframes 1\n", "busy", &error))
        << error;
    EXPECT_NEAR(Frame(*server, 1).step, 0.25, 1e-9);
    ASSERT_TRUE(sim::PlayScenario(
        *server, "busy read 0.1-0.2 every=2-3 slot=1\nloaded 10-20\nwait 5\nbusy off\nloaded off\n", "busy", &error))
        << error;
    for (int i = 0; i < 500; ++i)
        ASSERT_LE(Frame(*server, 1).step, 0.011 + 1e-9);
    const char *const malformed[] = {"busy now 0.3\n",          "busy before\n",           "busy before 0.1-0.3\n",
                                     "busy after 0.3 slot=2\n", "busy read 0.3 every=0\n", "loaded 0\n",
                                     "loaded 40-10\n",          "busy off 0.3\n"};
    for (const char *line : malformed) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(sim::PlayScenario(*server, line, "busy", &error));
        EXPECT_NE(error.find("busy:1: "), std::string::npos) << error;
    }
}

} // namespace
