// Verdicts: the connection gate, report and ban lines, counter clearing and the command.
#include "detect_fake_host.h"

#include <cstring>

namespace {

// Adds nothing to DetectTest. It only gives the tests below that need the shared fixture a suite
// name of their own.
class VerdictTest : public DetectTest {};

// Runs without a fixture, so it needs the global gateSettings to hold its defaults of minimum ping
// 1 and maximum loss 0. Code that changes gateSettings has to put it back, or the expectations
// here shift.
TEST(ConnectionGate, EdgesOfPingAndLoss) {
    struct Case {
        int32_t ping;
        int32_t loss;
        bool bad;
    };
    // Good means a ping from 1 to 499 with a loss of 0 or less, so 499 passes and 500 fails. Both
    // compares are signed: a loss of -1 counts as no loss, while a ping of -1 or INT32_MIN falls
    // below the lower limit.
    const Case cases[] = {
        {0, 0, true},    {1, 0, false}, {499, 0, false}, {500, 0, true}, {30, 1, true},        {30, 0, false},
        {30, -1, false}, {-1, 0, true}, {1, 1, true},    {499, 1, true}, {INT32_MIN, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsBadConnection(c.ping, c.loss), c.bad) << "ping " << c.ping << " loss " << c.loss;
}

// Runs the gate through PunishViolation rather than by itself. The counters tell which branch ran:
// a punishment sets both to zero, a refusal takes one off each.
TEST_F(VerdictTest, PunishmentFollowsTheGateAtItsEdges) {
    struct Case {
        int ping;
        int loss;
        bool punished;
    };
    const Case cases[] = {{0, 0, false}, {1, 0, true}, {499, 0, true}, {500, 0, false}, {1, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ping " << c.ping << " loss " << c.loss);
        PlayerRecord *record = EnterGame(0, "Alpha", 0.0f);
        // Both counts start above 1, so that a cleared counter (0) can't be mistaken for a
        // forgiven one (4 and 1).
        record->stepWarnings = 5;
        record->displacementWarnings = 2;
        fakeHost.ping = c.ping;
        fakeHost.loss = c.loss;
        // The fake host gathers commands across the cases, so the list is emptied before the call
        // under test.
        fakeHost.commands.clear();
        PunishViolation(record, Step);
        if (c.punished) {
            // Neither the user id nor the template is set here, so the line rests on the fixture's
            // values: id 12 put into a kick template, with a line feed to end the command.
            EXPECT_EQ(fakeHost.commands, std::vector<std::string>{"kick #12\n"});
            EXPECT_EQ(record->stepWarnings, 0);
            EXPECT_EQ(record->displacementWarnings, 0);
        } else {
            EXPECT_TRUE(fakeHost.commands.empty());
            // A refused Step punishment also lowers the displacement count, as the forgiveness
            // goes to both movement kinds.
            EXPECT_EQ(record->stepWarnings, 4);
            EXPECT_EQ(record->displacementWarnings, 1);
        }
    }
}

// The three kinds get different counts and times, so a line that reads another kind's field fails.
// Time is the clock less the time of entering, 57 - 40 = 17.00.
TEST_F(VerdictTest, LinesCarryTheKindsCountsAndWaitTimes) {
    SetTime(57.0f);
    PlayerRecord *record = EnterGame(3, "Bravo", 40.0f);
    record->stepWarnings = 3;
    // Wait times are shown with one decimal and rounded, not cut: 57.26 appears as 57.3.
    record->stepWaitUntil = 57.26f;
    record->displacementWarnings = 9;
    // A Displacement line has no wait field of its own. It prints anchorUntil under the label
    // WaitStep, hence the 51.1 in the second line.
    record->anchorUntil = 51.1f;
    record->nameWarnings = 6;
    record->nameWaitUntil = 67.0f;
    ReportViolation(record, Step);
    ReportViolation(record, Displacement);
    ReportViolation(record, NameChange);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "SH [Debug]: Name[Bravo] | Warn[3] | WaitStep[57.3] | Ping[30] | Loss[0] | Time[17.00]",
                  "SH New [Debug]: Name[Bravo] | Warn[9] | WaitStep[51.1] | Ping[30] | Loss[0] | Time[17.00]",
                  "NS [Debug]: Name[Bravo] | Warn[6] | WaitName[67.0] | Ping[30] | Loss[0] | Time[17.00]",
              }));
    // A report on a good connection changes no count and runs no command; clearing belongs to
    // PunishViolation.
    EXPECT_EQ(record->stepWarnings, 3);
    EXPECT_TRUE(fakeHost.commands.empty());
    EXPECT_TRUE(fakeHost.console.empty()); // reports go to the log only
}

// PunishViolation has to write its line before it clears the counters. In the other order the line
// would read Warn[0] and WaitStep[0.0].
TEST_F(VerdictTest, BanLinesShowTheCountsBeforeTheyAreCleared) {
    SetTime(57.0f);
    PlayerRecord *record = EnterGame(3, "Bravo", 40.0f);
    struct Case {
        ViolationKind kind;
        const char *line;
    };
    const Case cases[] = {
        {Step, "SH [BAN]: Name[Bravo] | Warn[5] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[17.00]"},
        {Displacement, "SH New [BAN]: Name[Bravo] | Warn[9] | WaitStep[51.1] | Ping[30] | Loss[0] | Time[17.00]"},
        {NameChange, "NS [BAN]: Name[Bravo] | Warn[6] | WaitName[67.0] | Ping[30] | Loss[0] | Time[17.00]"},
    };
    // One record serves the three kinds, and each punishment clears part of it. The loop therefore
    // sets the fields again on every pass, or a later line would show what the pass before had
    // left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ClearLog();
        record->stepWarnings = 5;
        // Shown as 10.0. The exact compare further down works because the same float literal is
        // stored and compared, with no arithmetic between.
        record->stepWaitUntil = 10.011f;
        record->displacementWarnings = 9;
        record->anchorUntil = 51.1f;
        record->nameWarnings = 6;
        record->nameWaitUntil = 67.0f;
        // From here to anchorOrigin stand the fields that no punishment may touch: decay times,
        // hold times and positions. They get values other than zero, so that a reset of the whole
        // record would show.
        record->stepDecayAt = 15.0f;
        record->displacementDecayAt = 140.0f;
        record->moveHoldUntil = 77.0f;
        record->nameHoldUntil = 77.0f;
        record->lastOrigin = {1.0f, 2.0f, 3.0f};
        record->anchorOrigin = {4.0f, 5.0f, 6.0f};
        fakeHost.commands.clear();
        PunishViolation(record, c.kind);
        EXPECT_EQ(LogLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(fakeHost.commands, std::vector<std::string>{"kick #12\n"});
        EXPECT_TRUE(fakeHost.console.empty()); // the ban line goes to the log only
        // Step and Displacement share one clearing rule, so a Step punishment also drops a
        // displacement count of 9 and its wait time.
        const bool movement = c.kind != NameChange;
        // A movement punishment clears both movement kinds, a name punishment only its own.
        EXPECT_EQ(record->stepWarnings, movement ? 0 : 5);
        EXPECT_EQ(record->stepWaitUntil, movement ? 0.0f : 10.011f);
        EXPECT_EQ(record->displacementWarnings, movement ? 0 : 9);
        EXPECT_EQ(record->anchorUntil, movement ? 0.0f : 51.1f);
        EXPECT_EQ(record->nameWarnings, movement ? 6 : 0);
        EXPECT_EQ(record->nameWaitUntil, movement ? 67.0f : 0.0f);
        // These expectations don't depend on the kind: a punishment clears counts and wait times
        // and leaves the decay, hold and position fields alone.
        EXPECT_EQ(record->stepDecayAt, 15.0f);
        EXPECT_EQ(record->displacementDecayAt, 140.0f);
        EXPECT_EQ(record->moveHoldUntil, 77.0f);
        EXPECT_EQ(record->nameHoldUntil, 77.0f);
        EXPECT_EQ(record->lastOrigin.x, 1.0f);
        EXPECT_EQ(record->anchorOrigin.x, 4.0f);
    }
}

// A line feed in a name would begin a log line of the player's choosing: the report and the
// ban line show it as a blank. The engine's name itself stays as it is.
TEST_F(VerdictTest, NamesShowNoControlCharacters) {
    struct Case {
        const char *name;
        const char *shown;
    };
    const Case cases[] = {
        {"Bravo", "Bravo"},
        {"\nL 12/18/2026 - 21:00:00: [BAN]", " L 12/18/2026 - 21:00:00: [BAN]"},
        {"a\rb\tc\x7f", "a b c "},
        {"J\xc3\xbcrgen \xe2\x98\x85", "J\xc3\xbcrgen \xe2\x98\x85"},
    };
    SetTime(57.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        ClearLog();
        // The player enters again in each case, because the name is handed over on entering.
        PlayerRecord *record = EnterGame(3, c.name, 40.0f);
        record->nameWarnings = 6;
        record->nameWaitUntil = 67.0f;
        ReportViolation(record, NameChange);
        // Set again so that the ban line's Warn[6] doesn't rest on what the report left in the
        // counter.
        record->nameWarnings = 6;
        PunishViolation(record, NameChange);
        // The report and the ban line differ only in their tag, so both are checked against the
        // same ending.
        const std::string tail = "] | Warn[6] | WaitName[67.0] | Ping[30] | Loss[0] | Time[17.00]";
        EXPECT_EQ(LogLines(), (std::vector<std::string>{std::string("NS [Debug]: Name[") + c.shown + tail,
                                                        std::string("NS [BAN]: Name[") + c.shown + tail}));
        // The blanks go into the logged text only. Writing them into the entity's netname would
        // change the name the engine holds.
        EXPECT_STREQ(NetnameOf(record->edict), c.name);
    }
}

// Step uses pcw_ban, Displacement pcw_new_ban and NameChange ns_ban. Three different verbs make a
// swapped template visible.
TEST_F(VerdictTest, EachKindRunsItsOwnTemplate) {
    PlayerRecord *record = EnterGame(0, "Alpha", 0.0f);
    // snprintf with "%s" bounds the copy to the fixed array, ends it with a zero byte and keeps a
    // percent sign in a template from being read as a format.
    snprintf(settings.pcw_ban, sizeof settings.pcw_ban, "%s", "step [userid]");
    snprintf(settings.pcw_new_ban, sizeof settings.pcw_new_ban, "%s", "move [userid]");
    snprintf(settings.ns_ban, sizeof settings.ns_ban, "%s", "name [userid]");
    PunishViolation(record, Step);
    PunishViolation(record, Displacement);
    PunishViolation(record, NameChange);
    EXPECT_EQ(fakeHost.commands, (std::vector<std::string>{"step #12\n", "move #12\n", "name #12\n"}));
}

// Neither the kind nor the choice between report and punishment matters once the gate refuses.
// Even a NameChange takes one off the movement counts, and the name's own count and hold time
// stay.
TEST_F(VerdictTest, BadConnectionForgivesOneMovementWarningOfEachKind) {
    struct Case {
        bool punish;
        ViolationKind kind;
    };
    const Case cases[] = {{true, NameChange}, {false, NameChange}, {true, Step}, {false, Displacement}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "punish " << c.punish << " kind " << c.kind);
        PlayerRecord *record = EnterGame(1, "Carol", 0.0f);
        record->stepWarnings = 3;
        // Starts at zero to show that the forgiveness doesn't push a count to -1.
        record->displacementWarnings = 0;
        record->nameWarnings = 6;
        record->nameHoldUntil = 77.0f;
        // A ping of 600 lies above the upper limit of 499, so the gate refuses whatever the loss
        // is.
        fakeHost.ping = 600;
        if (c.punish)
            PunishViolation(record, c.kind);
        else
            ReportViolation(record, c.kind);
        EXPECT_EQ(record->stepWarnings, 2);
        EXPECT_EQ(record->displacementWarnings, 0);
        EXPECT_EQ(record->nameWarnings, 6);
        EXPECT_EQ(record->nameHoldUntil, 77.0f);
        EXPECT_TRUE(LogLines().empty());
        EXPECT_TRUE(fakeHost.commands.empty());
    }
}

// The forgiveness takes one warning off a count above zero and leaves a zero at zero, for both
// movement counts.
TEST_F(VerdictTest, ForgivenessStopsAtZero) {
    PlayerRecord *record = EnterGame(1, "Carol", 0.0f);
    fakeHost.ping = 600;
    for (int32_t count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        record->stepWarnings = count;
        record->displacementWarnings = count;
        // A single Step report is enough for both counts: 3 becomes 2, 1 becomes 0 and 0 stays 0.
        ReportViolation(record, Step);
        const int32_t expected = count > 0 ? count - 1 : 0;
        EXPECT_EQ(record->stepWarnings, expected);
        EXPECT_EQ(record->displacementWarnings, expected);
    }
}

// The record is only marked connected and never goes through EnterGame. Both calls must leave
// before they forgive, log or run a command.
TEST_F(VerdictTest, PlayerNotInTheGateGetsNothingAtAll) {
    PlayerRecord *record = RecordForPlayerIndex(4);
    MarkConnected(record);
    record->stepWarnings = 3;
    record->displacementWarnings = 2;
    // With this ping a player in the game would lose one warning of each movement kind. The counts
    // staying at 3 and 2 show that the check for being in the game comes before the forgiveness.
    fakeHost.ping = 600;
    PunishViolation(record, Step);
    ReportViolation(record, Step);
    EXPECT_EQ(record->stepWarnings, 3);
    EXPECT_EQ(record->displacementWarnings, 2);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(fakeHost.commands.empty());
}

TEST_F(VerdictTest, LogLevelsAndPcwDebugGateTheLines) {
    struct Case {
        int32_t debug;
        int32_t pcwDebug;
        int32_t nsDebug;
        size_t lines; // of one report and one ban of each kind
    };
    // Ban lines need debug at 1 or more and pcw_debug on; reports need debug 2. With {2, 0, 1} the
    // three reports remain and the ban lines go, the NameChange one included.
    const Case cases[] = {
        {0, 1, 1, 0},               // no log at all
        {1, 1, 1, 3},               // the ban lines only
        {2, 1, 1, 6}, {2, 0, 1, 3}, // no ban lines, for any kind
        {2, 1, 0, 6},               // ns_debug plays no part in the ban line
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "debug " << c.debug << " pcw_debug " << c.pcwDebug);
        ClearLog();
        settings.debug = c.debug;
        settings.pcw_debug = c.pcwDebug;
        settings.ns_debug = c.nsDebug;
        PlayerRecord *record = EnterGame(2, "Dave", 0.0f);
        fakeHost.commands.clear();
        // Three kinds with one report and one ban each give at most six lines.
        for (ViolationKind kind : {Step, Displacement, NameChange}) {
            ReportViolation(record, kind);
            PunishViolation(record, kind);
        }
        EXPECT_EQ(LogLines().size(), c.lines);
        EXPECT_EQ(fakeHost.commands.size(), 3u); // commands run whatever the lines do
    }
}

TEST(CommandTemplate, Substitution) {
    struct Case {
        const char *commandTemplate;
        const char *userId;
        const char *expected;
    };
    // The match is exact in case and needs the closing bracket. The id may be shorter or longer
    // than the eight characters of the placeholder: seven placeholders grow from 56 to 77
    // characters.
    const Case cases[] = {
        {"kick [userid]", "#7", "kick #7"},
        {"banid 5 [userid]; kick [userid]", "#12", "banid 5 #12; kick #12"},
        {"[userid][userid][userid][userid][userid][userid][userid]", "#4294967295",
         "#4294967295#4294967295#4294967295#4294967295#4294967295#4294967295#4294967295"},
        {"kick [USERID]", "#7", "kick [USERID]"},
        {"kick [userid", "#7", "kick [userid"},
        {"say hello", "#7", "say hello"},
        {"", "#7", ""},
        {"[userid]", "#12345678", "#12345678"},                     // same length as the placeholder
        {"x[userid]y[userid]z", "[userid]", "x[userid]y[userid]z"}, // inserted text is not searched again
        {"[[userid]]", "#1", "[#1]"},
    };
    for (const Case &c : cases) {
        char buffer[256];
        SubstituteUserId(buffer, sizeof buffer, c.commandTemplate, c.userId);
        EXPECT_STREQ(buffer, c.expected) << c.commandTemplate;
    }
}

// The template is cut to the buffer size first and substituted afterwards, and the result is cut
// again if the id made it longer. The 'Q' bytes behind the stated size act as guards against a
// write past the end.
TEST(CommandTemplate, SubstitutionStaysInsideItsBuffer) {
    char buffer[12];
    memset(buffer, 'Q', sizeof buffer);
    // Size 10 leaves nine characters, so the template becomes "a[userid]" and the second
    // placeholder is gone. The id then makes it 12 long, and it is cut back to "a#4294967".
    SubstituteUserId(buffer, 10, "a[userid]b[userid]", "#4294967295");
    EXPECT_STREQ(buffer, "a#4294967");
    EXPECT_EQ(buffer[10], 'Q');
    SubstituteUserId(buffer, 12, "abc[userid]de", "#1"); // cut to "abc[userid]" first
    EXPECT_STREQ(buffer, "abc#1");

    // A longer id pushes the text behind the placeholder out at the end of the buffer.
    char wide[64];
    memset(wide, 'Q', sizeof wide);
    // Cut to "[userid]abc" at first. The id takes 10 of the 11 characters, so only the "a" behind
    // it still fits.
    SubstituteUserId(wide, 12, "[userid]abcdefgh", "#123456789");
    EXPECT_STREQ(wide, "#123456789a");
    EXPECT_EQ(wide[12], 'Q');
    memset(wide, 'Q', sizeof wide);
    // Here the id itself is cut: "a" and the 11 characters of the id make 12, one too many, and
    // the final 5 is lost.
    SubstituteUserId(wide, 12, "a[userid]bcdef", "#4294967295");
    EXPECT_STREQ(wide, "a#429496729");
    EXPECT_EQ(wide[12], 'Q');

    memset(buffer, 'Q', sizeof buffer);
    SubstituteUserId(buffer, 1, "kick [userid]", "#7"); // room for the terminator alone
    EXPECT_EQ(buffer[0], '\0');
    // With a size of 1 the terminator goes into the first byte and the second must stay untouched.
    EXPECT_EQ(buffer[1], 'Q');
}

TEST_F(VerdictTest, CommandLines) {
    struct Case {
        const char *commandTemplate;
        int userId;
        const char *line;
    };
    // The id is printed as an unsigned 32-bit number, so -1 appears as 4294967295. The line feed
    // is added even to an empty template.
    const Case cases[] = {
        {"kick [userid]", 7, "kick #7\n"},
        {"kick [userid]", -1, "kick #4294967295\n"},
        {"banid 5 [userid]; kick [userid]", 12, "banid 5 #12; kick #12\n"},
        {"say cheater", 3, "say cheater\n"},
        {"", 3, "\n"},
    };
    PlayerRecord *record = EnterGame(0, "Alpha", 0.0f);
    for (const Case &c : cases) {
        fakeHost.userId = c.userId;
        fakeHost.commands.clear();
        RunPunishCommand(record, c.commandTemplate);
        EXPECT_EQ(fakeHost.commands, std::vector<std::string>{c.line});
    }
}

TEST_F(VerdictTest, LongestTemplateWithEveryPlaceholderFits) {
    PlayerRecord *record = EnterGame(0, "Alpha", 0.0f);
    // Gives the longest id there is, "#" and ten digits, 11 characters in all.
    fakeHost.userId = -1;
    const std::string longest = "[userid][userid][userid][userid][userid][userid][userid]1234567";
    // Seven placeholders of 8 characters and 7 digits make 63. The finished line needs 7 * 11 + 7
    // + 1 = 85 characters, so a buffer sized for the template alone would cut it.
    ASSERT_EQ(longest.size(), 63u);
    RunPunishCommand(record, longest.c_str());
    std::string expected;
    for (int i = 0; i < 7; ++i)
        expected += "#4294967295";
    expected += "1234567\n";
    EXPECT_EQ(fakeHost.commands, std::vector<std::string>{expected});
}

TEST(HoldOff, SummedInDoubleStoredAsFloat) {
    const float now = 51.08f;
    // The expectation repeats the arithmetic: widen to double, add 20, round once to float. That
    // allows an exact compare, where a decimal literal such as 71.08f could differ in the last
    // bit.
    EXPECT_EQ(HoldOffUntil(now), static_cast<float>(static_cast<double>(now) + 20.0));
    EXPECT_EQ(HoldOffUntil(10.01f), static_cast<float>(static_cast<double>(10.01f) + 20.0));
}

} // namespace
