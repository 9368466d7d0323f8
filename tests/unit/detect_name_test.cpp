// The name-change check: undo of early changes, the engine's echo, reports and punishment.
#include "detect_fake_host.h"

namespace {

// Clients' entities start at index 1, after the world at 0, hence the kSlot + 1 below.
constexpr int kSlot = 4; // entity index 5

// One requested change and what must hold right after it: the hook's result, the warning count,
// the time before which a further change is early, and the log lines and server commands this
// change alone adds.
struct NameRow {
    float now;
    const char *requested;
    META_RES result;
    int32_t warnings;
    float waitUntil;
    std::vector<std::string> lines;
    std::vector<std::string> commands;
};

// Drives the plugin's pre-hook with a fake clock and a fake user-info answer. Change makes one
// call, and RunRows plays a table of them, feeding back the echo after each undo. The members are
// public because a case table reaches them through a NameChangeTest pointer, which protected
// access would not allow from the derived test classes.
class NameChangeTest : public DetectTest {
  public:
    void SetUp() override {
        DetectTest::SetUp();
        // Entered at 40, so the Time field in the log lines is now minus 40.
        record = EnterGame(kSlot, "Alpha", 40.0f);
    }

    edict_t *Entity() { return &fakeHost.edicts[kSlot + 1]; }

    // One user-info change as the engine reports it; an accepted name becomes the
    // player's name, as the game library would make it.
    META_RES Change(float now, const char *requested) {
        SetTime(now);
        fakeHost.infoName = requested;
        // Reset so that the value read below comes from this call and not from an earlier one.
        fakeHost.meta.mres = MRES_UNSET;
        fakeHost.preHooks.pfnClientUserInfoChanged(Entity(), infoBuffer);
        // A refused change must leave the old name on the entity, as the undo tests compare
        // against it. An empty name is not applied even when accepted.
        if (fakeHost.meta.mres == MRES_IGNORED && requested[0] != '\0')
            SetName(kSlot, requested);
        return fakeHost.meta.mres;
    }

    // Every undo is followed by the engine's echo, carrying the name put back.
    void RunRows(const std::vector<NameRow> &rows) {
        // Starts at the present end of the log, so a second table in the same test sees its own
        // new lines only.
        size_t linesSeen = LogLines().size();
        for (const NameRow &row : rows) {
            SCOPED_TRACE(testing::Message() << "now " << row.now << " " << row.requested);
            fakeHost.commands.clear();
            fakeHost.keyChanges.clear();
            // Copied before the change, because this is the name an undo has to write back.
            const std::string current = NetnameOf(Entity());
            EXPECT_EQ(Change(row.now, row.requested), row.result);
            EXPECT_EQ(record->nameWarnings, row.warnings);
            EXPECT_EQ(record->nameWaitUntil, row.waitUntil);
            const std::vector<std::string> lines = LogLines();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(linesSeen), lines.end()), row.lines);
            linesSeen = lines.size();
            EXPECT_EQ(fakeHost.commands, row.commands);
            // An undo writes the old name with one key change and sets skipNextInfoChange. The
            // echo must be played here, or the next row's change would be taken for it and pass
            // unexamined. The echo clears the flag and adds no warning.
            if (row.result == MRES_SUPERCEDE) {
                ASSERT_EQ(fakeHost.keyChanges.size(), 1u);
                EXPECT_EQ(fakeHost.keyChanges[0].clientIndex, kSlot + 1);
                EXPECT_EQ(fakeHost.keyChanges[0].key, "name");
                EXPECT_EQ(fakeHost.keyChanges[0].value, current);
                EXPECT_TRUE(record->skipNextInfoChange);
                EXPECT_EQ(Change(row.now, current.c_str()), MRES_IGNORED); // the echo
                EXPECT_FALSE(record->skipNextInfoChange);
                EXPECT_EQ(record->nameWarnings, row.warnings);
            } else {
                EXPECT_TRUE(fakeHost.keyChanges.empty());
            }
        }
    }

    // Takes whole seconds, since the decimals are fixed text. The name stays Bravo because the
    // later changes in these tables are undone. For the change at 54 the wait is 54 + 10 = 64 and
    // the time in game 54 - 40 = 14.
    std::string Debug(int count, int wait, int inGame) const {
        return "NS [Debug]: Name[Bravo] | Warn[" + std::to_string(count) + "] | WaitName[" + std::to_string(wait) +
               ".0] | Ping[30] | Loss[0] | Time[" + std::to_string(inGame) + ".00]";
    }

    // Shared start of several tests. The first change is accepted and opens a wait of 10 seconds;
    // each later one comes before the wait ends, adds a warning and starts the wait anew. Counts 1
    // and 2 are silent, reports begin at 3.
    std::vector<NameRow> RowsUpTo56() const {
        return {
            {50.0f, "Bravo", MRES_IGNORED, 0, 60.0f, {}, {}},
            {52.0f, "Carol", MRES_SUPERCEDE, 1, 62.0f, {}, {}},
            {53.0f, "Dave", MRES_SUPERCEDE, 2, 63.0f, {}, {}},
            {54.0f, "Erin", MRES_SUPERCEDE, 3, 64.0f, {Debug(3, 64, 14)}, {}},
            {55.0f, "Frank", MRES_SUPERCEDE, 4, 65.0f, {Debug(4, 65, 15)}, {}},
            {56.0f, "Grace", MRES_SUPERCEDE, 5, 66.0f, {Debug(5, 66, 16)}, {}},
        };
    }

    char infoBuffer[64] = "\\name\\whatever";
    PlayerRecord *record = nullptr;
};

// The sixth warning at 57 exceeds the limit of 5: the player is kicked, and count and wait go back
// to 0. That is why Ivan at 58 is accepted at once.
TEST_F(NameChangeTest, WorkedExample) {
    RunRows(RowsUpTo56());
    RunRows({
        {57.0f,
         "Heidi",
         MRES_SUPERCEDE,
         0,
         0.0f,
         {"NS [BAN]: Name[Bravo] | Warn[6] | WaitName[67.0] | Ping[30] | Loss[0] | Time[17.00]"},
         {"kick #12\n"}},
        {58.0f, "Ivan", MRES_IGNORED, 0, 68.0f, {}, {}},
    });
    // The punishment at 57 also starts a hold-off of 20 seconds, which the accepted change at 58
    // leaves alone.
    EXPECT_EQ(record->nameHoldUntil, 77.0f);
    EXPECT_EQ(NetnameOf(Entity()), std::string("Ivan"));
}

TEST_F(NameChangeTest, WorkedExampleWithBadConnection) {
    RunRows(RowsUpTo56());
    // One count above zero and one at zero show both sides of the forgiveness: 2 drops to 1, while
    // 0 stays 0 and does not go negative.
    record->stepWarnings = 2;
    record->displacementWarnings = 0;
    fakeHost.ping = 600;
    // With a ping of 600 the punishment at 57 is dropped. The name is still undone and the count
    // stays at 6, but the hold-off until 77 begins, so the changes up to 77.0 are counted without
    // a kick.
    RunRows({
        {57.0f, "Heidi", MRES_SUPERCEDE, 6, 67.0f, {}, {}},
    });
    EXPECT_EQ(record->nameHoldUntil, 77.0f);
    EXPECT_EQ(record->stepWarnings, 1);
    EXPECT_EQ(record->displacementWarnings, 0);
    fakeHost.ping = 30;
    RunRows({
        {60.0f, "Ivan", MRES_SUPERCEDE, 7, 70.0f, {}, {}}, // above ns_warn: no report
        {69.0f, "Judy", MRES_SUPERCEDE, 8, 79.0f, {}, {}},
        {77.0f, "Kim", MRES_SUPERCEDE, 9, 87.0f, {}, {}}, // at the hold-off: not past it
        {77.5f,
         "Lee",
         MRES_SUPERCEDE,
         0,
         0.0f,
         {"NS [BAN]: Name[Bravo] | Warn[10] | WaitName[87.5] | Ping[30] | Loss[0] | Time[37.50]"},
         {"kick #12\n"}},
    });
}

// Without punishment the count passes the limit and stays. An accepted change then takes one
// warning off: 6 becomes 5 at 67.0, which is exactly the end of the wait and so not early, and 4
// at 78.
TEST_F(NameChangeTest, WorkedExampleWithPunishmentOff) {
    settings.ns_type = 1;
    RunRows(RowsUpTo56());
    RunRows({
        {57.0f, "Heidi", MRES_SUPERCEDE, 6, 67.0f, {}, {}},
        {67.0f, "Ivan", MRES_IGNORED, 5, 77.0f, {}, {}},
        {78.0f, "Judy", MRES_IGNORED, 4, 88.0f, {}, {}},
    });
    EXPECT_EQ(record->nameHoldUntil, 0.0f);
}

TEST_F(NameChangeTest, ChangesAtTheWaitTimeAndWithoutANewName) {
    RunRows({
        {50.0f, "Bravo", MRES_IGNORED, 0, 60.0f, {}, {}},
        {60.0f, "Carol", MRES_IGNORED, 0, 70.0f, {}, {}},                // exactly at nameWaitUntil
        {69.9f, "carol", MRES_SUPERCEDE, 1, SumF(69.9f, 10.0f), {}, {}}, // letter case only
        {70.0f, "Carol", MRES_IGNORED, 1, SumF(69.9f, 10.0f), {}, {}},   // the name kept: nothing
    });
}

// Reports cover counts from 3 up to ns_warn. With a limit of 2 that range is empty, and count 3 is
// already punished.
TEST_F(NameChangeTest, LowestWarnPunishesWithoutEverReporting) {
    settings.ns_warn = 2;
    RunRows({
        {50.0f, "Bravo", MRES_IGNORED, 0, 60.0f, {}, {}},
        {51.0f, "Carol", MRES_SUPERCEDE, 1, 61.0f, {}, {}},
        {52.0f, "Dave", MRES_SUPERCEDE, 2, 62.0f, {}, {}},
        {53.0f,
         "Erin",
         MRES_SUPERCEDE,
         0,
         0.0f,
         {"NS [BAN]: Name[Bravo] | Warn[3] | WaitName[63.0] | Ping[30] | Loss[0] | Time[13.00]"},
         {"kick #12\n"}},
    });
}

// Switching ns_debug off silences the reports at counts 3 to 5; the line for the punishment is
// still written.
TEST_F(NameChangeTest, NoDebugLinesWithNsDebugOff) {
    settings.ns_debug = 0;
    std::vector<NameRow> rows = RowsUpTo56();
    for (NameRow &row : rows)
        row.lines.clear();
    rows.push_back({57.0f,
                    "Heidi",
                    MRES_SUPERCEDE,
                    0,
                    0.0f,
                    {"NS [BAN]: Name[Bravo] | Warn[6] | WaitName[67.0] | Ping[30] | Loss[0] | Time[17.00]"},
                    {"kick #12\n"}});
    RunRows(rows);
}

TEST_F(NameChangeTest, ChangesLetThroughUntouched) {
    struct Case {
        const char *what;
        void (*prepare)(NameChangeTest *test);
    };
    const Case cases[] = {
        {"check off", [](NameChangeTest *) { settings.ns_enable = 0; }},
        {"not connected", [](NameChangeTest *test) { test->record->connected = false; }},
        {"dying", [](NameChangeTest *test) { test->Entity()->v.deadflag = DEAD_DYING; }},
        {"no health", [](NameChangeTest *test) { test->Entity()->v.health = 0.0f; }},
        {"negative health", [](NameChangeTest *test) { test->Entity()->v.health = -5.0f; }},
        {"no name key (null)", [](NameChangeTest *) { fakeHost.infoAnswersNull = true; }},
    };
    // Each pass rebuilds the state, since a case may leave the player disconnected, dead or the
    // check switched off. The change at 55 comes before the wait of 60, so it would be undone if
    // it were examined; the single condition set by prepare is what lets it through.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        record = EnterGame(kSlot, "Alpha", 40.0f);
        Entity()->v.deadflag = DEAD_NO;
        Entity()->v.health = 100.0f;
        fakeHost.infoAnswersNull = false;
        settings.ns_enable = 1;
        record->nameWaitUntil = 60.0f;
        record->nameWarnings = 3;
        record->skipNextInfoChange = false;
        c.prepare(this);
        EXPECT_EQ(Change(55.0f, "Zed"), MRES_IGNORED);
        EXPECT_EQ(record->nameWaitUntil, 60.0f);
        EXPECT_EQ(record->nameWarnings, 3);
        EXPECT_TRUE(fakeHost.keyChanges.empty());
    }
}

// Any health above zero counts as alive, however little.
TEST_F(NameChangeTest, LittleHealthIsStillAlive) {
    Entity()->v.health = 0.5f;
    record->nameWaitUntil = 60.0f;
    EXPECT_EQ(Change(55.0f, "Zed"), MRES_SUPERCEDE);
    EXPECT_EQ(record->nameWarnings, 1);
}

// An empty text (the engine's answer for a missing key) is a name like any other: early, it
// is undone by writing the current name back; after the wait it is accepted.
TEST_F(NameChangeTest, EmptyNameIsComparedLikeAnyOther) {
    record->nameWaitUntil = 60.0f;
    record->nameWarnings = 1;
    EXPECT_EQ(Change(55.0f, ""), MRES_SUPERCEDE);
    EXPECT_EQ(record->nameWarnings, 2);
    EXPECT_EQ(record->nameWaitUntil, 65.0f);
    EXPECT_TRUE(record->skipNextInfoChange);
    ASSERT_EQ(fakeHost.keyChanges.size(), 1u);
    EXPECT_EQ(fakeHost.keyChanges[0].value, "Alpha");
    EXPECT_EQ(Change(55.0f, "Alpha"), MRES_IGNORED); // the echo
    fakeHost.keyChanges.clear();
    // At 66 the wait of 65 is over: the change is accepted, one warning is taken off and the new
    // wait ends at 76.
    EXPECT_EQ(Change(66.0f, ""), MRES_IGNORED);
    EXPECT_EQ(record->nameWarnings, 1);
    EXPECT_EQ(record->nameWaitUntil, 76.0f);
    EXPECT_TRUE(fakeHost.keyChanges.empty());
}

TEST_F(NameChangeTest, PendingEchoWaitsForALivePlayer) {
    record->nameWaitUntil = 60.0f;
    // The echo is deliberately not played, so the flag stays set for the steps below.
    EXPECT_EQ(Change(50.0f, "Carol"), MRES_SUPERCEDE);
    Entity()->v.deadflag = DEAD_DEAD;
    // The check for a living player comes before the one for the echo, so a report from a dead
    // player does not use up the flag.
    EXPECT_EQ(Change(51.0f, "Dave"), MRES_IGNORED);
    EXPECT_TRUE(record->skipNextInfoChange);
    Entity()->v.deadflag = DEAD_NO;
    // The first report after that is let through unexamined, even with a name of its own.
    fakeHost.keyChanges.clear();
    EXPECT_EQ(Change(52.0f, "Erin"), MRES_IGNORED);
    EXPECT_FALSE(record->skipNextInfoChange);
    EXPECT_EQ(record->nameWarnings, 1);
    EXPECT_TRUE(fakeHost.keyChanges.empty());
}

TEST_F(NameChangeTest, OnlyClientEntitiesAreExamined) {
    // The world entity and the first index past the clients are the two neighbours of the valid
    // range. The hook still has to answer MRES_IGNORED, not leave the result unset.
    for (int index : {0, kMaxClients + 1}) {
        fakeHost.meta.mres = MRES_UNSET;
        fakeHost.infoName = "Zed";
        fakeHost.preHooks.pfnClientUserInfoChanged(&fakeHost.edicts[0] + index, infoBuffer);
        EXPECT_EQ(fakeHost.meta.mres, MRES_IGNORED);
    }
    EXPECT_TRUE(fakeHost.keyChanges.empty());
}

// The third warning exceeds the limit of 2 and would bring a kick. For a player not yet in the
// game it starts the hold-off instead, 50 + 20 = 70, and the count is kept.
TEST_F(NameChangeTest, PlayerNotYetInTheGameIsUndoneButNeverPunished) {
    record->inGame = false;
    settings.ns_warn = 2;
    record->nameWaitUntil = 60.0f;
    record->nameWarnings = 2;
    EXPECT_EQ(Change(50.0f, "Carol"), MRES_SUPERCEDE);
    EXPECT_EQ(record->nameWarnings, 3);
    EXPECT_EQ(record->nameHoldUntil, 70.0f);
    EXPECT_TRUE(fakeHost.commands.empty());
}

} // namespace
