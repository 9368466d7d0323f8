// The clock check's trace files and pcw_trace through the fake host: the recording fed frame by
// frame as the check feeds it, the files read back line by line, the console's answers whole.
#include "detect_fake_host.h"

#include "detect/clock_trace.h"
#include "detect/trace_files.h"
#include "detect/trace_recording.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> commandLine;

int FakeArgc() { return static_cast<int>(commandLine.size()); }
const char *FakeArgv(int index) {
    return index >= 0 && index < FakeArgc() ? commandLine[static_cast<size_t>(index)].c_str() : nullptr;
}
// Every player a user id of his own: 100 and his entity's number.
int FakeUserId(edict_t *edict) { return 100 + static_cast<int>(edict - fakeHost.edicts); }
float FakeCVarGetFloat(const char *name) { return strcmp(name, "sys_ticrate") == 0 ? 100.0f : 0.5f; }

bool StartsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

std::vector<std::string> Matching(const std::vector<std::string> &lines, const std::string &start) {
    std::vector<std::string> found;
    for (const std::string &line : lines)
        if (StartsWith(line, start))
            found.push_back(line);
    return found;
}

// The lines of a trace that are no comments and no header: what a replay plays.
std::vector<std::string> Body(const std::vector<std::string> &lines) {
    std::vector<std::string> body;
    for (const std::string &line : lines)
        if (!StartsWith(line, "#") && !StartsWith(line, "M "))
            body.push_back(line);
    return body;
}

class TraceFileTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        memset(&traceRecording, 0, sizeof(traceRecording));
        clockSettings.clock_enable = 1;
        engineFuncs.pfnGetPlayerUserId = FakeUserId;
        engineFuncs.pfnCmd_Argc = FakeArgc;
        engineFuncs.pfnCmd_Argv = FakeArgv;
        engineFuncs.pfnCVarGetFloat = FakeCVarGetFloat;
        commandLine.clear();
    }
    void TearDown() override {
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        DetectTest::TearDown();
    }

    // One frame start of the check at `now`, after one command of `msec` of each slot in
    // `playing` (one bit per slot).
    void Frame(float now, uint32_t playing, uint8_t msec = 10, bool fresh = false) {
        for (int32_t slot = 0; slot < kMaxClients; ++slot)
            if ((playing & (1u << slot)) != 0)
                RecordCommand(slot, msec);
        SetTime(now);
        TraceFrameStart(now, fresh);
    }
    // `count` frames of 10 ms after `from` (the first at from + 10 ms); the time of the last.
    float Frames(float from, int count, uint32_t playing) {
        float now = from;
        for (int i = 0; i < count; ++i) {
            now = SumF(now, 0.01f);
            Frame(now, playing);
        }
        return now;
    }

    std::string Type(const std::string &line) {
        commandLine.clear();
        std::istringstream words(line);
        for (std::string word; words >> word;)
            commandLine.push_back(word);
        fakeHost.console.clear();
        HandleTraceCommand();
        return Console();
    }
    static std::string Console() {
        std::string text;
        for (const std::string &line : fakeHost.console)
            text += line;
        return text;
    }
    // "pcw_trace: writing <name>\n": the name.
    static std::string WrittenName(const std::string &answer) {
        const std::string start = "pcw_trace: writing ";
        const size_t at = answer.find(start);
        if (at == std::string::npos)
            return "";
        const size_t end = answer.find('\n', at);
        return answer.substr(at + start.size(), end - at - start.size());
    }
    static std::vector<std::string> FileLines(const std::string &name) {
        std::vector<std::string> lines;
        std::ifstream file(std::string(logTarget.logDirectory) + "/" + name, std::ios::binary);
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(TraceFileTest, TheArgumentsAtTheirBounds) {
    EnterGame(0, "Alpha", 0.5f);
    fakeHost.userId = 123456789;
    engineFuncs.pfnGetPlayerUserId = [](edict_t *) { return fakeHost.userId; };
    Frame(1.0f, 1u, 10, true);
    Frames(1.0f, 10, 1u);
    struct Case {
        const char *line;
        const char *answerStart;
    } cases[] = {
        {"pcw_trace #123456789 now", "pcw_trace: writing traces/CL_"},
        {"pcw_trace #123456789 60", "pcw_trace: recording #123456789 for 60 seconds\n"},
        {"pcw_trace all 1", "pcw_trace: recording all players for 1 seconds\n"},
        {"pcw_trace All NOW", "pcw_trace: writing traces/CL_"},
        {"pcw_trace #0123456789 now", "\nusage: pcw_trace"},
        {"pcw_trace all 060", "\nusage: pcw_trace"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(StartsWith(Type(c.line), c.answerStart)) << c.line << ": " << Console();
}

// A host without user ids has no player that "#1" names; "all" still finds them.
TEST_F(TraceFileTest, WithoutUserIdsOnlyAllFindsThePlayers) {
    EnterGame(0, "Alpha", 0.5f);
    engineFuncs.pfnGetPlayerUserId = nullptr;
    Frame(1.0f, 1u, 10, true);
    Frames(1.0f, 10, 1u);
    EXPECT_EQ("pcw_trace: #1 is not in the game\n", Type("pcw_trace #1 now"));
    const std::string name = WrittenName(Type("pcw_trace all now"));
    ASSERT_FALSE(name.empty()) << Console();
    Frames(1.1f, 2, 1u);
    EXPECT_EQ(std::vector<std::string>{"N 1 0 Alpha"}, Matching(FileLines(name), "N "));
}

// Only the server's slots: a record past them is never looked at.
TEST_F(TraceFileTest, ASlotPastTheServersSlotsIsNoPartOfATrace) {
    for (int slot = 0; slot < 3; ++slot)
        EnterGame(slot, "Player", 0.5f);
    clientMax = 2;
    Frame(1.0f, 7u, 10, true);
    Frames(1.0f, 10, 7u);
    const std::string name = WrittenName(Type("pcw_trace all now"));
    ASSERT_FALSE(name.empty()) << Console();
    Frames(1.1f, 2, 7u);
    EXPECT_EQ((std::vector<std::string>{"N 1 101 Player", "N 2 102 Player"}), Matching(FileLines(name), "N "));
    EXPECT_EQ("pcw_trace: #103 is not in the game\n", Type("pcw_trace #103 now"));
}

// Seconds asked for: written at the first frame start at or after their end, once, with the
// reason the operator gave; a player who left by then gets no file, and the console says so.
TEST_F(TraceFileTest, ARecordingIsWrittenWhenItsSecondsAreOver) {
    EnterGame(0, "Alpha", 0.5f);
    EnterGame(1, "Beta", 0.5f);
    Frame(10.0f, 3u, 10, true);
    EXPECT_EQ("pcw_trace: recording all players for 5 seconds\n", Type("pcw_trace all 5"));
    EXPECT_EQ("pcw_trace: recording #101 for 5 seconds\n", Type("pcw_trace #101 5"));
    EXPECT_EQ("pcw_trace: recording #102 for 2 seconds\n", Type("pcw_trace #102 2"));
    EXPECT_EQ("pcw_trace: recording all players for 3 seconds\n", Type("pcw_trace all 3"));
    fakeHost.console.clear();
    Frame(11.0f, 3u);
    ClearPlayerRecord(RecordForPlayerIndex(1)); // #102 leaves before his two seconds are over
    Frame(12.0f, 1u);
    EXPECT_EQ("pcw_trace: #102 is not in the game: no trace written\n", Console());
    // The one due next cannot be made, and says whose it was.
    ASSERT_FALSE(WrittenName(Type("pcw_trace #101 now")).empty());
    char logDirectory[sizeof(logTarget.logDirectory)];
    memcpy(logDirectory, logTarget.logDirectory, sizeof(logDirectory));
    logTarget.logDirectory[0] = '\0';
    fakeHost.console.clear();
    Frame(13.0f, 1u);
    memcpy(logTarget.logDirectory, logDirectory, sizeof(logDirectory));
    EXPECT_TRUE(StartsWith(Console(), "pcw_trace: no trace of all players: the folder traces cannot be made\n"))
        << Console();
    fakeHost.console.clear();
    Frame(14.99f, 1u);
    EXPECT_EQ(std::string::npos, Console().find("writing")) << Console();
    fakeHost.console.clear();
    Frame(15.0f, 1u);
    const std::string due = Console();
    const std::string all = WrittenName(due);
    ASSERT_FALSE(all.empty()) << due;
    const std::string one = WrittenName(due.substr(due.find('\n') + 1));
    ASSERT_FALSE(one.empty()) << due;
    EXPECT_TRUE(StartsWith(all, "traces/CL_")) << all;
    EXPECT_NE(std::string::npos, all.find("_all")) << all;
    EXPECT_NE(std::string::npos, one.find("_101")) << one;
    fakeHost.console.clear();
    Frames(15.0f, 5, 1u);
    EXPECT_EQ(std::string::npos, Console().find("writing")) << "each recording once: " << Console();
    EXPECT_EQ(std::vector<std::string>{"# reason pcw_trace all 5"}, Matching(FileLines(all), "# reason "));
    EXPECT_EQ(std::vector<std::string>{"# reason pcw_trace #101 5"}, Matching(FileLines(one), "# reason "));
    EXPECT_EQ(std::vector<std::string>{"N 1 101 Alpha"}, Matching(FileLines(one), "N "));
    // Nobody left when the seconds are over.
    EXPECT_EQ("pcw_trace: recording all players for 1 seconds\n", Type("pcw_trace all 1"));
    ClearPlayerRecord(RecordForPlayerIndex(0));
    fakeHost.console.clear();
    Frame(17.0f, 0u);
    EXPECT_EQ("pcw_trace: no player is in the game: no trace written\n", Console());
    EXPECT_EQ("pcw_trace: no player is in the game\n", Type("pcw_trace all now"));
}

} // namespace

namespace {

class TraceFileLines : public TraceFileTest {
  protected:
    // Frames until the file is written (or a hundred frames passed): its lines.
    std::vector<std::string> WaitForFile(const std::string &name, float *now, uint32_t playing) {
        for (int frame = 0; frame < 100 && Console().find(name + " written (") == std::string::npos; ++frame)
            *now = Frames(*now, 1, playing);
        return FileLines(name);
    }
};

// A small recording of two players, every kind of line in it, and the file it gives whole.
TEST_F(TraceFileLines, EveryEventInItsPlace) {
    PlayerRecord *alpha = EnterGame(0, "Alpha", 0.5f);
    EnterGame(2, "Gamma Ray", 0.75f);
    fakeHost.ping = 48;
    fakeHost.loss = 7;
    float now = 2.0f;
    Frame(now, 5u, 10, true);
    for (int i = 1; i <= 12; ++i) {
        alpha->clock.lead = static_cast<float>(i) * 0.0315f;
        alpha->clock.warnings = static_cast<uint8_t>(i / 5);
        if (i == 5)
            TraceWarning(alpha, 0.2604f);
        fakeHost.edicts[3].v.deadflag = i >= 4 && i < 7 ? DEAD_DEAD : DEAD_NO;
        RecordCommand(0, static_cast<uint8_t>(i));
        now = SumF(now, 0.0625f);
        Frame(now, i % 3 == 0 ? 4u : 0u, 25);
    }
    const std::string name = WrittenName(Type("pcw_trace all now"));
    ASSERT_FALSE(name.empty()) << Console();
    const std::vector<std::string> lines = WaitForFile(name, &now, 0u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ((std::vector<std::string>{// Each slot's start lines, commands and the events before the frame start; the
                                        // frame start; the events that came of it.
                                        "J 1 0.500000", "N 1 101 Alpha", "A 1 1", "C 1 10", "P 1 48 7", "J 3 0.750000",
                                        "N 3 103 Gamma Ray", "A 3 1", "C 3 10", "P 3 48 7", "F 2.000000", "L 1 0 0",
                                        "L 3 0 0",
                                        // 2.0625
                                        "C 1 1", "F 2.062500",
                                        // 2.125: the highest lead since the last
                                        "C 1 2", "F 2.125000", "L 1 63 0", "L 3 0 0",
                                        // 2.1875
                                        "C 1 3", "C 3 25", "F 2.187500",
                                        // 2.25: Gamma dies
                                        "C 1 4", "A 3 0", "F 2.250000", "L 1 126 0", "L 3 0 0",
                                        // 2.3125: a warning
                                        "C 1 5", "F 2.312500", "W 1 1 260",
                                        // 2.375
                                        "C 1 6", "C 3 25", "F 2.375000", "L 1 189 1", "L 3 0 0",
                                        // 2.4375: Gamma lives again
                                        "C 1 7", "A 3 1", "F 2.437500",
                                        // 2.5
                                        "C 1 8", "F 2.500000", "L 1 252 1", "L 3 0 0",
                                        // 2.5625
                                        "C 1 9", "C 3 25", "F 2.562500",
                                        // 2.625
                                        "C 1 10", "F 2.625000", "L 1 315 2", "L 3 0 0",
                                        // 2.6875
                                        "C 1 11", "F 2.687500",
                                        // 2.75
                                        "C 1 12", "C 3 25", "F 2.750000", "L 1 378 2", "L 3 0 0"}),
              Body(lines));
    EXPECT_EQ(std::vector<std::string>{"# slot 1 #101 from the check's start at 2.000000: a replay of it is exact"},
              Matching(lines, "# slot 1 "));
    EXPECT_EQ("# end of the trace, " + std::to_string(lines.size() - 1) + " lines before this one", lines.back());
    EXPECT_NE(std::string::npos,
              Console().find("pcw_trace: " + name + " written (" + std::to_string(lines.size() - 1) + " lines)\n"))
        << Console();
}

} // namespace
