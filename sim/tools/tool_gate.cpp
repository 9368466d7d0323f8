/*
 * Counts how often the plugin asks for a player's ping and how many log lines follow, to show what
 * share of verdicts the connection gate lets through. Run plays one behaviour over one connection
 * on a fresh server and returns a Measured. PrintGateFigures repeats it with the gate as
 * configured and with gate_min_ping 0, then totals honest players with the gate open. Verdicts are
 * counted by a hook in the engine's function table that uses file-wide state, so runs must follow
 * one another and never overlap.
 */
#include "sim/tools/tool_gate.h"

#include <cstdio>
#include <iostream>

#include "sim/tools/tool_report.h"

namespace sim {

namespace {

// FiguresConfig puts this word into the punishment commands and Run searches the queued commands
// for it, so both must use the same constant.
constexpr const char kPunishMarker[] = "gate-punish";
// Milliseconds there and back, each combined with both update rates below.
const double kRoundTrips[] = {1, 5, 15, 30, 60, 150};
const int kUpdateRates[] = {30, 100};

// Every pfnGetPlayerStats the plugin makes: with the clock check off, one per verdict.
int statsCalls = 0;
// The engine's own function, saved when the hook is installed. CountingStats passes each call on
// to it, so the plugin still gets real ping and loss values. The table takes plain function
// pointers, which cannot carry a pointer to the run, hence the globals.
void (*engineStats)(const edict_t *, int *, int *) = nullptr;
void CountingStats(const edict_t *player, int *ping, int *loss) {
    ++statsCalls;
    engineStats(player, ping, loss);
}

// A negative punishedAfter means that no punishment was seen. It is otherwise the time of the
// first one, while punishments counts them all.
struct Measured {
    int verdicts = 0; // the gate was asked
    int passed = 0;   // report and ban lines written
    double punishedAfter = -1.0;
    int punishments = 0;
};

// The punishments replaced by a marker, so that a punished player stays and keeps counting;
// the clock check off; the gate as given.
std::string FiguresConfig(const std::string &configText, bool openGate) {
    // Level 2 logs reports as well as punishments. At a lower level passed would miss the reports
    // and the share would come out too small.
    std::string config = WithSetting(configText, "debug", "2");
    const std::string marker = std::string("echo ") + kPunishMarker + " [userid]";
    for (const char *name : {"pcw_ban", "pcw_new_ban", "ns_ban"})
        config = WithSetting(config, name, marker);
    config += "\n[Clock Check]\nclock_enable = 0\n";
    if (openGate)
        config += "\n[Connection Gate]\ngate_min_ping = 0\n";
    return config;
}

enum class Behaviour { SpeedHack, NameFlood, Honest };

// A clean connection of that round trip: 100 fps, as many packets a second as it asks for.
ConnectionProfile CleanConnection(double roundTrip, int updateRate) {
    // The latency is one way and in seconds, so the round trip is halved and divided by 1000: 60
    // ms becomes 0.03.
    ConnectionProfile profile;
    profile.fps = 100;
    profile.fpsWobble = 0.02;
    profile.cmdRate = updateRate;
    profile.latency = roundTrip / 2000.0;
    return profile;
}

Measured Run(const ServerOptions &base, const std::string &config, double roundTrip, int updateRate,
             ConnectionProfile profile, Behaviour behaviour, double seconds, uint64_t seed, std::string *error) {
    Measured measured;
    ServerOptions options = QuietRunOptions(base, config);
    // The same seed goes to the server's frames and to the connection, so the gated and the open
    // run of a table row start from equal conditions.
    options.frameSeed = static_cast<uint32_t>(seed);
    options.adjustEngineTable = [](enginefuncs_t &table) {
        engineStats = table.pfnGetPlayerStats;
        table.pfnGetPlayerStats = CountingStats;
    };
    // The counter outlives a run, so it must be cleared before the next server can make its first
    // call.
    statsCalls = 0;
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return measured;
    }
    // The server caps the update rate a client may ask for. The cap is raised before the client
    // joins so that a rate of 100 can take effect.
    server.Console("sv_maxupdaterate 100");
    server.StartMap("de_dust2", 32);
    ClientSetup setup;
    setup.roundTripMs = roundTrip;
    setup.updateRate = updateRate;
    server.Connect(1, "Player", setup);
    server.Enter(1);
    profile.seed = seed;
    server.SetConnection(1, profile);
    // The connection gets five seconds to settle before the behaviour begins. Times are counted
    // from the end of this wait.
    server.Wait(5.0);
    const double start = server.Time();
    if (behaviour == Behaviour::SpeedHack) {
        SpeedHack hack;
        hack.kind = SpeedHack::Kind::Constant;
        hack.factor = 5.0;
        server.Move(1, MoveStyle::Run);
        server.SetSpeedHack(1, hack);
    } else if (behaviour == Behaviour::Honest) {
        server.Move(1, MoveStyle::Run);
    }
    int change = 0;
    size_t commandsSeen = 0;
    while (server.Time() - start < seconds) {
        const double elapsed = server.Time() - start;
        // One rename per second, the first at once: change is 0 at the start, and after the first
        // rename the next is due at 1.0 s. The player stands still meanwhile, as no movement is
        // set for this behaviour.
        if (behaviour == Behaviour::NameFlood && elapsed >= change * 1.0) {
            ++change;
            server.Rename(1, "Player" + std::to_string(change));
        }
        if (behaviour == Behaviour::Honest) {
            // Runs, hops and stands in turn, a phase every few seconds.
            const int phase = static_cast<int>(elapsed / 7.0) % 4;
            server.Move(1, phase == 1 ? MoveStyle::Jump : phase == 3 ? MoveStyle::Stand : MoveStyle::Run);
        }
        server.Frames(1);
        // The index is kept between frames, so a command is examined once although the list keeps
        // growing.
        for (; commandsSeen < server.ServerCommands().size(); ++commandsSeen) {
            if (server.ServerCommands()[commandsSeen].find(kPunishMarker) == std::string::npos)
                continue;
            ++measured.punishments;
            if (measured.punishedAfter < 0.0)
                measured.punishedAfter = server.Time() - start;
        }
    }
    // Neither count is reset after the settling time, so verdicts and log lines both cover the
    // whole run and can be compared.
    measured.verdicts = statsCalls;
    for (const std::string &line : server.LogLines()) {
        ToolLogEntry entry;
        if (ParseToolLogLine(line, &entry))
            ++measured.passed;
    }
    return measured;
}

// A run without verdicts gives "-", which avoids dividing by zero. With 3 of 12 passed the cell
// reads "25 % of 12".
std::string Share(const Measured &m) {
    char text[64];
    if (m.verdicts == 0)
        return "-";
    std::snprintf(text, sizeof text, "%.0f %% of %d", 100.0 * m.passed / m.verdicts, m.verdicts);
    return text;
}

std::string After(const Measured &m) {
    char text[32];
    if (m.punishedAfter < 0.0)
        return "never";
    std::snprintf(text, sizeof text, "%.1f s", m.punishedAfter);
    return text;
}

} // namespace

// Run sets *error but does not clear it, so the caller must pass an empty string. An error from a
// later run in a row is still there at the next check.
bool PrintGateFigures(const ServerOptions &base, const std::string &configText, double honestMinutes, std::ostream &out,
                      std::string *error) {
    const std::string gated = FiguresConfig(configText, false);
    const std::string opened = FiguresConfig(configText, true);
    out << "| round trip | update rate | 5 x runner: verdicts through, gate as set | punished after | "
           "gate_min_ping 0 | punished after | name flood: verdicts through, gate as set | gate_min_ping 0 |\n"
           "|---|---|---|---|---|---|---|---|\n";
    // Six round trips, two rates and four runs per row make 48 servers, each played for 60 seconds
    // of game time after settling.
    for (double roundTrip : kRoundTrips) {
        for (int rate : kUpdateRates) {
            const ConnectionProfile clean = CleanConnection(roundTrip, rate);
            auto run = [&](const std::string &config, Behaviour behaviour) {
                return Run(base, config, roundTrip, rate, clean, behaviour, 60.0, 1, error);
            };
            const Measured hackGated = run(gated, Behaviour::SpeedHack);
            if (!error->empty())
                return false;
            const Measured hackOpened = run(opened, Behaviour::SpeedHack);
            const Measured floodGated = run(gated, Behaviour::NameFlood);
            const Measured floodOpened = run(opened, Behaviour::NameFlood);
            char row[512];
            std::snprintf(row, sizeof row, "| %.0f ms | %d | %s | %s | %s | %s | %s | %s |\n", roundTrip, rate,
                          Share(hackGated).c_str(), After(hackGated).c_str(), Share(hackOpened).c_str(),
                          After(hackOpened).c_str(), Share(floodGated).c_str(), Share(floodOpened).c_str());
            out << row;
        }
    }
    // Honest runners on every named connection (its latency both ways, its jitter, loss, stalls
    // and frame-rate trouble on the way to the server), the gate open to ping 0.
    out << "\n| honest players' connection | update rate | player-minutes | verdicts (warnings the gate was asked "
           "about) | punishments |\n|---|---|---|---|---|\n";
    for (const NamedConnection &connection : NamedConnections()) {
        for (int rate : kUpdateRates) {
            Measured total;
            const int players = 4;
            for (int seed = 1; seed <= players; ++seed) {
                // The four players are separate runs with seeds 1 to 4, not four clients on one
                // server. Here the one-way latency is turned back into a round trip, so 0.03 s
                // gives 60 ms.
                const Measured m = Run(base, opened, 2000.0 * connection.profile.latency, rate, connection.profile,
                                       Behaviour::Honest, honestMinutes * 60.0, static_cast<uint64_t>(seed), error);
                if (!error->empty())
                    return false;
                total.verdicts += m.verdicts;
                total.punishments += m.punishments;
            }
            char row[256];
            std::snprintf(row, sizeof row, "| %s | %d | %.0f | %d | %d |\n", connection.name.c_str(), rate,
                          honestMinutes * players, total.verdicts, total.punishments);
            out << row;
        }
    }
    return error->empty();
}

int RunGateFigures(const ToolOptions &tool) {
    ServerOptions options = tool.options;
    options.echoConsole = false;
    std::string error;
    if (!PrintGateFigures(options, tool.configText, tool.gateMinutes, std::cout, &error))
        return ToolFailure(1, "the plugin did not load: " + error);
    return 0;
}

} // namespace sim
