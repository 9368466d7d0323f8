// The command clock check's rules through the real hooks: the commands reach pfnCmdStart of the
// pre table, the frame start settles them. How they fare against the engine's own rules and
// the clients' connections is the simulator's to show (tests/e2e/clock_model_test.cpp).
#include "detect_fake_host.h"

#include "detect/clock.h"
#include "detect/clock_window.h"
#include "detect/status.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr float kFrame = 0.01f;
constexpr float kMapStart = 1.0f; // the engine's clock at a map start

class ClockTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        clockSettings.clock_enable = 1;
        ResetClockFrame();
        SetTime(kMapStart);
        StartFrame(kMapStart); // fills the hook slot, as the first frame start with the check on
    }

    // A command as the engine hands it to the game, through Metamod's pre table.
    void Command(int slot, int msec) {
        usercmd_t command = {};
        command.msec = static_cast<uint8_t>(msec);
        if (fakeHost.preHooks.pfnCmdStart != nullptr)
            fakeHost.preHooks.pfnCmdStart(&fakeHost.edicts[slot + 1], &command, 0);
    }

    void StartFrame(float now) {
        SetTime(now);
        fakeHost.preHooks.pfnStartFrame();
    }

    // `seconds` of server frames of kFrame from `from`: the packets first (one command of
    // `msec` per frame for `slot`), then the frame start. Returns the time after the last frame.
    float Play(int slot, float from, float seconds, int msec) {
        float now = from;
        const int frames = static_cast<int>(std::lround(seconds / kFrame));
        for (int i = 0; i < frames; ++i) {
            now = SumF(now, kFrame);
            Command(slot, msec);
            StartFrame(now);
        }
        return now;
    }

    int Warnings(int slot) const { return RecordForPlayerIndex(slot)->clock.warnings.count; }

    // Half a second ahead at once, then slow for the rest of 1.5 s, so that the commands gain
    // nothing in all: one warning, and nothing for the game time gained.
    float BurstThenSlow(int slot, float from) {
        Command(slot, 255);
        Command(slot, 255);
        const float now = Play(slot, from, 0.03f, 10);
        return Play(slot, now, 1.47f, 5);
    }

    std::vector<std::string> ClockLines() const {
        std::vector<std::string> lines;
        for (const std::string &line : LogLines())
            if (line.compare(0, 3, "CL ") == 0)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(ClockTest, TheHookSlotIsFilledOnlyWhileTheCheckIsOn) {
    EXPECT_NE(nullptr, fakeHost.preHooks.pfnCmdStart);
    clockSettings.clock_enable = 0;
    StartFrame(1.01f);
    EXPECT_EQ(nullptr, fakeHost.preHooks.pfnCmdStart);

    DLL_FUNCTIONS filled;
    memset(&filled, 0xAB, sizeof(filled));
    FillPreHookTable(&filled);
    EXPECT_EQ(nullptr, filled.pfnCmdStart);
    clockSettings.clock_enable = 1;
    FillPreHookTable(&filled);
    EXPECT_NE(nullptr, filled.pfnCmdStart);
    FillPreHookTable(&fakeHost.preHooks);
}

TEST_F(ClockTest, CommandsInStepWithTheServerGatherNoLead) {
    EnterGame(0, "Alpha", kMapStart);
    Play(0, kMapStart, 60.0f, 10);
    EXPECT_EQ(0.0f, RecordForPlayerIndex(0)->clock.lead);
    EXPECT_EQ(0, Warnings(0));
    EXPECT_TRUE(ClockLines().empty());
}

TEST_F(ClockTest, AClockAheadByMoreThanTheBudgetIsWarnedAndSetBack) {
    PlayerRecord *record = EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    // One packet 275 ms ahead: held until the next frame start, then over the budget.
    Command(0, 215);
    Command(0, 60);
    now = SumF(now, kFrame);
    StartFrame(now);
    EXPECT_EQ(0, Warnings(0));
    // Over the budget at the frame start that settles it, and still over at the next one: a
    // busy server's next step would have covered it.
    now = SumF(now, kFrame);
    StartFrame(now);
    EXPECT_EQ(0, Warnings(0));
    now = SumF(now, kFrame);
    StartFrame(now);
    EXPECT_EQ(1, Warnings(0));
    EXPECT_EQ(0.0f, record->clock.lead);
    const std::vector<std::string> lines = ClockLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("CL [Debug]: Name[Alpha] | Warn[1] | Ahead[")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("] | Ping[30] | Loss[0] | Time[5.03]")) << lines[0];
}

TEST_F(ClockTest, ANameCannotBeginALineOfItsOwn) {
    EnterGame(0, "Forged\nL 12/25/2015 - 13:05:09: SH [BAN]", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    Command(0, 255);
    Command(0, 255);
    Play(0, now, 0.1f, 10);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("CL [Debug]: Name[Forged L 12/25/2015 - 13:05:09: SH [BAN]] | Warn[1] | Ahead["))
        << lines[0];
}

TEST_F(ClockTest, OneBurstIsOneWarning) {
    // A second's worth of commands at once (the catch-up after a stall): the lead is set back
    // and held at zero for half a second, so the rest of the burst adds no second warning.
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    for (int i = 0; i < 5; ++i)
        Command(0, 200);
    now = Play(0, now, 0.2f, 30); // and more of the catch-up, at three times real time
    EXPECT_EQ(1, Warnings(0));
    EXPECT_EQ(0.0f, RecordForPlayerIndex(0)->clock.lead);
    now = Play(0, now, 0.4f, 10);
    // The quiet half second is over: a new burst is a new warning.
    Command(0, 255);
    Command(0, 50);
    Play(0, now, 0.05f, 10);
    EXPECT_EQ(2, Warnings(0));
}

TEST_F(ClockTest, ALeadJustWithinTheBudgetIsNoWarning) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    // 195 ms ahead, less the drift allowance of 0.2 ms a frame.
    Command(0, 195);
    Play(0, now, 1.0f, 10);
    EXPECT_EQ(0, Warnings(0));
    EXPECT_NEAR(0.195f - 99 * 0.0002f, RecordForPlayerIndex(0)->clock.lead, 0.001f);
}

TEST_F(ClockTest, RunningSlowBanksNoCredit) {
    EnterGame(0, "Alpha", kMapStart);
    // Ten seconds at half speed, then a packet of 320 ms more than real time.
    float now = Play(0, kMapStart, 10.0f, 5);
    EXPECT_EQ(0.0f, RecordForPlayerIndex(0)->clock.lead);
    Command(0, 220);
    Command(0, 100);
    Play(0, now, 0.03f, 0);
    EXPECT_EQ(1, Warnings(0));
}

// `seconds` of frames in which no command comes (a stall, lost packets, the engine's brake).
float Silence(float from, float seconds, const std::function<void(float)> &startFrame) {
    float now = from;
    const int frames = static_cast<int>(std::lround(seconds / kFrame));
    for (int i = 0; i < frames; ++i) {
        now = SumF(now, kFrame);
        startFrame(now);
    }
    return now;
}

TEST_F(ClockTest, ACatchUpBringsBackWhatTheGapTook) {
    struct Case {
        const char *what;
        float gap;         // seconds without a command
        float steadyAfter; // seconds of commands at the server's pace before the catch-up
        int catchUpMsec;   // then all at once
        int warnings;
    };
    const Case cases[] = {
        {"a stall, then its commands", 1.5f, 0.0f, 1500, 0},
        {"a stall, then its commands and a little more", 1.5f, 0.0f, 1500 + 200, 0},
        {"a stall, then its commands and a budget more", 1.5f, 0.0f, 1500 + 300, 1},
        {"the longest stall forgiven", 3.9f, 0.0f, 3900, 0},
        {"a longer stall, then its commands: its own silence makes up for it", 5.0f, 0.0f, 5000, 0},
        {"commands at their pace after the gap, then the catch-up", 1.0f, 0.3f, 1000, 0},
        {"the deficit forgotten slowly: 20 s of commands at their pace", 1.0f, 20.0f, 1000, 1},
    };
    for (const Case &c : cases) {
        // A fresh player and frame clock for every case.
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        StartFrame(kMapStart);
        EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        now = Silence(now, c.gap, [this](float at) { StartFrame(at); });
        now = Play(0, now, c.steadyAfter, 10);
        for (int left = c.catchUpMsec; left > 0; left -= 250)
            Command(0, left > 250 ? 250 : left);
        Play(0, now, 0.3f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

TEST_F(ClockTest, RunningSlowBuysNoCredit) {
    // Two seconds at half the server's pace, then the second they "owe" at once: no silence came
    // before it, so nothing makes up for it.
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    now = Play(0, now, 2.0f, 5);
    for (int i = 0; i < 4; ++i)
        Command(0, 250);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ(1, Warnings(0));
}

TEST_F(ClockTest, LongCommandsCountAsTheirHalves) {
    // The engine runs a 100 ms command as two of 50: each reaches pfnCmdStart, so ten frames
    // of 10 ms hold one such command, and the lead stays where it was.
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    for (int i = 0; i < 50; ++i) {
        Command(0, 50);
        Command(0, 50);
        now = Play(0, now, 0.1f, 0);
    }
    EXPECT_NEAR(0.0f, RecordForPlayerIndex(0)->clock.lead, 0.011f);
    EXPECT_EQ(0, Warnings(0));
}

TEST_F(ClockTest, WarningsDecayOnePerDecayPeriodWithoutANewOne) {
    clockSettings.clock_decay = 10.0f;
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    for (int i = 0; i < 3; ++i)
        now = BurstThenSlow(0, now);
    ASSERT_EQ(3, Warnings(0));
    now = Play(0, now, 8.0f, 10);
    EXPECT_EQ(3, Warnings(0)); // ten seconds after the last warning not yet passed
    now = Play(0, now, 1.1f, 10);
    EXPECT_EQ(2, Warnings(0));
    now = Play(0, now, 9.0f, 10);
    EXPECT_EQ(2, Warnings(0));
    now = Play(0, now, 0.6f, 10);
    EXPECT_EQ(1, Warnings(0));
    Play(0, now, 30.0f, 10);
    EXPECT_EQ(0, Warnings(0));
}

TEST_F(ClockTest, WarningsDecayWhileThePlayerIsDead) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    Command(0, 255);
    Command(0, 255);
    now = Play(0, now, 1.0f, 10);
    ASSERT_EQ(1, Warnings(0));
    fakeHost.edicts[1].v.deadflag = DEAD_DEAD;
    Play(0, now, 10.5f, 10);
    EXPECT_EQ(0, Warnings(0));
}

TEST_F(ClockTest, PastTheWarningCountTheTemplateRunsWithTheUserId) {
    snprintf(clockSettings.clock_ban, sizeof(clockSettings.clock_ban), "%s", "banid 5 [userid]; kick [userid]");
    fakeHost.ping = 650; // no connection gate: lag and loss save no one here
    fakeHost.loss = 20;
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(fakeHost.commands.empty()) << i;
        now = BurstThenSlow(0, now);
    }
    EXPECT_EQ((std::vector<std::string>{"banid 5 #12; kick #12\n"}), fakeHost.commands);
    EXPECT_EQ(0, Warnings(0));
    const std::vector<std::string> lines = ClockLines();
    ASSERT_EQ(5u, lines.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0u, lines[i].find("CL [Debug]: Name[Alpha] | Warn[" + std::to_string(i + 1) + "] | Ahead[")) << i;
    EXPECT_EQ(0u, lines[4].find("CL [BAN]: Name[Alpha] | Warn[5] | Ahead[")) << lines[4];
    EXPECT_NE(std::string::npos, lines[4].find("] | Ping[650] | Loss[20] | Time[")) << lines[4];

    // The hold-off: more warnings within 20 seconds run no second command.
    for (int i = 0; i < 6; ++i)
        now = BurstThenSlow(0, now);
    EXPECT_EQ(1u, fakeHost.commands.size());
}

TEST_F(ClockTest, WithoutDebugThereAreNoLinesButThePunishmentStands) {
    clockSettings.clock_debug = 0;
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    for (int i = 0; i < 5; ++i)
        now = BurstThenSlow(0, now);
    EXPECT_EQ((std::vector<std::string>{"kick #12\n"}), fakeHost.commands);
    EXPECT_TRUE(ClockLines().empty());
}

// Players who cannot be speeding: nothing they send is counted.
struct IgnoredCase {
    const char *name;
    int deadflag;
    float health;
    int flags;
    float joinedBefore; // seconds before the burst
    bool inGame;
};

TEST_F(ClockTest, WhatCannotBeASpeedHackIsIgnored) {
    const IgnoredCase cases[] = {
        {"dying", DEAD_DYING, 100.0f, 0, 10.0f, true},          {"dead or watching", DEAD_DEAD, 0.0f, 0, 10.0f, true},
        {"respawnable observer", 3, 100.0f, 0, 10.0f, true},    {"no health", DEAD_NO, 0.0f, 0, 10.0f, true},
        {"a bot", DEAD_NO, 100.0f, FL_FAKECLIENT, 10.0f, true}, {"just entered", DEAD_NO, 100.0f, 0, 2.5f, true},
        {"not in the game", DEAD_NO, 100.0f, 0, 10.0f, false},
    };
    for (const IgnoredCase &c : cases) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        float now = 100.0f;
        StartFrame(now);
        edict_t &edict = fakeHost.edicts[1];
        edict.v.deadflag = c.deadflag;
        edict.v.health = c.health;
        edict.v.flags = c.flags;
        PlayerRecord *record = EnterGame(0, "Alpha", now - c.joinedBefore);
        record->inGame = c.inGame;
        for (int i = 0; i < 4; ++i) {
            Command(0, 255);
            Command(0, 255);
            now = Play(0, now, 0.05f, 10);
        }
        EXPECT_EQ(0, Warnings(0)) << c.name;
        EXPECT_EQ(0.0f, record->clock.lead) << c.name;
    }
    EXPECT_TRUE(ClockLines().empty());
}

TEST_F(ClockTest, AStalledServerFrameAndAMapChangeSettleNothing) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    // The server stalls for a second. The packets of the whole second are read in the next
    // frame, whose frame start still shows a normal step; the clamped step of 0.25 s shows
    // at the frame start after.
    for (int i = 0; i < 100; ++i)
        Command(0, 10);
    now = SumF(now, kFrame);
    StartFrame(now);
    Command(0, 10);
    now = SumF(now, 0.25f);
    StartFrame(now);
    now = Play(0, now, 1.0f, 10);
    EXPECT_EQ(0, Warnings(0));
    EXPECT_NEAR(0.0f, RecordForPlayerIndex(0)->clock.lead, 0.011f);

    // A map change: the clock starts again at 1; what was counted before is not settled.
    for (int i = 0; i < 100; ++i)
        Command(0, 10);
    ResetClockFrame();
    StartFrame(kMapStart);
    EnterGame(0, "Alpha", kMapStart - 10.0f);
    Play(0, kMapStart, 1.0f, 10);
    EXPECT_EQ(0, Warnings(0));
}

TEST_F(ClockTest, SwitchedOffNothingIsCountedAndSwitchedOnItStartsAfresh) {
    EnterGame(0, "Alpha", kMapStart);
    clockSettings.clock_enable = 0;
    StartFrame(SumF(kMapStart, kFrame));
    float now = Play(0, SumF(kMapStart, kFrame), 5.0f, 30); // three times real time
    EXPECT_EQ(0, Warnings(0));
    EXPECT_EQ(0, RecordForPlayerIndex(0)->clock.tally.pendingMsec);
    clockSettings.clock_enable = 1;
    now = Play(0, now, 1.0f, 10);
    EXPECT_NEAR(0.0f, RecordForPlayerIndex(0)->clock.lead, 0.001f);
    now = Play(0, now, 0.3f, 20);
    EXPECT_EQ(1, Warnings(0)); // at twice real time for a while: one burst, one warning
    clockSettings.clock_enable = 0;
    Play(0, now, 1.0f, 20);
    EXPECT_EQ(1, Warnings(0));
}

TEST_F(ClockTest, TheLastMinuteShowsTheRatioAndThePeakLead) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 30.0f, 10);
    now = Play(0, now, 30.0f, 11); // 1.1 times real time for half a minute
    ClockView view = ViewClock(RecordForPlayerIndex(0));
    ASSERT_TRUE(view.known);
    // 20 s at 1.0 and 31 s at 1.1 in the slots of the last minute
    EXPECT_GT(view.ratio, 1.05f);
    EXPECT_LT(view.ratio, 1.07f);
    EXPECT_GE(view.peakAhead, 250); // the lead that passed the budget
    EXPECT_LE(view.peakAhead, 252);
    // A minute and a half later at real pace the ratio is back at 1, the lead long gone.
    Play(0, now, 90.0f, 10);
    view = ViewClock(RecordForPlayerIndex(0));
    EXPECT_NEAR(1.0f, view.ratio, 0.001f);
    EXPECT_EQ(0, view.peakAhead);
}

TEST_F(ClockTest, StatusShowsEachPlayerInTheGame) {
    engineFuncs.pfnGetPlayerUserId = [](edict_t *edict) { return 100 + EntityIndexOf(edict); };
    EnterGame(0, "Alpha", kMapStart);
    EnterGame(4, "Bad\x01Name\tX", kMapStart);
    fakeHost.edicts[5].v.deadflag = DEAD_DEAD; // watching: nothing of its clock is known
    RecordForPlayerIndex(4)->stepWarnings = 2;
    RecordForPlayerIndex(4)->displacementWarnings = 3;
    RecordForPlayerIndex(4)->nameWarnings = 1;
    Play(0, kMapStart, 12.0f, 10);
    RecordForPlayerIndex(0)->clock.warnings.count = 2;
    fakeHost.console.clear();
    HandleStatusCommand();
    EXPECT_EQ((std::vector<std::string>{
                  "\nslot userid  name                            ping loss  SH SH New  NS  CL  ratio  ahead\n",
                  "   1    101  Alpha                             30    0   0      0   0   2   1.00      0\n",
                  "   5    105  Bad Name X                        30    0   2      3   1   0      -      -\n",
              }),
              fakeHost.console);
}

// The rules that say "past" hold at the exact instant: a decay, a hold-off and the grace
// after entering each end only once their time has passed, or has come (the grace).
TEST_F(ClockTest, TimesAreComparedAsTheRulesSay) {
    struct Case {
        const char *what;
        float decayAgo;     // the decay time, seconds before the frame start (after it when negative)
        float holdOffAgo;   // the end of the hold-off, seconds before the frame start
        int warningsBefore; // with a lead over the budget at the frame start
        float joinedAgo;
        float quietAgo; // the end of the quiet time after a warning
        int warnings;
        size_t commands;
    };
    const Case cases[] = {
        {"decay due at this very frame: not yet", 0.0f, 100.0f, 2, 10.0f, 100.0f, 3, 0},
        {"decay due a frame ago", kFrame, 100.0f, 2, 10.0f, 100.0f, 2, 0},
        {"hold-off ending at this very frame: still held", -100.0f, 0.0f, 4, 10.0f, 100.0f, 5, 0},
        {"hold-off ended a frame ago", -100.0f, kFrame, 4, 10.0f, 100.0f, 0, 1},
        {"entered exactly the grace ago: examined", 100.0f, 100.0f, 0, kClockGraceSeconds, 100.0f, 1, 0},
        {"entered within the grace: not examined", 100.0f, 100.0f, 0, 2.5f, 100.0f, 0, 0},
        {"quiet time ending at this very frame: examined", -100.0f, 100.0f, 0, 10.0f, 0.0f, 1, 0},
        {"quiet time ending after this frame", -100.0f, 100.0f, 0, 10.0f, -kFrame, 0, 0},
    };
    for (const Case &c : cases) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        fakeHost.commands.clear();
        const float start = 10.0f;
        StartFrame(start);
        const float at = 10.5f;
        PlayerRecord *record = EnterGame(0, "Alpha", at - c.joinedAgo);
        const float before = Play(0, start, 0.49f, 10);
        record->clock.warnings.count = c.warningsBefore;
        record->clock.warnings.decayAt = at - c.decayAgo;
        record->clockHoldUntil = at - c.holdOffAgo;
        record->clock.warnings.quietUntil = at - c.quietAgo;
        record->clock.lead = 0.3f;
        record->clock.warnings.lastFrameOverBudget = true; // over at the frame start before, too
        ASSERT_LT(before, at) << c.what;
        Command(0, 10);
        StartFrame(at);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
        EXPECT_EQ(c.commands, fakeHost.commands.size()) << c.what;
    }
}

// A frame start whose step is backwards or a stall settles nothing, and what came before it is
// dropped; so is what came before a frame in which the player could not be speeding. One whose
// step is zero (the clock's float after many hours) carries them to the next step.
TEST_F(ClockTest, FramesThatSettleNothingDropWhatCameBefore) {
    struct Case {
        const char *what;
        float next; // the frame start after the one that took the commands
        bool deadAtCommands;
        int warnings;
    };
    const Case cases[] = {
        {"a normal step settles them", 0.21f, false, 1},
        {"the same time again: carried to the next step", 0.2f, false, 1},
        {"the clock going back", 0.1f, false, 0},
        {"a step of exactly a stall", 0.4f, false, 0}, // 0.4f - 0.2f is exactly 0.2f
        {"dead when they were taken", 0.21f, true, 0},
    };
    for (const Case &c : cases) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        EnterGame(0, "Alpha", -10.0f);
        StartFrame(0.18f);
        Command(0, 10);
        StartFrame(0.19f);
        Command(0, 250);
        Command(0, 250);
        fakeHost.edicts[1].v.deadflag = c.deadAtCommands ? DEAD_DEAD : DEAD_NO;
        StartFrame(0.2f); // takes the commands, to be settled at the next frame start
        fakeHost.edicts[1].v.deadflag = DEAD_NO;
        StartFrame(c.next);
        StartFrame(SumF(c.next, kFrame));
        StartFrame(SumF(SumF(c.next, kFrame), kFrame));
        ASSERT_EQ(kStalledFrameStep, 0.4f - 0.2f);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

TEST_F(ClockTest, ACatchUpUsesUpTheDeficitItDrawsOn) {
    // A gap of a second, its commands all at once: no warning. A second catch-up just after
    // finds nothing left to draw on.
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    now = Silence(now, 1.0f, [this](float at) { StartFrame(at); });
    for (int i = 0; i < 4; ++i)
        Command(0, 250);
    now = Play(0, now, 0.6f, 10);
    EXPECT_EQ(0, Warnings(0));
    for (int i = 0; i < 4; ++i)
        Command(0, 250);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ(1, Warnings(0));
}

TEST_F(ClockTest, CommandsOfZeroMsecAreNoCommands) {
    // A second of msec 0 commands is a silence like any other: its catch-up is no warning. A
    // second of 1 msec commands is running slow: the catch-up after it is.
    struct Case {
        int msec;
        int warnings;
    };
    const Case cases[] = {{0, 0}, {1, 1}};
    for (const Case &c : cases) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        StartFrame(kMapStart);
        EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        now = Play(0, now, 0.3f, c.msec);
        for (int i = 0; i < 2; ++i)
            Command(0, 150);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.msec;
    }
}

TEST_F(ClockTest, CommandsBehindALongFrameLowerTheLead) {
    // 100 ms of commands over a frame of 150 ms: the lead falls by what they fell behind.
    PlayerRecord *record = EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    Command(0, 100);
    now = SumF(now, kFrame);
    StartFrame(now);
    record->clock.lead = 0.2f;
    StartFrame(SumF(now, 0.15f));
    EXPECT_NEAR(0.2f + 0.1f - 0.15f * kClockDriftAllowance, record->clock.lead, 0.001f);
}

TEST_F(ClockTest, AHundredMillisecondsInAFrameAreACatchUp) {
    struct Case {
        int msec;
        float lead;
    };
    const Case cases[] = {{99, 0.099f - kFrame * kClockDriftAllowance}, {100, 0.0f}};
    for (const Case &c : cases) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        StartFrame(kMapStart);
        PlayerRecord *record = EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        // A silence that its first commands do not make up for leaves a deficit; only a frame
        // of 100 ms may draw on it later.
        now = Silence(now, 0.3f, [this](float at) { StartFrame(at); });
        now = Play(0, now, 0.1f, 10);
        Command(0, c.msec);
        Play(0, now, 0.02f, 0);
        EXPECT_NEAR(c.lead, record->clock.lead, 0.0005f) << c.msec;
    }
}

TEST_F(ClockTest, SwitchingTheCheckOffAndOnForgetsTheWarnings) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    for (int i = 0; i < 2; ++i)
        now = BurstThenSlow(0, now);
    ASSERT_EQ(2, Warnings(0));
    clockSettings.clock_enable = 0;
    now = Play(0, now, kFrame, 10);
    clockSettings.clock_enable = 1;
    Play(0, now, kFrame, 10);
    EXPECT_EQ(0, Warnings(0));
    EXPECT_FALSE(ViewClock(RecordForPlayerIndex(0)).known);
}

TEST_F(ClockTest, CommandsWithoutAPlayerOrACommandAreIgnored) {
    usercmd_t command = {};
    command.msec = 10;
    edict_t stranger = {};
    CountCommandTime(&stranger, &command);
    CountCommandTime(&fakeHost.edicts[1], nullptr);
    EXPECT_EQ(0, RecordForPlayerIndex(0)->clock.tally.pendingMsec);
}

TEST_F(ClockTest, TheWarningLineShowsTheLeadInMilliseconds) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    fakeHost.console.clear();
    for (int i = 0; i < 4; ++i)
        Command(0, 250);
    Command(0, 10);
    Play(0, now, 0.03f, 0);
    const std::vector<std::string> lines = ClockLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("| Ahead[1000] |")) << lines[0];
    EXPECT_TRUE(fakeHost.console.empty()); // written to the log only
}

TEST_F(ClockTest, TheWindowKeepsItsFirstSlot) {
    // Twice real time in the first ten seconds, real time in the next five.
    EnterGame(0, "Alpha", -10.0f);
    float now = Play(0, kMapStart, 8.99f, 20);
    Play(0, now, 5.0f, 10);
    const ClockView view = ViewClock(RecordForPlayerIndex(0));
    ASSERT_TRUE(view.known);
    EXPECT_NEAR((9.0f * 2.0f + 5.0f) / 14.0f, view.ratio, 0.02f);
}

TEST_F(ClockTest, TheFirstFramesShowTheirRatio) {
    // The first frame examined settles what was held before it: nothing, when the frame
    // before it was the check's first or one in which the player was dead.
    for (const bool deadFirst : {false, true}) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        StartFrame(kMapStart);
        EnterGame(0, "Alpha", -10.0f);
        float now = kMapStart;
        if (deadFirst) {
            fakeHost.edicts[1].v.deadflag = DEAD_DEAD;
            now = Play(0, now, kFrame, 10);
            fakeHost.edicts[1].v.deadflag = DEAD_NO;
        }
        Play(0, now, 0.03f, 10);
        const ClockView view = ViewClock(RecordForPlayerIndex(0));
        ASSERT_TRUE(view.known) << deadFirst;
        EXPECT_NEAR(2.0f / 3.0f, view.ratio, 0.005f) << deadFirst;
    }
}

TEST_F(ClockTest, SlotsOlderThanAMinuteNoLongerCount) {
    // Twice real time in the first slot, then real time until just before the minute, then
    // watching: after the minute the first slot is gone, after two nothing is known.
    EnterGame(0, "Alpha", -10.0f);
    float now = Play(0, kMapStart, 8.99f, 20);
    now = Play(0, now, 49.5f, 10);
    fakeHost.edicts[1].v.deadflag = DEAD_DEAD;
    now = Play(0, now, 6.0f, 10);
    ClockView view = ViewClock(RecordForPlayerIndex(0));
    ASSERT_TRUE(view.known);
    EXPECT_NEAR(1.0f, view.ratio, 0.01f);
    Play(0, now, 60.0f, 10);
    view = ViewClock(RecordForPlayerIndex(0));
    EXPECT_FALSE(view.known);
    fakeHost.console.clear();
    HandleStatusCommand();
    ASSERT_EQ(2u, fakeHost.console.size());
    EXPECT_NE(std::string::npos, fakeHost.console[1].find("      -      -\n")) << fakeHost.console[1];
}

TEST_F(ClockTest, AfterAGapOfOverAMinuteOnlyTheNewSlotsCount) {
    // A minute at twice real time, seventy seconds watching, five seconds at real time.
    EnterGame(0, "Alpha", -10.0f);
    float now = Play(0, kMapStart, 60.0f, 20);
    fakeHost.edicts[1].v.deadflag = DEAD_DEAD;
    now = Play(0, now, 70.0f, 10);
    fakeHost.edicts[1].v.deadflag = DEAD_NO;
    Play(0, now, 5.0f, 10);
    const ClockView view = ViewClock(RecordForPlayerIndex(0));
    ASSERT_TRUE(view.known);
    EXPECT_NEAR(1.0f, view.ratio, 0.01f);
}

TEST_F(ClockTest, StatusShowsTheWholeNameAndOnlyTheServersSlots) {
    EnterGame(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", kMapStart); // 31 characters, the engine's longest
    EnterGame(2, "Beyond", kMapStart);
    clientMax = 2;
    fakeHost.console.clear();
    HandleStatusCommand();
    ASSERT_EQ(2u, fakeHost.console.size());
    EXPECT_NE(std::string::npos, fakeHost.console[1].find("  ABCDEFGHIJKLMNOPQRSTUVWXYZabcde ")) << fakeHost.console[1];
}

// A UTF-8 name takes as many columns as it has characters: the numbers behind it stay in line
// with an ASCII name's. A name of more than 31 bytes loses the character that the cut would
// split; one that the engine already cut inside a character ends in a lone lead byte, which a
// terminal shows as one character.
TEST_F(ClockTest, StatusColumnsLineUpWithUtf8Names) {
    engineFuncs.pfnGetPlayerUserId = [](edict_t *edict) { return 100 + EntityIndexOf(edict); };
    std::string cyrillic15;
    for (int i = 0; i < 15; ++i)
        cyrillic15 += "\xd0\x98";                       // И
    const std::string longer = cyrillic15 + "\xd0\x98"; // 32 bytes
    const std::string engineCut = cyrillic15 + "\xd0";  // 31 bytes
    EnterGame(0, "Alpha", kMapStart);
    EnterGame(1, "\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba", kMapStart); // Игрок
    EnterGame(2, longer.c_str(), kMapStart);
    EnterGame(3, engineCut.c_str(), kMapStart);
    EnterGame(4, "\xe2\x98\x85 Star \xf0\x9f\x98\x80", kMapStart);
    fakeHost.console.clear();
    HandleStatusCommand();
    const std::string numbers = "  30    0   0      0   0   0      -      -\n";
    EXPECT_EQ((std::vector<std::string>{
                  "\nslot userid  name                            ping loss  SH SH New  NS  CL  ratio  ahead\n",
                  "   1    101  Alpha" + std::string(26, ' ') + " " + numbers,
                  "   2    102  \xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba" + std::string(26, ' ') + " " + numbers,
                  "   3    103  " + cyrillic15 + std::string(16, ' ') + " " + numbers,
                  "   4    104  " + engineCut + std::string(15, ' ') + " " + numbers,
                  "   5    105  \xe2\x98\x85 Star \xf0\x9f\x98\x80" + std::string(23, ' ') + " " + numbers,
              }),
              fakeHost.console);
}

TEST_F(ClockTest, TheLinesGoOnlyToTheLogAtTheirLevels) {
    // At debug 1 the punishment's line is written and the warnings' lines are not; neither
    // reaches the server console.
    settings.debug = 1;
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    fakeHost.console.clear();
    for (int i = 0; i < 5; ++i)
        now = BurstThenSlow(0, now);
    const std::vector<std::string> lines = ClockLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("CL [BAN]: Name[Alpha] | Warn[5] | Ahead[")) << lines[0];
    EXPECT_TRUE(fakeHost.console.empty());
}

TEST_F(ClockTest, ASlowFrameBuysNoCreditForTheNext) {
    // A frame of 150 ms brings 10 ms: that is running slow, not a silence, so the 390 ms of the
    // next frame find nothing to make up for.
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    Command(0, 10);
    now = SumF(now, kFrame);
    StartFrame(now);
    for (int i = 0; i < 3; ++i)
        Command(0, 130);
    now = SumF(now, 0.15f);
    StartFrame(now);
    Play(0, now, 0.02f, 0);
    EXPECT_EQ(1, Warnings(0));
}

TEST_F(ClockTest, NothingIsCarriedOverTimeThatWasNotExamined) {
    struct Case {
        const char *what;
        float lead;    // before the player dies for a frame
        bool gap;      // a second without commands before
        int burstMsec; // after coming back
        int warnings;
    };
    const Case cases[] = {
        {"the lead", 0.2f, false, 100, 0},
        {"the deficit", 0.0f, true, 1000, 1},
    };
    for (const Case &c : cases) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        ResetClockFrame();
        StartFrame(kMapStart);
        PlayerRecord *record = EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        if (c.gap)
            now = Silence(now, 1.0f, [this](float at) { StartFrame(at); });
        record->clock.lead = c.lead;
        fakeHost.edicts[1].v.deadflag = DEAD_DEAD;
        now = Play(0, now, kFrame, 10);
        fakeHost.edicts[1].v.deadflag = DEAD_NO;
        now = Play(0, now, kFrame, 10);
        for (int left = c.burstMsec; left > 0; left -= 250)
            Command(0, left > 250 ? 250 : left);
        Play(0, now, 0.05f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

TEST_F(ClockTest, APlayerWithUnderOneHealthPointIsStillExamined) {
    fakeHost.edicts[1].v.health = 0.5f;
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    Command(0, 255);
    Command(0, 255);
    Play(0, now, 0.05f, 10);
    EXPECT_EQ(1, Warnings(0));
}

} // namespace
