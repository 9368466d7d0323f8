// The server identity and the map-life flags, driven through the plugin's hook tables.
#include "players/player_table.h"
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the two fakes below answer. Tests change these between calls to play another game or
// another map.
const char *gameName = "cstrike";
edict_t *worldForIndexZero = nullptr;

const char *FakeGetGameInfo(plid_t, ginfo_t) { return gameName; }
// Knows the world alone and gives null for other indexes.
edict_t *FakeEntityOfIndex(int index) { return index == 0 ? worldForIndexZero : nullptr; }

// Stands in for Metamod and the engine with two fake functions, and drives the map's life through
// the hook tables. The plugin's pointers and flags are globals, so SetUp points them at this
// fixture and clears them each time.
class PluginShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        edicts.assign(33, edict_t{});
        worldForIndexZero = &edicts[0];
        gameName = "cstrike";
        memset(&globals, 0, sizeof(globals));
        engineGlobals = &globals;
        metaGlobals = &meta;
        utilities.pfnGetGameInfo = FakeGetGameInfo;
        metaUtil = &utilities;
        engineFuncs.pfnPEntityOfEntIndex = FakeEntityOfIndex;
        // Both flags start cleared, as before the first map; the order of spawn, activation and
        // deactivation then decides them.
        mapSpawned = false;
        serverActive = false;
        playerTable = PlayerTable{};
        clientMax = 0;
        FillPreHookTable(&pre);
        FillPostHookTable(&post);
    }

    void Spawn() {
        meta.mres = MRES_UNSET;
        // The spawn is seen before the game's own, with the world's edict. The 0 with MRES_IGNORED
        // leaves the result to the game.
        EXPECT_EQ(0, pre.pfnSpawn(&edicts[0]));
        EXPECT_EQ(MRES_IGNORED, meta.mres);
    }
    void Activate() {
        meta.mres = MRES_UNSET;
        post.pfnServerActivate(edicts.data(), static_cast<int>(edicts.size()), 32);
        EXPECT_EQ(MRES_IGNORED, meta.mres);
    }
    void Deactivate() {
        meta.mres = MRES_UNSET;
        post.pfnServerDeactivate();
        EXPECT_EQ(MRES_IGNORED, meta.mres);
    }

    std::vector<edict_t> edicts;
    globalvars_t globals;
    meta_globals_t meta{};
    mutil_funcs_t utilities{};
    DLL_FUNCTIONS pre{};
    DLL_FUNCTIONS post{};
};

// The kind ignores the case of the letters, but the copy keeps it: "CZERO" is GameCzero and stays
// "CZERO". The copy holds nine characters, so "cstrike_beta" becomes "cstrike_b", which is still
// another game.
TEST_F(PluginShellTest, GameDirectoryGivesKindAndAShortenedCopy) {
    struct Case {
        const char *name;
        int32_t kind;
        const char *kept;
    } cases[] = {
        {"cstrike", GameCstrike, "cstrike"}, {"CStrike", GameCstrike, "CStrike"},      {"CZERO", GameCzero, "CZERO"},
        {"valve", GameOther, "valve"},       {"cstrike_beta", GameOther, "cstrike_b"}, {"", GameOther, ""},
    };
    for (const Case &c : cases) {
        gameName = c.name;
        RefreshServerIdentity();
        EXPECT_EQ(c.kind, serverIdentity.gameKind) << c.name;
        EXPECT_STREQ(c.kept, serverIdentity.gameDirectory) << c.name;
    }
    EXPECT_EQ(&edicts[0], serverIdentity.worldEdict);
}

TEST_F(PluginShellTest, NoGameNameFromMetamodIsTakenAsAnEmptyName) {
    gameName = nullptr;
    RefreshServerIdentity();
    EXPECT_STREQ("", serverIdentity.gameDirectory);
    EXPECT_EQ(GameOther, serverIdentity.gameKind);
}

TEST_F(PluginShellTest, OnlyTheFirstSpawnOfAMapRefreshesTheIdentity) {
    Spawn();
    EXPECT_TRUE(mapSpawned);
    EXPECT_FALSE(serverActive);
    EXPECT_EQ(&edicts[0], serverIdentity.worldEdict);

    // A second world at another address, so that a refresh would show as a changed worldEdict. No
    // deactivation comes between the spawns, so mapSpawned is still set and the second one is
    // passed over.
    std::vector<edict_t> nextMap(33);
    worldForIndexZero = &nextMap[0];
    Spawn();
    EXPECT_EQ(&edicts[0], serverIdentity.worldEdict) << "a second spawn in the same map changes nothing";
}

TEST_F(PluginShellTest, FlagsFollowTheMapLife) {
    Spawn();
    Activate();
    EXPECT_TRUE(mapSpawned);
    EXPECT_TRUE(serverActive);

    // Planted so that a reset can be seen; the activation before it had cleared the record.
    playerTable.records[0].connected = true;
    Deactivate();
    EXPECT_FALSE(mapSpawned);
    EXPECT_FALSE(serverActive);
    EXPECT_FALSE(playerTable.records[0].connected) << "both flags set: the records are reset";

    // An activation without a spawn since the last deactivation: deactivation leaves all alone.
    Activate();
    playerTable.records[0].connected = true;
    Deactivate();
    EXPECT_FALSE(mapSpawned);
    // With mapSpawned clear the deactivation does nothing, so even serverActive stays set.
    EXPECT_TRUE(serverActive);
    EXPECT_TRUE(playerTable.records[0].connected);
}

TEST_F(PluginShellTest, SpawnAfterActivationClearsServerActiveUntilTheNextActivation) {
    Activate();
    EXPECT_TRUE(serverActive);
    // The first spawn of a map ends the active state of the one before, which is why the
    // deactivation below finds one flag only: it clears mapSpawned and leaves the records.
    Spawn();
    EXPECT_TRUE(mapSpawned);
    EXPECT_FALSE(serverActive);
    playerTable.records[0].connected = true;
    Deactivate();
    EXPECT_TRUE(playerTable.records[0].connected) << "no activation since the spawn: no reset";
    EXPECT_FALSE(mapSpawned);
}

TEST_F(PluginShellTest, ShutdownResetsRecordsAndFlags) {
    Spawn();
    Activate();
    playerTable.records[5].inGame = true;
    // Works without a deactivation first: the shutdown clears the records and both flags by
    // itself.
    RunShutdownActions();
    EXPECT_FALSE(playerTable.records[5].inGame);
    EXPECT_FALSE(mapSpawned);
    EXPECT_FALSE(serverActive);
}

TEST_F(PluginShellTest, HookTablesHoldExactlyTheHandlers) {
    DLL_FUNCTIONS filled;
    // Filled with a pattern that is not null, so a slot counts as empty only if the fill function
    // cleared it.
    memset(&filled, 0xAB, sizeof(filled));
    FillPreHookTable(&filled);
    // The table consists of function pointers alone, so it can be walked as an array of
    // kGameFunctionCount slots.
    void *const *slots = reinterpret_cast<void *const *>(&filled);
    std::vector<int> set;
    for (int slot = 0; slot < kGameFunctionCount; ++slot)
        if (slots[slot] != nullptr)
            set.push_back(slot);
    // Positions in DLL_FUNCTIONS counted from 0; the spawn is 1 and the client disconnect 16. A
    // handler added or dropped has to be entered here.
    EXPECT_EQ((std::vector<int>{1, 16, 20, 25}), set);
    EXPECT_EQ(&filled, preHookTable);

    memset(&filled, 0xAB, sizeof(filled));
    FillPostHookTable(&filled);
    set.clear();
    for (int slot = 0; slot < kGameFunctionCount; ++slot)
        if (slots[slot] != nullptr)
            set.push_back(slot);
    // Connect, entry into the game, activation and deactivation, the four post hooks that these
    // tests call.
    EXPECT_EQ((std::vector<int>{15, 18, 21, 22}), set);
}

} // namespace
