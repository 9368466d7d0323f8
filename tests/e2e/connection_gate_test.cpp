// The connection gate through the built plugin: the engine's ping of a near player is 0, which
// the default gate forgives and a gate opened with gate_min_ping 0 examines; loss within
// gate_max_loss counts as good; the settings summary and pcw_gate. And the engine's own ping
// estimate the simulated server gives, next to what a real server reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace {

std::unique_ptr<sim::Server> StartServer(const std::string &gateSection) {
    sim::ServerOptions options;
    options.configText = "[General Options]\ndebug = 2\n" + gateSection;
    options.recordSounds = false;
    options.executeQueuedCommands = false; // the punished player stays and keeps counting
    auto server = std::make_unique<sim::Server>(options);
    if (!server->Load())
        return nullptr;
    server->StartMap("de_dust2", 32);
    return server;
}

int LinesWith(const sim::Server &server, const std::string &text) {
    int count = 0;
    for (const std::string &line : server.LogLines())
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

struct GateCase {
    const char *gate; // the [Connection Gate] section, "" for none
    int ping;
    int loss;
    bool examined; // reports and a punishment; otherwise every verdict is forgiven
};

const GateCase kGateCases[] = {
    {"", 0, 0, false}, // a near player with the defaults
    {"", 1, 0, true},
    {"", 30, 1, false},
    {"[Connection Gate]\ngate_min_ping = 0\n", 0, 0, true},
    {"[Connection Gate]\ngate_min_ping = 0\n", 500, 0, false}, // the upper end stays
    {"[Connection Gate]\ngate_min_ping = 0\n", 0, 1, false},
    {"[Connection Gate]\ngate_min_ping = 10\n", 9, 0, false},
    {"[Connection Gate]\ngate_max_loss = 5\n", 30, 5, true}, // loss within the limit is good
    {"[Connection Gate]\ngate_max_loss = 5\n", 30, 6, false},
    {"[Connection Gate]\ngate_min_ping = 0\ngate_max_loss = 5\n", 0, 3, true},
};

// A 5 x runner: the displacement check reports and punishes him within seconds, unless the
// gate forgives every verdict.
TEST(ConnectionGate, SpeedHackerAtEachGate) {
    for (const GateCase &c : kGateCases) {
        SCOPED_TRACE(testing::Message() << c.gate << "ping " << c.ping << " loss " << c.loss);
        std::unique_ptr<sim::Server> server = StartServer(c.gate);
        ASSERT_NE(server, nullptr);
        sim::ClientSetup setup;
        setup.ping = c.ping;
        setup.loss = c.loss;
        ASSERT_TRUE(server->Connect(1, "Hacker", setup));
        server->Enter(1);
        server->Move(1, sim::MoveStyle::Run, 5.0);
        server->Wait(20.0);
        const std::string pingLoss = "| Ping[" + std::to_string(c.ping) + "] | Loss[" + std::to_string(c.loss) + "]";
        EXPECT_EQ(c.examined, LinesWith(*server, "SH New [Debug]: Name[Hacker]") > 0);
        EXPECT_EQ(c.examined, LinesWith(*server, "SH New [BAN]: Name[Hacker] | Warn[9]") > 0);
        EXPECT_EQ(LinesWith(*server, " [Debug]: ") + LinesWith(*server, " [BAN]: "), LinesWith(*server, pingLoss));
        EXPECT_EQ(c.examined, !server->ServerCommands().empty());
        EXPECT_TRUE(server->HostErrors().empty());
    }
}

// A name flood, one change a second: past ns_warn the player is punished, unless the gate
// forgives. The early changes are undone either way: the undo comes before any verdict.
TEST(ConnectionGate, NameFloodAtEachGate) {
    for (const GateCase &c : kGateCases) {
        SCOPED_TRACE(testing::Message() << c.gate << "ping " << c.ping << " loss " << c.loss);
        std::unique_ptr<sim::Server> server = StartServer(c.gate);
        ASSERT_NE(server, nullptr);
        sim::ClientSetup setup;
        setup.ping = c.ping;
        setup.loss = c.loss;
        ASSERT_TRUE(server->Connect(1, "Flood", setup));
        server->Enter(1);
        server->Wait(12.0);
        // The first change is accepted; the next six come early, the sixth is punished.
        for (int change = 1; change <= 7; ++change) {
            server->Rename(1, "Flood" + std::to_string(change));
            server->Wait(1.0);
        }
        EXPECT_EQ("Flood1", server->NetName(1)); // the first change was not early
        EXPECT_EQ(c.examined ? 3 : 0, LinesWith(*server, "NS [Debug]: Name[Flood1]"));
        EXPECT_EQ(c.examined, LinesWith(*server, "NS [BAN]: Name[Flood1] | Warn[6]") == 1);
        EXPECT_EQ(c.examined, server->ServerCommands() == std::vector<std::string>{"kick #1\n"});
    }
}

// A bot's ping and loss are 0 and 0 in the engine: the default gate forgives it, an opened
// one punishes it. (Bots get no packets and acknowledge none.)
TEST(ConnectionGate, BotsReadZeroAndAreExaminedOnlyWithTheGateOpen) {
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "gate_min_ping 0" : "defaults");
        std::unique_ptr<sim::Server> server = StartServer(opened ? "[Connection Gate]\ngate_min_ping = 0\n" : "");
        ASSERT_NE(server, nullptr);
        sim::ClientSetup setup;
        setup.kind = sim::ClientKind::Fake;
        setup.roundTripMs = 0.0;
        ASSERT_TRUE(server->Connect(1, "Bot", setup));
        server->Enter(1);
        server->Move(1, sim::MoveStyle::Run, 5.0);
        server->Wait(20.0);
        int ping = -1;
        int loss = -1;
        server->PlayerStats(1, &ping, &loss);
        EXPECT_EQ(0, ping);
        EXPECT_EQ(0, loss);
        EXPECT_EQ(opened, LinesWith(*server, "SH New [BAN]: Name[Bot] | Warn[9] | WaitStep[") == 1);
        EXPECT_EQ(opened, !server->ServerCommands().empty());
    }
}

// The summary blocks of the added sections are debug 2's, as the general one is, and go to the
// log alone.
TEST(ConnectionGate, TheAddedSectionsSummaryBlocksAreInTheLogAtDebug2Alone) {
    const char *const kBlocks[] = {"Clock Check: -> ", "Connection Gate: -> ", "Engine: -> "};
    for (const int debug : {1, 2}) {
        SCOPED_TRACE(debug);
        sim::ServerOptions options;
        options.configText = "[General Options]\ndebug = " + std::to_string(debug) +
                             "\n[Clock Check]\nclock_enable = 1\n[Connection Gate]\ngate_min_ping = 0\n"
                             "[Engine]\nengine_rehlds_api3 = 1\n";
        sim::Server server(options);
        ASSERT_TRUE(server.Load()) << server.LastError();
        for (const char *block : kBlocks) {
            EXPECT_EQ(debug == 2 ? 1 : 0, LinesWith(server, block)) << block;
            for (const std::string &line : server.ConsoleLines())
                EXPECT_EQ(std::string::npos, line.find(block)) << line;
        }
    }
}

// The summary block and the command: with the defaults (also when the section gives them) the
// log and the console are as they always were; a changed limit adds its block after the others.
TEST(ConnectionGate, SummaryBlockOnlyWhenALimitDiffers) {
    const struct {
        const char *gate;
        std::vector<std::string> block;
    } cases[] = {
        {"", {}},
        {"[Connection Gate]\ngate_min_ping = 1\ngate_max_loss = 0\n", {}},
        {"[Connection Gate]\ngate_min_ping = 0\n",
         {"Connection Gate: -> ", "gate_min_ping  \"0\"", "gate_max_loss  \"0\""}},
        {"[Connection Gate]\ngate_max_loss = 2\n",
         {"Connection Gate: -> ", "gate_min_ping  \"1\"", "gate_max_loss  \"2\""}},
    };
    std::vector<std::string> withoutSection;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gate);
        std::unique_ptr<sim::Server> server = StartServer(c.gate);
        ASSERT_NE(server, nullptr);
        std::vector<std::string> lines = server->LogLines();
        constexpr size_t kStampLength = 25; // "L 12/25/2015 - 13:05:09: "
        for (std::string &line : lines)
            if (line.rfind("L ", 0) == 0 && line.size() >= kStampLength)
                line.erase(0, kStampLength);
        auto start = std::find(lines.begin(), lines.end(), "Connection Gate: -> ");
        std::vector<std::string> block(start, start == lines.end() ? start : start + 3);
        EXPECT_EQ(c.block, block);
        lines.erase(start, start == lines.end() ? start : start + 3);
        if (withoutSection.empty())
            withoutSection = lines;
        EXPECT_EQ(withoutSection, lines); // everything else as without the section
        // The gate block is the last of the summary: "ns_wait" ends the general one.
        if (!c.block.empty()) {
            ASSERT_NE(start, lines.begin());
            EXPECT_EQ(0u, (start - 1)->find("ns_wait  \""));
        }
    }
}

TEST(ConnectionGate, PcwGateChangesTheLimitsAndOtherwisePrintsItsUsage) {
    std::unique_ptr<sim::Server> server = StartServer("");
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->CommandExists("pcw_gate"));
    auto type = [&](const std::string &line) {
        server->ClearConsole();
        server->Console(line);
        return server->ConsoleText();
    };
    const std::string usage = "\nusage: pcw_gate\n\n\t[command]  [value] [description]\n\n"
                              "\tgate_min_ping    1 - the lowest ping that still counts as measured\n"
                              "\tgate_max_loss    0 - the highest loss that still counts as good\n";
    for (const char *line : {"pcw_gate", "pcw_gate gate_min_ping", "pcw_gate pcw_warn 3", "pcw_gate clock_warn 3",
                             "pcw_gate gate_min_ping \"\""})
        EXPECT_EQ(usage, type(line)) << line;
    EXPECT_EQ("", type("pcw_gate GATE_MIN_PING 0 extra"));
    EXPECT_EQ("", type("pcw_gate gate_max_loss 250"));
    EXPECT_EQ("\nusage: pcw_gate\n\n\t[command]  [value] [description]\n\n"
              "\tgate_min_ping    0 - the lowest ping that still counts as measured\n"
              "\tgate_max_loss  127 - the highest loss that still counts as good\n",
              type("pcw_gate"));
    // pcw_cvar knows none of them.
    EXPECT_NE("", type("pcw_cvar gate_min_ping 5"));
    EXPECT_NE(std::string::npos, type("pcw_gate").find("gate_min_ping    0"));
}

// pcw_status marks the players the gate forgives, and the mark follows the limits.
TEST(ConnectionGate, StatusMarksTheForgivenPlayers) {
    std::unique_ptr<sim::Server> server = StartServer("");
    ASSERT_NE(server, nullptr);
    const struct {
        const char *name;
        int ping;
        int loss;
    } players[] = {{"Near", 0, 0}, {"Home", 45, 0}, {"Lossy", 60, 2}, {"Far", 620, 0}};
    int slot = 0;
    for (const auto &player : players) {
        sim::ClientSetup setup;
        setup.ping = player.ping;
        setup.loss = player.loss;
        ASSERT_TRUE(server->Connect(++slot, player.name, setup));
        server->Enter(slot);
    }
    server->Wait(1.0);
    auto pingColumns = [&]() {
        server->ClearConsole();
        server->Console("pcw_status");
        std::vector<std::string> columns;
        for (const std::string &line : server->ConsoleLines())
            if (line.size() > 50 && line[0] == ' ')
                columns.push_back(line.substr(45, 9));
        return columns;
    };
    EXPECT_EQ((std::vector<std::string>{"  0*    0", "  45    0", " 60*    2", "620*    0"}), pingColumns());
    server->Console("pcw_gate gate_min_ping 0");
    server->Console("pcw_gate gate_max_loss 2");
    EXPECT_EQ((std::vector<std::string>{"   0    0", "  45    0", "  60    2", "620*    0"}), pingColumns());
}

// The engine's estimate against a real server's: clients with 25 ms of delay on the way to the
// server, 100 fps, cl_cmdrate 30, cl_updaterate 30 (sv_maxupdaterate 30), read once a second
// for 300 s. The real server gave a mean of 18 to 19 ms, 0 in 11 to 16 % of the readings, and
// its readings bunch a frame (10.7 ms) apart.
TEST(ConnectionGate, EngineEstimateAgreesWithTheRealServer) {
    sim::ServerOptions options;
    options.recordHookCalls = false;
    options.recordSounds = false;
    sim::Server server(options);
    server.StartMap("de_dust2", 32);
    const int players = 4;
    for (int slot = 1; slot <= players; ++slot) {
        sim::ClientSetup setup;
        setup.roundTripMs = 25.0;
        setup.updateRate = 30;
        ASSERT_TRUE(server.Connect(slot, "Player" + std::to_string(slot), setup));
        server.Enter(slot);
        sim::ConnectionProfile profile;
        profile.fps = 100;
        profile.cmdRate = 30;
        profile.latency = 0.025;
        profile.seed = static_cast<uint64_t>(slot);
        server.SetConnection(slot, profile);
        server.Move(slot, sim::MoveStyle::Run);
        server.Wait(0.4);
    }
    server.Wait(5.0);
    int readings = 0;
    int zeros = 0;
    double sum = 0.0;
    for (int second = 0; second < 300; ++second) {
        server.Wait(1.0);
        for (int slot = 1; slot <= players; ++slot) {
            int ping = -1;
            int loss = -1;
            server.PlayerStats(slot, &ping, &loss);
            EXPECT_EQ(0, loss);
            ++readings;
            zeros += ping == 0 ? 1 : 0;
            sum += ping;
        }
    }
    const double mean = sum / readings;
    const double zeroShare = static_cast<double>(zeros) / readings;
    printf("engine estimate: mean %.1f ms, %.1f %% zero\n", mean, 100.0 * zeroShare);
    EXPECT_NEAR(mean, 18.5, 3.0);
    EXPECT_NEAR(zeroShare, 0.13, 0.07);
}

// The engine's rules for the estimate, one by one.
TEST(ConnectionGate, EngineEstimateRules) {
    const struct {
        const char *what;
        double roundTripMs;
        int updateRate;
        const char *maxUpdateRate;
        int loss;
        int lowestPing, highestPing; // over 2000 frames, read at every frame
        int zeroPercent;             // at least this share of the readings is 0
    } cases[] = {
        // the send interval (33 ms) is taken off: a near player reads 0 most of the time
        {"near, 30 a second", 5.0, 30, "30", 0, 0, 10, 70},
        // the update rate is held to sv_maxupdaterate
        {"near, asks for 100", 5.0, 100, "30", 0, 0, 10, 70},
        // every frame a packet, unless a 10 ms frame follows an 11 ms one: mostly 1 ms
        {"near, 100 allowed", 5.0, 100, "100", 0, 0, 10, 20},
        {"far", 150.0, 30, "30", 0, 116, 160, 0},
        // the loss is the client's own byte, its low seven bits
        {"reports 1 %", 60.0, 30, "30", 1, 27, 65, 0},
        {"reports 130", 60.0, 30, "30", 130, 27, 65, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::ServerOptions options;
        options.recordHookCalls = false;
        options.recordSounds = false;
        sim::Server server(options);
        server.Console(std::string("sv_maxupdaterate ") + c.maxUpdateRate);
        server.StartMap("de_dust2", 32);
        sim::ClientSetup setup;
        setup.roundTripMs = c.roundTripMs;
        setup.updateRate = c.updateRate;
        setup.loss = c.loss;
        ASSERT_TRUE(server.Connect(1, "Player", setup));
        server.Enter(1);
        // The first 2 s of a connection every reading is 0.
        int ping = -1;
        int loss = -1;
        for (int frame = 0; frame < 180; ++frame) {
            server.Frames(1);
            server.PlayerStats(1, &ping, &loss);
            ASSERT_EQ(0, ping) << frame;
        }
        server.Wait(1.0);
        int lowest = 1000;
        int highest = -1;
        int zeros = 0;
        const int frames = 2000;
        for (int frame = 0; frame < frames; ++frame) {
            server.Frames(1);
            server.PlayerStats(1, &ping, &loss);
            lowest = std::min(lowest, ping);
            highest = std::max(highest, ping);
            zeros += ping == 0 ? 1 : 0;
            EXPECT_EQ(c.loss & 0x7F, loss);
        }
        EXPECT_EQ(c.lowestPing, lowest);
        EXPECT_EQ(c.highestPing, highest);
        EXPECT_GE(zeros * 100, c.zeroPercent * frames);
        // An explicit figure overrides the estimate.
        server.SetNetStats(1, 77, 3);
        server.Frames(1);
        server.PlayerStats(1, &ping, &loss);
        EXPECT_EQ(77, ping);
        EXPECT_EQ(3, loss);
    }
}

} // namespace
