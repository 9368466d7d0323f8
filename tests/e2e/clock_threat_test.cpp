// What a client may choose against the command clock check, through the built plugin on the
// simulated server in fast-forward: each choice is a case, with what the check does about it.
#include "sim/scenario/scenario.h"
#include "sim/server/server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The punishment is an echo, so the client stays connected and the word in it can be counted.
// Punishments looks for that word, and the two must be changed together.
const char *const kConfig = "[Clock Check]\nclock_enable = 1\nclock_ban = echo clock-punish [userid]\n";

int Punishments(const sim::Server &server) {
    int count = 0;
    for (const std::string &command : server.ServerCommands())
        count += command.find("clock-punish") != std::string::npos ? 1 : 0;
    return count;
}

struct ThreatCase {
    const char *choice;
    double factor;    // the client's clock; 1: honest
    double cmdRate;   // packets a second
    double fps;       // the client's frames a second
    double mapClock;  // the map's time when the player enters (0: a fresh map)
    double serverFps; // sys_ticrate; 0: the default frames of about 10.7 ms
    double seconds;   // how long the hack runs at most
    bool punished;
};

// Returns the pointer it was given. The server stays the caller's, who reads the punishments from
// it afterwards.
sim::Server *Play(const ThreatCase &c, sim::Server *server) {
    server->StartMap("de_dust2", 32);
    // The clock is moved after the map has started and before the client connects, so his whole
    // stay is on the old map's time.
    if (c.mapClock > 0.0)
        server->SetTime(c.mapClock);
    server->Connect(1, "Client");
    server->Enter(1);
    sim::ConnectionProfile connection = sim::FindNamedConnection("home")->profile;
    connection.cmdRate = c.cmdRate;
    connection.fps = c.fps;
    server->SetConnection(1, connection);
    // Eight honest seconds come first, so the hack begins on a client whom the check has already
    // been following. An honest case is simply played on from here.
    server->Wait(8.0);
    if (c.factor != 1.0) {
        sim::SpeedHack hack;
        hack.kind = sim::SpeedHack::Kind::Constant;
        hack.factor = c.factor;
        server->SetSpeedHack(1, hack);
    }
    const double end = server->Time() + c.seconds;
    // A single frame at a time, so a fast clock's case ends with its first punishment and its
    // seconds are just a limit. An honest case runs its full time.
    while (server->Time() < end && Punishments(*server) == 0)
        server->Frames(1);
    return server;
}

TEST(ClockThreat, NoChoiceOfTheClientSavesAFastClock) {
    // The old maps matter because the plugin sees the server's time as a float. At 7 days, 604800
    // s, neighbouring floats lie 1/16 s apart, at 40 hours 1/64 s, and at 5 hours about 2 ms,
    // which is two frames at 1000 a second. The honest cases repeat these conditions, so a check
    // that punished because of coarse time would fail them.
    const ThreatCase cases[] = {
        {"2x at 10 packets a second", 2.0, 10, 100, 0, 0, 10, true},
        {"2x at 5 packets a second", 2.0, 5, 50, 0, 0, 10, true},
        {"1.5x at 8 packets a second", 1.5, 8, 100, 0, 0, 20, true},
        {"1.52x, one packet a frame: just under the budget between two brakes", 1.52, 100, 100, 0, 0, 20, true},
        {"1.5x on a map 40 hours old", 1.5, 30, 100, 40 * 3600.0, 0, 20, true},
        {"1.5x on a map 7 days old", 1.5, 30, 100, 7 * 86400.0, 0, 20, true},
        {"1.5x on a map 5 hours old at 1000 frames a second", 1.5, 100, 1000, 5 * 3600.0, 1000, 20, true},
        {"honest at 5 packets a second", 1.0, 5, 50, 0, 0, 120, false},
        {"honest on a map 40 hours old", 1.0, 30, 100, 40 * 3600.0, 0, 120, false},
        {"honest on a map 7 days old", 1.0, 30, 100, 7 * 86400.0, 0, 120, false},
        {"honest on a map 5 hours old at 1000 frames a second", 1.0, 100, 1000, 5 * 3600.0, 1000, 60, false},
    };
    for (const ThreatCase &c : cases) {
        sim::ServerOptions options;
        options.configText = kConfig;
        options.skipMovement = true;
        options.recordHookCalls = false;
        options.recordSounds = false;
        // With 0 the option is not touched and the server keeps its own default frame rate.
        if (c.serverFps > 0)
            options.sysTicrate = c.serverFps;
        sim::Server server(options);
        ASSERT_TRUE(server.Load()) << server.LastError();
        Play(c, &server);
        EXPECT_EQ(c.punished, Punishments(server) > 0) << c.choice;
    }
}

// Engine-made clients are not examined, whoever made them; nor are HLTV proxies.
TEST(ClockThreat, BotsAndProxiesAreNeverExamined) {
    struct Case {
        const char *who;
        const char *client;
        bool punished;
    };
    // The first row is the control: with the same map, movement and speed a real player is
    // punished, so the quiet of the other three comes from the kind of client.
    const Case cases[] = {{"a player", "net", true},
                          {"the game's bot", "fake", false},
                          {"another plugin's bot: the game's spawn cleared its mark", "otherbot", false},
                          {"an HLTV proxy", "hltv", false}};
    for (const Case &c : cases) {
        sim::ServerOptions options;
        options.configText = kConfig;
        options.skipMovement = true;
        sim::Server server(options);
        ASSERT_TRUE(server.Load()) << server.LastError();
        const std::string scenario = std::string("map de_dust2\nconnect 1 Other client=") + c.client +
                                     "\nenter 1\nmove 1 style=stand speed=3.0\nwait 30\n";
        std::string error;
        ASSERT_TRUE(sim::PlayScenario(server, scenario, "bots", &error)) << error;
        if (std::string(c.client) == "otherbot") {
            // Makes sure that the case is what it claims to be: the flag is gone, so the check
            // cannot have recognised this bot by it.
            EXPECT_EQ(0, server.ClientEdict(1)->v.flags & FL_FAKECLIENT);
        }
        EXPECT_EQ(c.punished, Punishments(server) > 0) << c.who;
    }
}

} // namespace
