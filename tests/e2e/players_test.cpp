// The player records' life (connect, enter the game, disconnect, map change) and the map
// flags, seen from outside through what the plugin does with a record: the name-change
// check examines only connected players, and only players in the game are punished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/server/server.h"

namespace {

META_RES LastUserInfoResult(const sim::Server &server) {
    for (auto call = server.HookCalls().rbegin(); call != server.HookCalls().rend(); ++call)
        if (call->event == "ClientUserInfoChanged" && call->phase == sim::HookPhase::Pre)
            return call->mres;
    return MRES_UNSET;
}

// Two name changes in a row: the second comes well within ns_wait (10 s) of the first, so an
// examined record has it undone, while a record that is free lets both through. The clock
// first jumps past any earlier wait, so the first change is always accepted.
bool SecondRenameIsUndone(sim::Server &server, int slot, const std::string &first, const std::string &second) {
    server.SetTime(server.Time() + 30.0);
    server.Rename(slot, first);
    EXPECT_EQ(server.NetName(slot), first);
    server.ClearHookCalls();
    server.Rename(slot, second);
    bool undone = LastUserInfoResult(server) == MRES_SUPERCEDE;
    EXPECT_EQ(server.NetName(slot), undone ? first : second);
    server.Frames(3); // the engine's report of the undo comes on a later frame
    return undone;
}

class PlayerRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Load()) << server.LastError();
        server.StartMap("de_dust2", 32);
    }

    void TearDown() override { EXPECT_TRUE(server.HostErrors().empty()); }

    sim::Server server;
};

TEST_F(PlayerRecords, AConnectedPlayerIsExaminedBeforeAndAfterEnteringTheGame) {
    ASSERT_TRUE(server.Connect(1, "Alpha"));
    server.Revive(1); // alive without entering the game, so the check's gate lets it in
    EXPECT_TRUE(SecondRenameIsUndone(server, 1, "Bravo", "Charlie"));
    server.Enter(1);
    EXPECT_TRUE(SecondRenameIsUndone(server, 1, "Dave", "Erin"));
}

TEST_F(PlayerRecords, ADisconnectFreesTheRecordAndPutInServerAloneDoesNotTakeItBack) {
    ASSERT_TRUE(server.Connect(1, "Alpha"));
    server.Enter(1);
    edict_t *player = server.ClientEdict(1);
    server.DispatchClientDisconnect(player);
    EXPECT_FALSE(SecondRenameIsUndone(server, 1, "Bravo", "Charlie"));

    server.DispatchClientPutInServer(player); // without a connect: the record stays free
    EXPECT_FALSE(SecondRenameIsUndone(server, 1, "Dave", "Erin"));

    char reason[128] = {};
    server.DispatchClientConnect(player, "Erin", "192.0.2.1:27005", reason);
    EXPECT_TRUE(SecondRenameIsUndone(server, 1, "Frank", "Grace"));
}

TEST_F(PlayerRecords, ClientHooksIgnoreEdictsOutsideTheClientSlots) {
    ASSERT_TRUE(server.Connect(1, "Alpha"));
    server.Enter(1);
    char info[256] = "\\name\\Nobody";
    char reason[128] = {};
    for (int index : {0, 33, 40}) {
        SCOPED_TRACE("edict " + std::to_string(index));
        edict_t *entity = server.Edict(index);
        ASSERT_NE(entity, nullptr);
        server.ClearHookCalls();
        server.DispatchClientConnect(entity, "Nobody", "192.0.2.99:27005", reason);
        server.DispatchClientPutInServer(entity);
        server.DispatchClientUserInfoChanged(entity, info);
        server.DispatchClientDisconnect(entity);
        ASSERT_EQ(server.HookCalls().size(), 4u);
        for (const sim::HookCall &call : server.HookCalls())
            EXPECT_EQ(call.mres, MRES_IGNORED) << call.event;
    }
    // The real client's record is untouched.
    EXPECT_TRUE(SecondRenameIsUndone(server, 1, "Bravo", "Charlie"));
}

TEST_F(PlayerRecords, DeactivationResetsTheRecordsOnlyAfterASpawnAndAnActivation) {
    ASSERT_TRUE(server.Connect(1, "Alpha"));
    server.Enter(1);
    // The map has spawned and is active: the deactivation resets the records.
    server.DispatchServerDeactivate();
    EXPECT_FALSE(SecondRenameIsUndone(server, 1, "Bravo", "Charlie"));

    // An activation without a spawn since the deactivation: the next deactivation leaves
    // the records alone.
    edict_t *world = server.Edict(0);
    server.DispatchServerActivate(world, server.EdictCount(), 32);
    char reason[128] = {};
    server.DispatchClientConnect(server.ClientEdict(1), "Charlie", "192.0.2.1:27005", reason);
    server.DispatchClientPutInServer(server.ClientEdict(1));
    server.DispatchServerDeactivate();
    EXPECT_TRUE(SecondRenameIsUndone(server, 1, "Dave", "Erin"));

    // A spawn first, then an activation: the deactivation resets again.
    server.DispatchSpawn(world);
    server.DispatchServerActivate(world, server.EdictCount(), 32);
    server.DispatchClientConnect(server.ClientEdict(1), "Erin", "192.0.2.1:27005", reason);
    server.DispatchClientPutInServer(server.ClientEdict(1));
    EXPECT_TRUE(SecondRenameIsUndone(server, 1, "Frank", "Grace"));
    server.DispatchServerDeactivate();
    EXPECT_FALSE(SecondRenameIsUndone(server, 1, "Heidi", "Ivan"));
}

TEST_F(PlayerRecords, AMapChangeStartsEveryRecordAfreshForTheReconnectedPlayer) {
    ASSERT_TRUE(server.Connect(1, "Alpha"));
    server.Enter(1);
    server.RunUntil(20.0);
    server.Rename(1, "Bravo"); // accepted; the next change is early until 30.0
    // The new map starts its clock at 1.0: a wait kept from the old map would make every
    // change early for a long time. The set-up clears it, and the player is tracked again
    // once the engine has connected it and put it in the game on the new map.
    server.StartMap("de_inferno", 32);
    ASSERT_TRUE(server.ClientInGame(1));
    server.ClearHookCalls();
    server.Rename(1, "Charlie");
    EXPECT_EQ(LastUserInfoResult(server), MRES_IGNORED);
    EXPECT_EQ(server.NetName(1), "Charlie");
    server.Rename(1, "Dave");
    EXPECT_EQ(LastUserInfoResult(server), MRES_SUPERCEDE);
    EXPECT_EQ(server.NetName(1), "Charlie");
}

// A flood of early name changes: the seventh passes ns_warn (5) and is punished, but only a
// player in the game gets the punishment command.
TEST_F(PlayerRecords, OnlyAPlayerInTheGameIsPunished) {
    ASSERT_TRUE(server.Connect(1, "Waiting"));
    server.Revive(1);
    ASSERT_TRUE(server.Connect(2, "Playing"));
    server.Enter(2);
    const int playingId = server.UserId(2);
    for (int slot : {1, 2}) {
        for (int i = 0; i < 8; ++i) {
            server.Rename(slot, "Name" + std::to_string(slot) + "_" + std::to_string(i));
            server.Frames(10);
        }
    }
    EXPECT_EQ(server.ServerCommands(), std::vector<std::string>{"kick #" + std::to_string(playingId) + "\n"});
}

// The scenario format drives the same life: a connected player's early change is undone,
// a disconnected slot's record is free again for the next player.
TEST(PlayerScenario, AScriptDrivesTheSameLifecycle) {
    sim::Server server;
    const char *script = R"(# connect, enter, two quick name changes, leave
map de_dust2 12
connect 3 "Alpha One" ping=40
enter 3
rename 3 Bravo
rename 3 Charlie
frames 3
disconnect 3
connect 3 Delta
enter 3
rename 3 Echo
)";
    std::string error;
    ASSERT_TRUE(sim::PlayScenario(server, script, "lifecycle", &error)) << error;
    EXPECT_TRUE(server.PluginRunning());
    EXPECT_EQ(server.NetName(3), "Echo");
    int undone = 0;
    for (const sim::HookCall &call : server.HookCalls())
        undone += call.mres == MRES_SUPERCEDE ? 1 : 0;
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(server.ServerCommands().empty());
    EXPECT_TRUE(server.HostErrors().empty());
}

struct MalformedCase {
    const char *script;
    const char *error;
};

TEST(PlayerScenario, AMalformedLineNamesItsPlaceAndWhatWasExpectedAndNothingRuns) {
    const MalformedCase cases[] = {
        {"map de_dust2\nconnect 1\n", "bad.txt:2: expected: connect <slot> <name> [ping=N] [loss=N] [address=A] "
                                      "[reject=REASON] [client=net|fake|otherbot|hltv] [weapon=NAME] [rtt=MS] "
                                      "[updaterate=N]"},
        {"# only a comment\n\nfly 1\n", "bad.txt:3: unknown command 'fly'"},
        {"map de_dust2\nenter one\n", "bad.txt:2: expected: enter <slot> ('one' is not an integer)"},
        {"map de_dust2\nmove 1 style=swim\n",
         "bad.txt:2: expected style=stand|run|walk|duck|ladder|wade|jump|holdjump|air, found 'swim'"},
        {"map de_dust2\nmove 1 pace=3\n",
         "bad.txt:2: unknown key 'pace'; expected: move <slot> [style=run] [speed=1.0] [msec=10|one]"},
        {"map de_dust2\nmove 1 msec=0\n", "bad.txt:2: expected msec=1..255|one, found '0'"},
        {"map de_dust2\nconnect 1 Alpha client=robot\n", "bad.txt:2: expected client=net|fake, found 'robot'"},
        {"map de_dust2\nconnect 1 Alpha\nweapon 1 laser\n",
         "bad.txt:3: unknown weapon 'laser' (knife, usp, glock18, deagle, ak47, m4a1, awp, m249, ...)"},
        {"map de_dust2\nrun 1 style=run\n",
         "bad.txt:2: expected: run <slot> seconds=S [style=run] [speed=1.0] [msec=10|one]"},
        {"map de_dust2\nwait soon\n", "bad.txt:2: expected: wait <seconds> ('soon' is not a number)"},
        {"map de_dust2\nconnect 1 Alpha ping=fast\n", "bad.txt:2: expected ping=<integer>, found 'fast'"},
        {"map de_dust2\nconnect 1 Alpha ping=0 rtt=5\n",
         "bad.txt:2: ping= is the engine's answer: give it, or the round trip (rtt=, updaterate=), not both"},
        {"map de_dust2\nconnect 1 Alpha updaterate=often\n", "bad.txt:2: expected updaterate=<integer>, found 'often'"},
        {"detach now=later\n", "bad.txt:1: expected now=never|startup|changelevel|anytime|anypause, found 'later'"},
    };
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.script);
        sim::Server server;
        std::string error;
        EXPECT_FALSE(sim::PlayScenario(server, c.script, "bad.txt", &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(server.PluginLoaded());
        EXPECT_FALSE(server.MapActive());
    }
}

} // namespace
