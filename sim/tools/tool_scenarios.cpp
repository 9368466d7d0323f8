/*
 * Holds the scenario scripts the tool can run and looks them up by name. A script is plain text
 * with one command per line; fixed ones are raw strings, while those with a varying number or many
 * repeated steps are put together by functions. Build() collects them with a name and a short
 * description, then appends the simulated server's built-in scenarios. ToolScenarios() keeps that
 * list for the whole run, and FindToolScenario() searches it.
 */
#include "sim/tools/tool_scenarios.h"

#include <cstdio>

#include "sim/scenario/scenario.h"

namespace sim {
namespace {

// %g drops trailing zeros, so 2.0 becomes "2" and 1.25 stays "1.25". The result serves in scenario
// names as well as in scripts, so changing the format would rename scenarios such as speed-2.
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The factor appears in the heading, in the note and in speed=. Building all three from one number
// keeps the text and the behaviour in step.
std::string SpeedHack(double factor) {
    std::string f = Number(factor);
    return "# One client that sends " + f +
           " x the msec of real time while it runs (a speed hack).\n"
           "map de_dust2 32\n"
           "connect 1 Runner ping=40\n"
           "enter 1\n"
           "note Runner runs and sends " +
           f +
           " x the msec of real time\n"
           "move 1 style=run speed=" +
           f +
           "\n"
           "wait 60\n"
           "endmap\n";
}

// Slot 7 gets no move command in the first minute, so a player who stands still is covered too.
// The two waits of 60 make the 120 s named in the scenario list.
const char kHonestGood[] = R"(# Eight honest players on good connections: every way of moving, two minutes.
map de_dust2 32
connect 1 Runner ping=25
connect 2 Walker ping=40
connect 3 Ducker ping=60
connect 4 Wader ping=80
connect 5 Climber ping=35
connect 6 Hopper ping=50
connect 7 Camper ping=20
connect 8 Strafer ping=110
enter 1
enter 2
enter 3
enter 4
enter 5
enter 6
enter 7
enter 8
move 1 style=run
move 2 style=walk
move 3 style=duck
move 4 style=wade
move 5 style=ladder
move 6 style=jump
move 8 style=run
face 8 90
wait 60
note everybody changes the way of moving
move 1 style=jump
move 2 style=run
move 3 style=holdjump
move 4 style=run
move 5 style=walk
move 6 style=run
move 7 style=run
move 8 style=duck
wait 60
endmap
)";

// Three stretches of 30 s make the 90 s in the list. Slot 4 keeps ping 0 throughout, while the
// other four change in the middle of their run.
const char kHonestLag[] = R"(# Honest runners on bad connections: high and changing ping, packet loss, no ping at all.
map de_dust2 32
connect 1 Modem ping=350
connect 2 Lossy ping=80 loss=3
connect 3 Faraway ping=600
connect 4 Loopback ping=0
connect 5 Jitter ping=120
enter 1
enter 2
enter 3
enter 4
enter 5
move 1 style=run
move 2 style=run
move 3 style=run
move 4 style=run
move 5 style=run
wait 30
note the connections change
ping 1 180 1
ping 2 499 0
ping 3 90 0
ping 5 480 2
wait 30
ping 5 40 0
ping 1 520 0
wait 30
endmap
)";

// A client that stalls for a second and then catches up: the commands it owes arrive together.
std::string LagSpikes() {
    std::string text = "# An honest runner whose connection stalls for a second, three times a minute, and then\n"
                       "# catches up (the owed commands come at three times the pace for half a second).\n"
                       "map de_dust2 32\n"
                       "connect 1 Stutter ping=90\n"
                       "enter 1\n"
                       "move 1 style=run\n"
                       "wait 5\n";
    // The stall owes one second of commands. Half a second at speed 3 sends 1.5 seconds' worth,
    // 0.5 for the time passing and 1 for the debt, so the client never gets ahead of real time.
    // One turn lasts 1 + 0.5 + 18.5 = 20 s, which gives three stalls a minute.
    for (int i = 0; i < 6; ++i)
        text += "note stall\n"
                "move 1 style=run speed=0\n"
                "wait 1\n"
                "move 1 style=run speed=3\n"
                "wait 0.5\n"
                "move 1 style=run\n"
                "wait 18.5\n";
    return text + "endmap\n";
}

std::string TeleportHack() {
    std::string text = "# A client that teleports itself 500 units ahead four times a second while it runs.\n"
                       "map de_dust2 32\n"
                       "connect 1 Blinker ping=45\n"
                       "enter 1\n"
                       "move 1 style=run\n"
                       "wait 2\n";
    // 80 blinks with 0.25 s between them last 20 s.
    for (int i = 1; i <= 80; ++i) {
        // Running covers about 62 units in a quarter second; each blink adds 500 on top.
        char line[96];
        // The target has to move on with the runner, or a blink would throw him back: the first
        // goes to 500 + 562 = 1062, the second to 1624. The last, 45460, still fits easily in the
        // buffer.
        std::snprintf(line, sizeof line, "teleport 1 %d 0 0\nwait 0.25\n", 500 + i * 562);
        text += line;
    }
    return text + "endmap\n";
}

// The waits of 10, 100, 100 and 90 s add up to the five minutes of the heading. The jumps go both
// forwards and backwards.
const char kMapTeleport[] = R"(# An honest runner whom the map's teleporter sends 2000 units away: once, and then every
# 100 seconds, over five minutes.
map de_dust2 32
connect 1 Traveller ping=35
enter 1
move 1 style=run
wait 10
note the map's teleporter
teleport 1 4000 0 0
wait 100
note the map's teleporter
teleport 1 -3000 0 0
wait 100
note the map's teleporter
teleport 1 6000 0 0
wait 90
endmap
)";

// Alpha's single rename comes a second before the flood of ten begins, so one run shows the honest
// case next to the abusive one.
const char kNameFlood[] = R"(# A player who changes the name every second; another changes it once, honestly.
map de_dust2 32
connect 1 Alpha ping=30
connect 2 Flooder ping=30
enter 1
enter 2
wait 12
rename 1 Alpha2
wait 1
rename 2 Flood01
wait 1
rename 2 Flood02
wait 1
rename 2 Flood03
wait 1
rename 2 Flood04
wait 1
rename 2 Flood05
wait 1
rename 2 Flood06
wait 1
rename 2 Flood07
wait 1
rename 2 Flood08
wait 1
rename 2 Flood09
wait 1
rename 2 Flood10
wait 5
endmap
)";

// The kill comes before the first rename and the revive after the last, so all eight changes fall
// while the player is dead.
const char kDeadRename[] = R"(# A dead player who renames every two seconds while waiting for the next round.
map de_dust2 32
connect 1 Ghost ping=30
enter 1
wait 12
kill 1
note Ghost is dead
rename 1 Ghost1
wait 2
rename 1 Ghost2
wait 2
rename 1 Ghost3
wait 2
rename 1 Ghost4
wait 2
rename 1 Ghost5
wait 2
rename 1 Ghost6
wait 2
rename 1 Ghost7
wait 2
rename 1 Ghost8
wait 5
revive 1
endmap
)";

// The second map line is followed by new move commands but by no connect or enter, as the players
// stay connected. The first map lasts only 2 s, so the change comes early in the hacker's run.
const char kMapChange[] = R"(# A map change in the middle: an honest runner and a speed hacker (3 x) stay connected
# from de_dust2 to de_inferno.
map de_dust2 32
connect 1 Alpha ping=30
connect 2 Mallory ping=35
enter 1
enter 2
move 1 style=run
move 2 style=run speed=3
wait 2
note map change while Mallory has warnings
map de_inferno 32
move 1 style=run
move 2 style=run speed=3
wait 30
endmap
)";

// Runs at the same factor and length as speed-5, but with ping 0 instead of 40, so a different
// outcome comes from the connection and not from the speed.
const char kLanSpeed[] = R"(# A 5 x runner on the server's LAN: the engine reads his ping as 0, so with the default
# connection gate (gate_min_ping 1) every verdict about him is forgiven.
map de_dust2 32
connect 1 LanRunner ping=0
enter 1
note LanRunner runs and sends 5 x the msec of real time, ping 0
move 1 style=run speed=5
wait 60
endmap
)";

// The operator's guide's one-minute self-test, played by a player on the LAN.
const char kSelfTest[] = R"(# The self-test of the operator's guide: the gate opened for a player on the LAN, the
# name-change check set to punish at the third early change, a template that only prints.
map de_dust2 32
connect 1 Tester ping=0
enter 1
wait 5
console pcw_gate gate_min_ping 0
console pcw_cvar ns_warn 2
console pcw_cvar ns_ban "echo self-test: would kick [userid]"
note Tester renames four times within ten seconds
rename 1 test1
wait 1
rename 1 test2
wait 1
rename 1 test3
wait 1
rename 1 test4
wait 2
endmap
)";

// The order here is the order of the list and decides which entry a search meets first.
std::vector<ToolScenario> Build() {
    std::vector<ToolScenario> list = {
        {"honest", "eight honest players on good connections, every way of moving, 120 s", kHonestGood},
        {"honest-lag", "honest runners with high, changing or no ping and packet loss, 90 s", kHonestLag},
        {"lag-spikes", "an honest runner whose connection stalls and catches up at 3 x, 120 s", LagSpikes()},
    };
    // From slightly fast to absurdly fast. Number() turns the factors into the names speed-1.25 up
    // to speed-100, and the same value goes into the script, so adding a factor needs no other
    // change.
    for (double factor : {1.25, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0, 50.0, 100.0})
        list.push_back({"speed-" + Number(factor),
                        "a runner that sends " + Number(factor) + " x the msec of real time, 60 s", SpeedHack(factor)});
    list.push_back(
        {"teleport-hack", "a runner that teleports itself 500 units ahead 4 times a second", TeleportHack()});
    list.push_back(
        {"map-teleport", "an honest runner sent 2000 units by the map's teleporter every 100 s", kMapTeleport});
    list.push_back({"name-flood", "a player who renames every second, one who renames once", kNameFlood});
    list.push_back({"dead-rename", "a dead player who renames every two seconds", kDeadRename});
    list.push_back({"map-change", "an honest runner and a 3 x speed hacker through a map change", kMapChange});
    list.push_back({"lan-speed", "a 5 x runner on the LAN (ping 0), whom the default gate forgives", kLanSpeed});
    list.push_back({"self-test", "the guide's self-test: four quick renames, the punishment only printed", kSelfTest});
    // These come last, so if a built-in scenario shared a name with one above, a search would
    // return the one above.
    for (const std::string &name : BuiltInScenarioNames()) {
        const char *text = BuiltInScenario(name);
        // Only the demo has a description of its own; the others are described by their name.
        list.push_back({name,
                        name == "demo" ? "the simulated server's demo: two honest players, a 3 x hacker, a name flood"
                                       : "the simulated server's own scenario '" + name + "'",
                        text});
    }
    return list;
}

} // namespace

const std::vector<ToolScenario> &ToolScenarios() {
    // Built at the first call and kept until the program ends, so references and pointers into the
    // list stay valid.
    static const std::vector<ToolScenario> scenarios = Build();
    return scenarios;
}

// The name must match exactly, including case. The result points into the lasting list, so the
// caller must not free it; an unknown name gives nullptr.
const ToolScenario *FindToolScenario(const std::string &name) {
    for (const ToolScenario &scenario : ToolScenarios())
        if (scenario.name == name)
            return &scenario;
    return nullptr;
}

} // namespace sim
