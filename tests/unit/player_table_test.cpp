// The player table's life, driven through the plugin's own client hooks.
#include "players/player_table.h"
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What an event leaves in one field of a record that held a value of its own before it.
enum class After {
    Kept,    // the value from before
    Cleared, // 0, 0.0, false or null
    Set,     // a flag that becomes true
    Slot,    // the slot's own edict, its entity variables, its entity index
    Now,     // the current game time
};

bool IsCleared(const Vector3 &value) { return value.x == 0.0f && value.y == 0.0f && value.z == 0.0f; }
// A cleared clock counts nothing and has settled no slot of its window yet.
bool IsCleared(const ClockState &clock) {
    ClockState cleared{};
    cleared.window.slot = -1;
    return memcmp(&clock, &cleared, sizeof(clock)) == 0;
}
template <typename T> bool IsCleared(const T &value) { return value == T{}; }
bool SameValue(const Vector3 &a, const Vector3 &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool SameValue(const ClockState &a, const ClockState &b) { return memcmp(&a, &b, sizeof(a)) == 0; }
template <typename T> bool SameValue(const T &a, const T &b) { return a == b; }

// The field is a template argument, so each field gets a plain function of its own, whose address
// fits the function pointers of FieldRow.
template <auto member> bool FieldCleared(const PlayerRecord &record) { return IsCleared(record.*member); }
template <auto member> bool FieldSame(const PlayerRecord &a, const PlayerRecord &b) {
    return SameValue(a.*member, b.*member);
}

// One field of the record: how to test it whatever its type is, and what is expected of it after
// the events. Hiding the type behind two function pointers lets fields of different types share
// one table.
struct FieldRow {
    const char *name;
    bool (*cleared)(const PlayerRecord &);
    bool (*same)(const PlayerRecord &, const PlayerRecord &);
    After setUp;
    After connect;
    After enter;
    After clear; // disconnection, and the reset of all records
};
// Builds a row from the member alone, so the two functions cannot end up looking at different
// fields. The four expectations follow in the order of the columns.
template <auto member>
constexpr FieldRow Field(const char *name, After setUp, After connect, After enter, After clear) {
    return {name, FieldCleared<member>, FieldSame<member>, setUp, connect, enter, clear};
}

// Every field of the record, and what the set-up, a connection, the entry into the game and a
// disconnection or reset do to it.
const FieldRow kFieldsByEvent[] = {
    // columns: set-up, connect, enter the game, disconnect or reset
    Field<&PlayerRecord::acceptedName>("acceptedName", After::Kept, After::Kept, After::Kept, After::Kept),
    Field<&PlayerRecord::skipNextInfoChange>("skipNextInfoChange", After::Cleared, After::Cleared, After::Cleared,
                                             After::Cleared),
    Field<&PlayerRecord::nameWaitUntil>("nameWaitUntil", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::stepWaitUntil>("stepWaitUntil", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::stepDecayAt>("stepDecayAt", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::moveHoldUntil>("moveHoldUntil", After::Cleared, After::Kept, After::Kept, After::Cleared),
    Field<&PlayerRecord::nameHoldUntil>("nameHoldUntil", After::Cleared, After::Kept, After::Kept, After::Cleared),
    Field<&PlayerRecord::stepWarnings>("stepWarnings", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::nameWarnings>("nameWarnings", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::lastOrigin>("lastOrigin", After::Kept, After::Kept, After::Kept, After::Kept),
    Field<&PlayerRecord::anchorOrigin>("anchorOrigin", After::Kept, After::Kept, After::Kept, After::Kept),
    Field<&PlayerRecord::anchorUntil>("anchorUntil", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::displacementDecayAt>("displacementDecayAt", After::Cleared, After::Kept, After::Cleared,
                                              After::Cleared),
    Field<&PlayerRecord::displacementWarnings>("displacementWarnings", After::Cleared, After::Kept, After::Cleared,
                                               After::Cleared),
    Field<&PlayerRecord::joinTime>("joinTime", After::Kept, After::Kept, After::Now, After::Cleared),
    Field<&PlayerRecord::clock>("clock", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::clockHoldUntil>("clockHoldUntil", After::Cleared, After::Kept, After::Kept, After::Cleared),
    // entering decides it afresh: the fixture's edicts carry no bot mark and the engine gives no auth id
    Field<&PlayerRecord::bot>("bot", After::Cleared, After::Kept, After::Cleared, After::Cleared),
    Field<&PlayerRecord::entityIndex>("entityIndex", After::Slot, After::Kept, After::Kept, After::Kept),
    Field<&PlayerRecord::vars>("vars", After::Slot, After::Kept, After::Kept, After::Kept),
    Field<&PlayerRecord::edict>("edict", After::Slot, After::Kept, After::Kept, After::Kept),
    Field<&PlayerRecord::connected>("connected", After::Cleared, After::Set, After::Kept, After::Cleared),
    Field<&PlayerRecord::inGame>("inGame", After::Cleared, After::Cleared, After::Set, After::Cleared),
};

class PlayerTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Entity 0 is the world, 1 to 32 are the client slots, and 33 is there to be one past the
        // last slot.
        edicts.assign(34, edict_t{});
        memset(&globals, 0, sizeof(globals));
        engineGlobals = &globals;
        metaGlobals = &meta;
        // Entity indexes are counted from this address. It has to be taken after the assign above,
        // which may move the vector's storage.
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
        // Unset first, so that the MRES_IGNORED checked below can only come from this call and not
        // from an earlier hook.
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
        // Disconnection is handled before the game's own function runs, the other client events
        // after it, hence the pre table here.
        pre.pfnClientDisconnect(&edicts[entity]);
        EXPECT_EQ(MRES_IGNORED, meta.mres);
    }
    // Records count from 0 and client entities from 1: entity 5 is records[4]. Entity 0 has no
    // record and must not be passed.
    PlayerRecord &Record(int entity) { return playerTable.records[entity - 1]; }

    enum class Event { SetUp, Connect, Enter, Disconnect, MapEnd, Shutdown };
    // Turns an event of the table into the call that causes it. The set-up, the map end and the
    // shutdown work on the whole table and take no notice of the entity.
    void Run(Event event, int entity) {
        switch (event) {
        case Event::SetUp:
            Activate(32);
            break;
        case Event::Connect:
            Connect(entity);
            break;
        case Event::Enter:
            PutInServer(entity);
            break;
        case Event::Disconnect:
            Disconnect(entity);
            break;
        case Event::MapEnd: // the deactivation of a map that was spawned and activated
            // Deactivation resets the records only when both flags are set, and this fixture's
            // SetUp does not set them.
            mapSpawned = true;
            serverActive = true;
            meta.mres = MRES_UNSET;
            post.pfnServerDeactivate();
            EXPECT_EQ(MRES_IGNORED, meta.mres);
            break;
        case Event::Shutdown: // an allowed detach, a failed start-up
            RunShutdownActions();
            break;
        }
    }

    // A record in which every field holds a value of its own, none of them 0 and none of them
    // what an event would write there.
    void FillRecord(int entity) {
        static const char name[] = "Alpha";
        PlayerRecord &record = Record(entity);
        record.acceptedName = name;
        record.skipNextInfoChange = true;
        record.nameWaitUntil = 11.5f;
        record.stepWaitUntil = 12.5f;
        record.stepDecayAt = 13.5f;
        record.moveHoldUntil = 14.5f;
        record.nameHoldUntil = 15.5f;
        record.stepWarnings = 16;
        record.nameWarnings = 17;
        record.lastOrigin = {18.0f, 19.0f, 20.0f};
        record.anchorOrigin = {21.0f, 22.0f, 23.0f};
        record.anchorUntil = 24.5f;
        record.displacementDecayAt = 25.5f;
        record.displacementWarnings = 26;
        record.joinTime = 27.5f;
        record.clock.tally.pendingMsec = 31;
        record.clock.tally.heldMsec = 32;
        record.clock.lead = 33.5f;
        record.clock.leftUnmade[kShortSilence] = 34.5f;
        record.clock.warnings.count = 35;
        record.clock.warnings.decayAt = 36.5f;
        record.clock.warnings.quietUntil = 37.5f;
        record.clock.window.slot = 38;
        for (int slot = 0; slot < kClockWindowSlots; ++slot) {
            record.clock.window.msec[slot] = 40 + slot;
            record.clock.window.seconds[slot] = 50.5f + static_cast<float>(slot);
            record.clock.window.peakLead[slot] = 60.5f + static_cast<float>(slot);
        }
        record.clockHoldUntil = 39.5f;
        record.bot = true;
        record.entityIndex = 28;
        record.vars = &edicts[30].v;
        record.edict = &edicts[29];
        record.connected = true;
        record.inGame = true;
    }

    // The records hold pointers into this storage, so it must not be resized while a test still
    // uses them.
    std::vector<edict_t> edicts;
    globalvars_t globals;
    meta_globals_t meta{};
    DLL_FUNCTIONS pre{};
    DLL_FUNCTIONS post{};
    char rejectReason[128] = {};
};

TEST_F(PlayerTableTest, EntityIndexIsTheEdictDistanceFromTheWorld) {
    EXPECT_EQ(0, EntityIndexOf(&edicts[0]));
    // Steps over three edicts in bytes: 3 * 804 = 2412 past the world must give 3. This ties the
    // index to an edict_t of exactly 804 bytes.
    EXPECT_EQ(3, EntityIndexOf(reinterpret_cast<edict_t *>(reinterpret_cast<char *>(&edicts[0]) + 3 * 804)));
    EXPECT_EQ(&playerTable.records[0], RecordForEdict(&edicts[1]));
    EXPECT_EQ(&playerTable.records[31], RecordForEdict(&edicts[32]));
    // The world and the edict after the last slot have no record. No activation has happened and
    // clientMax is still 0, so the limit here is the size of the table and not the reported count.
    EXPECT_EQ(nullptr, RecordForEdict(&edicts[0]));
    EXPECT_EQ(nullptr, RecordForEdict(&edicts[33]));
    // Player indexes count from 0, unlike entity indexes: player 0 is entity 1, and 32 is already
    // past the end.
    EXPECT_EQ(&playerTable.records[0], RecordForPlayerIndex(0));
    EXPECT_EQ(nullptr, RecordForPlayerIndex(-1));
    EXPECT_EQ(nullptr, RecordForPlayerIndex(32));
}

TEST_F(PlayerTableTest, ActivationSetsUpOnlyTheReportedSlotsAndResetClearsOnlyThose) {
    // Marks all records, so that the ones the activation leaves alone can be recognised
    // afterwards.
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
    // Slots 10 and up were not reported and still carry the marks.
    for (int slot = 10; slot < kMaxClients; ++slot) {
        EXPECT_TRUE(playerTable.records[slot].connected);
        EXPECT_EQ(7, playerTable.records[slot].stepWarnings);
    }

    Connect(2);
    PutInServer(2);
    // Slot 12 lies past the ten reported ones. The reset goes by the count of the last activation,
    // so this flag has to outlive it while entity 2 is cleared.
    playerTable.records[12].inGame = true;
    ResetPlayerRecords();
    EXPECT_FALSE(Record(2).inGame);
    EXPECT_TRUE(playerTable.records[12].inGame);
}

// Each event on a record that held a value in every field: each field is cleared, set or kept
// as the table says.
TEST_F(PlayerTableTest, EveryFieldAtEveryEvent) {
    constexpr int kEntity = 5;
    constexpr float kNow = 125.5f;
    struct EventCase {
        const char *name;
        // Points at the column of FieldRow that holds the expectations for this event. Disconnect,
        // map end and shutdown share the `clear` column.
        After FieldRow::*column;
        Event event;
    };
    const EventCase events[] = {
        {"set-up", &FieldRow::setUp, Event::SetUp},         {"connect", &FieldRow::connect, Event::Connect},
        {"enter the game", &FieldRow::enter, Event::Enter}, {"disconnect", &FieldRow::clear, Event::Disconnect},
        {"map end", &FieldRow::clear, Event::MapEnd},       {"shutdown", &FieldRow::clear, Event::Shutdown},
    };
    for (const EventCase &event : events) {
        SCOPED_TRACE(event.name);
        // Comes before the filling, since a set-up would wipe the planted values. It also gives
        // clientMax the 32 that the resets at map end and shutdown go by.
        Activate(32);
        FillRecord(kEntity);
        const PlayerRecord before = Record(kEntity);
        // What the slot and time columns expect: entity 5's own index, edict and variables, and
        // the time of the event. The other fields stay empty and are not looked at.
        PlayerRecord slotValues{};
        slotValues.entityIndex = kEntity;
        slotValues.edict = &edicts[kEntity];
        slotValues.vars = &edicts[kEntity].v;
        slotValues.joinTime = kNow;
        globals.time = kNow;
        Run(event.event, kEntity);
        const PlayerRecord &after = Record(kEntity);
        for (const FieldRow &field : kFieldsByEvent) {
            // Reads the expectation through the column pointer: for joinTime and the enter event
            // this is After::Now.
            const After expected = field.*event.column;
            bool holds = false;
            switch (expected) {
            case After::Kept:
                holds = field.same(after, before);
                break;
            case After::Cleared:
                holds = field.cleared(after);
                break;
            case After::Set:
                // Used for flags, where anything but false is true.
                holds = !field.cleared(after);
                break;
            case After::Slot:
            case After::Now:
                // The planted values differ from these, 28 against index 5 and 27.5 against time
                // 125.5, so a field that was merely kept fails here.
                holds = field.same(after, slotValues);
                break;
            }
            EXPECT_TRUE(holds) << field.name << " after " << event.name;
        }
    }
}

// Entering the game without a connect on this map changes no field at all.
TEST_F(PlayerTableTest, EnteringUnconnectedChangesNoField) {
    Activate(32);
    FillRecord(6);
    // The filled record has both flags set; without `connected` the entry must be refused. The
    // other fields keep their planted values, so any write shows.
    Record(6).connected = false;
    Record(6).inGame = false;
    const PlayerRecord before = Record(6);
    // Differs from the planted joinTime of 27.5, so a time stamp written by mistake would be
    // noticed.
    globals.time = 125.5f;
    PutInServer(6);
    for (const FieldRow &field : kFieldsByEvent)
        EXPECT_TRUE(field.same(Record(6), before)) << field.name;
}

// An activation that reports no client slot, or a negative count, sets up no record, and the
// reset after it clears none.
TEST_F(PlayerTableTest, ActivationWithoutSlotsTouchesNoRecord) {
    // With no slot to go through, neither the set-up nor the reset may reach record 0, which a
    // loop that runs at least once would touch.
    for (int clients : {0, -1}) {
        SCOPED_TRACE(clients);
        FillRecord(1);
        // A copy of the whole table, so a write to a record other than the filled one is caught as
        // well.
        const PlayerTable before = playerTable;
        Activate(clients);
        ResetPlayerRecords();
        EXPECT_EQ(0, memcmp(&before, &playerTable, sizeof(playerTable)));
    }
}

// SetUp leaves clientMax at 0, so the reset has no slot to clear even though the record looks
// used.
TEST_F(PlayerTableTest, ResetBeforeAnyActivationChangesNothing) {
    playerTable.records[0].connected = true;
    playerTable.records[0].stepWarnings = 3;
    ResetPlayerRecords();
    EXPECT_TRUE(playerTable.records[0].connected);
    EXPECT_EQ(3, playerTable.records[0].stepWarnings);
}

TEST_F(PlayerTableTest, ActivationNeverReachesPastTheTable) {
    // Enough edicts for the 32 slots and some beyond. The larger assign can move the storage, so
    // the world's address is taken again.
    edicts.assign(40, edict_t{});
    serverIdentity.worldEdict = &edicts[0];
    Activate(64);
    // The count is kept as reported, while the set-up stops at the last record, number 31 for
    // entity 32.
    EXPECT_EQ(64, clientMax);
    EXPECT_EQ(&edicts[32], playerTable.records[31].edict);
    // clientMax is 64 now. A reset that went by it alone would run over records 32 to 63, which do
    // not exist, so it needs the table's limit too.
    ResetPlayerRecords();
}

// Who counts as the engine's own client is decided when it enters: the engine's mark on the
// edict, or the auth id "BOT" the engine answers for every fake client.
const char *answeredAuthId = nullptr;
// Gives the same answer for every edict; a test changes answeredAuthId before the entry that asks
// for it.
const char *AnswerAuthId(edict_t *) { return answeredAuthId; }

TEST_F(PlayerTableTest, ABotIsWhatTheEngineMarksOrNamesSo) {
    const struct {
        int flags;
        const char *authId;
        bool bot;
    } cases[] = {
        {FL_FAKECLIENT, "STEAM_0:1:2", true}, // the mark alone
        {0, "BOT", true},                     // the name alone: the game's spawn cleared the mark
        {FL_FAKECLIENT | FL_CLIENT, "BOT", true},
        {0, "STEAM_0:1:2", false},
        {FL_CLIENT, "bot", false}, // the engine's answer is exact
        {0, nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.authId != nullptr ? c.authId : "(null)");
        // The framework calls SetUp once per test, so it is called here for each case to start
        // from an empty table and edicts without flags.
        SetUp();
        engineFuncs.pfnGetPlayerAuthId = AnswerAuthId;
        answeredAuthId = c.authId;
        Activate(32);
        Connect(5);
        // The mark is set after the connect and before the entry, because the entry is when it is
        // read.
        edicts[5].v.flags = c.flags;
        PutInServer(5);
        EXPECT_EQ(c.bot, Record(5).bot);
    }
    // engineFuncs is shared by all tests of the program and SetUp does not restore it. The field
    // table above counts on an engine that gives no auth id.
    engineFuncs.pfnGetPlayerAuthId = nullptr;
}

TEST_F(PlayerTableTest, EnteringTheGameNeedsAConnectOnThisMap) {
    Activate(32);
    // No connect came before, so the entry is ignored and the record stays in its first state.
    PutInServer(4);
    EXPECT_FALSE(Record(4).inGame);
    EXPECT_FALSE(Record(4).connected);

    globals.time = 125.5f;
    Connect(4);
    EXPECT_TRUE(Record(4).connected);
    EXPECT_FALSE(Record(4).inGame);
    PutInServer(4);
    EXPECT_TRUE(Record(4).inGame);
    // The time comes from the engine's globals at the entry; the connect alone does not write
    // joinTime.
    EXPECT_FLOAT_EQ(125.5f, Record(4).joinTime);

    Connect(4); // a connect while in game returns to the connected state
    EXPECT_TRUE(Record(4).connected);
    EXPECT_FALSE(Record(4).inGame);

    // A disconnect leads back to the empty state and also takes the join time away.
    Disconnect(4);
    EXPECT_FALSE(Record(4).connected);
    EXPECT_EQ(0.0f, Record(4).joinTime);
}

TEST_F(PlayerTableTest, HoldOffsSurviveARejoinButNotADisconnectResetOrSetUp) {
    Activate(32);
    Connect(1);
    PlayerRecord &record = Record(1);
    // Planted between connect and entry: the two hold-offs must pass through the entry, while the
    // warnings and the skip flag start afresh.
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

    // The disconnect has just cleared it, so it is planted again; otherwise the next check would
    // pass without the reset doing anything. The same goes for the set-up below.
    record.moveHoldUntil = 300.0f;
    ResetPlayerRecords();
    EXPECT_EQ(0.0f, record.moveHoldUntil);

    record.moveHoldUntil = 300.0f;
    // Stands for the next map: a hold-off does not carry over into it.
    Activate(32);
    EXPECT_EQ(0.0f, record.moveHoldUntil);
}

TEST_F(PlayerTableTest, DisconnectKeepsWhatTheNextClientInheritsAndSetUpKeepsJoinTime) {
    Activate(32);
    Connect(3);
    globals.time = 50.0f;
    PutInServer(3);
    PlayerRecord &record = Record(3);
    // Static storage, since the record and the comparison below go by this text after the
    // assignment.
    static const char name[] = "Alpha";
    record.acceptedName = name;
    record.lastOrigin = {1.0f, 2.0f, 3.0f};
    record.anchorOrigin = {4.0f, 5.0f, 6.0f};

    // A second set-up without a disconnect between them. It clears `connected` but leaves the 50
    // of the first map in joinTime.
    Activate(32);
    EXPECT_EQ(50.0f, record.joinTime);

    // The slot is no longer connected after the set-up. The disconnect keeps the name, the two
    // origins and the links to the edict, so the slot needs no new set-up for its next client.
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
    // The helpers still check that the hooks return as usual; only the table has to stay as it
    // was. Without the range check entity 0 would land before the first record and 33 after the
    // last.
    for (int entity : {0, 33}) {
        Connect(entity);
        PutInServer(entity);
        Disconnect(entity);
    }
    EXPECT_EQ(0, memcmp(&before, &playerTable, sizeof(playerTable)));
}

} // namespace
