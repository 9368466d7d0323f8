// What the default settings do with speed hacks, teleports and honest players, measured on
// the simulated server with the built plugin. The table test prints the table that
// docs/detection.md shows; the honest-player test asserts that ten minutes of ordinary play,
// with ping and loss that vary, is never punished.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace {

// The log level only decides what reaches the log; with 1 the ban line names the check.
const char kDefaultsWithBanLines[] = "[General Options]\ndebug = 1\n";

const char kDocumentedTable[] =
    "| client | punished | by | after (game time) |\n"
    "|---|---|---|---|\n"
    "| runs, sends 1 x the msec of real time | no | - | not within 600 s |\n"
    "| runs, sends 1.25 x the msec of real time | no | - | not within 600 s |\n"
    "| runs, sends 1.5 x the msec of real time | no | - | not within 600 s |\n"
    "| runs, sends 2 x the msec of real time | no | - | not within 600 s |\n"
    "| runs, sends 3 x the msec of real time | yes | displacement (SH New) | 7.96 s |\n"
    "| runs, sends 5 x the msec of real time | yes | displacement (SH New) | 1.79 s |\n"
    "| runs, sends 10 x the msec of real time | yes | displacement (SH New) | 0.41 s |\n"
    "| runs, sends 20 x the msec of real time | yes | step rate (SH) | 0.19 s |\n"
    "| runs, sends 30 x the msec of real time | yes | step rate (SH) | 0.10 s |\n"
    "| runs, sends 50 x the msec of real time | yes | displacement (SH New) | 0.14 s |\n"
    "| runs, sends 100 x the msec of real time | yes | step rate (SH) | 0.09 s |\n"
    "| runs with an AK-47 (221 units/s), sends 3 x the msec of real time | yes | displacement (SH New) | 7.96 s |\n"
    "| runs with an AWP (210 units/s), sends 5 x the msec of real time | yes | displacement (SH New) | 1.79 s |\n"
    "| walks, sends 3 x the msec of real time | no | - | not within 600 s |\n"
    "| walks, sends 10 x the msec of real time | no | - | not within 600 s |\n"
    "| crouches, sends 10 x the msec of real time | no | - | not within 600 s |\n"
    "| runs, teleported 2000 units once (a map trigger) | no | - | not within 1800 s |\n"
    "| runs, teleported 2000 units about every 120 s | no | - | not within 1800 s |\n"
    "| runs, teleported 2000 units about every 90 s | no | - | not within 1800 s |\n"
    "| runs, teleported 2000 units about every 60 s | no | - | not within 1800 s |\n"
    "| runs, teleported 2000 units about every 30 s | yes | displacement (SH New) | 510.71 s |\n"
    "| runs, teleported 2000 units about every 10 s | yes | displacement (SH New) | 170.51 s |\n"
    "| runs, teleported 2000 units about every 1 s | yes | displacement (SH New) | 17.51 s |\n";

struct Outcome {
    bool punished = false;
    std::string check; // "step rate (SH)" or "displacement (SH New)"
    double seconds = 0.0;
};

std::unique_ptr<sim::Server> StartServer() {
    sim::ServerOptions options;
    options.configText = kDefaultsWithBanLines;
    options.recordHookCalls = false;
    options.recordSounds = false;
    auto server = std::make_unique<sim::Server>(options);
    if (!server->Load())
        return nullptr;
    server->StartMap("de_dust2", 32);
    return server;
}

std::string PunishingCheck(const sim::Server &server) {
    for (const std::string &line : server.LogLines()) {
        if (line.find("SH New [BAN]: ") != std::string::npos)
            return "displacement (SH New)";
        if (line.find("SH [BAN]: ") != std::string::npos)
            return "step rate (SH)";
        if (line.find("NS [BAN]: ") != std::string::npos)
            return "name change (NS)";
    }
    return "?";
}

// Runs frames until the plugin queues a command or `limit` seconds have passed; `each`
// runs before every frame with the seconds since the start.
Outcome RunUntilPunished(sim::Server &server, double limit, const std::function<void(double)> &each) {
    Outcome outcome;
    const double start = server.Time();
    while (server.Time() - start < limit - 1e-9) {
        each(server.Time() - start);
        server.Frames(1);
        if (!server.ServerCommands().empty()) {
            outcome.punished = true;
            outcome.seconds = server.Time() - start;
            outcome.check = PunishingCheck(server);
            break;
        }
    }
    return outcome;
}

Outcome SpeedHack(double factor, double limit, sim::MoveStyle style = sim::MoveStyle::Run, const char *weapon = "usp") {
    std::unique_ptr<sim::Server> server = StartServer();
    sim::ClientSetup setup;
    setup.weapon = weapon;
    if (server == nullptr || !server->Connect(1, "Hacker", setup))
        return {};
    server->Enter(1);
    server->Move(1, style, factor);
    return RunUntilPunished(*server, limit, [](double) {});
}

// An honest runner whom a map trigger sends 2000 units away about every `interval` seconds
// (interval 0: once, after 5 seconds). The moments are spread over the gait, so that the
// teleports do not all fall at the same point between two footsteps.
Outcome Teleports(double interval, double limit) {
    std::unique_ptr<sim::Server> server = StartServer();
    if (server == nullptr || !server->Connect(1, "Traveller"))
        return {};
    server->Enter(1);
    server->Move(1, sim::MoveStyle::Run);
    int count = 0;
    auto nextAt = [&]() {
        ++count;
        return interval > 0.0 ? count * interval + std::fmod(count * 0.2371, 0.6) : (count == 1 ? 5.0 : 1e30);
    };
    double next = nextAt();
    sim::Server *s = server.get();
    return RunUntilPunished(*server, limit, [&](double elapsed) {
        if (elapsed + 1e-9 < next)
            return;
        const Vector3 at = s->ClientEdict(1)->v.origin;
        s->Teleport(1, at.x + (count % 2 == 1 ? 2000.0f : -2000.0f), at.y, at.z);
        next = nextAt();
    });
}

struct Row {
    std::string client;
    Outcome outcome;
    double limit;
};

std::string Cell(const Row &row) {
    if (!row.outcome.punished) {
        char text[64];
        snprintf(text, sizeof text, "no | - | not within %.0f s", row.limit);
        return text;
    }
    char text[96];
    snprintf(text, sizeof text, "yes | %s | %.2f s", row.outcome.check.c_str(), row.outcome.seconds);
    return text;
}

TEST(DetectionTable, WhatTheDefaultsDo) {
    std::vector<Row> rows;
    const double speedLimit = 600.0;
    for (double factor : {1.0, 1.25, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0, 30.0, 50.0, 100.0}) {
        char name[64];
        snprintf(name, sizeof name, "runs, sends %g x the msec of real time", factor);
        rows.push_back({name, SpeedHack(factor, speedLimit), speedLimit});
    }
    const struct {
        const char *client;
        sim::MoveStyle style;
        const char *weapon;
        double factor;
    } others[] = {
        {"runs with an AK-47 (221 units/s), sends 3 x the msec of real time", sim::MoveStyle::Run, "ak47", 3.0},
        {"runs with an AWP (210 units/s), sends 5 x the msec of real time", sim::MoveStyle::Run, "awp", 5.0},
        {"walks, sends 3 x the msec of real time", sim::MoveStyle::Walk, "usp", 3.0},
        {"walks, sends 10 x the msec of real time", sim::MoveStyle::Walk, "usp", 10.0},
        {"crouches, sends 10 x the msec of real time", sim::MoveStyle::Duck, "usp", 10.0},
    };
    for (const auto &other : others)
        rows.push_back({other.client, SpeedHack(other.factor, speedLimit, other.style, other.weapon), speedLimit});
    const double teleportLimit = 1800.0;
    rows.push_back({"runs, teleported 2000 units once (a map trigger)", Teleports(0.0, teleportLimit), teleportLimit});
    for (double interval : {120.0, 90.0, 60.0, 30.0, 10.0, 1.0}) {
        char name[80];
        snprintf(name, sizeof name, "runs, teleported 2000 units about every %g s", interval);
        rows.push_back({name, Teleports(interval, teleportLimit), teleportLimit});
    }

    std::string table = "| client | punished | by | after (game time) |\n|---|---|---|---|\n";
    for (const Row &row : rows)
        table += "| " + row.client + " | " + Cell(row) + " |\n";
    printf("%s", table.c_str());
    fflush(stdout);

    // docs/detection.md shows this table: a change here must reach it too.
    EXPECT_EQ(table, kDocumentedTable);
}

// Honest players for ten minutes: running, walking, ducking, wading, climbing, hopping,
// standing, each with its own weapon, six networked clients and two bots, one of them taking a
// map teleporter now and then; their ping and loss vary, including the bad values that only
// ever forgive.
TEST(DetectionTable, HonestPlayersAreNeverPunished) {
    std::unique_ptr<sim::Server> server = StartServer();
    ASSERT_NE(server, nullptr);
    struct Phase {
        sim::MoveStyle style;
        double seconds;
    };
    const std::vector<Phase> phases = {
        {sim::MoveStyle::Run, 20.0},  {sim::MoveStyle::Walk, 8.0},   {sim::MoveStyle::Jump, 12.0},
        {sim::MoveStyle::Stand, 5.0}, {sim::MoveStyle::Duck, 6.0},   {sim::MoveStyle::Run, 9.0},
        {sim::MoveStyle::Wade, 7.0},  {sim::MoveStyle::Ladder, 4.0}, {sim::MoveStyle::HoldJump, 5.0},
        {sim::MoveStyle::Stand, 2.0}, {sim::MoveStyle::Run, 3.0},    {sim::MoveStyle::Jump, 4.0},
    };
    const struct {
        int ping;
        int loss;
    } connections[] = {{25, 0}, {60, 0}, {140, 0}, {320, 0}, {499, 0}, {90, 1}, {600, 0}, {0, 0}, {45, 3}};
    const int players = 8;
    // Each with the weapon it carries (its top speed); the last two are the game's bots.
    const char *const weapons[players] = {"usp", "ak47", "awp", "m4a1", "knife", "m249", "p90", "scout"};
    for (int slot = 1; slot <= players; ++slot) {
        sim::ClientSetup setup;
        setup.weapon = weapons[slot - 1];
        setup.kind = slot > 6 ? sim::ClientKind::Fake : sim::ClientKind::Networked;
        ASSERT_TRUE(server->Connect(slot, "Honest" + std::to_string(slot), setup));
        server->Enter(slot);
    }
    std::vector<size_t> phase(players + 1, 0);
    std::vector<double> phaseEnds(players + 1, 0.0);
    double nextTeleport = 150.0;
    const double start = server->Time();
    const double length = 600.0;
    while (server->Time() - start < length) {
        const double elapsed = server->Time() - start;
        for (int slot = 1; slot <= players; ++slot) {
            if (elapsed + 1e-9 < phaseEnds[slot])
                continue;
            // Every player goes through the phases at its own offset and pace.
            const size_t index = (phase[slot]++ + static_cast<size_t>(slot) * 3) % phases.size();
            server->Move(slot, phases[index].style);
            phaseEnds[slot] = elapsed + phases[index].seconds * (0.6 + 0.1 * slot);
            const auto &connection = connections[(phase[slot] + static_cast<size_t>(slot)) % 9];
            server->SetNetStats(slot, connection.ping, connection.loss);
        }
        if (elapsed + 1e-9 >= nextTeleport) {
            const Vector3 at = server->ClientEdict(players)->v.origin;
            server->Teleport(players, at.x + 2000.0f, at.y, at.z);
            nextTeleport += 150.0;
        }
        server->Frames(1);
    }
    EXPECT_GT(server->PlaySoundCalls(), 8000); // the checks had plenty to examine (walking and ducking are silent)
    EXPECT_TRUE(server->ServerCommands().empty());
    for (const std::string &line : server->LogLines())
        EXPECT_EQ(line.find("[BAN]"), std::string::npos) << line;
    EXPECT_TRUE(server->HostErrors().empty());
}

} // namespace
