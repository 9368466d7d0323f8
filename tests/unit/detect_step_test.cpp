// The step-rate check: early footsteps, reports, punishment, hold-off and both decays.
#include "detect_fake_host.h"

#include <cmath>

namespace {

// One examined footstep and what the record and the host hold after it.
struct StepRow {
    float now;
    int32_t warnings;
    // Expected stepWaitUntil: a footstep before this time counts as early.
    float waitUntil;
    // Expected stepDecayAt: the first footstep past this time takes one warning off, unless it is
    // early, which moves the time on instead.
    float decayAt;
    std::vector<std::string> lines; // log lines this footstep adds
    std::vector<std::string> commands;
};

// Calls CheckStepRate directly with a prepared movement. The record carries over between
// footsteps, so the rows of a table, and several tables in one test, form one continuous history.
class StepRateTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        playermove_t &move = fakeHost.move;
        // These three values make the movement count as a footstep: a step interval of 300,
        // standing on something, and jump not held.
        move.flTimeStepSound = 300;
        move.onground = 0;
        move.oldbuttons = 0;
        // Entered at 5, so the Time field in the log lines is now minus 5.
        record = EnterGame(0, "Runner", 5.0f);
    }

    // The host's clock and the time passed in are kept equal.
    void Footstep(float now) {
        SetTime(now);
        CheckStepRate(&fakeHost.move, record, now);
    }

    void RunRows(const std::vector<StepRow> &rows) {
        size_t linesSeen = LogLines().size();
        for (const StepRow &row : rows) {
            SCOPED_TRACE(testing::Message() << "now " << row.now);
            fakeHost.commands.clear();
            Footstep(row.now);
            const std::vector<std::string> lines = LogLines();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(linesSeen), lines.end()), row.lines);
            linesSeen = lines.size();
            EXPECT_EQ(fakeHost.commands, row.commands);
            EXPECT_EQ(record->stepWarnings, row.warnings);
            EXPECT_EQ(record->stepWaitUntil, row.waitUntil);
            EXPECT_EQ(record->stepDecayAt, row.decayAt);
        }
    }

    // Read from the settings at the time of the call, so a test that changes pcw_update or
    // pcw_reset gets matching values. The results are compared exactly, not within a tolerance.
    float Wait(float now) const { return SumF(now, settings.pcw_update); }
    float Decay(float now) const { return SumF(now, settings.pcw_reset); }

    PlayerRecord *record = nullptr;
};

// The count is the one before the reported footstep is added, so a row that ends with 2 warnings
// logs Warn[1]. The wait is printed with one decimal, which makes it 10.0 throughout the example.
std::string Report(int count, const char *time) {
    return std::string("SH [Debug]: Name[Runner] | Warn[") + std::to_string(count) +
           "] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[" + time + "]";
}

// Footsteps 2 ms apart are early. The fifth warning at 10.010 exceeds the limit of 4, so count and
// wait return to 0 and 10.012 is not early. At 10.014 counting starts again. The footstep at
// 10.300 is neither early nor late enough for the decay, and 15.500 takes the last warning off.
TEST_F(StepRateTest, WorkedExample) {
    RunRows({
        {10.000f, 0, Wait(10.000f), Decay(10.000f), {}, {}},
        {10.002f, 1, Wait(10.002f), Decay(10.002f), {}, {}},
        {10.004f, 2, Wait(10.004f), Decay(10.004f), {Report(1, "5.00")}, {}},
        {10.006f, 3, Wait(10.006f), Decay(10.006f), {Report(2, "5.01")}, {}},
        {10.008f, 4, Wait(10.008f), Decay(10.008f), {Report(3, "5.01")}, {}},
        {10.010f,
         0,
         0.0f,
         Decay(10.010f),
         {Report(4, "5.01"), "SH [BAN]: Name[Runner] | Warn[5] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.01]"},
         {"kick #12\n"}},
        {10.012f, 0, Wait(10.012f), Decay(10.010f), {}, {}},
        {10.014f, 1, Wait(10.014f), Decay(10.014f), {}, {}},
        {10.300f, 1, Wait(10.300f), Decay(10.014f), {}, {}},
        {15.500f, 0, Wait(15.500f), Decay(15.500f), {}, {}},
    });
    // A kick starts the hold-off as well.
    EXPECT_EQ(record->moveHoldUntil, HoldOffUntil(10.010f));
    // The first footstep found this decay time already past and moved it 90 seconds on; none of
    // the later ones reaches it.
    EXPECT_EQ(record->displacementDecayAt, SumF(10.000f, 90.0f));
}

// The bad connection as the example tells it: the punishment alone meets it (no report
// runs in that footstep), so the count goes from 5 to 4 and the hold-off starts. Within the
// hold-off a good connection changes nothing: early footsteps are counted only; the first one
// past it is punished.
TEST_F(StepRateTest, WorkedExampleWithBadConnectionAtThePunishment) {
    settings.pcw_debug = 0;
    for (float now : {10.000f, 10.002f, 10.004f, 10.006f, 10.008f})
        Footstep(now);
    fakeHost.ping = 600;
    RunRows({
        {10.010f, 4, Wait(10.008f), Decay(10.010f), {}, {}},
        {10.012f, 4, Wait(10.012f), Decay(10.010f), {}, {}},
        {10.014f, 5, Wait(10.014f), Decay(10.014f), {}, {}}, // in the hold-off: counted only
    });
    EXPECT_EQ(record->moveHoldUntil, HoldOffUntil(10.010f));
    fakeHost.ping = 30;
    RunRows({
        {30.000f, 4, Wait(30.000f), Decay(30.000f), {}, {}}, // one warning decays
        {30.002f, 5, Wait(30.002f), Decay(30.002f), {}, {}}, // early, before the hold-off ends at 30.010
        {30.020f, 5, Wait(30.020f), Decay(30.002f), {}, {}},
        {30.022f, 0, 0.0f, Decay(30.022f), {}, {"kick #12\n"}},
    });
}

// With reports on, the report of the same footstep meets the bad connection first and
// forgives one warning, so the count never passes pcw_warn and nothing is punished; no hold-off
// starts, so the next early footstep with a good connection is punished at once.
TEST_F(StepRateTest, BadConnectionWithReportsOnForgivesBeforeThePunishment) {
    for (float now : {10.000f, 10.002f, 10.004f, 10.006f, 10.008f})
        Footstep(now);
    fakeHost.ping = 600;
    RunRows({
        {10.010f, 4, Wait(10.010f), Decay(10.010f), {}, {}},
        {10.012f, 4, Wait(10.012f), Decay(10.012f), {}, {}},
    });
    EXPECT_EQ(record->moveHoldUntil, 0.0f);
    fakeHost.ping = 30;
    RunRows({
        {10.014f,
         0,
         0.0f,
         Decay(10.014f),
         {Report(4, "5.01"), "SH [BAN]: Name[Runner] | Warn[5] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.01]"},
         {"kick #12\n"}},
    });
}

TEST_F(StepRateTest, FootstepExactlyAtTheWaitIsNotEarly) {
    record->stepWaitUntil = 10.5f;
    // Far ahead, so that no decay disturbs the counts.
    record->stepDecayAt = 100.0f;
    Footstep(10.5f);
    EXPECT_EQ(record->stepWarnings, 0);
    // Set again because the footstep above moved the wait on. The next one comes at the largest
    // float below 10.5.
    record->stepWaitUntil = 10.5f;
    Footstep(std::nextafter(10.5f, 0.0f));
    EXPECT_EQ(record->stepWarnings, 1);
}

TEST_F(StepRateTest, OtherMovementChangesNothing) {
    struct Case {
        int oldbuttons;
        int stepInterval;
        int onground;
        bool footstep;
    };
    const Case cases[] = {
        {0, 300, 0, true},
        {0, 600, 5, true},
        {IN_JUMP, 300, 0, false},
        {IN_DUCK, 300, 0, true},
        {IN_JUMP | IN_DUCK, 600, 0, false},
        {0, 400, 0, false},
        {0, 350, 0, false},
        {0, 0, 0, false},
        {0, 300, -1, false},
        {1, 300, 0, true},  // the engine's IN_ATTACK: the button bits as the engine numbers them
        {2, 300, 0, false}, // the engine's IN_JUMP
        {0xFFFF & ~2, 600, 0, true},
        {0, 600, 0, true}, // the wading interval, on the ground
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.oldbuttons << " " << c.stepInterval << " " << c.onground);
        record->stepWaitUntil = 20.0f;
        record->stepWarnings = 2;
        record->stepDecayAt = 1.0f;
        record->displacementWarnings = 2;
        record->displacementDecayAt = 1.0f;
        fakeHost.move.oldbuttons = c.oldbuttons;
        fakeHost.move.flTimeStepSound = c.stepInterval;
        fakeHost.move.onground = c.onground;
        Footstep(10.0f);
        EXPECT_EQ(record->stepWarnings, c.footstep ? 3 : 2);
        EXPECT_EQ(record->stepWaitUntil, c.footstep ? Wait(10.0f) : 20.0f);
        EXPECT_EQ(record->displacementWarnings, c.footstep ? 1 : 2);
    }
}

TEST_F(StepRateTest, DecaysTakeOneWarningAfterAPause) {
    // With nothing to take off, the count stays at 0 and does not go negative.
    record->stepWarnings = 0;
    Footstep(10.0f);
    EXPECT_EQ(record->stepWarnings, 0);

    record->stepWarnings = 3;
    record->stepDecayAt = 15.0f;
    Footstep(75.0f); // a minute later: still one
    EXPECT_EQ(record->stepWarnings, 2);
    EXPECT_EQ(record->stepDecayAt, Decay(75.0f));

    record->displacementWarnings = 3;
    record->displacementDecayAt = 140.0f;
    Footstep(139.9f);
    EXPECT_EQ(record->displacementWarnings, 3);
    EXPECT_EQ(record->displacementDecayAt, 140.0f);
    // Past 140, so one warning goes and the next decay is due at 230.2. That is why 230.1 below
    // changes nothing and 230.3 does.
    Footstep(140.2f);
    EXPECT_EQ(record->displacementWarnings, 2);
    EXPECT_EQ(record->displacementDecayAt, SumF(140.2f, 90.0f));
    Footstep(230.1f);
    EXPECT_EQ(record->displacementWarnings, 2);

    settings.pcw_new_enable = 0; // decays all the same
    Footstep(230.3f);
    EXPECT_EQ(record->displacementWarnings, 1);
}

// Each decay waits until the game time is past its time: a footstep exactly at it takes
// nothing off and leaves the time, the first footstep after it takes one warning.
TEST_F(StepRateTest, DecaysOnlyStrictlyAfterTheirTime) {
    // Pointers to members let one loop test both decays, each with its own time, count and period.
    struct Case {
        const char *name;
        float PlayerRecord::*decayAt;
        int32_t PlayerRecord::*warnings;
        float Settings::*period;
    };
    const Case cases[] = {
        {"step", &PlayerRecord::stepDecayAt, &PlayerRecord::stepWarnings, &Settings::pcw_reset},
        {"displacement", &PlayerRecord::displacementDecayAt, &PlayerRecord::displacementWarnings,
         &Settings::pcw_new_reset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        record->stepWarnings = 3;
        record->displacementWarnings = 3;
        // Both times are first put out of reach, then the one under test is brought to 40, so a
        // drop in the other count would show up.
        record->stepDecayAt = 500.0f;
        record->displacementDecayAt = 500.0f;
        record->*c.decayAt = 40.0f;
        record->stepWaitUntil = 0.0f;
        Footstep(40.0f);
        EXPECT_EQ(record->stepWarnings, 3);
        EXPECT_EQ(record->displacementWarnings, 3);
        EXPECT_EQ(record->*c.decayAt, 40.0f);

        const float justAfter = std::nextafter(40.0f, 41.0f);
        // The footstep at 40 set a new wait. Without clearing it this one would be early, and
        // would add a warning and push the step decay.
        record->stepWaitUntil = 0.0f;
        Footstep(justAfter);
        EXPECT_EQ(record->*c.warnings, 2);
        EXPECT_EQ(record->*c.decayAt, SumF(justAfter, settings.*c.period));
        EXPECT_EQ(record->stepWarnings + record->displacementWarnings, 5); // the other one waits
    }
}

TEST_F(StepRateTest, ThresholdsAtTheirEdges) {
    struct Case {
        int32_t warn;
        int32_t debug;
        size_t reports;
    };
    // With a limit of 1, the first early footstep makes the count 1; the second reports it, makes
    // it 2 and is punished. With pcw_debug at 0 the punishment writes no line either, though the
    // kick is still sent.
    const Case cases[] = {{1, 1, 1}, {100, 1, 100}, {4, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pcw_warn " << c.warn << " pcw_debug " << c.debug);
        ClearLog();
        record = EnterGame(0, "Runner", 5.0f);
        record->moveHoldUntil = 0.0f; // entering the game keeps the last case's hold-off
        settings.pcw_warn = c.warn;
        settings.pcw_debug = c.debug;
        fakeHost.commands.clear();
        float now = 10.0f;
        Footstep(now);
        int footsteps = 0;
        // The bound ends the loop if no kick comes; the longest case needs 101 footsteps.
        while (fakeHost.commands.empty() && footsteps < 200) {
            now = SumF(now, 0.001f);
            Footstep(now);
            ++footsteps;
        }
        // The first early footstep only counts; pcw_warn reports follow; the next is punished.
        EXPECT_EQ(footsteps, c.warn + 1);
        EXPECT_EQ(LogLines().size(), c.reports + (c.debug != 0 ? 1u : 0u));
        EXPECT_EQ(fakeHost.commands, std::vector<std::string>{"kick #12\n"});
    }
}

// The second warning exceeds the limit of 1. The punished footstep still pushes the step decay,
// but it ends before the decays run, so the overdue displacement time stays at 1.
TEST_F(StepRateTest, PunishedFootstepRunsNoDecay) {
    settings.pcw_warn = 1;
    record->stepWarnings = 1;
    record->stepWaitUntil = 11.0f;
    record->stepDecayAt = 1.0f;
    record->displacementWarnings = 0;
    record->displacementDecayAt = 1.0f;
    Footstep(10.0f);
    EXPECT_EQ(fakeHost.commands, std::vector<std::string>{"kick #12\n"});
    EXPECT_EQ(record->stepDecayAt, Decay(10.0f));
    EXPECT_EQ(record->displacementDecayAt, 1.0f);
    EXPECT_EQ(record->stepWaitUntil, 0.0f);
}

// During the hold-off early footsteps go on raising the count, 7 to 8 and then 9, with no report
// and no kick.
TEST_F(StepRateTest, HoldOffStillCountsAndPushesTheDecay) {
    record->moveHoldUntil = 50.0f;
    record->stepWarnings = 7;
    record->stepWaitUntil = 41.0f;
    Footstep(40.0f);
    EXPECT_EQ(record->stepWarnings, 8);
    EXPECT_EQ(record->stepDecayAt, Decay(40.0f));
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(fakeHost.commands.empty());
    // Each footstep replaces the wait, so it is set ahead again to make the next one early.
    record->stepWaitUntil = 51.0f;
    Footstep(50.0f); // exactly at the hold-off: not past it
    EXPECT_TRUE(fakeHost.commands.empty());
    record->stepWaitUntil = 51.0f;
    Footstep(50.5f); // count above pcw_warn: no report, punished at once
    EXPECT_EQ(LogLines(), std::vector<std::string>{
                              "SH [BAN]: Name[Runner] | Warn[10] | WaitStep[51.0] | Ping[30] | Loss[0] | Time[45.50]"});
    EXPECT_EQ(fakeHost.commands, std::vector<std::string>{"kick #12\n"});
}

// The wait ends at 10.04, so a footstep at 10.039 is still early.
TEST_F(StepRateTest, LargestUpdateIntervalStillCatches39Milliseconds) {
    settings.pcw_update = 0.04f;
    Footstep(10.0f);
    Footstep(10.039f);
    EXPECT_EQ(record->stepWarnings, 1);
}

} // namespace
