// The command clock check's rules (detect/clock_rules.h), a table of cases per rule, through the
// real hooks: the commands reach pfnCmdStart of the pre table, the frame start settles them. The
// tests read what an operator sees: the warnings and the clock's columns of pcw_status, the CL
// lines, the punishment command. How the rules fare against the engine's own and the clients'
// connections is the simulator's to show (tests/e2e/clock_model_test.cpp, clock_hitch_test.cpp).
#include "detect_fake_host.h"

#include "detect/clock.h"
#include "detect/status.h"

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr float kFrame = 0.01f;
constexpr float kMapStart = 1.0f; // the engine's clock at a map start

// The clock check's columns of a player's pcw_status line.
struct ClockColumns {
    int warnings;
    std::string ratio;
    std::string ahead;
    bool operator==(const ClockColumns &other) const {
        return warnings == other.warnings && ratio == other.ratio && ahead == other.ahead;
    }
};
std::ostream &operator<<(std::ostream &out, const ClockColumns &c) {
    return out << "CL " << c.warnings << " ratio " << c.ratio << " ahead " << c.ahead;
}

class ClockTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        clockSettings.clock_enable = 1;
        ResetClockFrame();
        SetTime(kMapStart);
        StartFrame(kMapStart); // fills the hook slot, as the first frame start with the check on
    }

    // A new map for the next case of a table: an empty player table, the check's clock taken
    // afresh at `now`, no commands queued, an empty log, no trace files (a table's punishments
    // would take all the names of one second).
    void Restart(float now = kMapStart) {
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        fakeHost.edicts[1].v.deadflag = DEAD_NO;
        fakeHost.commands.clear();
        ClearLog();
        RemoveTraceFiles();
        ResetClockFrame();
        StartFrame(now);
    }

    // A command as the engine hands it to the game, through Metamod's pre table.
    void Command(int slot, int msec) {
        usercmd_t command = {};
        command.msec = static_cast<uint8_t>(msec);
        if (fakeHost.preHooks.pfnCmdStart != nullptr)
            fakeHost.preHooks.pfnCmdStart(&fakeHost.edicts[slot + 1], &command, 0);
    }
    // `msec` of commands at once, in commands of 250 ms at most.
    void Burst(int slot, int msec) {
        for (int left = msec; left > 0; left -= 250)
            Command(slot, left > 250 ? 250 : left);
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
    // `seconds` of frames in which no command comes (a stall, lost packets, the engine's brake).
    float Silence(float from, float seconds) {
        float now = from;
        const int frames = static_cast<int>(std::lround(seconds / kFrame));
        for (int i = 0; i < frames; ++i) {
            now = SumF(now, kFrame);
            StartFrame(now);
        }
        return now;
    }
    // One frame start `step` after `from`, the packets before it bringing `msec`.
    float Frame(int slot, float from, float step, int msec) {
        Burst(slot, msec);
        const float now = SumF(from, step);
        StartFrame(now);
        return now;
    }
    void Dead(int slot, bool dead) { fakeHost.edicts[slot + 1].v.deadflag = dead ? DEAD_DEAD : DEAD_NO; }

    // pcw_status's console lines; the console is left as it was.
    std::vector<std::string> StatusLines() {
        const size_t before = fakeHost.console.size();
        HandleStatusCommand();
        std::vector<std::string> lines(fakeHost.console.begin() + static_cast<ptrdiff_t>(before),
                                       fakeHost.console.end());
        fakeHost.console.resize(before);
        return lines;
    }
    // The clock check's columns of the player in `slot`; warnings -1 when pcw_status lists him not.
    ClockColumns Status(int slot) {
        for (const std::string &line : StatusLines()) {
            std::istringstream words(line);
            int entity = 0;
            if (!(words >> entity) || entity != slot + 1)
                continue;
            std::vector<std::string> columns;
            for (std::string word; words >> word;)
                columns.push_back(word);
            const size_t n = columns.size();
            return {std::stoi(columns[n - 3]), columns[n - 2], columns[n - 1]};
        }
        return {-1, "", ""};
    }
    int Warnings(int slot) { return Status(slot).warnings; }

    // Half a second ahead at once, then slow for the rest of 1.5 s, so that the commands gain
    // nothing in all: one warning, and nothing for the game time gained.
    float BurstThenSlow(int slot, float from) {
        Burst(slot, 510);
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

// --- Counting: the hook, and what a command brings ---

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

TEST_F(ClockTest, CommandsWithoutAPlayerOrACommandAreIgnored) {
    EnterGame(0, "Alpha", -10.0f);
    usercmd_t command = {};
    command.msec = 10;
    edict_t stranger = {};
    CountCommandTime(&stranger, &command);
    CountCommandTime(&fakeHost.edicts[1], nullptr);
    Silence(kMapStart, 0.03f);
    EXPECT_EQ((ClockColumns{0, "0.00", "0"}), Status(0)); // two frames settled, no command time in them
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
    EXPECT_EQ((ClockColumns{0, "1.00", "90"}), Status(0)); // the first pair, after no silence
}

// --- The lead ---

// The lead after a frame is the command time it brought beyond the server's step and its drift
// allowance; pcw_status shows the highest of the last minute.
TEST_F(ClockTest, TheLeadIsTheCommandTimeBeyondTheServersClock) {
    struct Case {
        const char *what;
        int msecPerTenFrames; // for a minute after the grace
        int packet;           // then this many msec more in one frame
        ClockColumns status;
        size_t punishments;
    };
    const Case cases[] = {
        {"in step with the server", 100, 0, {0, "1.00", "0"}, 0},
        {"a packet 195 ms ahead, less the drift allowance of 0.2 ms", 100, 195, {0, "1.00", "195"}, 0},
        {"1.01 times real time: within the drift allowance", 101, 0, {0, "1.01", "1"}, 0},
        {"1.03 times real time: beyond it", 103, 0, {0, "1.03", "251"}, 2},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        float now = kMapStart;
        for (int frame = 0; frame < 6000; ++frame) {
            const int msec = c.msecPerTenFrames / 10 + (frame % 10 < c.msecPerTenFrames % 10 ? 1 : 0);
            now = Frame(0, now, kFrame, msec);
        }
        now = Frame(0, now, kFrame, 10 + c.packet);
        Play(0, now, 0.02f, 10);
        EXPECT_EQ(c.status, Status(0)) << c.what;
        EXPECT_EQ(c.punishments, fakeHost.commands.size()) << c.what;
    }
}

// Commands that bring less than the frame took lower the lead by what they fell behind.
TEST_F(ClockTest, CommandsBehindALongFrameLowerTheLead) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    now = Frame(0, now, kFrame, 10 + 200); // a lead of 200 ms less the drift allowance
    now = Frame(0, now, kFrame, 100);      // 100 ms over the next frame, a long one of 150 ms
    now = Frame(0, now, 0.15f, 10);
    now = Frame(0, now, kFrame, 10 + 110); // then 110 ms ahead: over the budget again
    Play(0, now, 0.02f, 10);
    EXPECT_EQ((std::vector<std::string>{"CL [Debug]: Name[Alpha] | Warn[1] | Ahead[256] | Ratio[1.11] | Ping[30] | "
                                        "Loss[0] | Time[5.20]"}),
              ClockLines());
}

// Running slow buys nothing: the lead never goes below zero, and frames that bring commands,
// however few, leave nothing to make up for later.
TEST_F(ClockTest, RunningSlowBuysNothing) {
    struct Case {
        const char *what;
        float slowSeconds;
        float slowStep; // the frames' step while slow
        int slowMsec;   // the commands of each of those frames
        int packet;     // then all at once
    };
    const Case cases[] = {
        {"ten seconds at half speed, then 320 ms more than real time", 10.0f, kFrame, 5, 320},
        {"two seconds at half speed, then the second they owe", 2.0f, kFrame, 5, 1000},
        {"a frame of 150 ms that brings 10 ms, then 390 ms", 0.15f, 0.15f, 10, 390},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        const int frames = static_cast<int>(std::lround(c.slowSeconds / c.slowStep));
        for (int i = 0; i < frames; ++i)
            now = Frame(0, now, c.slowStep, c.slowMsec);
        now = Frame(0, now, kFrame, c.packet);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(1, Warnings(0)) << c.what;
    }
}

// Commands of msec 0 are no commands: a second of them is a silence like any other, and its
// catch-up is no warning. A second of 1 msec commands is running slow: the catch-up after it is.
TEST_F(ClockTest, CommandsOfZeroMsecAreNoCommands) {
    struct Case {
        int msec;
        int warnings;
    };
    const Case cases[] = {{0, 0}, {1, 1}};
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        now = Play(0, now, 0.3f, c.msec);
        Burst(0, 300);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.msec;
    }
}

// --- Silences and their catch-up ---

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
        Restart();
        EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        now = Silence(now, c.gap);
        now = Play(0, now, c.steadyAfter, 10);
        Burst(0, c.catchUpMsec);
        Play(0, now, 0.3f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

// What a silence's catch-up left unmade may be drawn on by a later frame that brings 100 ms
// or more at once, and only once.
TEST_F(ClockTest, WhatASilenceLeftUnmadeIsForALaterCatchUp) {
    struct Case {
        const char *what;
        float gap;
        int first;     // msec in the frame right after the gap
        float between; // seconds of commands at their pace
        int second;    // then the msec of one frame
        ClockColumns status;
    };
    const Case cases[] = {
        {"a gap of a second, its commands at once, and again: nothing left to draw on",
         1.0f,
         1000,
         0.6f,
         1000,
         {1, "1.25", "977"}},
        {"a catch-up of 99 ms draws on nothing", 0.3f, 0, 0.1f, 99, {0, "0.92", "89"}},
        {"one of 100 ms does", 0.3f, 0, 0.1f, 100, {0, "0.92", "0"}},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        now = Silence(now, c.gap);
        now = Frame(0, now, kFrame, c.first);
        now = Play(0, now, c.between, 10);
        now = Frame(0, now, kFrame, c.second);
        Play(0, now, 0.3f, 10);
        EXPECT_EQ(c.status, Status(0)) << c.what;
    }
}

// A silence as long as the engine's brake (clockwindow less 20 ms, 0.1 s at least) lowers the
// lead by 0.1 s at most; a shorter one by all it left unmade.
TEST_F(ClockTest, ASilenceAsLongAsTheBrakesLowersTheLeadByATenthAtMost) {
    struct Case {
        const char *what;
        float clockWindow; // 0: the engine has no such cvar
        float silence;
        int ahead; // the highest lead, with 200 ms ahead before it and 240 ms in three frames after it
    };
    const Case cases[] = {
        {"0.4 s at clockwindow 0.5", 0.5f, 0.4f, 239},
        {"0.49 s at clockwindow 0.5", 0.5f, 0.49f, 329},
        {"0.45 s at clockwindow 0.5", 0.5f, 0.45f, 239},
        {"0.29 s at clockwindow 0.3", 0.3f, 0.29f, 329},
        {"0.25 s at clockwindow 0.3", 0.3f, 0.25f, 239},
        {"0.4 s at clockwindow 0.05: a tenth of a second at least", 0.05f, 0.4f, 329},
        {"0.09 s at clockwindow 0.05", 0.05f, 0.09f, 337},
        {"0.49 s without the cvar: the engine's default 0.5", 0.0f, 0.49f, 329},
        {"0.45 s without the cvar", 0.0f, 0.45f, 239},
    };
    for (const Case &c : cases) {
        if (c.clockWindow > 0.0f)
            fakeHost.clockWindow.value = c.clockWindow;
        else
            engineFuncs.pfnCVarGetPointer = [](const char *) -> cvar_t * { return nullptr; };
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        float now = Play(0, kMapStart, 1.0f, 10);
        now = Frame(0, now, kFrame, 10 + 200);
        now = Play(0, now, 0.02f, 10);
        now = Silence(now, c.silence);
        now = Play(0, now, 0.5f, 10);
        for (int i = 0; i < 3; ++i)
            now = Frame(0, now, kFrame, 10 + 80); // frames under any kind's smallest burst
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(std::to_string(c.ahead), Status(0).ahead) << c.what;
        fakeHost.clockWindow.value = 0.5f;
        engineFuncs.pfnCVarGetPointer = [](const char *name) -> cvar_t * {
            return strcmp(name, "clockwindow") == 0 ? &fakeHost.clockWindow : nullptr;
        };
    }
}

// clockwindow is read at every frame start: a change at the console holds from the next one.
TEST_F(ClockTest, AChangeOfClockwindowHoldsAtTheNextFrameStart) {
    EnterGame(0, "Alpha", kMapStart - 10.0f);
    float now = Play(0, kMapStart, 1.0f, 10);
    fakeHost.clockWindow.value = 0.3f;
    now = Frame(0, now, kFrame, 10 + 200);
    now = Play(0, now, 0.02f, 10);
    now = Silence(now, 0.29f);
    now = Play(0, now, 0.5f, 10);
    for (int i = 0; i < 3; ++i)
        now = Frame(0, now, kFrame, 10 + 80);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ(1, Warnings(0));
}

// What silences left unmade, by kind: only a frame that brings the kind's smallest burst at once
// may draw on it, 4 s of it at most are kept, and it is forgotten at 0.05 s a second.
TEST_F(ClockTest, WhatASilenceAsLongAsTheBrakesLeftNeedsABurstAsLong) {
    struct Case {
        const char *what;
        float silence;
        int silences; // of that length, a second apart
        int burst;    // msec in one frame, half a second after the last
        int warnings;
    };
    const Case cases[] = {
        {"after 0.5 s, a frame of 300 ms draws on nothing", 0.5f, 1, 300, 1},
        {"after 0.5 s, a frame of 500 ms does", 0.5f, 1, 500, 0},
        {"after two of 3 s, 3.9 s are drawn on: 4 s are kept", 3.0f, 2, 3900, 0},
        {"after two of 3 s, 4.5 s are too many", 3.0f, 2, 4500, 1},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        float now = Play(0, kMapStart, 1.0f, 10);
        for (int i = 0; i < c.silences; ++i) {
            now = Silence(now, c.silence);
            now = Play(0, now, 1.0f, 10);
        }
        now = Frame(0, now, kFrame, c.burst);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

// A silence's catch-up may come within 50 ms of its end, or half of what the silence lasted
// beyond the brake's, 0.3 s at most. What comes later finds it closed: of frames under the
// brake's silence, only those of 100 ms or more after a short silence may still draw on it.
TEST_F(ClockTest, ACatchUpMayComeWithinItsSpan) {
    struct Case {
        const char *what;
        float silence;
        float after; // seconds of frames at the server's pace between its end and the catch-up
        int frames;  // of the catch-up, one after the other
        int msec;    // each
        int ahead;   // the highest lead after
    };
    const Case cases[] = {
        {"0.3 s, then 360 ms in frames of 90 ms from its end", 0.3f, 0.0f, 4, 90, 13},
        {"0.3 s, then those frames 30 ms after", 0.3f, 0.03f, 4, 90, 80},
        {"0.3 s, then those frames 60 ms after", 0.3f, 0.06f, 4, 90, 319},
        {"0.7 s, then 400 ms in one frame 80 ms after", 0.7f, 0.08f, 1, 400, 0},
        {"0.7 s, then that frame 0.15 s after", 0.7f, 0.15f, 1, 400, 390},
        {"2 s, then that frame 0.25 s after", 2.0f, 0.25f, 1, 400, 0},
        {"2 s, then that frame 0.35 s after", 2.0f, 0.35f, 1, 400, 390},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        float now = Play(0, kMapStart, 1.0f, 10);
        now = Silence(now, c.silence);
        now = Play(0, now, c.after, 10);
        for (int i = 0; i < c.frames; ++i)
            now = Frame(0, now, kFrame, c.msec);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(std::to_string(c.ahead), Status(0).ahead) << c.what;
    }
}

// A silence that ends once the span of the catch-up before it has passed closes that catch-up
// first: the silence as long as the brake's before it lowers the lead by a tenth of a second.
TEST_F(ClockTest, ASilenceAfterTheSpanClosesTheCatchUpBefore) {
    EnterGame(0, "Alpha", kMapStart - 10.0f);
    float now = Play(0, kMapStart, 1.0f, 10);
    now = Frame(0, now, kFrame, 10 + 200);
    now = Play(0, now, 0.02f, 10);
    now = Silence(now, 0.6f);
    now = Frame(0, now, kFrame, 10);
    now = Frame(0, now, kFrame, 0);
    now = Frame(0, now, kFrame, 10);
    now = Frame(0, now, 0.07f, 70);
    now = Play(0, now, 0.5f, 10);
    for (int i = 0; i < 3; ++i)
        now = Frame(0, now, kFrame, 10 + 80);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ("317", Status(0).ahead);
}

// The edges of a silence's kind and of its catch-up's span, reached to the bit: frames of
// binary fractions of a second, and a clockwindow of 0.145, whose brake's silence is 0.125 s.
// A frame start settles the commands that came before the frame start before it.
TEST_F(ClockTest, ASilencesKindAndSpanBeginAtTheirEdge) {
    constexpr float kStep = 0.0625f;
    struct Case {
        const char *what;
        std::function<float(float)> silence; // the frames from 200 ms ahead to the commands after
        int ahead;                           // the highest lead, with 252 ms in frames under 0.1 s after
    };
    const Case cases[] = {
        {"a silence as long as the brake's is of the brake's kind: it lowers the lead by a tenth",
         [this](float now) {
             now = Frame(0, now, kStep, 0);
             return Frame(0, now, 0.125f, 63);
         },
         286},
        {"a silence that ends as the span before it does has its own catch-up",
         [this](float now) {
             now = Frame(0, now, kStep, 0);
             for (int i = 0; i < 2; ++i)
                 now = Frame(0, now, 0.125f, 0);
             now = Frame(0, now, 0.125f, 63);
             now = Frame(0, now, kStep, 0);
             return Frame(0, now, kStep, 63);
         },
         257},
    };
    fakeHost.clockWindow.value = 0.145f;
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        float now = kMapStart;
        for (int i = 0; i < 16; ++i)
            now = Frame(0, now, kStep, 63);
        now = Frame(0, now, kStep, 63 + 200);
        now = Frame(0, now, kStep, 63);
        now = c.silence(now);
        for (int i = 0; i < 8; ++i)
            now = Frame(0, now, kStep, 63);
        for (int i = 0; i < 7; ++i)
            now = Frame(0, now, kStep, 63 + 36);
        for (int i = 0; i < 2; ++i)
            now = Frame(0, now, kStep, 63);
        EXPECT_EQ(std::to_string(c.ahead), Status(0).ahead) << c.what;
    }
}

// A catch-up that made up for all its silence is over: a silence after it, within its span,
// has a catch-up of its own, with its own span.
TEST_F(ClockTest, ASilenceAfterAWholeCatchUpHasItsOwnSpan) {
    EnterGame(0, "Alpha", kMapStart - 10.0f);
    float now = Play(0, kMapStart, 1.0f, 10);
    now = Silence(now, 2.0f);
    now = Frame(0, now, kFrame, 10 + 2060); // all of it, and 20 ms more
    now = Play(0, now, 0.05f, 10);
    now = Silence(now, 0.1f);
    // Past its own span, within the span of the one before.
    now = Play(0, now, 0.07f, 10);
    for (int i = 0; i < 3; ++i)
        now = Frame(0, now, kFrame, 10 + 34);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ("101", Status(0).ahead);
}

// The first frame past a catch-up's span may still make up for its silence; only what is left
// then is kept for a later catch-up.
TEST_F(ClockTest, TheFramePastTheSpanStillMakesUp) {
    EnterGame(0, "Alpha", kMapStart - 10.0f);
    float now = Play(0, kMapStart, 1.0f, 10);
    now = Silence(now, 0.3f);
    now = Frame(0, now, kFrame, 10);
    now = Frame(0, now, kFrame, 370);
    now = Frame(0, now, 0.07f, 10);
    now = Play(0, now, 0.2f, 10);
    now = Frame(0, now, kFrame, 10 + 200);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ((ClockColumns{0, "1.11", "200"}), Status(0));
}

// A silence goes on through time not examined and through a stalled frame, 3 s of it at most:
// the commands made meanwhile may come after it.
TEST_F(ClockTest, ASilenceGoesOnThroughTimeNotExamined) {
    struct Case {
        const char *what;
        float deadSeconds;
        bool oneMsecEveryOtherFrame; // commands while dead, else none
        int backlog;                 // msec at once after
        int warnings;
    };
    const Case cases[] = {
        {"dead for 2 s, then 2 s of commands at once", 2.0f, false, 2000, 0},
        {"dead for 5 s, then 3 s at once: 3 s are carried", 5.0f, false, 3000, 0},
        {"dead for 5 s, then 3.5 s at once", 5.0f, false, 3500, 1},
        {"dead for 2 s, sending 1 ms every other frame, then 2 s at once", 2.0f, true, 2000, 1},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        float now = Play(0, kMapStart, 1.0f, 10);
        Dead(0, true);
        const int frames = static_cast<int>(std::lround(c.deadSeconds / kFrame));
        for (int i = 0; i < frames; ++i)
            now = Frame(0, now, kFrame, c.oneMsecEveryOtherFrame && i % 2 == 0 ? 1 : 0);
        Dead(0, false);
        now = Frame(0, now, kFrame, c.backlog);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

// A frame start that settles nothing ends the silence when commands came, or when the clock
// went back; a stall with none carries it.
TEST_F(ClockTest, AFrameStartThatSettlesNothingEndsTheSilenceWhenCommandsCame) {
    struct Case {
        const char *what;
        int heldAtTheStall; // msec held at the frame start before the stall
        int atTheStall;     // msec counted before the stall's frame start
        float step;         // of that frame start
        int backlog;        // msec at once after, 0.3 s of silence and the stall
        int warnings;
    };
    const Case cases[] = {
        {"a stall with no commands: carried", 0, 0, 0.25f, 500, 0},
        {"a stall of 5 s after 0.3 s: 3.3 s carried", 0, 0, 5.0f, 3300, 0},
        {"a stall of 5 s, then 3.7 s at once", 0, 0, 5.0f, 3700, 1},
        {"a stall that settles 1 ms: ended", 1, 0, 0.25f, 500, 1},
        {"a stall that holds 1 ms: ended", 0, 1, 0.25f, 500, 1},
        {"the clock going back: ended", 0, 0, -0.5f, 500, 1},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        float now = Play(0, kMapStart, 1.0f, 10);
        now = Silence(now, 0.3f);
        now = Frame(0, now, kFrame, c.heldAtTheStall);
        now = Frame(0, now, c.step, c.atTheStall);
        now = Frame(0, now, kFrame, 0);
        now = Frame(0, now, kFrame, c.backlog);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

// --- Who is examined, and which frames are settled ---

TEST_F(ClockTest, OnlyWhatCanBeASpeedHackIsExamined) {
    struct Case {
        const char *what;
        int deadflag;
        float health;
        int flags;
        float joinedBefore; // seconds before the bursts
        bool inGame;
        ClockColumns status; // warnings -1: not listed
        size_t punishments;
    };
    const Case cases[] = {
        {"dying", DEAD_DYING, 100.0f, 0, 10.0f, true, {0, "-", "-"}, 0},
        {"dead or watching", DEAD_DEAD, 0.0f, 0, 10.0f, true, {0, "-", "-"}, 0},
        {"respawnable observer", 3, 100.0f, 0, 10.0f, true, {0, "-", "-"}, 0},
        {"no health", DEAD_NO, 0.0f, 0, 10.0f, true, {0, "-", "-"}, 0},
        {"a bot", DEAD_NO, 100.0f, FL_FAKECLIENT, 10.0f, true, {0, "-", "-"}, 0},
        {"an HLTV proxy", DEAD_NO, 100.0f, FL_PROXY, 10.0f, true, {0, "-", "-"}, 0},
        {"just entered", DEAD_NO, 100.0f, 0, 2.5f, true, {0, "-", "-"}, 0},
        {"not in the game", DEAD_NO, 100.0f, 0, 10.0f, false, {-1, "", ""}, 0},
        {"under one health point: examined, and punished for the game time gained",
         DEAD_NO,
         0.5f,
         0,
         10.0f,
         true,
         {0, "11.15", "510"},
         1},
    };
    for (const Case &c : cases) {
        Restart(100.0f);
        float now = 100.0f;
        edict_t &edict = fakeHost.edicts[1];
        edict.v.deadflag = c.deadflag;
        edict.v.health = c.health;
        edict.v.flags = c.flags;
        PlayerRecord *record = EnterGame(0, "Alpha", now - c.joinedBefore);
        record->inGame = c.inGame;
        for (int i = 0; i < 4; ++i) {
            Burst(0, 510);
            now = Play(0, now, 0.05f, 10);
        }
        EXPECT_EQ(c.status, Status(0)) << c.what;
        EXPECT_EQ(c.punishments, fakeHost.commands.size()) << c.what;
        edict.v.health = 100.0f;
        edict.v.flags = 0;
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
    ASSERT_EQ(kStalledFrameStep, 0.4f - 0.2f);
    for (const Case &c : cases) {
        Restart(0.18f);
        EnterGame(0, "Alpha", -10.0f);
        Command(0, 10);
        StartFrame(0.19f);
        Burst(0, 500);
        Dead(0, c.deadAtCommands);
        StartFrame(0.2f); // takes the commands, to be settled at the next frame start
        Dead(0, false);
        StartFrame(c.next);
        StartFrame(SumF(c.next, kFrame));
        StartFrame(SumF(SumF(c.next, kFrame), kFrame));
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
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
    EXPECT_EQ((ClockColumns{0, "0.99", "0"}), Status(0));

    // A map change: the clock starts again at 1; what was counted before is not settled.
    for (int i = 0; i < 100; ++i)
        Command(0, 10);
    ResetClockFrame();
    StartFrame(kMapStart);
    EnterGame(0, "Alpha", kMapStart - 10.0f);
    Play(0, kMapStart, 1.0f, 10);
    EXPECT_EQ((ClockColumns{0, "0.99", "0"}), Status(0)); // the first frame start only takes the clock
}

TEST_F(ClockTest, SwitchedOffNothingIsCountedAndSwitchedOnItStartsAfresh) {
    EnterGame(0, "Alpha", kMapStart);
    clockSettings.clock_enable = 0;
    StartFrame(SumF(kMapStart, kFrame));
    float now = Play(0, SumF(kMapStart, kFrame), 5.0f, 30); // three times real time
    EXPECT_EQ((ClockColumns{0, "-", "-"}), Status(0));
    clockSettings.clock_enable = 1;
    now = Play(0, now, 1.0f, 10);
    EXPECT_EQ((ClockColumns{0, "0.99", "0"}), Status(0)); // none of the commands while off
    now = Play(0, now, 0.3f, 20);
    EXPECT_EQ(1, Warnings(0)); // at twice real time for a while: one burst, one warning
    clockSettings.clock_enable = 0;
    Play(0, now, 1.0f, 20);
    EXPECT_EQ(1, Warnings(0));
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
    EXPECT_EQ((ClockColumns{0, "-", "-"}), Status(0));
}

// Time that was not examined starts afresh: neither the lead nor what silences left unmade
// carries over it.
TEST_F(ClockTest, NothingIsCarriedOverTimeThatWasNotExamined) {
    struct Case {
        const char *what;
        int lead;      // msec ahead before the player dies for a frame
        bool gap;      // a second without commands before
        int burstMsec; // after coming back
        int warnings;
    };
    const Case cases[] = {
        {"the lead", 200, false, 100, 0},
        {"what a silence left unmade", 0, true, 1000, 1},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", kMapStart);
        float now = Play(0, kMapStart, 5.0f, 10);
        if (c.gap)
            now = Silence(now, 1.0f);
        now = Frame(0, now, kFrame, 10 + c.lead);
        now = Frame(0, now, kFrame, 10); // settles the lead
        Dead(0, true);
        now = Play(0, now, kFrame, 10);
        Dead(0, false);
        now = Play(0, now, kFrame, 10);
        Burst(0, c.burstMsec);
        Play(0, now, 0.05f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

// --- Warnings, lines and the punishment ---

TEST_F(ClockTest, TheSecondFrameStartOverTheBudgetWarnsAndSetsTheLeadBack) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    // One packet 275 ms ahead: held until the next frame start, then over the budget there and
    // at the next one (a busy server's next step would have covered it).
    now = Frame(0, now, kFrame, 275);
    now = Frame(0, now, kFrame, 0);
    EXPECT_EQ(0, Warnings(0));
    now = Frame(0, now, kFrame, 0);
    EXPECT_EQ(1, Warnings(0));
    // Set back to zero: after the quiet time 240 ms more are within the budget again.
    now = Play(0, now, 0.6f, 10);
    now = Frame(0, now, kFrame, 10 + 240);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ((std::vector<std::string>{"CL [Debug]: Name[Alpha] | Warn[1] | Ahead[265] | Ratio[1.12] | Ping[30] | "
                                        "Loss[0] | Time[5.03]"}),
              ClockLines());
    EXPECT_EQ((ClockColumns{1, "1.17", "265"}), Status(0));
}

TEST_F(ClockTest, TheWarningLineShowsTheLeadInMillisecondsInTheLogAlone) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 5.0f, 10);
    fakeHost.console.clear();
    Burst(0, 1010);
    Play(0, now, 0.03f, 0);
    EXPECT_EQ((std::vector<std::string>{"CL [Debug]: Name[Alpha] | Warn[1] | Ahead[1000] | Ratio[1.48] | Ping[30] | "
                                        "Loss[0] | Time[5.03]"}),
              ClockLines());
    EXPECT_TRUE(fakeHost.console.empty());
}

TEST_F(ClockTest, ANameCannotBeginALineOfItsOwn) {
    EnterGame(0, "Forged\nL 12/25/2015 - 13:05:09: SH [BAN]", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    Burst(0, 510);
    Play(0, now, 0.1f, 10);
    EXPECT_EQ((std::vector<std::string>{"CL [Debug]: Name[Forged L 12/25/2015 - 13:05:09: SH [BAN]] | Warn[1] | "
                                        "Ahead[510] | Ratio[1.49] | Ping[30] | Loss[0] | Time[4.03]"}),
              LogLines());
}

TEST_F(ClockTest, OneBurstIsOneWarning) {
    // A second's worth of commands at once (the catch-up after a stall): the lead is set back
    // and held at zero for half a second, so the rest of the burst adds no second warning.
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    Burst(0, 1000);
    now = Play(0, now, 0.2f, 30); // and more of the catch-up, at three times real time
    EXPECT_EQ(1, Warnings(0));
    now = Play(0, now, 0.4f, 10);
    // The quiet half second is over: a new burst is a new warning.
    Burst(0, 305);
    Play(0, now, 0.05f, 10);
    EXPECT_EQ(2, Warnings(0));
}

TEST_F(ClockTest, WarningsDecayOnePerDecayPeriodWithoutANewOne) {
    clockSettings.clock_decay = 10.0f;
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    for (int i = 0; i < 3; ++i)
        now = BurstThenSlow(0, now);
    ASSERT_EQ(3, Warnings(0));
    struct Checkpoint {
        float seconds; // played at the server's pace
        int warnings;
    };
    const Checkpoint checkpoints[] = {{8.0f, 3}, {1.1f, 2}, {9.0f, 2}, {0.6f, 1}, {30.0f, 0}};
    for (const Checkpoint &c : checkpoints) {
        now = Play(0, now, c.seconds, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << now;
    }
}

TEST_F(ClockTest, WarningsDecayWhileThePlayerIsDead) {
    EnterGame(0, "Alpha", kMapStart);
    float now = Play(0, kMapStart, 4.0f, 10);
    Burst(0, 510);
    now = Play(0, now, 1.0f, 10);
    ASSERT_EQ(1, Warnings(0));
    Dead(0, true);
    Play(0, now, 10.5f, 10);
    EXPECT_EQ((ClockColumns{0, "1.25", "510"}), Status(0));
}

// The ban line's trace file, whose name holds the date and time, as "Trace[...]".
std::string WithoutTraceName(std::string line) {
    const size_t trace = line.find(" | Trace[traces/CL_");
    if (trace != std::string::npos && line.back() == ']')
        line.replace(trace, std::string::npos, " | Trace[...]");
    return line;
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
    std::vector<std::string> lines = ClockLines();
    for (std::string &line : lines)
        line = WithoutTraceName(line);
    EXPECT_EQ((std::vector<std::string>{
                  "CL [Debug]: Name[Alpha] | Warn[1] | Ahead[510] | Ratio[1.49] | Ping[650] | Loss[20] | Time[4.03]",
                  "CL [Debug]: Name[Alpha] | Warn[2] | Ahead[510] | Ratio[1.11] | Ping[650] | Loss[20] | Time[5.53]",
                  "CL [Debug]: Name[Alpha] | Warn[3] | Ahead[510] | Ratio[1.01] | Ping[650] | Loss[20] | Time[7.03]",
                  "CL [Debug]: Name[Alpha] | Warn[4] | Ahead[510] | Ratio[0.97] | Ping[650] | Loss[20] | Time[8.53]",
                  "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[510] | Ratio[0.94] | Ping[650] | Loss[20] | Time[10.03] | "
                  "Trace[...]",
              }),
              lines);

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
    EXPECT_EQ("CL [BAN]: Name[Alpha] | Warn[5] | Ahead[510] | Ratio[0.94] | Ping[30] | Loss[0] | Time[10.03] | "
              "Trace[...]",
              WithoutTraceName(lines[0]));
    EXPECT_TRUE(fakeHost.console.empty());
}

// --- The instants: a decay, a hold-off and the quiet time end only once their time has passed;
// the grace ends at its time ---

class ClockInstantTest : public ClockTest {
  protected:
    // Frames of 10 ms at the server's pace up to a frame start at exactly `at`, whose packets
    // bring `extra` msec more.
    float PlayUntil(float now, float at, int extra = 0) {
        while (SumF(now, kFrame) < at)
            now = Frame(0, now, kFrame, 10);
        Burst(0, 10 + extra);
        StartFrame(at);
        return at;
    }
    // A warning at exactly `at`: a packet 300 ms ahead held at the frame start two before it,
    // over the budget at the one before and at `at`. Then slow for 0.6 s, so that the warning
    // leaves no game time gained.
    float WarnAt(float now, float at) {
        const float settled = SumF(at, -kFrame);
        now = PlayUntil(now, SumF(settled, -kFrame), 300);
        now = PlayUntil(now, settled);
        now = PlayUntil(now, at);
        for (int i = 0; i < 60; ++i)
            now = Frame(0, now, kFrame, 5);
        return now;
    }
};

TEST_F(ClockInstantTest, AWarningDecaysOnlyOnceItsTimeHasPassed) {
    struct Case {
        float after; // seconds after the decay time
        int warnings;
    };
    const Case cases[] = {{0.0f, 2}, {kFrame, 1}};
    for (const Case &c : cases) {
        Restart(10.0f);
        EnterGame(0, "Alpha", 0.0f);
        float now = WarnAt(10.0f, 11.0f);
        now = WarnAt(now, 12.0f);
        now = PlayUntil(now, SumF(12.0f, clockSettings.clock_decay));
        if (c.after > 0.0f)
            now = Frame(0, now, c.after, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.after;
    }
}

TEST_F(ClockInstantTest, TheHoldOffEndsOnlyOnceItsTimeHasPassed) {
    // At clock_warn 1 every second warning punishes, unless the hold-off of the one before holds.
    struct Case {
        float after; // seconds after the hold-off's end
        size_t commands;
    };
    const Case cases[] = {{0.0f, 1}, {kFrame, 2}};
    for (const Case &c : cases) {
        Restart(10.0f);
        clockSettings.clock_warn = 1;
        EnterGame(0, "Alpha", 0.0f);
        float now = WarnAt(10.0f, 11.0f);
        now = WarnAt(now, 12.0f);
        ASSERT_EQ(1u, fakeHost.commands.size());
        const float holdOffEnd = HoldOffUntil(12.0f);
        now = WarnAt(now, SumF(holdOffEnd, -1.0f));
        WarnAt(now, SumF(holdOffEnd, c.after));
        EXPECT_EQ(c.commands, fakeHost.commands.size()) << c.after;
    }
}

TEST_F(ClockInstantTest, TheHoldOffOfTheGainEndsOnlyOnceItsTimeHasPassed) {
    // A clock at 1.1 times real time passes the limit of the game time gained again within the
    // hold-off of its punishment: punished again at the first frame start after its end.
    struct Case {
        float after; // seconds after the hold-off's end
        size_t commands;
    };
    const Case cases[] = {{0.0f, 1}, {kFrame, 2}};
    for (const Case &c : cases) {
        Restart(10.0f);
        clockSettings.clock_warn = 100;
        EnterGame(0, "Alpha", 0.0f);
        float now = 10.0f;
        while (fakeHost.commands.empty())
            now = Frame(0, now, kFrame, 11);
        const float holdOffEnd = HoldOffUntil(now);
        const float at = SumF(holdOffEnd, c.after);
        while (SumF(now, kFrame) < at)
            now = Frame(0, now, kFrame, 11);
        Burst(0, 11);
        StartFrame(at);
        EXPECT_EQ(c.commands, fakeHost.commands.size()) << c.after;
    }
}

TEST_F(ClockInstantTest, TheGraceEndsAtItsTime) {
    // A packet held at the frame start at `entry + joinedAgo` is kept only if that frame start
    // is examined, and then warned at the second after it.
    struct Case {
        float joinedAgo; // at that frame start
        int warnings;
    };
    const Case cases[] = {{kClockGraceSeconds, 1}, {2.5f, 0}};
    for (const Case &c : cases) {
        Restart(10.0f);
        const float at = 10.5f;
        EnterGame(0, "Alpha", SumF(at, -c.joinedAgo));
        const float now = PlayUntil(10.0f, at, 300);
        Play(0, now, 0.02f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.joinedAgo;
    }
}

TEST_F(ClockInstantTest, TheQuietTimeEndsOnlyOnceItsTimeHasPassed) {
    // After a warning the lead is held at zero until the quiet time's end: a packet settled at
    // that very frame start counts, and warns at the next; one settled a frame before does not.
    struct Case {
        float settledBefore; // seconds before the quiet time's end
        int warnings;
    };
    const Case cases[] = {{0.0f, 2}, {kFrame, 1}};
    for (const Case &c : cases) {
        Restart(10.0f);
        EnterGame(0, "Alpha", 0.0f);
        const float warned = 10.5f;
        float now = PlayUntil(10.0f, SumF(warned, -2 * kFrame), 300);
        now = PlayUntil(now, SumF(warned, -kFrame));
        now = PlayUntil(now, warned);
        ASSERT_EQ(1, Warnings(0));
        const float settled = SumF(SumF(warned, kClockQuietSeconds), -c.settledBefore);
        now = PlayUntil(now, SumF(settled, -kFrame), 300);
        now = PlayUntil(now, settled);
        Play(0, now, 0.05f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.settledBefore;
    }
}

// --- The game time gained ---

class ClockGainTest : public ClockTest {
  protected:
    void SetUp() override {
        ClockTest::SetUp();
        snprintf(clockSettings.clock_ban, sizeof(clockSettings.clock_ban), "%s", "punish [userid]");
    }
    // A player examined from the first frame on, half a second in step.
    float Start() {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        return Play(0, kMapStart, 0.5f, 10);
    }
    // `frames` frames of 10 ms that bring `extra` msec more each.
    float Ahead(float now, int frames, int extra) {
        for (int i = 0; i < frames; ++i)
            now = Frame(0, now, kFrame, 10 + extra);
        return now;
    }
    // Commands at 1.1 times real time for 30 s: the ban lines they bring, the first when the game
    // time gained before and with them passes the limit.
    std::vector<std::string> Probe(float now) {
        Ahead(now, 3000, 1);
        std::vector<std::string> bans;
        for (const std::string &line : ClockLines())
            if (line.compare(0, 9, "CL [BAN]:") == 0)
                bans.push_back(WithoutTraceName(line));
        return bans;
    }
};

TEST_F(ClockGainTest, GainedPastTheLimitIsPunishedAtOnce) {
    struct Case {
        const char *what;
        int budget;
        float clockWindow;
        std::vector<std::string> bans;
    };
    const Case cases[] = {
        {"three budgets",
         250,
         0.5f,
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.09] | Ping[30] | Loss[0] | Time[18.25] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1966] | Ratio[1.10] | Ping[30] | Loss[0] | Time[38.25] | "
          "Trace[...]"}},
        {"a budget beyond clockwindow, when that is more",
         100,
         0.5f,
         {"CL [BAN]: Name[Alpha] | Warn[3] | Ahead[601] | Ratio[1.09] | Ping[30] | Loss[0] | Time[16.73] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[12] | Ahead[1966] | Ratio[1.10] | Ping[30] | Loss[0] | Time[36.73] | "
          "Trace[...]"}},
        {"at another clockwindow",
         250,
         1.0f,
         {"CL [BAN]: Name[Alpha] | Warn[3] | Ahead[1250] | Ratio[1.10] | Ping[30] | Loss[0] | Time[23.34] | "
          "Trace[...]"}},
        {"three budgets, when that is more",
         400,
         0.5f,
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[1200] | Ratio[1.10] | Ping[30] | Loss[0] | Time[22.83] | "
          "Trace[...]"}},
    };
    for (const Case &c : cases) {
        clockSettings.clock_budget = c.budget;
        fakeHost.clockWindow.value = c.clockWindow;
        const float now = Start();
        EXPECT_EQ(c.bans, Probe(now)) << c.what;
        EXPECT_EQ(c.bans.size(), fakeHost.commands.size()) << c.what;
    }
}

TEST_F(ClockGainTest, WhatWasGainedBeforeCountsAndIsForgivenSlowly) {
    struct Case {
        const char *what;
        std::function<float(float)> before;
        std::vector<std::string> bans;
    };
    const Case cases[] = {
        {"nothing gained before",
         [](float now) { return now; },
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.09] | Ping[30] | Loss[0] | Time[18.25] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1966] | Ratio[1.10] | Ping[30] | Loss[0] | Time[38.25] | "
          "Trace[...]"}},
        {"half a second gained before, in frames of 100 ms",
         [this](float now) { return Ahead(now, 5, 100); },
         {"CL [BAN]: Name[Alpha] | Warn[1] | Ahead[751] | Ratio[1.24] | Ping[30] | Loss[0] | Time[13.22] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1966] | Ratio[1.12] | Ping[30] | Loss[0] | Time[33.22] | "
          "Trace[...]"}},
        {"and then a minute in step: 0.1 s forgiven",
         [this](float now) { return Play(0, Ahead(now, 5, 100), 60.0f, 10); },
         {"CL [BAN]: Name[Alpha] | Warn[1] | Ahead[750] | Ratio[1.01] | Ping[30] | Loss[0] | Time[74.19] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1962] | Ratio[1.04] | Ping[30] | Loss[0] | Time[94.19] | "
          "Trace[...]"}},
        {"and then a minute watching: forgiven as well",
         [this](float now) {
             now = Ahead(now, 5, 100);
             Dead(0, true);
             now = Play(0, now, 60.0f, 10);
             Dead(0, false);
             return now;
         },
         {"CL [BAN]: Name[Alpha] | Warn[1] | Ahead[750] | Ratio[1.10] | Ping[30] | Loss[0] | Time[76.37] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1962] | Ratio[1.10] | Ping[30] | Loss[0] | Time[96.37] | "
          "Trace[...]"}},
    };
    for (const Case &c : cases) {
        const float now = c.before(Start());
        EXPECT_EQ(c.bans, Probe(now)) << c.what;
    }
}

// A silence that nothing made up for is time lost: it lowers the game time gained; below
// nothing, a later gain wins it back first. Running slow loses no time to win back.
TEST_F(ClockGainTest, LostTimeLowersTheGainAndBelowNothingIsWonBack) {
    struct Case {
        const char *what;
        std::function<float(float)> before;
        std::vector<std::string> bans;
    };
    const Case cases[] = {
        {"half a second gained, then 0.3 s that nothing made up for",
         [this](float now) { return Play(0, Silence(Ahead(now, 5, 100), 0.3f), 0.5f, 10); },
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.11] | Ping[30] | Loss[0] | Time[17.08] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1966] | Ratio[1.10] | Ping[30] | Loss[0] | Time[37.08] | "
          "Trace[...]"}},
        {"0.3 s that nothing made up for, nothing gained before",
         [this](float now) { return Play(0, Silence(now, 0.3f), 0.5f, 10); },
         {"CL [BAN]: Name[Alpha] | Warn[3] | Ahead[750] | Ratio[1.06] | Ping[30] | Loss[0] | Time[22.00] | "
          "Trace[...]"}},
        {"and then a minute in step: what was lost forgotten at a sixtieth a second",
         [this](float now) { return Play(0, Silence(now, 0.3f), 60.5f, 10); },
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.02] | Ping[30] | Loss[0] | Time[80.10] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1962] | Ratio[1.06] | Ping[30] | Loss[0] | Time[100.10] | "
          "Trace[...]"}},
        {"and then a minute watching: forgotten as well",
         [this](float now) {
             now = Play(0, Silence(now, 0.3f), 0.5f, 10);
             Dead(0, true);
             now = Play(0, now, 60.0f, 10);
             Dead(0, false);
             return now;
         },
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.10] | Ping[30] | Loss[0] | Time[80.20] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1962] | Ratio[1.10] | Ping[30] | Loss[0] | Time[100.20] | "
          "Trace[...]"}},
        {"a second unexamined, its commands half made up: the rest no time lost",
         [this](float now) {
             Dead(0, true);
             now = Silence(now, 1.0f);
             Dead(0, false);
             now = Frame(0, now, kFrame, 500);
             return Play(0, now, 0.5f, 10);
         },
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.14] | Ping[30] | Loss[0] | Time[19.76] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1966] | Ratio[1.11] | Ping[30] | Loss[0] | Time[39.76] | "
          "Trace[...]"}},
        {"a second unexamined and all made up for, then 0.3 s that nothing made up for: what the first "
         "excused still stands against the second's loss",
         [this](float now) {
             Dead(0, true);
             now = Silence(now, 1.0f);
             Dead(0, false);
             now = Frame(0, now, kFrame, 1100);
             now = Play(0, now, 0.5f, 10);
             return Play(0, Silence(now, 0.3f), 0.5f, 10);
         },
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.17] | Ping[30] | Loss[0] | Time[19.87] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1966] | Ratio[1.12] | Ping[30] | Loss[0] | Time[39.87] | "
          "Trace[...]"}},
        {"half a minute at half speed: nothing lost",
         [this](float now) { return Play(0, now, 30.0f, 5); },
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[0.63] | Ping[30] | Loss[0] | Time[48.20] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1971] | Ratio[0.79] | Ping[30] | Loss[0] | Time[68.21] | "
          "Trace[...]"}},
    };
    for (const Case &c : cases) {
        const float now = c.before(Start());
        EXPECT_EQ(c.bans, Probe(now)) << c.what;
    }
}

// The engine runs the last command again for every lost one: once in ten minutes a frame that
// gains more than the budget at once gains 5.25 s less.
TEST_F(ClockGainTest, AFrameThatGainsABudgetAtOnceIsForgivenOnceInTenMinutes) {
    struct Case {
        const char *what;
        std::function<float(float)> before;
        std::vector<std::string> bans;
    };
    const Case cases[] = {
        {"a frame a second ahead",
         [this](float now) { return Ahead(now, 1, 1000); },
         {"CL [BAN]: Name[Alpha] | Warn[3] | Ahead[750] | Ratio[1.22] | Ping[30] | Loss[0] | Time[18.16] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1966] | Ratio[1.13] | Ping[30] | Loss[0] | Time[38.16] | "
          "Trace[...]"}},
        {"half a second gained, then that frame: the half second stays",
         [this](float now) { return Ahead(Play(0, Ahead(now, 5, 100), 0.1f, 10), 1, 1000); },
         {"CL [BAN]: Name[Alpha] | Warn[1] | Ahead[750] | Ratio[1.53] | Ping[30] | Loss[0] | Time[13.33] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1966] | Ratio[1.16] | Ping[30] | Loss[0] | Time[33.33] | "
          "Trace[...]"}},
        {"a frame six seconds ahead: 0.75 s are left",
         [this](float now) { return Ahead(now, 1, 6000); },
         {"CL [BAN]: Name[Alpha] | Warn[1] | Ahead[751] | Ratio[10.53] | Ping[30] | Loss[0] | Time[10.64] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1966] | Ratio[1.39] | Ping[30] | Loss[0] | Time[30.64] | "
          "Trace[...]"}},
        {"two frames a second ahead a minute apart: the second is not forgiven",
         [this](float now) { return Ahead(Play(0, Ahead(now, 1, 1000), 60.0f, 10), 1, 1000); },
         {"CL [BAN]: Name[Alpha] | Warn[0] | Ahead[1000] | Ratio[1.02] | Ping[30] | Loss[0] | Time[70.54] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1963] | Ratio[1.06] | Ping[30] | Loss[0] | Time[90.54] | "
          "Trace[...]"}},
        {"two frames a second ahead ten minutes and a frame apart: both forgiven",
         [this](float now) { return Ahead(Play(0, Ahead(now, 1, 1000), 600.01f, 10), 1, 1000); },
         {"CL [BAN]: Name[Alpha] | Warn[3] | Ahead[751] | Ratio[1.03] | Ping[30] | Loss[0] | Time[618.54] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1946] | Ratio[1.06] | Ping[30] | Loss[0] | Time[638.55] | "
          "Trace[...]"}},
    };
    for (const Case &c : cases) {
        const float now = c.before(Start());
        EXPECT_EQ(c.bans, Probe(now)) << c.what;
    }
}

// What a later frame draws on of the time a silence left unmade gains nothing only if that
// frame brings 250 ms at once.
TEST_F(ClockGainTest, ACatchUpOf250msGainsNothingOfWhatItDrawsOn) {
    struct Case {
        const char *what;
        int silenceBefore; // msec of silence right before the frame
        int frame;         // its msec
        std::vector<std::string> bans;
    };
    const Case cases[] = {
        {"250 ms",
         0,
         250,
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.13] | Ping[30] | Loss[0] | Time[17.60] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1966] | Ratio[1.11] | Ping[30] | Loss[0] | Time[37.60] | "
          "Trace[...]"}},
        {"240 ms",
         0,
         240,
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[750] | Ratio[1.14] | Ping[30] | Loss[0] | Time[15.26] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[5] | Ahead[1966] | Ratio[1.11] | Ping[30] | Loss[0] | Time[35.26] | "
          "Trace[...]"}},
        {"400 ms after a silence of 0.1 s, which it makes up for first",
         100,
         400,
         {"CL [BAN]: Name[Alpha] | Warn[2] | Ahead[751] | Ratio[1.14] | Ping[30] | Loss[0] | Time[17.61] | Trace[...]",
          "CL [BAN]: Name[Alpha] | Warn[6] | Ahead[1966] | Ratio[1.11] | Ping[30] | Loss[0] | Time[37.61] | "
          "Trace[...]"}},
    };
    for (const Case &c : cases) {
        float now = Ahead(Start(), 5, 100);          // half a second gained
        now = Play(0, Silence(now, 0.3f), 0.5f, 10); // 0.3 s left unmade
        now = Silence(now, static_cast<float>(c.silenceBefore) * 0.001f);
        now = Frame(0, now, kFrame, c.frame);
        now = Play(0, now, 0.5f, 10);
        EXPECT_EQ(c.bans, Probe(now)) << c.what;
    }
}

// --- The last minute, as pcw_status shows it ---

TEST_F(ClockTest, TheLastMinuteShowsTheRatioAndThePeakLead) {
    struct Phase {
        float seconds;
        int msec; // a frame
        bool dead;
    };
    struct Case {
        const char *what;
        float entry;
        std::vector<Phase> phases;
        ClockColumns status;
    };
    const Case cases[] = {
        {"half a minute in step, then half a minute at 1.1 times real time",
         kMapStart,
         {{30.0f, 10, false}, {30.0f, 11, false}},
         {1, "1.06", "252"}},
        {"and a minute and a half later in step: the ratio is back at 1, the lead long gone",
         kMapStart,
         {{30.0f, 10, false}, {30.0f, 11, false}, {90.0f, 10, false}},
         {0, "1.00", "0"}},
        {"twice real time in the first ten seconds, real time in the next five: the first slot is kept",
         -10.0f,
         {{8.99f, 20, false}, {5.0f, 10, false}},
         {11, "1.64", "265"}},
        {"the first frames: the first settles nothing held", -10.0f, {{0.03f, 10, false}}, {0, "0.67", "0"}},
        {"the first frames after a dead one", -10.0f, {{kFrame, 10, true}, {0.03f, 10, false}}, {0, "0.67", "0"}},
        {"twice real time in the first slot, real time to just before the minute, then watching: the first slot is "
         "gone",
         -10.0f,
         {{8.99f, 20, false}, {49.5f, 10, false}, {6.0f, 10, true}},
         {0, "1.00", "10"}},
        {"and after two minutes nothing is known",
         -10.0f,
         {{8.99f, 20, false}, {49.5f, 10, false}, {6.0f, 10, true}, {60.0f, 10, true}},
         {0, "-", "-"}},
        {"a minute at twice real time, seventy seconds watching, five at real time: only the new slots count",
         -10.0f,
         {{60.0f, 20, false}, {70.0f, 10, true}, {5.0f, 10, false}},
         {0, "1.00", "0"}},
    };
    for (const Case &c : cases) {
        Restart();
        EnterGame(0, "Alpha", c.entry);
        float now = kMapStart;
        for (const Phase &phase : c.phases) {
            Dead(0, phase.dead);
            now = Play(0, now, phase.seconds, phase.msec);
        }
        EXPECT_EQ(c.status, Status(0)) << c.what;
    }
}

// --- pcw_status ---

TEST_F(ClockTest, StatusShowsEachPlayerInTheGame) {
    engineFuncs.pfnGetPlayerUserId = [](edict_t *edict) { return 100 + EntityIndexOf(edict); };
    EnterGame(0, "Alpha", kMapStart);
    EnterGame(4, "Bad\x01Name\tX", kMapStart);
    fakeHost.edicts[5].v.deadflag = DEAD_DEAD; // watching: nothing of its clock is known
    RecordForPlayerIndex(4)->stepWarnings = 2;
    RecordForPlayerIndex(4)->displacementWarnings = 3;
    RecordForPlayerIndex(4)->nameWarnings = 1;
    float now = Play(0, kMapStart, 12.0f, 10);
    for (int i = 0; i < 2; ++i)
        now = BurstThenSlow(0, now);
    fakeHost.console.clear();
    HandleStatusCommand();
    EXPECT_EQ((std::vector<std::string>{
                  "\nslot userid  name                            ping loss  SH SH New  NS  CL  ratio  ahead\n",
                  "   1    101  Alpha                             30    0   0      0   0   2   0.96    510\n",
                  "   5    105  Bad Name X                        30    0   2      3   1   0      -      -\n",
              }),
              fakeHost.console);
}

TEST_F(ClockTest, StatusShowsTheWholeNameAndOnlyTheServersSlots) {
    EnterGame(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", kMapStart); // 31 characters, the engine's longest
    EnterGame(2, "Beyond", kMapStart);
    clientMax = 2;
    fakeHost.console.clear();
    HandleStatusCommand();
    EXPECT_EQ((std::vector<std::string>{
                  "\nslot userid  name                            ping loss  SH SH New  NS  CL  ratio  ahead\n",
                  "   1     12  ABCDEFGHIJKLMNOPQRSTUVWXYZabcde   30    0   0      0   0   0      -      -\n",
              }),
              fakeHost.console);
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

// --- What one frame start leaves to the next: a frame start that settles nothing, one without a
// step, the quiet time after a warning ---

class ClockSettlingTest : public ClockGainTest {
  protected:
    // A packet 300 ms ahead, over the budget at the next two frame starts: one warning, from whose
    // frame start on the lead is held at zero. The commands counted before that frame start bring
    // `more` msec more, settled at the next one, within the quiet time.
    float Warned(float now, int more) {
        now = Frame(0, now, kFrame, 10 + 300);
        now = Frame(0, now, kFrame, 10);
        return Frame(0, now, kFrame, 10 + more);
    }
    // Commands counted before a frame start at the same time as the one before: no step, so they
    // are settled with those held, at the next frame start that shows one.
    float FoldIn(float now, int msec) {
        Burst(0, msec);
        StartFrame(now);
        return now;
    }
    float Stall(float now) { return Frame(0, now, 0.25f, 0); }
    float NotExamined(float now) {
        Dead(0, true);
        now = Frame(0, now, kFrame, 10);
        Dead(0, false);
        return now;
    }
};

// A frame start that settles nothing drops the lead and that the frame before was over the budget:
// after it the first frame over the budget is the first, and one under it after that warns not.
// Its commands reach the frames after it only through a frame start without a step.
TEST_F(ClockSettlingTest, AFrameStartThatSettlesNothingDropsTheLeadAndTheFrameOverTheBudget) {
    struct Case {
        const char *what;
        std::function<float(float)> between; // after a frame over the budget
        ClockColumns status;
    };
    const Case cases[] = {
        {"nothing: the next frame over the budget is the second", [](float now) { return now; }, {1, "1.65", "660"}},
        {"a stalled frame", [this](float now) { return Stall(now); }, {0, "1.64", "350"}},
        {"a frame not examined", [this](float now) { return NotExamined(now); }, {0, "1.64", "350"}},
    };
    for (const Case &c : cases) {
        float now = Start();
        now = Frame(0, now, kFrame, 10 + 300);
        now = Frame(0, now, kFrame, 10); // 300 ms ahead
        now = FoldIn(c.between(now), 10 + 350);
        now = Frame(0, now, kFrame, 10); // 350 ms ahead
        now = Frame(0, now, 0.15f, 10);  // under the budget again
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.status, Status(0)) << c.what;
    }
}

// Frames folded into one settled frame bring the most of one of them at once, not their sum.
TEST_F(ClockSettlingTest, FramesFoldedTogetherBringTheirLargestAtOnce) {
    struct Case {
        const char *what;
        int first;  // msec of the frame start that holds them
        int folded; // then msec at a frame start without a step
        std::string ahead;
    };
    const Case cases[] = {
        {"100 ms in a frame of their own draw on what the silence left", 0, 100, "0"},
        {"100 ms folded into a frame of 10 ms do as well", 10, 100, "0"},
        {"99 ms folded into a frame of 10 ms draw on nothing", 10, 99, "99"},
    };
    for (const Case &c : cases) {
        float now = Start();
        now = Silence(now, 0.3f);
        now = Play(0, now, 0.1f, 10); // its catch-up's span has passed: 0.3 s left unmade
        now = Frame(0, now, kFrame, c.first);
        now = FoldIn(now, c.folded);
        Play(0, now, 0.3f, 10);
        EXPECT_EQ(c.ahead, Status(0).ahead) << c.what;
    }
}

// A silence goes on through a stalled frame for the stall's step, and through time not examined
// unless commands were held at its first frame start.
TEST_F(ClockSettlingTest, ASilenceGoesOnThroughFramesThatSettleNothingForTheirTime) {
    struct Case {
        const char *what;
        std::function<float(float)> between; // after 0.3 s of silence
        int backlog;                         // msec at once after
        int warnings;
    };
    const Case cases[] = {
        {"a stall of 0.25 s, then what it and the silence took and 0.2 s more",
         [this](float now) { return Stall(now); }, 580 + 200, 0},
        {"a stall of 0.25 s, then 0.3 s more", [this](float now) { return Stall(now); }, 580 + 300, 1},
        {"dead for a second, then all of the silence and 0.2 s more",
         [this](float now) {
             now = Frame(0, now, kFrame, 0);
             Dead(0, true);
             now = Silence(now, 1.0f);
             Dead(0, false);
             return now;
         },
         1360 + 200, 0},
        {"a frame start that holds 1 ms, then dead for a second: the silence before ends there",
         [this](float now) {
             now = Frame(0, now, kFrame, 1);
             Dead(0, true);
             now = Silence(now, 1.0f);
             Dead(0, false);
             return now;
         },
         1360 + 200, 1},
    };
    for (const Case &c : cases) {
        float now = Start();
        now = Silence(now, 0.3f);
        now = c.between(now);
        now = Frame(0, now, kFrame, 0);
        now = Frame(0, now, kFrame, c.backlog);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.what;
    }
}

// After a warning the lead starts again from zero: the quiet time warns not, but shows the lead
// that the frames right after bring.
TEST_F(ClockSettlingTest, AfterAWarningTheLeadStartsFromNothing) {
    struct Case {
        const char *what;
        int more; // msec settled at the frame start right after the warning's
        ClockColumns status;
    };
    const Case cases[] = {
        {"nothing more", 0, {1, "1.46", "300"}},
        {"400 ms more", 400, {1, "2.10", "400"}},
    };
    for (const Case &c : cases) {
        const float now = Warned(Start(), c.more);
        Play(0, now, 0.1f, 10);
        EXPECT_EQ(c.status, Status(0)) << c.what;
    }
}

// After the quiet time a frame over the budget is the first again, also at its very end.
TEST_F(ClockInstantTest, AtTheQuietTimesEndAFrameOverTheBudgetIsTheFirst) {
    struct Case {
        float nextStep; // of the frame start after the quiet time's end, with 10 ms
        int warnings;
    };
    const Case cases[] = {{0.15f, 1}, {kFrame, 2}};
    for (const Case &c : cases) {
        Restart(10.0f);
        EnterGame(0, "Alpha", 0.0f);
        float now = PlayUntil(10.0f, 10.48f, 300);
        now = PlayUntil(now, 10.49f);
        now = PlayUntil(now, 10.5f); // the warning: quiet until 11 s
        ASSERT_EQ(1, Warnings(0));
        now = PlayUntil(now, 10.99f, 300);
        now = PlayUntil(now, 11.0f); // 300 ms ahead
        now = Frame(0, now, c.nextStep, 10);
        Play(0, now, 0.05f, 10);
        EXPECT_EQ(c.warnings, Warnings(0)) << c.nextStep;
    }
}

// A frame start that settles nothing drops what a silence's catch-up still held open: the time
// lost in a later silence is lost whatever came before.
TEST_F(ClockSettlingTest, AFrameStartThatSettlesNothingDropsTheOpenCatchUp) {
    struct Case {
        const char *what;
        std::function<float(float)> dropping; // right after coming back from 2 s dead
        std::vector<std::string> bans;
    };
    const Case cases[] = {
        {"a stalled frame",
         [this](float now) { return Stall(now); },
         {"CL [BAN]: Name[Alpha] | Warn[3] | Ahead[750] | Ratio[1.06] | Ping[30] | Loss[0] | Time[24.89] | "
          "Trace[...]"}},
        {"a frame not examined",
         [this](float now) { return NotExamined(now); },
         {"CL [BAN]: Name[Alpha] | Warn[3] | Ahead[750] | Ratio[1.06] | Ping[30] | Loss[0] | Time[24.65] | "
          "Trace[...]"}},
    };
    for (const Case &c : cases) {
        float now = Start();
        Dead(0, true);
        now = Silence(now, 2.0f);
        Dead(0, false);
        now = c.dropping(Play(0, now, 0.05f, 10));
        now = Play(0, Silence(Play(0, now, 0.5f, 10), 0.3f), 0.5f, 10);
        EXPECT_EQ(c.bans, Probe(now)) << c.what;
    }
}

// The engine's clockwindow is looked up once at each new start, not at every frame.
TEST_F(ClockSettlingTest, ClockwindowIsLookedUpOnceAtEachNewStart) {
    static int lookups;
    lookups = 0;
    engineFuncs.pfnCVarGetPointer = [](const char *name) -> cvar_t * {
        ++lookups;
        return strcmp(name, "clockwindow") == 0 ? &fakeHost.clockWindow : nullptr;
    };
    for (int start = 1; start <= 2; ++start) {
        Restart();
        EnterGame(0, "Alpha", kMapStart - 10.0f);
        Play(0, kMapStart, 1.0f, 10);
        EXPECT_EQ(start, lookups);
    }
}

// A frame that gains more than the budget at once is forgiven again once ten minutes have passed
// since the one forgiven before was counted, and not a frame sooner.
TEST_F(ClockInstantTest, AFrameThatGainsABudgetAtOnceIsForgivenAgainOnlyAfterTenMinutes) {
    struct Case {
        float before; // seconds before ten minutes have passed, at the second one's counting
        size_t punishments;
    };
    const Case cases[] = {{0.0f, 0}, {kFrame, 1}};
    for (const Case &c : cases) {
        Restart(9.0f);
        EnterGame(0, "Alpha", 0.0f);
        float now = PlayUntil(9.0f, 9.98f, 1000); // a second ahead, settled at 9.99, counted at 10
        now = PlayUntil(now, 9.99f);
        now = PlayUntil(now, 10.0f);
        const float counted = SumF(610.0f, -c.before);
        now = PlayUntil(now, SumF(counted, -2 * kFrame), 1000);
        now = PlayUntil(now, SumF(counted, -kFrame));
        now = PlayUntil(now, counted);
        Play(0, now, 0.05f, 10);
        EXPECT_EQ(c.punishments, fakeHost.commands.size()) << c.before;
    }
}

// A lead of exactly the budget is not over it, however long it stays. A budget of 512 ms, which
// these frames reach exactly: their steps are binary fractions of a second, rounded alike in
// every build.
TEST_F(ClockTest, ALeadOfExactlyTheBudgetIsNotOverIt) {
    struct Case {
        const char *what;
        int lastMsec; // of the last frame
        ClockColumns status;
    };
    const Case cases[] = {
        {"exactly the budget", 2, {0, "1.33", "512"}},
        {"a millisecond more", 3, {1, "1.33", "513"}},
    };
    clockSettings.clock_budget = 512;
    for (const Case &c : cases) {
        Restart(15.0f);
        EnterGame(0, "Alpha", 0.0f);
        float now = 15.0f;
        for (int i = 0; i < 127; ++i)
            now = Frame(0, now, 1.0f / 128, 7); // a little slow: no lead
        now = Frame(0, now, 1.0f / 128, 512);
        ASSERT_EQ(16.0f, now);
        now = Frame(0, now, 1.0f / 1024, 2);
        now = Frame(0, now, 3.0f / 1024, c.lastMsec);
        now = Frame(0, now, 1.0f / 65536, 0);
        Silence(now, 0.05f);
        EXPECT_EQ(c.status, Status(0)) << c.what;
    }
}

} // namespace
