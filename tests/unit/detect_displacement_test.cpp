// The displacement check: anchor window, horizontal distance, reports and punishment.
#include "detect_fake_host.h"

#include <cmath>

namespace {

// One step of a scripted run: now and position go in, the rest is the state expected right after
// that call. Rows build on each other, so changing one can shift the warnings and anchor of those
// after it.
struct DisplacementRow {
    float now;
    Vector3 position;
    Vector3 anchor;
    float anchorUntil;
    int32_t warnings;
    bool punished;
    // Just the log lines this step adds, not the whole log.
    std::vector<std::string> lines;
    std::vector<std::string> commands;
};

class DisplacementTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        // Joining at 40.0 fixes the Time field of the reports: a check at 51.00 prints 11.00.
        record = EnterGame(2, "Jumper", 40.0f);
    }

    // Clock and origin are both set before the call, since the position reaches the check through
    // the record and not as an argument.
    bool Examine(float now, Vector3 position) {
        SetTime(now);
        record->vars->origin = position;
        return CheckDisplacement(record, now);
    }

    void RunRows(const std::vector<DisplacementRow> &rows) {
        // The log keeps growing across rows, so each row compares the tail past this mark.
        // Commands are cleared per row instead.
        size_t linesSeen = LogLines().size();
        for (const DisplacementRow &row : rows) {
            SCOPED_TRACE(testing::Message() << "now " << row.now);
            fakeHost.commands.clear();
            EXPECT_EQ(Examine(row.now, row.position), row.punished);
            const std::vector<std::string> lines = LogLines();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(linesSeen), lines.end()), row.lines);
            linesSeen = lines.size();
            EXPECT_EQ(fakeHost.commands, row.commands);
            EXPECT_EQ(record->lastOrigin.x, row.position.x);
            EXPECT_EQ(record->lastOrigin.y, row.position.y);
            EXPECT_EQ(record->lastOrigin.z, row.position.z);
            EXPECT_EQ(record->anchorOrigin.x, row.anchor.x);
            EXPECT_EQ(record->anchorOrigin.y, row.anchor.y);
            EXPECT_EQ(record->anchorOrigin.z, row.anchor.z);
            // Exact float comparison, so rows build the expected end with Until instead of writing
            // a rounded literal.
            EXPECT_EQ(record->anchorUntil, row.anchorUntil);
            EXPECT_EQ(record->displacementWarnings, row.warnings);
        }
    }

    static float Until(float now) { return SumF(now, 0.5f); }

    PlayerRecord *record = nullptr;
};

// The count is the one held before the current violation is added: the row that reaches 2 warnings
// reports 1, and the very first violation, with nothing held yet, logs nothing.
std::string Report(int count, const char *time) {
    return std::string("SH New [Debug]: Name[Jumper] | Warn[") + std::to_string(count) +
           "] | WaitStep[51.1] | Ping[30] | Loss[0] | Time[" + time + "]";
}

TEST_F(DisplacementTest, WorkedExample) {
    // Exactly 241 units from second (431 - 190), the shortest whole distance that counts; 240 in
    // the 50.90 row does not. The 8 units of height are ignored.
    const Vector3 far = {260.0f, 431.0f, 0.0f};
    // Lies about 322 units from the first anchor, yet adds no warning: at 50.60 the window ending
    // at 50.50 has passed, so this position becomes the new anchor.
    const Vector3 second = {260.0f, 190.0f, 8.0f};
    RunRows({
        {50.00f, {0, 0, 0}, {0, 0, 0}, Until(50.00f), 0, false, {}, {}},
        {50.30f, {150, 100, 0}, {0, 0, 0}, Until(50.00f), 0, false, {}, {}},
        {50.45f, {200, 150, 8}, {0, 0, 0}, Until(50.00f), 1, false, {}, {}},
        {50.60f, second, second, Until(50.60f), 1, false, {}, {}},
        {50.90f, {500.9f, 190, 8}, second, Until(50.60f), 1, false, {}, {}},
        {51.00f, {501, 190, 8}, second, Until(50.60f), 2, false, {Report(1, "11.00")}, {}},
        {51.05f, far, second, Until(50.60f), 3, false, {Report(2, "11.05")}, {}},
        {51.055f, far, second, Until(50.60f), 4, false, {Report(3, "11.06")}, {}},
        {51.060f, far, second, Until(50.60f), 5, false, {Report(4, "11.06")}, {}},
        {51.065f, far, second, Until(50.60f), 6, false, {Report(5, "11.06")}, {}},
        {51.070f, far, second, Until(50.60f), 7, false, {Report(6, "11.07")}, {}},
        {51.075f, far, second, Until(50.60f), 8, false, {Report(7, "11.08")}, {}},
        {51.080f,
         far,
         second,
         0.0f,
         0,
         true,
         {Report(8, "11.08"),
          "SH New [BAN]: Name[Jumper] | Warn[9] | WaitStep[51.1] | Ping[30] | Loss[0] | Time[11.08]"},
         {"kick #12\n"}},
        {51.085f, far, far, Until(51.085f), 0, false, {}, {}}, // the anchor is renewed: distance 0
        {51.30f, {400, 431, 0}, far, Until(51.085f), 0, false, {}, {}},
    });
    // The ninth warning exceeds the limit of 8 and punishes: the count and anchorUntil go to 0,
    // while anchorOrigin stays until the next check. That is why 51.085 renews the anchor although
    // the old window ran to 51.10.
    EXPECT_EQ(record->moveHoldUntil, HoldOffUntil(51.08f));
    // Counted from the last violation; the two harmless rows after it do not move the time.
    EXPECT_EQ(record->displacementDecayAt, SumF(51.08f, 90.0f));
}

// With the connection bad at the would-be punishment, its report forgives one warning
// first, so the count stays at pcw_new_warn and no hold-off starts.
TEST_F(DisplacementTest, BadConnectionForgivesInsteadOfPunishing) {
    Examine(51.0f, {0, 0, 0});
    record->displacementWarnings = 8;
    record->stepWarnings = 2;
    fakeHost.ping = 0;
    // The report takes 8 down to 7 and the violation brings it back to 8, which is not above the
    // limit. stepWarnings loses one as well.
    EXPECT_FALSE(Examine(51.08f, {0, 300, 0}));
    EXPECT_EQ(record->displacementWarnings, 8);
    EXPECT_EQ(record->stepWarnings, 1);
    EXPECT_EQ(record->moveHoldUntil, 0.0f);
    EXPECT_TRUE(fakeHost.commands.empty());
    EXPECT_TRUE(LogLines().empty());

    settings.pcw_new_debug = 0; // no report: the punishment itself meets the connection
    // Now 8 rises to 9 and the punishment is reached. It forgives one warning instead of kicking,
    // so the count ends at 8 rather than 0, but the hold-off starts and the result is still true.
    EXPECT_TRUE(Examine(51.09f, {0, 300, 0}));
    EXPECT_EQ(record->displacementWarnings, 8);
    EXPECT_EQ(record->moveHoldUntil, HoldOffUntil(51.09f));
    EXPECT_TRUE(fakeHost.commands.empty());
}

TEST(Distance, HorizontalWholeUnits) {
    struct Case {
        Vector3 from;
        Vector3 to;
        int32_t distance;
    };
    // Covers the cut to whole units and the limits of the result: roots from 2^31 upward saturate,
    // and NaN gives 0, so a broken coordinate adds no distance.
    const Case cases[] = {
        {{0, 0, 0}, {150, 100, 0}, 180}, // 180.28
        {{0, 0, 0}, {200, 150, 8}, 250},
        {{260, 190, 8}, {500.9f, 190, 8}, 240}, // 240.9 is cut, not rounded
        {{260, 190, 8}, {501, 190, 8}, 241},
        {{260, 190, 8}, {260, 431, 0}, 241},
        {{0, 0, 0}, {0, 0, 100000}, 0},        // height plays no part
        {{100, 100, 0}, {-100, -100, 0}, 282}, // 282.84
        {{-4096, -4096, 0}, {4096, 4096, 0}, 11585},
        {{0, 0, 0}, {2147483648.0f, 0, 0}, INT32_MAX}, // the first root outside the 32-bit range
        {{0, 0, 0}, {3e30f, 0, 0}, INT32_MAX},
        {{0, 0, 0}, {NAN, 0, 0}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MeasureDistance(c.from, c.to), c.distance) << c.to.x << " " << c.to.y;
}

TEST_F(DisplacementTest, AnchorStaysUntilItsTimeHasPassed) {
    Examine(50.0f, {0, 0, 0});
    const float until = record->anchorUntil;
    // A check at exactly the end time still measures against the old anchor, so 300 units count.
    Examine(until, {300, 0, 0});
    EXPECT_EQ(record->anchorOrigin.x, 0.0f);
    EXPECT_EQ(record->displacementWarnings, 1);
    // The next representable float is already past the end: 600 units become the new anchor and
    // add no warning.
    Examine(std::nextafter(until, 100.0f), {600, 0, 0});
    EXPECT_EQ(record->anchorOrigin.x, 600.0f);
    EXPECT_EQ(record->displacementWarnings, 1);
}

TEST_F(DisplacementTest, HoldOffCountsWithoutVerdicts) {
    record->moveHoldUntil = 60.0f;
    // Far above the limit, so without the hold-off the next violation would punish. Counting and
    // the decay time go on regardless; reports and the kick are withheld.
    record->displacementWarnings = 20;
    Examine(50.0f, {0, 0, 0});
    EXPECT_FALSE(Examine(50.1f, {0, 500, 0}));
    EXPECT_EQ(record->displacementWarnings, 21);
    EXPECT_EQ(record->displacementDecayAt, SumF(50.1f, 90.0f));
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(fakeHost.commands.empty());
}

TEST_F(DisplacementTest, ThresholdsAndDebugSetting) {
    // newDebug switches the per-violation reports and pcwDebug the ban line. Neither affects the
    // kick, which the loop below waits for even with both at 0.
    struct Case {
        int32_t warn;
        int32_t newDebug;
        int32_t pcwDebug;
        size_t lines;
    };
    const Case cases[] = {
        {1, 1, 1, 2}, // one report with count 1, then the ban line with count 2
        {1, 0, 1, 1}, // the ban line alone
        {1, 0, 0, 0},
        {8, 1, 1, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "warn " << c.warn << " debug " << c.newDebug << " " << c.pcwDebug);
        ClearLog();
        record = EnterGame(2, "Jumper", 40.0f);
        // A hold-off left from the previous case's kick would let violations count without a
        // verdict.
        record->moveHoldUntil = 0.0f;
        settings.pcw_new_warn = c.warn;
        settings.pcw_new_debug = c.newDebug;
        settings.pcw_debug = c.pcwDebug;
        fakeHost.commands.clear();
        Examine(50.0f, {0, 0, 0});
        int violations = 0;
        float now = 50.0f;
        // The bound of 20 ends the loop if no kick comes. Even then the time reaches just 50.20,
        // inside the window from 50.0 to 50.5, so each step is measured from the same anchor and
        // is a violation.
        while (fakeHost.commands.empty() && violations < 20) {
            now = SumF(now, 0.01f);
            Examine(now, {0, 300, 0});
            ++violations;
        }
        // Punishment needs a count above the setting: with 8, the ninth violation kicks.
        EXPECT_EQ(violations, c.warn + 1);
        EXPECT_EQ(LogLines().size(), c.lines);
    }
}

} // namespace
