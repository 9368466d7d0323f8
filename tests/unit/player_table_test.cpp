// The player table's life, driven through the plugin's own client hooks.
#include "players/player_table.h"
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class PlayerTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        edicts.assign(34, edict_t{});
        memset(&globals, 0, sizeof(globals));
        engineGlobals = &globals;
        metaGlobals = &meta;
        serverIdentity.worldEdict = &edicts[0];
        playerTable = PlayerTable{};
        clientMax = 0;
        FillPreHookTable(&pre);
        FillPostHookTable(&post);
    }

    void Activate(int clients) {
        meta.mres = MRES_UNSET;
        post.pfnServerActivate(edicts.data(), static_cast<int>(edicts.size()), clients);
    }
    void Connect(int entity) {
        meta.mres = MRES_UNSET;
        EXPECT_EQ(1, post.pfnClientConnect(&edicts[entity], "name", "127.0.0.1:27005", rejectReason));
        EXPECT_EQ(MRES_IGNORED, meta.mres);
    }
    void PutInServer(int entity) {
        meta.mres = MRES_UNSET;
        post.pfnClientPutInServer(&edicts[entity]);
        EXPECT_EQ(MRES_IGNORED, meta.mres);
    }
    void Disconnect(int entity) {
        meta.mres = MRES_UNSET;
        pre.pfnClientDisconnect(&edicts[entity]);
        EXPECT_EQ(MRES_IGNORED, meta.mres);
    }
    PlayerRecord &Record(int entity) { return playerTable.records[entity - 1]; }

    std::vector<edict_t> edicts;
    globalvars_t globals;
    meta_globals_t meta{};
    DLL_FUNCTIONS pre{};
    DLL_FUNCTIONS post{};
    char rejectReason[128] = {};
};

TEST_F(PlayerTableTest, EntityIndexIsTheEdictDistanceFromTheWorld) {
    EXPECT_EQ(0, EntityIndexOf(&edicts[0]));
    EXPECT_EQ(3, EntityIndexOf(reinterpret_cast<edict_t *>(reinterpret_cast<char *>(&edicts[0]) + 3 * 804)));
    EXPECT_EQ(&playerTable.records[0], RecordForEdict(&edicts[1]));
    EXPECT_EQ(&playerTable.records[31], RecordForEdict(&edicts[32]));
    EXPECT_EQ(nullptr, RecordForEdict(&edicts[0]));
    EXPECT_EQ(nullptr, RecordForEdict(&edicts[33]));
    EXPECT_EQ(&playerTable.records[0], RecordForPlayerIndex(0));
    EXPECT_EQ(nullptr, RecordForPlayerIndex(-1));
    EXPECT_EQ(nullptr, RecordForPlayerIndex(32));
}

TEST_F(PlayerTableTest, ActivationSetsUpOnlyTheReportedSlotsAndResetClearsOnlyThose) {
    for (PlayerRecord &record : playerTable.records) {
        record.stepWarnings = 7;
        record.connected = true;
    }
    Activate(10);
    EXPECT_EQ(10, clientMax);
    for (int slot = 0; slot < 10; ++slot) {
        const PlayerRecord &record = playerTable.records[slot];
        EXPECT_EQ(&edicts[slot + 1], record.edict);
        EXPECT_EQ(&edicts[slot + 1].v, record.vars);
        EXPECT_EQ(slot + 1, record.entityIndex);
        EXPECT_FALSE(record.connected);
        EXPECT_EQ(0, record.stepWarnings);
    }
    for (int slot = 10; slot < kMaxClients; ++slot) {
        EXPECT_TRUE(playerTable.records[slot].connected);
        EXPECT_EQ(7, playerTable.records[slot].stepWarnings);
    }

    Connect(2);
    PutInServer(2);
    playerTable.records[12].inGame = true;
    ResetPlayerRecords();
    EXPECT_FALSE(Record(2).inGame);
    EXPECT_TRUE(playerTable.records[12].inGame);
}

TEST_F(PlayerTableTest, ResetBeforeAnyActivationChangesNothing) {
    playerTable.records[0].connected = true;
    playerTable.records[0].stepWarnings = 3;
    ResetPlayerRecords();
    EXPECT_TRUE(playerTable.records[0].connected);
    EXPECT_EQ(3, playerTable.records[0].stepWarnings);
}

TEST_F(PlayerTableTest, ActivationNeverReachesPastTheTable) {
    edicts.assign(40, edict_t{});
    serverIdentity.worldEdict = &edicts[0];
    Activate(64);
    EXPECT_EQ(64, clientMax);
    EXPECT_EQ(&edicts[32], playerTable.records[31].edict);
    ResetPlayerRecords();
}

TEST_F(PlayerTableTest, EnteringTheGameNeedsAConnectOnThisMap) {
    Activate(32);
    PutInServer(4);
    EXPECT_FALSE(Record(4).inGame);
    EXPECT_FALSE(Record(4).connected);

    globals.time = 125.5f;
    Connect(4);
    EXPECT_TRUE(Record(4).connected);
    EXPECT_FALSE(Record(4).inGame);
    PutInServer(4);
    EXPECT_TRUE(Record(4).inGame);
    EXPECT_FLOAT_EQ(125.5f, Record(4).joinTime);

    Connect(4); // a connect while in game returns to the connected state
    EXPECT_TRUE(Record(4).connected);
    EXPECT_FALSE(Record(4).inGame);

    Disconnect(4);
    EXPECT_FALSE(Record(4).connected);
    EXPECT_EQ(0.0f, Record(4).joinTime);
}

TEST_F(PlayerTableTest, HoldOffsSurviveARejoinButNotADisconnectResetOrSetUp) {
    Activate(32);
    Connect(1);
    PlayerRecord &record = Record(1);
    record.moveHoldUntil = 300.0f;
    record.nameHoldUntil = 310.0f;
    record.stepWarnings = 4;
    record.skipNextInfoChange = true;
    PutInServer(1);
    EXPECT_EQ(300.0f, record.moveHoldUntil);
    EXPECT_EQ(310.0f, record.nameHoldUntil);
    EXPECT_EQ(0, record.stepWarnings);
    EXPECT_FALSE(record.skipNextInfoChange);

    Disconnect(1);
    EXPECT_EQ(0.0f, record.moveHoldUntil);

    record.moveHoldUntil = 300.0f;
    ResetPlayerRecords();
    EXPECT_EQ(0.0f, record.moveHoldUntil);

    record.moveHoldUntil = 300.0f;
    Activate(32);
    EXPECT_EQ(0.0f, record.moveHoldUntil);
}

TEST_F(PlayerTableTest, DisconnectKeepsWhatTheNextClientInheritsAndSetUpKeepsJoinTime) {
    Activate(32);
    Connect(3);
    globals.time = 50.0f;
    PutInServer(3);
    PlayerRecord &record = Record(3);
    static const char name[] = "Alpha";
    record.acceptedName = name;
    record.lastOrigin = {1.0f, 2.0f, 3.0f};
    record.anchorOrigin = {4.0f, 5.0f, 6.0f};

    Activate(32);
    EXPECT_EQ(50.0f, record.joinTime);

    Disconnect(3);
    EXPECT_EQ(name, record.acceptedName);
    EXPECT_EQ(2.0f, record.lastOrigin.y);
    EXPECT_EQ(6.0f, record.anchorOrigin.z);
    EXPECT_EQ(3, record.entityIndex);
    EXPECT_EQ(&edicts[3], record.edict);
    EXPECT_EQ(&edicts[3].v, record.vars);
}

TEST_F(PlayerTableTest, ClientHooksIgnoreTheWorldAndEdictsPastTheSlots) {
    Activate(32);
    const PlayerTable before = playerTable;
    for (int entity : {0, 33}) {
        Connect(entity);
        PutInServer(entity);
        Disconnect(entity);
    }
    EXPECT_EQ(0, memcmp(&before, &playerTable, sizeof(playerTable)));
}

} // namespace
