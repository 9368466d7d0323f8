// The clock check's trace files and pcw_trace through the fake host: the recording fed frame by
// frame as the check feeds it, the files read back line by line, the console's answers whole.
#include "detect_fake_host.h"
#include "operator_test_support.h"

#include "detect/clock_trace.h"
#include "detect/trace_files.h"
#include "detect/trace_recording.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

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
        alpha->clock.warnings.count = static_cast<uint8_t>(i / 5);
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

namespace {

// A file of slot 0 over the frames recorded so far, written out whole; its lines.
std::vector<std::string> WriteWhole(uint32_t firstFrame, bool announce = false) {
    const uint32_t lastFrame = traceRecording.frames - 1;
    static int32_t fileNumber = 1000; // names the file: a second has nine names of a user id's
    const TraceFileRequest request = {1u,           firstFrame, lastFrame, FrameTime(lastFrame),
                                      ++fileNumber, "#101",     "a test",  announce};
    const char *name = StartTraceFile(request);
    if (name == nullptr)
        return {};
    const std::string kept = name;
    for (int slice = 0; slice < 50; ++slice)
        ContinueTraceFiles();
    std::vector<std::string> lines;
    std::ifstream file(std::string(logTarget.logDirectory) + "/" + kept, std::ios::binary);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The frame starts' times as the file writes them: six decimals, rounded half up (the same on
// both systems, whose C libraries differ at a tie), and the C library's own form outside 0 to 4e9.
TEST_F(TraceFileTest, FrameTimesWithSixDecimals) {
    struct Case {
        float time;
        const char *written;
    } cases[] = {
        {0.0f, "0.000000"},
        {2.0078125f, "2.007813"},      // a tie, 7812.5 microseconds
        {0.0078125f, "0.007813"},      // the same below a second
        {0.99999994f, "1.000000"},     // rounded up into the next second
        {0.000123f, "0.000123"},       // leading zeros of the fraction
        {123.45678f, "123.456779"},    // the float's own digits
        {1.5e9f, "1500000000.000000"}, // ten digits of seconds
        {4.0e9f, "4000000000.000000"}, // the C library's from here on
        {5.0e9f, "5000000000.000000"}, // past what 32 bits hold
        {-0.5f, "-0.500000"},          // before zero
    };
    EnterGame(0, "Alpha", 0.0f);
    bool fresh = true;
    for (const Case &c : cases) {
        RecordCommand(0, 10);
        RecordFrameStart(c.time, fresh);
        fresh = false;
    }
    const std::vector<std::string> frames = Matching(WriteWhole(0), "F ");
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(std::string("F ") + cases[i].written, frames[i]) << cases[i].time;
}

} // namespace

namespace {

string_t AddEngineString(const char *text) {
    const size_t length = strlen(text) + 1;
    memcpy(fakeHost.strings + fakeHost.stringsUsed, text, length);
    const string_t offset = static_cast<string_t>(fakeHost.stringsUsed);
    fakeHost.stringsUsed += length;
    return offset;
}

// The header: what the file is, why and when, the map (one word, else "-"), the engine's and
// the check's settings, the span; then the map line a replay starts it with.
TEST_F(TraceFileTest, TheHeaderSaysWhatTheReplayNeeds) {
    const std::string longest(63, 'm'); // the engine keeps 63 characters of a map's name
    const std::string longer = longest + "mmmmmm";
    struct Case {
        const char *map;
        bool cvars; // the engine answers pfnCVarGetFloat
        const char *shown;
    } cases[] = {
        {"de_dust2", true, "de_dust2"},
        {"", true, "-"},
        {"de dust", false, "-"},
        {"x", true, "x"},
        {"cs_\x01office", true, "-"}, // a control character is a blank
        {longest.c_str(), true, longest.c_str()},
        {longer.c_str(), true, longest.c_str()},
    };
    EnterGame(0, "Alpha", 0.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        memset(&traceRecording, 0, sizeof(traceRecording));
        fakeHost.globals.mapname = AddEngineString(c.map);
        engineFuncs.pfnCVarGetFloat = c.cvars ? FakeCVarGetFloat : nullptr;
        RecordFrameStart(3.25f, true);
        RecordFrameStart(3.5f, false);
        const std::vector<std::string> lines = WriteWhole(0);
        ASSERT_GT(lines.size(), 12u);
        EXPECT_EQ("# Pacewarden clock trace, version 1.0", lines[0]);
        EXPECT_TRUE(StartsWith(lines[1], "# written 20")) << lines[1];
        EXPECT_EQ(std::string::npos, lines[1].find("  ")) << lines[1];
        EXPECT_NE(std::string::npos, lines[1].find(" UTC, ")) << lines[1];
        EXPECT_EQ(lines[1].size(), std::string("# written 2027-01-05 04:25:48 UTC, 01/05/2027 - 04:25:48 local time "
                                               "(the log's)")
                                       .size())
            << lines[1];
        EXPECT_EQ("# reason a test", lines[2]);
        EXPECT_EQ(std::string("# map ") + c.shown, lines[3]);
        EXPECT_EQ(c.cvars ? "# cvar clockwindow 0.5" : "# cvar clockwindow 0", lines[4]);
        EXPECT_EQ(c.cvars ? "# cvar sys_ticrate 100" : "# cvar sys_ticrate 0", lines[5]);
        EXPECT_EQ("# setting clock_enable 1", lines[6]);
        EXPECT_EQ((std::vector<std::string>{"# span 3.250000 to 3.500000"}), Matching(lines, "# span "));
        const std::vector<std::string> map = Matching(lines, "M ");
        ASSERT_EQ(1u, map.size());
        EXPECT_EQ(std::string("M ") + c.shown, map[0]);
        // Right after the span, before the slot's lines.
        const auto at = std::find(lines.begin(), lines.end(), map[0]);
        EXPECT_EQ("# span 3.250000 to 3.500000", *(at - 1));
        EXPECT_TRUE(StartsWith(*(at + 1), "# slot 1 #101 ")) << *(at + 1);
    }
}

} // namespace

namespace {

// Takes the first `count` names a file of `subject` could get in the next seconds (the name
// holds the second it is made in): the first as a file, the others as folders.
void TakeNames(const std::string &subject, int count) {
    const std::string folder = std::string(logTarget.logDirectory) + "/traces";
    std::filesystem::create_directories(folder);
    const std::time_t now = std::time(nullptr);
    for (std::time_t second = now - 1; second <= now + 2; ++second) { // under the folder's 100
        const std::tm local = *std::localtime(&second);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%d_%m_%Y_%H%M%S", &local);
        for (int n = 1; n <= count; ++n) {
            const std::string name =
                folder + "/CL_" + stamp + "_" + subject + (n > 1 ? "_" + std::to_string(n) : "") + ".trace";
            if (n == 1)
                std::ofstream(name) << "old\n";
            else
                std::filesystem::create_directory(name);
        }
    }
}

// Nine names a second: "<...>_<userid>.trace", then "_2" to "_9"; none is ever overwritten.
TEST_F(TraceFileTest, NineNamesASecond) {
    struct Case {
        int32_t userId;
        int taken;
        const char *ending; // of the new file's name; null: none made
    } cases[] = {
        {1, 0, "_1.trace"}, {0, 0, "_all.trace"}, {103, 1, "_103_2.trace"}, {101, 8, "_101_9.trace"}, {102, 9, nullptr},
    };
    EnterGame(0, "Alpha", 0.0f);
    RecordFrameStart(1.0f, true);
    RecordFrameStart(1.01f, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.userId);
        const std::string subject = c.userId == 0 ? "all" : std::to_string(c.userId);
        TakeNames(subject, c.taken);
        ClearLog();
        const TraceFileRequest request = {1u, 0, 1, 1.01f, c.userId, "Name[Alpha]", "a test", false};
        const char *name = StartTraceFile(request);
        if (c.ending == nullptr) {
            EXPECT_EQ(nullptr, name);
            EXPECT_EQ(std::vector<std::string>{"CL [Trace]: no trace of Name[Alpha]: no new file can be made in the "
                                               "traces folder"},
                      LogLines());
            continue;
        }
        ASSERT_NE(nullptr, name);
        const std::string made = name;
        EXPECT_TRUE(StartsWith(made, "traces/CL_")) << made;
        EXPECT_EQ(c.ending, made.substr(made.size() - strlen(c.ending))) << made;
        EXPECT_EQ(made.size(), std::string("traces/CL_05_01_2027_042548").size() + strlen(c.ending)) << made;
        EXPECT_TRUE(LogLines().empty());
        CloseClockTraces();
    }
}

} // namespace

namespace {

// What becomes of a file goes into the log at level 1; on the console too for pcw_trace, or
// when the log takes no line.
TEST_F(TraceFileTest, ReportsGoWhereTheyAreHeard) {
    struct Case {
        int32_t debug;
        bool announce;
        std::vector<std::string> log;
        std::string console;
    } cases[] = {
        {1, false, {"CL [Trace]: no trace of #101: 16 traces are being written"}, ""},
        {1,
         true,
         {"CL [Trace]: no trace of #101: 16 traces are being written"},
         "pcw_trace: no trace of #101: 16 traces are being written\n"},
        {0, false, {}, "[PCW] CL [Trace]: no trace of #101: 16 traces are being written\n"},
    };
    EnterGame(0, "Alpha", 0.0f);
    RecordFrameStart(1.0f, true);
    RecordFrameStart(1.01f, false);
    const long descriptors = operator_test::OpenDescriptors(); // -1 where the system does not list them
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug * 2 + (c.announce ? 1 : 0));
        CloseClockTraces();
        std::filesystem::remove_all(std::string(logTarget.logDirectory) + "/traces");
        // Sixteen files at once, and no more.
        std::vector<std::string> names;
        for (int i = 0; i < kMaxWrittenTraces; ++i) {
            const TraceFileRequest request = {1u, 0, 1, 1.01f, 200 + i, "#101", "a test", false};
            const char *name = StartTraceFile(request);
            ASSERT_NE(nullptr, name) << i;
            names.emplace_back(name);
        }
        settings.debug = c.debug;
        ClearLog();
        fakeHost.console.clear();
        const TraceFileRequest request = {1u, 0, 1, 1.01f, 101, "#101", "a test", c.announce};
        EXPECT_EQ(nullptr, StartTraceFile(request));
        EXPECT_EQ(c.log, LogLines());
        EXPECT_EQ(c.console, Console());
        settings.debug = 2;
        // They are written in turn, each whole, the same lines, and closed.
        for (int slice = 0; slice < 3 * kMaxWrittenTraces; ++slice)
            ContinueTraceFiles();
        const std::vector<std::string> first = FileLines(names[0]);
        for (const std::string &name : names) {
            const std::vector<std::string> lines = FileLines(name);
            ASSERT_FALSE(lines.empty()) << name;
            EXPECT_TRUE(StartsWith(lines.back(), "# end of the trace, ")) << name;
            ASSERT_EQ(first.size(), lines.size()) << name;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (!StartsWith(lines[i], "# written ")) {
                    EXPECT_EQ(first[i], lines[i]) << name;
                }
            }
        }
        EXPECT_EQ(descriptors, operator_test::OpenDescriptors());
        EXPECT_NE(nullptr, StartTraceFile(request)) << "room again once they are done";
    }
}

} // namespace

namespace {

// A slot that brings more than the rings hold while its file is written: the file ends where it
// stands, and says so.
TEST_F(TraceFileTest, ARecordingThatOvertakesItsFileCutsIt) {
    struct Case {
        const char *name;
        void (*flood)();
        const char *cutAt;
    } cases[] = {
        {"commands",
         [] {
             for (uint32_t i = 0; i < kTraceCommands + 10; ++i)
                 RecordCommand(0, 1);
         },
         "1.000000"},
        {"events",
         [] {
             for (uint32_t i = 0; i < kTraceEvents + 10; ++i)
                 RecordEvent(0, TraceEventKind::Warning, 300, 1);
         },
         "1.000000"},
        {"frames",
         [] {
             for (uint32_t i = 0; i < kTraceFrames + 10; ++i)
                 RecordFrameStart(9.0f, false);
         },
         "9.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        EnterGame(0, "Alpha", 0.0f);
        float now = 1.0f;
        RecordCommand(0, 10);
        RecordFrameStart(now, true);
        for (int i = 0; i < 3; ++i) {
            RecordCommand(0, 10);
            now = SumF(now, 0.01f);
            RecordFrameStart(now, false);
        }
        const TraceFileRequest request = {1u, 0, 3, now, 101, "#101", "a test", true};
        const char *started = StartTraceFile(request);
        ASSERT_NE(nullptr, started);
        const std::string name = started;
        c.flood();
        ClearLog();
        fakeHost.console.clear();
        ContinueTraceFiles();
        const std::vector<std::string> lines = FileLines(name);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("# cut here: the recording went past what was still to be written", lines.back());
        EXPECT_TRUE(Matching(lines, "F ").empty());
        const std::string report =
            name + " is cut at " + c.cutAt + ": the recording went past what was still to be written";
        EXPECT_EQ(std::vector<std::string>{"CL [Trace]: " + report}, LogLines());
        EXPECT_EQ("pcw_trace: " + report + "\n", Console());
    }
}

} // namespace

#if !defined(_WIN32)
namespace {

// Writes beyond `bytes` of any file fail, as on a full disk (Linux: the process's file size
// limit, its signal ignored); the old limit back at the end of the scope.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previousHandler);
    }
    rlimit old{};
    void (*previousHandler)(int) = nullptr;
};

// A write that fails ends the file where it stands and says how far it got; the next file
// is another matter.
TEST_F(TraceFileTest, AFailedWriteIsReported) {
    EnterGame(0, "Alpha", 0.0f);
    float now = 1.0f;
    RecordFrameStart(now, true);
    for (int i = 0; i < 3000; ++i) {
        RecordCommand(0, 10);
        now = SumF(now, 0.01f);
        RecordFrameStart(now, false);
    }
    const uint32_t last = traceRecording.frames - 1;
    const TraceFileRequest request = {1u, 0, last, now, 101, "#101", "a test", true};
    const long descriptors = operator_test::OpenDescriptors();
    {
        FileSizeLimit limit(0);
        fakeHost.console.clear();
        const char *name = StartTraceFile(request);
        EXPECT_EQ(nullptr, name);
        const std::string console = Console();
        EXPECT_TRUE(StartsWith(console, "pcw_trace: traces/CL_")) << console;
        EXPECT_NE(std::string::npos, console.find("_101.trace could not be written\n")) << console;
    }
    EXPECT_EQ(descriptors, operator_test::OpenDescriptors()) << "the file that could not be written is closed";
    const char *started = StartTraceFile(request);
    ASSERT_NE(nullptr, started);
    const std::string name = started;
    const size_t header = FileLines(name).size();
    {
        FileSizeLimit limit(
            static_cast<rlim_t>(std::filesystem::file_size(std::string(logTarget.logDirectory) + "/" + name)) + 100);
        fakeHost.console.clear();
        for (int slice = 0; slice < 20; ++slice)
            ContinueTraceFiles();
        EXPECT_EQ("pcw_trace: " + name + " could not be written past " + std::to_string(header + 1024) + " lines\n",
                  Console());
    }
    EXPECT_LT(FileLines(name).size(), header + 20) << "as far as the disk took it";
    fakeHost.console.clear();
    started = StartTraceFile(request);
    ASSERT_NE(nullptr, started);
    for (int slice = 0; slice < 20; ++slice)
        ContinueTraceFiles();
    EXPECT_NE(std::string::npos, Console().find(std::string(started) + " written (")) << Console();
}

} // namespace
#endif

namespace {

// How a slot's part begins says whether its replay is exact, and what the check held then;
// alive or dead at its start is what the first change after it says, else as now.
TEST_F(TraceFileTest, ASlotsPartBeginsWithWhatTheCheckHeld) {
    struct Case {
        const char *name;
        uint32_t from;        // the span's first frame
        uint32_t warnings;    // warning events after the lead of frame 0
        int enterAt;          // the frame before which the player enters; -1: before them all
        int deadFrom, deadTo; // frames at which the player is dead
        const char *comment;
        const char *aliveAtStart;
        bool noStats; // no ping and loss after the lead: the lead is the last event before the span
    } cases[] = {
        {"from the check's start", 0, 0, -1, 99, 99,
         "# slot 1 #101 from the check's start at 1.000000: a replay of it is exact", "A 1 1"},
        {"from the entry", 0, 0, 2, 99, 99,
         "# slot 1 #101 from the entry into the game at 1.020000: a replay of it is exact", "A 1 1"},
        {"later, the last lead 32 events back", 3, 30, -1, 99, 99,
         "# slot 1 #101 from 1.030000, 0.8 s after the entry: the check held a lead of 123 ms and 2 warnings "
         "then, and a replay starts from none",
         "A 1 1"},
        {"later, the lead the last event before", 3, 0, -1, 99, 99,
         "# slot 1 #101 from 1.030000, 0.8 s after the entry: the check held a lead of 123 ms and 2 warnings "
         "then, and a replay starts from none",
         "A 1 1", true},
        {"later, no lead within 32 events", 3, 31, -1, 99, 99,
         "# slot 1 #101 from 1.030000, 0.8 s after the entry: a replay starts from a fresh record", "A 1 1"},
        {"dead at the start, alive after it", 3, 0, -1, 2, 5, nullptr, "A 1 0"},
        {"alive at the start, dead after it", 3, 0, -1, 5, 99, nullptr, "A 1 1"},
        {"dead before and after the start", 3, 0, -1, 1, 99, nullptr, "A 1 0"},
    };
    const auto savedStats = engineFuncs.pfnGetPlayerStats;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        ResetPlayerRecords();
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        engineFuncs.pfnGetPlayerStats = c.noStats ? nullptr : savedStats;
        PlayerRecord *record = c.enterAt < 0 ? EnterGame(0, "Alpha", 0.25f) : nullptr;
        float now = 1.0f;
        for (int frame = 0; frame < 8; ++frame) {
            if (frame == c.enterAt) {
                SetTime(now);
                record = EnterGame(0, "Alpha", now);
            }
            if (record != nullptr) {
                record->clock.lead = frame == 0 ? 0.123f : 0.0f;
                record->clock.warnings.count = 2;
                fakeHost.edicts[1].v.deadflag = frame >= c.deadFrom && frame < c.deadTo ? DEAD_DEAD : DEAD_NO;
                RecordCommand(0, 10);
            }
            RecordFrameStart(now, frame == 0);
            if (frame == 0)
                for (uint32_t i = 0; i < c.warnings; ++i)
                    RecordEvent(0, TraceEventKind::Warning, 300, 1);
            now = SumF(now, 0.01f);
        }
        const std::vector<std::string> lines = WriteWhole(c.from);
        const std::vector<std::string> slot = Matching(lines, "# slot 1 ");
        ASSERT_EQ(1u, slot.size());
        if (c.comment != nullptr) {
            EXPECT_EQ(c.comment, slot[0]);
        }
        const std::vector<std::string> alive = Matching(lines, "A 1 ");
        ASSERT_FALSE(alive.empty());
        EXPECT_EQ(c.aliveAtStart, alive[0]);
        const auto at = std::find(lines.begin(), lines.end(), slot[0]);
        ASSERT_LT(at + 3, lines.end());
        EXPECT_TRUE(StartsWith(*(at + 1), "J 1 ")) << *(at + 1);
        EXPECT_EQ("N 1 101 Alpha", *(at + 2));
        EXPECT_EQ(alive[0], *(at + 3));
    }
}

} // namespace

namespace {

// The longest frames the file holds: every slot's lines at once, and start lines, with the
// widest numbers their fields take. Whatever the lengths of the names, no line is lost (the
// text in memory was once written out only after commands and whole frames, and a frame like
// these ran past its end).
TEST_F(TraceFileTest, NoLineIsLostInTheLongestFrames) {
    engineFuncs.pfnGetPlayerUserId = [](edict_t *e) { return 1000000000 + static_cast<int>(e - fakeHost.edicts); };
    fakeHost.ping = 999;
    fakeHost.loss = 100;
    for (int length = 1; length <= 31; ++length) {
        SCOPED_TRACE(length);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        fakeHost.stringsUsed = 1; // the names of the case before are done with
        for (int slot = 0; slot < kMaxClients; ++slot) {
            EnterGame(slot, std::string(static_cast<size_t>(length), 'n').c_str(), 0.0f);
            playerTable.records[slot].clock.warnings.count = 255;
        }
        // A frame a second: each slot's ping and loss and its lead in every one.
        float now = 2000000.0f;
        RecordFrameStart(now, true);
        for (int frame = 1; frame <= 40; ++frame) {
            for (int slot = 0; slot < kMaxClients; ++slot)
                playerTable.records[slot].clock.lead = 65.0f;
            now = SumF(now, 1.0f);
            RecordFrameStart(now, false);
        }
        const TraceFileRequest request = {0xFFFFFFFFu, 2,   traceRecording.frames - 1, now, 300 + length, "all players",
                                          "a test",    true};
        const char *started = StartTraceFile(request);
        ASSERT_NE(nullptr, started);
        const std::string name = started;
        for (int slice = 0; slice < 50; ++slice)
            ContinueTraceFiles();
        const std::vector<std::string> lines = FileLines(name);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(StartsWith(lines.back(), "# end of the trace, ")) << lines.back();
        EXPECT_EQ(39u, Matching(lines, "F ").size());
        EXPECT_EQ(39u * kMaxClients, Matching(lines, "L ").size());
        EXPECT_EQ(39u * kMaxClients, Matching(lines, "P ").size());
        EXPECT_EQ(static_cast<size_t>(kMaxClients), Matching(lines, "# slot ").size());
        for (const std::string &line : lines)
            ASSERT_TRUE(line.size() > 2 && line[1] == ' ' && std::string("#FLPJNAM").find(line[0]) != std::string::npos)
                << line;
    }
}

} // namespace

#if !defined(_WIN32)
namespace {

// The paths of the folder and the file, 255 characters at most as the log's: one that does not
// fit is never cut to another name. (Linux: Windows' own limit on paths comes first.)
TEST_F(TraceFileTest, PathsOf255CharactersAtMost) {
    const std::string name = "traces/CL_05_01_2027_042548_101.trace";
    struct Case {
        size_t directoryLength; // of the log folder
        const char *refusal;    // null: the file is made
    } cases[] = {
        {254 - name.size(), nullptr},
        {255 - name.size(), "no new file can be made in the traces folder"},
        {248, "no new file can be made in the traces folder"},
        {249, "the folder traces cannot be made"},
    };
    EnterGame(0, "Alpha", 0.0f);
    RecordFrameStart(1.0f, true);
    RecordFrameStart(1.01f, false);
    const std::string base = std::string(logTarget.logDirectory) + "/long";
    char saved[sizeof(logTarget.logDirectory)];
    memcpy(saved, logTarget.logDirectory, sizeof(saved));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directoryLength);
        // Folders of 100 characters at most, to the length asked for.
        std::string directory = base;
        while (directory.size() < c.directoryLength)
            directory += "/" + std::string(std::min<size_t>(100, c.directoryLength - directory.size() - 1), 'd');
        ASSERT_EQ(c.directoryLength, directory.size());
        std::filesystem::create_directories(directory);
        snprintf(logTarget.logDirectory, sizeof(logTarget.logDirectory), "%s", directory.c_str());
        ClearLog();
        const TraceFileRequest request = {1u, 0, 1, 1.01f, 101, "#101", "a test", false};
        const char *made = StartTraceFile(request);
        const std::string madeName = made != nullptr ? made : "";
        CloseClockTraces();
        if (c.refusal == nullptr) {
            ASSERT_EQ(name.size(), madeName.size()) << madeName;
            EXPECT_EQ(255u, directory.size() + 1 + madeName.size());
            EXPECT_TRUE(std::filesystem::exists(directory + "/" + madeName)) << madeName;
        } else {
            EXPECT_EQ("", madeName);
            EXPECT_EQ(std::vector<std::string>{std::string("CL [Trace]: no trace of #101: ") + c.refusal}, LogLines());
            std::error_code ignored;
            for (const auto &entry : std::filesystem::directory_iterator(directory + "/traces", ignored))
                ADD_FAILURE() << entry.path();
        }
    }
    memcpy(logTarget.logDirectory, saved, sizeof(saved));
    std::filesystem::remove_all(base);
}

} // namespace
#endif

namespace {

// What the recording keeps of a player, as the file shows it: alive or not by the game's two
// marks, ping and loss and the check's numbers within their fields, only real players.
TEST_F(TraceFileLines, TheRecordingKeepsEachValueInItsField) {
    struct Life {
        int deadflag;
        float health;
        const char *line; // the file's life line for it
    } lives[] = {
        {DEAD_NO, 100.0f, "A 1 1"}, {DEAD_NO, 0.5f, "A 1 1"},      {DEAD_NO, 0.0f, "A 1 0"},
        {DEAD_NO, -0.5f, "A 1 0"},  {DEAD_DYING, 100.0f, "A 1 0"},
    };
    PlayerRecord *alpha = EnterGame(0, "Alpha", 0.5f);
    for (const Life &life : lives) {
        SCOPED_TRACE(life.line);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        fakeHost.edicts[1].v.deadflag = life.deadflag;
        fakeHost.edicts[1].v.health = life.health;
        RecordFrameStart(1.0f, true);
        RecordFrameStart(1.01f, false);
        const std::vector<std::string> lines = Matching(WriteWhole(0), "A 1 ");
        EXPECT_EQ(std::vector<std::string>{life.line}, lines);
    }
    fakeHost.edicts[1].v.deadflag = DEAD_NO;
    fakeHost.edicts[1].v.health = 100.0f;

    // Ping and loss, and the lead and warnings, cut to what their fields hold.
    struct Value {
        int ping, loss;
        float lead;
        const char *stats, *warning;
    } values[] = {
        {0, 0, 0.0f, "P 1 0 0", "W 1 3 0"},
        {1, 1, 0.0005f, "P 1 1 1", "W 1 3 1"}, // a lead rounded to the nearest millisecond
        {-5, -1, -0.1f, "P 1 0 0", "W 1 3 0"},
        {65535, 255, 65.535f, "P 1 65535 255", "W 1 3 65535"},
        {65536, 256, 65.536f, "P 1 65535 255", "W 1 3 65535"},
        {70000, 300, 70.0f, "P 1 65535 255", "W 1 3 65535"},
    };
    for (const Value &v : values) {
        SCOPED_TRACE(v.stats);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        fakeHost.ping = v.ping;
        fakeHost.loss = v.loss;
        alpha->clock.warnings.count = 3;
        RecordFrameStart(1.0f, true);
        TraceWarning(alpha, v.lead);
        RecordFrameStart(1.01f, false);
        const std::vector<std::string> lines = WriteWhole(0);
        EXPECT_EQ(std::vector<std::string>{v.stats}, Matching(lines, "P 1 "));
        EXPECT_EQ(std::vector<std::string>{v.warning}, Matching(lines, "W 1 "));
    }
}

// Bots, the HLTV proxy and records that are not a player's now have no part in any trace.
TEST_F(TraceFileTest, OnlyRealPlayersAreRecorded) {
    struct Case {
        const char *name;
        void (*make)(PlayerRecord *record);
    } cases[] = {
        {"a bot", [](PlayerRecord *record) { record->bot = true; }},
        {"a fake client", [](PlayerRecord *record) { record->vars->flags |= FL_FAKECLIENT; }},
        {"an HLTV proxy", [](PlayerRecord *record) { record->vars->flags |= FL_PROXY; }},
        {"not in the game", [](PlayerRecord *record) { record->inGame = false; }},
        {"no entity variables", [](PlayerRecord *record) { record->vars = nullptr; }},
        {"no entity", [](PlayerRecord *record) { record->edict = nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        ResetPlayerRecords();
        SetUpPlayerTable(fakeHost.edicts, kMaxClients);
        memset(&fakeHost.edicts[1].v, 0, sizeof(fakeHost.edicts[1].v));
        fakeHost.edicts[1].v.health = 100.0f;
        c.make(EnterGame(0, "Bot", 0.5f));
        Frame(1.0f, 1u, 10, true);
        Frame(1.01f, 1u);
        EXPECT_EQ("pcw_trace: no player is in the game\n", Type("pcw_trace all now"));
        EXPECT_EQ(0u, traceRecording.slots[0].eventCount);
    }
}

// A record that is not one of the table's leaves nothing behind.
TEST_F(TraceFileTest, ARecordOutsideTheTableHasNoTrace) {
    EnterGame(0, "Alpha", 0.5f);
    RecordFrameStart(1.0f, true);
    PlayerRecord outside = playerTable.records[0];
    const PlayerRecord *pastTheEnd = playerTable.records + kMaxClients;
    for (const PlayerRecord *record : {static_cast<const PlayerRecord *>(&outside), pastTheEnd}) {
        TraceWarning(record, 0.3f);
        EXPECT_EQ(nullptr, KeepPunishmentTrace(record, 0.3f, 1.0f));
    }
    EXPECT_TRUE(fakeHost.console.empty());
    EXPECT_TRUE(LogLines().empty());
    for (const SlotRecording &slot : traceRecording.slots)
        EXPECT_EQ(&slot == &traceRecording.slots[0] ? 2u : 0u, slot.eventCount); // slot 0's lead, ping and loss
}

} // namespace

namespace {

// Each ring keeps its last 65536 frame starts, 65536 commands of a slot and 2048 events of a
// slot: a file still to write the oldest of them is whole, one entry more cuts it.
TEST_F(TraceFileTest, TheRingsKeepTheirLastEntriesToTheOldest) {
    struct Case {
        const char *name;
        uint32_t more; // entries recorded after the file's oldest, past the ring's size
        void (*flood)(uint32_t count);
        bool whole;
    } cases[] = {
        {"frames", 0,
         [](uint32_t n) {
             for (uint32_t i = 0; i < n; ++i)
                 RecordFrameStart(9.0f, false);
         },
         true},
        {"frames", 1,
         [](uint32_t n) {
             for (uint32_t i = 0; i < n; ++i)
                 RecordFrameStart(9.0f, false);
         },
         false},
        {"commands", 0,
         [](uint32_t n) {
             for (uint32_t i = 0; i < n; ++i)
                 RecordCommand(0, 1);
         },
         true},
        {"commands", 1,
         [](uint32_t n) {
             for (uint32_t i = 0; i < n; ++i)
                 RecordCommand(0, 1);
         },
         false},
        {"events", 0,
         [](uint32_t n) {
             for (uint32_t i = 0; i < n; ++i)
                 RecordEvent(0, TraceEventKind::Warning, 300, 1);
         },
         true},
        {"events", 1,
         [](uint32_t n) {
             for (uint32_t i = 0; i < n; ++i)
                 RecordEvent(0, TraceEventKind::Warning, 300, 1);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.whole ? " to the oldest" : " past the oldest"));
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        EnterGame(0, "Alpha", 0.0f);
        // Frames 0 to 3, a command each, the lead and the ping at the first.
        RecordCommand(0, 10);
        RecordFrameStart(1.0f, true);
        for (int i = 1; i < 4; ++i) {
            RecordCommand(0, 10);
            RecordFrameStart(SumF(1.0f, static_cast<float>(i) * 0.01f), false);
        }
        const TraceFileRequest request = {1u, 0, 3, 1.03f, 101, "#101", "a test", false};
        const char *started = StartTraceFile(request);
        ASSERT_NE(nullptr, started);
        const std::string name = started;
        const SlotRecording &slot = traceRecording.slots[0];
        const uint32_t recorded = std::string(c.name) == "frames"     ? traceRecording.frames
                                  : std::string(c.name) == "commands" ? slot.commands
                                                                      : slot.eventCount;
        const uint32_t size = std::string(c.name) == "frames"     ? kTraceFrames
                              : std::string(c.name) == "commands" ? kTraceCommands
                                                                  : kTraceEvents;
        c.flood(size - recorded + c.more);
        for (int slice = 0; slice < 5; ++slice)
            ContinueTraceFiles();
        const std::vector<std::string> lines = FileLines(name);
        ASSERT_FALSE(lines.empty());
        if (c.whole) {
            EXPECT_TRUE(StartsWith(lines.back(), "# end of the trace")) << lines.back();
            EXPECT_EQ((std::vector<std::string>{"F 1.000000", "F 1.010000", "F 1.020000", "F 1.030000"}),
                      Matching(lines, "F "));
            EXPECT_EQ(4u, Matching(lines, "C 1 10").size());
        } else {
            EXPECT_EQ("# cut here: the recording went past what was still to be written", lines.back());
        }
    }
}

} // namespace

namespace {

// A file longer than a slice, of slots far apart, one of which enters late: every frame's
// commands in slot order before its start, each once, whatever line a slice ended on.
TEST_F(TraceFileTest, SlicesEndAnywhereAndTheNextGoesOn) {
    const int32_t slots[] = {0, 4, 31};
    EnterGame(0, "First", 0.5f);
    EnterGame(31, "Last", 0.5f);
    std::vector<std::string> expected;
    float now = 1.0f;
    for (int frame = 0; frame < 700; ++frame) {
        if (frame == 200)
            EnterGame(4, "Late", now);
        for (int32_t slot : slots) {
            if (slot == 4 && frame < 200)
                continue;
            // Two commands of the last slot in every third frame, none of the first's in every fifth.
            const int count = slot == 31 && frame % 3 == 0 ? 2 : (slot == 0 && frame % 5 == 0 ? 0 : 1);
            for (int i = 0; i < count; ++i) {
                const uint8_t msec = static_cast<uint8_t>(frame % 50 + slot + i);
                RecordCommand(slot, msec);
                expected.push_back("C " + std::to_string(slot + 1) + " " + std::to_string(msec));
            }
        }
        RecordFrameStart(now, frame == 0);
        char line[32];
        snprintf(line, sizeof(line), "F %.6f", static_cast<double>(now));
        expected.emplace_back(line);
        now = SumF(now, 0.01f);
    }
    const TraceFileRequest request = {(1u << 0) | (1u << 4) | (1u << 31),
                                      0,
                                      traceRecording.frames - 1,
                                      FrameTime(traceRecording.frames - 1),
                                      0,
                                      "all players",
                                      "a test",
                                      false};
    const char *started = StartTraceFile(request);
    ASSERT_NE(nullptr, started);
    const std::string name = started;
    int slices = 0;
    for (; slices < 20 && !StartsWith(FileLines(name).back(), "# end"); ++slices)
        ContinueTraceFiles();
    EXPECT_GE(slices, 2);
    const std::vector<std::string> lines = FileLines(name);
    std::vector<std::string> commandsAndFrames;
    for (const std::string &line : lines)
        if (StartsWith(line, "C ") || StartsWith(line, "F "))
            commandsAndFrames.push_back(line);
    EXPECT_EQ(expected, commandsAndFrames);
    EXPECT_EQ((std::vector<std::string>{"N 1 101 First", "N 32 132 Last", "N 5 105 Late"}), Matching(lines, "N "));
    EXPECT_EQ("# end of the trace, " + std::to_string(lines.size() - 1) + " lines before this one", lines.back());
}

} // namespace

namespace {

int registrations = 0;
void CountRegistration(const char *, void (*)()) { ++registrations; }

// A punishment's file: the player's last minute up to the frame being settled, which it waits
// for; named after his user id, and the reason says who punished him.
TEST_F(TraceFileTest, APunishmentKeepsThePlayersLastMinute) {
    PlayerRecord *alpha = EnterGame(0, "Alpha", 0.5f);
    EnterGame(1, "Beta", 0.5f);
    float now = Frames(0.0f, 1, 3u);
    RecordFrameStart(now, true); // the check starts over: from here on
    now = Frames(now, 6200, 3u); // 62 s
    // Settling the next frame: the punishment comes before the frame is recorded.
    RecordCommand(0, 10);
    now = SumF(now, 0.01f);
    const float punishedAt = now;
    const char *kept = KeepPunishmentTrace(alpha, 0.3f, now);
    ASSERT_NE(nullptr, kept);
    const std::string name = kept;
    EXPECT_EQ("_101.trace", name.substr(name.size() - 10)) << name;
    TraceFrameStart(now, false);
    now = Frames(now, 20, 3u);
    const std::vector<std::string> lines = FileLines(name);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(StartsWith(lines.back(), "# end of the trace")) << lines.back();
    EXPECT_EQ(std::vector<std::string>{"# reason the clock check punished #101"}, Matching(lines, "# reason "));
    EXPECT_EQ(std::vector<std::string>{"B 1 300"}, Matching(lines, "B "));
    EXPECT_TRUE(Matching(lines, "C 2 ").empty());
    const std::vector<std::string> frames = Matching(lines, "F ");
    ASSERT_FALSE(frames.empty());
    char last[32];
    snprintf(last, sizeof(last), "F %.6f", static_cast<double>(punishedAt));
    EXPECT_EQ(last, frames.back()) << "up to the frame being settled";
    EXPECT_NEAR(60.0, std::stod(frames.back().substr(2)) - std::stod(frames.front().substr(2)), 0.011);
    EXPECT_TRUE(fakeHost.console.empty());
    // "B" is the file's last event line, after the frame start it came before.
    EXPECT_TRUE(StartsWith(*(lines.end() - 2), "B 1 ")) << *(lines.end() - 2);
}

// pcw_trace is registered once, whatever the number of frame starts.
TEST_F(TraceFileTest, TheCommandIsRegisteredOnce) {
    registrations = 0;
    engineFuncs.pfnAddServerCommand = CountRegistration;
    Frame(1.0f, 0u, 10, true);
    Frames(1.0f, 5, 0u);
    RegisterTraceCommand();
    EXPECT_LE(registrations, 1) << "an earlier test may have registered it";
}

// An unload ends the recordings that wait: none is written after it.
TEST_F(TraceFileTest, AnUnloadEndsTheRecordingsThatWait) {
    EnterGame(0, "Alpha", 0.5f);
    Frame(1.0f, 1u, 10, true);
    EXPECT_EQ("pcw_trace: recording all players for 1 seconds\n", Type("pcw_trace all 1"));
    CloseClockTraces();
    fakeHost.console.clear();
    Frames(1.0f, 300, 1u);
    EXPECT_EQ("", Console());
    EXPECT_FALSE(std::filesystem::exists(std::string(logTarget.logDirectory) + "/traces"));
}

} // namespace

namespace {

// A replay knows a player by his name: the engine's 31 characters of it whole, never more; a name
// of blanks only is "-".
TEST_F(TraceFileTest, ThePlayersNameAsTheEngineKeepsIt) {
    const std::string longest(31, 'n');
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {longest, longest}, {longest + "nnnnn", longest}, {"   ", "-"}, {"", "-"}, {" a b ", " a b "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        EnterGame(0, c.name.c_str(), 0.5f);
        RecordFrameStart(1.0f, true);
        RecordFrameStart(1.01f, false);
        EXPECT_EQ(std::vector<std::string>{"N 1 101 " + c.shown}, Matching(WriteWhole(0), "N 1 "));
    }
}

} // namespace

namespace {

std::vector<std::string> EventLines(const std::vector<std::string> &lines) {
    std::vector<std::string> events;
    for (const std::string &line : lines)
        if (StartsWith(line, "F ") || StartsWith(line, "L ") || StartsWith(line, "P ") || StartsWith(line, "A "))
            events.push_back(line);
    return events;
}

// The lead at a tenth of a second's frame start and after (the highest since the one before),
// ping and loss at a second's; both from the check's start on.
TEST_F(TraceFileTest, TheLeadAndThePingComeAtTheirTimes) {
    PlayerRecord *alpha = EnterGame(0, "Alpha", 0.5f);
    const float times[] = {1.0f, 1.05f, SumF(1.0f, 0.1f), 1.15f, 1.25f, 1.3f, 2.0f};
    const float leads[] = {0.01f, 0.2f, 0.05f, 0.03f, 0.01f, 0.02f, 0.0f};
    for (size_t i = 0; i < sizeof(times) / sizeof(times[0]); ++i) {
        alpha->clock.lead = leads[i];
        RecordFrameStart(times[i], i == 0);
    }
    EXPECT_EQ((std::vector<std::string>{"A 1 1", "P 1 30 0", "F 1.000000", "L 1 10 0", "F 1.050000", "F 1.100000",
                                        "L 1 200 0", "F 1.150000", "F 1.250000", "L 1 30 0", "F 1.300000", "P 1 30 0",
                                        "F 2.000000", "L 1 20 0"}),
              EventLines(WriteWhole(0)));
    // Without the engine's player statistics: no ping and loss.
    CloseClockTraces();
    memset(&traceRecording, 0, sizeof(traceRecording));
    engineFuncs.pfnGetPlayerStats = nullptr;
    RecordFrameStart(1.0f, true);
    RecordFrameStart(2.0f, false);
    EXPECT_TRUE(Matching(WriteWhole(0), "P ").empty());
}

// Another player in the slot begins his own part: at his entry, his own lead, no life line for
// the change; the one who left is gone from what the recording keeps of the slot.
TEST_F(TraceFileTest, AnotherPlayerInTheSlotBeginsAnew) {
    PlayerRecord *first = EnterGame(0, "First", 0.5f);
    first->clock.lead = 0.2f;
    RecordFrameStart(1.0f, true);
    first->clock.lead = 0.25f;
    RecordFrameStart(1.05f, false);
    fakeHost.edicts[1].v.deadflag = DEAD_DEAD;
    RecordFrameStart(1.06f, false);
    ClearPlayerRecord(first);
    RecordFrameStart(1.07f, false); // nobody in the slot
    SetTime(1.075f);
    PlayerRecord *second = EnterGame(0, "Second", 1.075f);
    second->clock.lead = 0.04f;
    RecordFrameStart(1.08f, false);
    fakeHost.edicts[1].v.deadflag = DEAD_NO;
    RecordFrameStart(1.1f, false);
    RecordFrameStart(SumF(1.0f, 0.2f), false);
    const std::vector<std::string> lines = WriteWhole(0);
    EXPECT_EQ(
        std::vector<std::string>{"# slot 1 #101 from the entry into the game at 1.075000: a replay of it is exact"},
        Matching(lines, "# slot "));
    EXPECT_EQ(
        (std::vector<std::string>{"A 1 0", "F 1.080000", "A 1 1", "F 1.100000", "L 1 40 0", "F 1.200000", "L 1 40 0"}),
        EventLines(lines));
}

} // namespace

namespace {

// A player seen at one frame start has a file of that frame; one not seen yet has none.
TEST_F(TraceFileTest, ASpanOfOneFrameAndOfNone) {
    EnterGame(0, "Alpha", 0.5f);
    Frame(1.0f, 1u, 10, true);
    Frame(1.01f, 1u);
    SetTime(1.015f);
    EnterGame(1, "Beta", 1.015f);
    Frame(1.02f, 3u);
    const std::string name = WrittenName(Type("pcw_trace #102 now"));
    ASSERT_FALSE(name.empty()) << Console();
    Frames(1.02f, 3, 3u);
    const std::vector<std::string> lines = FileLines(name);
    EXPECT_EQ(std::vector<std::string>{"F 1.020000"}, Matching(lines, "F "));
    EXPECT_EQ(std::vector<std::string>{"C 2 10"}, Matching(lines, "C "));
    // A span that begins after the last frame recorded.
    ClearLog();
    const uint32_t next = traceRecording.frames;
    const TraceFileRequest request = {1u, next, next - 1, 1.05f, 101, "#101", "a test", false};
    EXPECT_EQ(nullptr, StartTraceFile(request));
    EXPECT_EQ(std::vector<std::string>{"CL [Trace]: no trace of #101: nothing of it is recorded yet"}, LogLines());
}

// A file cut in the middle of a frame leaves its place in the queue to a later file, which
// begins at its own first frame and slot.
TEST_F(TraceFileTest, APlaceInTheQueueStartsOverForItsNextFile) {
    EnterGame(0, "Alpha", 0.5f);
    EnterGame(1, "Beta", 0.5f);
    float now = 1.0f;
    RecordCommand(0, 10);
    RecordCommand(1, 10);
    RecordFrameStart(now, true);
    for (int i = 0; i < 3; ++i) {
        RecordCommand(0, 10);
        RecordCommand(1, 10);
        now = SumF(now, 0.01f);
        RecordFrameStart(now, false);
    }
    const TraceFileRequest request = {3u, 0, 3, now, 0, "all players", "a test", false};
    ASSERT_NE(nullptr, StartTraceFile(request));
    for (uint32_t i = 0; i < kTraceCommands; ++i)
        RecordCommand(1, 1); // Beta's first commands are gone: cut at his slot, after Alpha's
    ContinueTraceFiles();
    // Fifteen files more, one for each other place, and the next takes the cut one's.
    for (int i = 0; i < kMaxWrittenTraces; ++i) {
        const TraceFileRequest one = {1u, 0, 3, now, 200 + i, "#101", "a test", false};
        const char *started = StartTraceFile(one);
        ASSERT_NE(nullptr, started);
        const std::string name = started;
        ContinueTraceFiles();
        const std::vector<std::string> lines = FileLines(name);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(StartsWith(lines.back(), "# end of the trace")) << i << ": " << lines.back();
        EXPECT_EQ(4u, Matching(lines, "F ").size()) << i;
        EXPECT_EQ(4u, Matching(lines, "C 1 10").size()) << i;
    }
}

} // namespace

#if !defined(_WIN32)
namespace {

// A file whose write fails after a frame start (among the frame's last lines) leaves its place
// in the queue to a later file all the same, which begins with its own first frame whole.
TEST_F(TraceFileTest, APlaceLeftAfterAFrameStartStartsOverToo) {
    engineFuncs.pfnGetPlayerUserId = [](edict_t *e) { return 1000000000 + static_cast<int>(e - fakeHost.edicts); };
    engineFuncs.pfnGetPlayerStats = nullptr; // nothing before the frame starts: the lead after them
    for (int slot = 0; slot < kMaxClients; ++slot) {
        EnterGame(slot, std::string(31, 'n').c_str(), 0.0f);
        playerTable.records[slot].clock.warnings.count = 255;
        playerTable.records[slot].clock.lead = 65.0f;
    }
    float now = 2000000.0f;
    RecordFrameStart(now, true);
    for (int frame = 1; frame < 40; ++frame) {
        now = SumF(now, 1.0f);
        RecordFrameStart(now, false);
    }
    const TraceFileRequest all = {0xFFFFFFFFu, 0, traceRecording.frames - 1, now, 0, "all players", "a test", true};
    const char *started = StartTraceFile(all);
    ASSERT_NE(nullptr, started);
    const std::string failing = started;
    {
        FileSizeLimit limit(
            static_cast<rlim_t>(std::filesystem::file_size(std::string(logTarget.logDirectory) + "/" + failing)));
        fakeHost.console.clear();
        ContinueTraceFiles();
        EXPECT_NE(std::string::npos, Console().find(failing + " could not be written past ")) << Console();
    }
    for (int i = 0; i < kMaxWrittenTraces; ++i) {
        const TraceFileRequest one = {1u, 0, 1, now, 200 + i, "#1000000001", "a test", false};
        started = StartTraceFile(one);
        ASSERT_NE(nullptr, started);
        const std::string name = started;
        ContinueTraceFiles();
        const std::vector<std::string> lines = FileLines(name);
        ASSERT_GT(lines.size(), 5u);
        EXPECT_TRUE(StartsWith(lines.back(), "# end of the trace")) << i << ": " << lines.back();
        EXPECT_EQ((std::vector<std::string>{"F 2000000.000000", "F 2000001.000000"}), Matching(lines, "F ")) << i;
        EXPECT_EQ(1u, Matching(lines, "# slot 1 ").size()) << i;
    }
}

} // namespace
#endif

namespace {

// An unload ends every file still being written where it stands, and closes it.
TEST_F(TraceFileTest, AnUnloadEndsEveryFileWhereItStands) {
    EnterGame(0, "Alpha", 0.0f);
    float now = 1.0f;
    RecordFrameStart(now, true);
    for (int i = 0; i < 3000; ++i) {
        RecordCommand(0, 10);
        now = SumF(now, 0.01f);
        RecordFrameStart(now, false);
    }
    const long descriptors = operator_test::OpenDescriptors();
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        const TraceFileRequest request = {1u, 0, traceRecording.frames - 1, now, 200 + i, "#101", "a test", false};
        const char *started = StartTraceFile(request);
        ASSERT_NE(nullptr, started);
        names.emplace_back(started);
        if (i == 0)
            for (int slice = 0; slice < 10; ++slice)
                ContinueTraceFiles(); // the first is done: the others do not begin the queue
    }
    ContinueTraceFiles();
    CloseClockTraces();
    EXPECT_TRUE(StartsWith(FileLines(names[0]).back(), "# end of the trace")) << FileLines(names[0]).back();
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_EQ("# cut here: the plugin was unloaded", FileLines(names[i]).back()) << names[i];
    EXPECT_EQ(descriptors, operator_test::OpenDescriptors());
    // Nothing is left of them: the next file is written whole.
    const TraceFileRequest request = {1u, 0, traceRecording.frames - 1, now, 300, "#101", "a test", false};
    const char *started = StartTraceFile(request);
    ASSERT_NE(nullptr, started);
    const std::string name = started;
    for (int slice = 0; slice < 10; ++slice)
        ContinueTraceFiles();
    EXPECT_TRUE(StartsWith(FileLines(name).back(), "# end of the trace")) << FileLines(name).back();
}

} // namespace

namespace {

// Rings that have gone round: a file of the last minute still begins a minute back, after what
// the rings let go (the event ring, at ten leads and a ping a second, after three minutes).
TEST_F(TraceFileTest, AMinuteBackAfterTheRingsWentRound) {
    EnterGame(0, "Alpha", 0.5f);
    float now = 1.0f;
    RecordCommand(0, 100);
    RecordFrameStart(now, true);
    for (int i = 0; i < 2400; ++i) {
        RecordCommand(0, 100);
        now = SumF(now, 0.1f);
        RecordFrameStart(now, false);
    }
    ASSERT_TRUE(traceRecording.slots[0].eventsFilled);
    const std::vector<std::string> lines = WriteWhole(SpanFirstFrame(now - kTraceSpanSeconds));
    const std::vector<std::string> frames = Matching(lines, "F ");
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(60.0, std::stod(frames.back().substr(2)) - std::stod(frames.front().substr(2)), 0.11);
    EXPECT_EQ(frames.size(), Matching(lines, "C 1 100").size());
    EXPECT_EQ(frames.size(), Matching(lines, "L 1 ").size());
}

} // namespace

namespace {

// The check starting over on a new map, whose clock begins again: the lead and the ping come
// at once, and the file begins at the new start.
TEST_F(TraceFileTest, ANewMapStartsTheRecordingOver) {
    EnterGame(0, "Alpha", 0.5f);
    RecordFrameStart(100.0f, true);
    RecordFrameStart(100.5f, false);
    RecordFrameStart(1.0f, true);
    RecordFrameStart(1.01f, false);
    const std::vector<std::string> lines = WriteWhole(0);
    EXPECT_EQ((std::vector<std::string>{"A 1 1", "P 1 30 0", "F 1.000000", "L 1 0 0", "F 1.010000"}),
              EventLines(lines));
    EXPECT_EQ(std::vector<std::string>{"# slot 1 #101 from the check's start at 1.000000: a replay of it is exact"},
              Matching(lines, "# slot "));
}

// A ring that has just reached what a file may use of it has let nothing go yet: the file still
// begins at the check's start.
TEST_F(TraceFileTest, ARingAtItsUsableSizeHasLetNothingGo) {
    EnterGame(0, "Alpha", 0.5f);
    RecordFrameStart(1.0f, true); // a lead and a ping
    RecordFrameStart(1.01f, false);
    const uint32_t usable = kTraceEvents - kTraceEventReserve;
    while (traceRecording.slots[0].eventCount < usable)
        RecordEvent(0, TraceEventKind::Warning, 300, 1);
    RecordFrameStart(1.02f, false);
    ASSERT_EQ(usable, traceRecording.slots[0].eventCount);
    const std::vector<std::string> lines = WriteWhole(0);
    EXPECT_EQ(std::vector<std::string>{"# slot 1 #101 from the check's start at 1.000000: a replay of it is exact"},
              Matching(lines, "# slot "));
    EXPECT_EQ(3u, Matching(lines, "F ").size());
}

} // namespace

namespace {

// Where a ring has let entries go, the oldest frame it still holds is whole only from the
// next frame on: the slot's part begins there, with all of that frame's commands and events.
TEST_F(TraceFileTest, ARingThatLetEntriesGoBeginsWithAWholeFrame) {
    struct Case {
        const char *name;
        bool commands; // three commands a frame; else three events a frame
        int frames;
        int firstFrame; // of the slot's part: after the frame of the oldest entry a file may use
    } cases[] = {
        {"commands", true, 21000, 521}, // 63001 commands: the oldest usable is frame 520's second
        {"events", false, 1000, 404},   // 3002 events: the oldest usable is frame 403's second
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseClockTraces();
        memset(&traceRecording, 0, sizeof(traceRecording));
        engineFuncs.pfnGetPlayerStats = nullptr; // the events: each frame's lead and two more
        EnterGame(0, "Alpha", 0.5f);
        const float step = c.commands ? 0.001f : 0.1f; // a lead every hundredth frame, or every one
        std::vector<float> times;
        for (int frame = 0; frame < c.frames; ++frame) {
            for (int i = 0; i < (c.commands ? 3 : 1); ++i)
                RecordCommand(0, 10);
            if (!c.commands)
                for (int i = 0; i < 2; ++i)
                    RecordEvent(0, TraceEventKind::Warning, 300, 1);
            times.push_back(static_cast<float>(1.0 + frame * static_cast<double>(step)));
            RecordFrameStart(times.back(), frame == 0);
        }
        if (c.commands)
            RecordCommand(0, 10);
        else
            for (int i = 0; i < 2; ++i)
                RecordEvent(0, TraceEventKind::Warning, 300, 1);
        const std::vector<std::string> lines = WriteWhole(0);
        const auto first =
            std::find_if(lines.begin(), lines.end(), [](const std::string &line) { return StartsWith(line, "F "); });
        ASSERT_NE(lines.end(), first);
        char expected[32];
        snprintf(expected, sizeof(expected), "F %.6f", static_cast<double>(times[static_cast<size_t>(c.firstFrame)]));
        EXPECT_EQ(expected, *first);
        if (c.commands) {
            EXPECT_EQ((std::vector<std::string>{"C 1 10", "C 1 10", "C 1 10"}),
                      std::vector<std::string>(first - 3, first));
            EXPECT_FALSE(StartsWith(*(first - 4), "C ")) << *(first - 4);
        } else {
            EXPECT_EQ((std::vector<std::string>{"W 1 1 300", "W 1 1 300", "L 1 0 0"}),
                      std::vector<std::string>(first + 1, first + 4));
        }
    }
}

} // namespace
