// The clock check's evidence through the built plugin on the simulated server: every punishment
// leaves a trace file named in its ban line, the file replays to the same verdict, pcw_trace
// writes one on demand, and what bounds the memory, the files and each frame's share holds.
#include "sim/server/server.h"
#include "sim/tools/tool_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char *const kClockOn = "[General Options]\ndebug = 2\n[Clock Check]\nclock_enable = 1\n";
constexpr double kFrame = 0.0115; // the longest frame of the simulated server (sys_ticrate 100), and a margin

std::vector<std::string> Lines(const std::string &text) { return sim::SplitLines(text); }

// As given, with no line-end translation on Windows.
void WriteText(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

sim::ServerOptions WithConfig(const std::string &text) {
    sim::ServerOptions options;
    options.configText = text;
    return options;
}

bool StartsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

// The length is compared first, because for a text shorter than the end the unsigned subtraction
// would wrap round.
bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Keeps the order of the lines. The tests depend on it when they take the first and last frame of
// a file or compare a player's life lines as a sequence.
std::vector<std::string> Matching(const std::vector<std::string> &lines, const std::string &start) {
    std::vector<std::string> found;
    for (const std::string &line : lines)
        if (StartsWith(line, start))
            found.push_back(line);
    return found;
}

// The log's messages, without "L <time>: ".
std::vector<std::string> LogMessages(const sim::Server &server) {
    std::vector<std::string> messages;
    for (const std::string &line : server.LogLines()) {
        // The stamp ends at the first colon followed by a blank. The colons within the time of day
        // are followed by digits, so they do not match. A line without a stamp is kept whole.
        const size_t at = StartsWith(line, "L ") ? line.find(": ") : std::string::npos;
        messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
}

// "traces/CL_<dd>_<mm>_<yyyy>_<hhmmss>_<subject>.trace": digits where the stamp stands.
bool IsTraceName(const std::string &name, const std::string &subject) {
    const std::string start = "traces/CL_";
    const std::string end = "_" + subject + ".trace";
    // The exact length leaves 17 characters for the stamp, which keeps the substr below in range.
    // It also refuses a name with a number added after the subject, such as the one a second try
    // at a taken name gets.
    if (!StartsWith(name, start) || !EndsWith(name, end) || name.size() != start.size() + 17 + end.size())
        return false;
    const std::string stamp = name.substr(start.size(), 17); // 05_01_2027_012045
    // In 05_01_2027_012045 the underscores stand at 2, 5 and 10, and digits elsewhere. The cast is
    // needed because isdigit is undefined for a negative char.
    for (size_t i = 0; i < stamp.size(); ++i)
        if ((i == 2 || i == 5 || i == 10) ? stamp[i] != '_' : !std::isdigit(static_cast<unsigned char>(stamp[i])))
            return false;
    return true;
}

std::string LogsFolder(const sim::Server &server) { return (fs::path(server.PluginDirectory()) / "logs").string(); }

// A trace's text replayed. Only one simulated server lives at a time: the one that wrote the
// file is gone by then.
sim::TraceReplay Replay(const std::string &text, const std::string &config) {
    std::istringstream trace(text);
    return sim::ReplayTrace(sim::ServerOptions{}, config, trace);
}

// Frames until the plugin queues a command (or `limit` seconds pass): the server's clock at the
// frame start that queued it, -1 when none came.
double RunUntilPunished(sim::Server &server, double limit) {
    const double end = server.Time() + limit;
    // Commands queued earlier are not counted: the loop waits for the number to grow. Whatever is
    // queued next ends it, so a caller who needs a certain command has to look at ServerCommands
    // afterwards.
    const size_t before = server.ServerCommands().size();
    while (server.Time() < end) {
        const double frameStart = server.Time();
        server.Frames(1);
        if (server.ServerCommands().size() > before)
            return frameStart;
    }
    return -1.0;
}

// Slot 1 is honest and slot 2 carries the factor, and the tests name both slots by number. With a
// factor of 1.0 the player called Fast is honest too.
void StartHonestAndFast(sim::Server &server, double factor) {
    server.Connect(1, "Honest");
    server.Enter(1);
    server.Move(1, sim::MoveStyle::Run, 1.0);
    server.Connect(2, "Fast");
    server.Enter(2);
    server.Move(2, sim::MoveStyle::Stand, factor);
}

struct HackCase {
    const char *name;
    const char *config;
    // Plays up to the moment from which the test waits for the punishment. It must not reach the
    // punishment itself, because RunUntilPunished counts from the commands already queued.
    std::function<void(sim::Server &)> play; // until the hacker's clock runs fast
    const char *slotStart;                   // how the file's comment says the slot's part begins
};

TEST(ClockTrace, APunishmentLeavesATraceThatReplaysToTheSameVerdict) {
    const HackCase cases[] = {
        {"a standing 1.5x clock that dies for two seconds", kClockOn,
         [](sim::Server &server) {
             StartHonestAndFast(server, 1.5);
             server.Wait(5.0);
             // The death falls into the middle of the fast run, so the file has to carry the two
             // dead seconds for the replay to reach its verdict at the same frame.
             server.Kill(2);
             server.Wait(2.0);
             server.Revive(2);
         },
         "from the check's start"},
        {"a networked 2x clock behind 10 % loss and jitter", kClockOn,
         [](sim::Server &server) {
             server.Connect(2, "Fast", sim::ClientSetup{30, 0, "", "", sim::ClientKind::Networked, "usp", 60.0});
             server.Enter(2);
             sim::ConnectionProfile connection = sim::FindNamedConnection("home")->profile;
             connection.loss = 0.1;
             connection.jitter = 0.03;
             server.SetConnection(2, connection);
             server.Wait(6.0);
             sim::SpeedHack hack;
             hack.kind = sim::SpeedHack::Kind::Constant;
             hack.factor = 2.0;
             server.SetSpeedHack(2, hack);
         },
         "from the check's start"},
        {"the check switched on by pcw_clock while the hacker plays", "[General Options]\ndebug = 2\n",
         [](sim::Server &server) {
             StartHonestAndFast(server, 1.5);
             // Ten seconds of fast play before the check is switched on. No command may come of
             // them, or the comparison with a single kick would fail.
             server.Wait(10.0);
             server.Console("pcw_clock clock_enable 1");
         },
         "from the check's start"},
        {"a hacker who enters a map that has run for seven days", kClockOn,
         [](sim::Server &server) {
             server.SetTime(7 * 86400.0);
             // The map runs for two seconds on its old time before the players enter, so the file
             // begins with the entry and not with the check's start.
             server.Wait(2.0);
             StartHonestAndFast(server, 2.0);
         },
         "from the entry into the game"},
        {"honest for 70 s, then 2x: the last minute begins after the entry", kClockOn,
         [](sim::Server &server) {
             StartHonestAndFast(server, 1.0);
             // 70 s are more than the 60 s that are kept, so the entry has already dropped out.
             // The file then has to say what lead the check held where the span begins.
             server.Wait(70.0);
             server.Move(2, sim::MoveStyle::Stand, 2.0);
         },
         "s after the entry: the check held a lead of "},
    };
    for (const HackCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both are declared outside the inner block, whose end destroys the server. The replay
        // after it runs a server of its own.
        std::string text;
        double punishedAt = -1.0;
        {
            sim::ServerOptions options = WithConfig(c.config);
            options.recordHookCalls = false;
            options.recordSounds = false;
            sim::Server server(options);
            ASSERT_TRUE(server.Load()) << server.LastError();
            server.StartMap("de_dust2", 32);
            c.play(server);
            const int fastId = server.UserId(2);
            punishedAt = RunUntilPunished(server, 60.0);
            // RunUntilPunished answers -1 when the limit passes without a command, so this catches
            // a hack that went unpunished.
            ASSERT_GT(punishedAt, 0.0);
            EXPECT_EQ(std::vector<std::string>{"kick #" + std::to_string(fastId) + "\n"}, server.ServerCommands());
            server.Wait(2.0); // the kick, and the file's last slices after the player left

            // The ban line names the file, and the file is there, complete.
            const std::vector<std::string> bans = Matching(LogMessages(server), "CL [BAN]: Name[Fast]");
            ASSERT_EQ(1u, bans.size());
            const size_t at = bans[0].find(" | Trace[");
            ASSERT_NE(std::string::npos, at) << bans[0];
            // The text " | Trace[" is 9 characters long, so the name starts at at + 9. Those 9 and
            // the closing bracket come off the rest, which gives the length size - at - 10.
            const std::string name = bans[0].substr(at + 9, bans[0].size() - at - 10);
            EXPECT_TRUE(IsTraceName(name, std::to_string(fastId))) << name;
            EXPECT_EQ(']', bans[0].back());
            ASSERT_EQ(1u, server.TraceFiles().size());
            // Both paths are normalised, since the name in the log has forward slashes and the
            // platform's own separator may differ.
            EXPECT_EQ((fs::path(LogsFolder(server)) / name).lexically_normal(),
                      fs::path(server.TraceFiles()[0]).lexically_normal());
            text = sim::ReadWholeFile(server.TraceFiles()[0]);
            const std::vector<std::string> lines = Lines(text);
            ASSERT_GT(lines.size(), 100u);
            // The last line counts the lines before it, so a file that lost lines or broke off can
            // be told from a complete one.
            EXPECT_EQ("# end of the trace, " + std::to_string(lines.size() - 1) + " lines before this one",
                      lines.back());
            EXPECT_EQ(1u, Matching(lines, "# reason the clock check punished #" + std::to_string(fastId)).size());
            EXPECT_EQ(1u, Matching(lines, "# cvar clockwindow 0.5").size());
            EXPECT_EQ(1u, Matching(lines, "# setting clock_budget 250").size());
            EXPECT_EQ(std::vector<std::string>{"N 2 " + std::to_string(fastId) + " Fast"}, Matching(lines, "N "));
            const std::vector<std::string> start = Matching(lines, "# slot 2 #" + std::to_string(fastId) + " from ");
            ASSERT_EQ(1u, start.size());
            EXPECT_NE(std::string::npos, start[0].find(c.slotStart)) << start[0];
            EXPECT_TRUE(Matching(lines, "C 1 ").empty()) << "only the punished player's commands";
            EXPECT_EQ(1u, Matching(lines, "B 2 ").size());
            EXPECT_TRUE(server.HostErrors().empty());
        }
        // Replayed with the same settings: the same player at the same frame; with a budget far
        // above what the hack gains: not punished.
        const sim::TraceReplay same = Replay(text, "");
        ASSERT_TRUE(same.error.empty()) << same.error;
        ASSERT_EQ(1u, same.slots.size());
        EXPECT_EQ("Fast", same.slots[0].name);
        EXPECT_TRUE(same.slots[0].punished);
        // The plugin saw the server's clock as a float, and so does the trace.
        EXPECT_NEAR(static_cast<float>(punishedAt), same.slots[0].first, kFrame);
        // The recorded punishment is still in the text, so a replay that merely repeated it would
        // fail here. The verdict has to be worked out anew with the changed budget.
        const sim::TraceReplay raised = Replay(text, "[Clock Check]\nclock_budget = 5000\n");
        ASSERT_EQ(1u, raised.slots.size());
        EXPECT_FALSE(raised.slots[0].punished);
    }
}

// The dead seconds are part of the evidence: a replay that let them count would punish sooner.
TEST(ClockTrace, ADeathInTheSpanIsReplayedAsOne) {
    std::string text;
    double punishedAt = -1.0;
    {
        sim::Server server(WithConfig(kClockOn));
        ASSERT_TRUE(server.Load()) << server.LastError();
        server.StartMap("de_dust2", 32);
        StartHonestAndFast(server, 3.0);
        // 3.5 s of life at three times real time, then 6 s of death. The dead time is the longer
        // part, so leaving it out or counting it makes a clear difference to the moment of the
        // punishment.
        server.Wait(3.5);
        server.Kill(2);
        server.Wait(6.0);
        server.Revive(2);
        punishedAt = RunUntilPunished(server, 30.0);
        ASSERT_GT(punishedAt, 0.0);
        server.Wait(1.0);
        ASSERT_EQ(1u, server.TraceFiles().size());
        text = sim::ReadWholeFile(server.TraceFiles()[0]);
    }
    // Alive at the start, dead, alive again: one line for the state at the beginning and one for
    // each change, not one for each frame.
    EXPECT_EQ((std::vector<std::string>{"A 2 1", "A 2 0", "A 2 1"}), Matching(Lines(text), "A 2 "));
    const sim::TraceReplay replay = Replay(text, "");
    ASSERT_EQ(1u, replay.slots.size());
    EXPECT_NEAR(static_cast<float>(punishedAt), replay.slots[0].first, kFrame);
    // The same file without its life lines: the replayed check examines the dead seconds.
    std::string alive;
    // The life lines are dropped and the rest keeps its order, so the two replays differ in
    // nothing but the deaths.
    for (const std::string &line : Lines(text))
        if (!StartsWith(line, "A "))
            alive += line + "\n";
    const sim::TraceReplay always = Replay(alive, "");
    ASSERT_EQ(1u, always.slots.size());
    // More than two seconds earlier, far beyond the margin of a frame, so the difference cannot
    // come from rounding.
    EXPECT_LT(always.slots[0].first, punishedAt - 2.0);
}

// The chart of a punishment's file: the lead as the plugin recorded it at the time, and as the
// replayed plugin computes it; the same with the same settings, another with another budget.
TEST(ClockTrace, TheChartDrawsTheReplayedPluginsLeadBesideTheRecordedOne) {
    std::string text;
    {
        sim::Server server(WithConfig(kClockOn));
        ASSERT_TRUE(server.Load()) << server.LastError();
        server.StartMap("de_dust2", 32);
        StartHonestAndFast(server, 1.5);
        ASSERT_GT(RunUntilPunished(server, 30.0), 0.0);
        server.Wait(1.0);
        ASSERT_EQ(1u, server.TraceFiles().size());
        text = sim::ReadWholeFile(server.TraceFiles()[0]);
    }
    std::istringstream same(text);
    // The last argument asks for the chart, which the replays that just need a verdict leave out.
    const sim::TraceReplay replay = sim::ReplayTrace(sim::ServerOptions{}, "", same, true);
    ASSERT_EQ(1u, replay.chart.slots.size());
    const sim::TraceChartSlot &chart = replay.chart.slots[0];
    ASSERT_GT(chart.recordedLead.size(), 50u);
    // The sizes have to agree before the loop, which uses one index for both lists.
    ASSERT_EQ(chart.recordedLead.size(), chart.lead.size());
    for (size_t i = 0; i < chart.lead.size(); ++i) {
        EXPECT_EQ(chart.recordedLead[i].time, chart.lead[i].time) << i;
        // Compared for equality and not for nearness: with the same settings the replayed plugin
        // must arrive at the very numbers that were recorded.
        EXPECT_EQ(chart.recordedLead[i].value, chart.lead[i].value) << i;
    }
    ASSERT_EQ(1u, chart.recordedPunishments.size());
    EXPECT_EQ(chart.recordedPunishments, chart.punishments);
    EXPECT_EQ(chart.recordedWarnings.size(), chart.warnings.size());
    // Three warnings, then the game time gained past three budgets punishes at once.
    EXPECT_EQ(3u, chart.warnings.size());
    const std::string svg = sim::TraceChartSvg(replay.chart, {}, 0.0, 0.0);
    EXPECT_NE(std::string::npos, svg.find("class=\"recorded-lead\""));
    EXPECT_NE(std::string::npos, svg.find("slot 2: Fast (3 warnings, punished at "));

    std::istringstream raised(text);
    const sim::TraceReplay other =
        sim::ReplayTrace(sim::ServerOptions{}, "[Clock Check]\nclock_budget = 400\n", raised, true);
    ASSERT_EQ(1u, other.chart.slots.size());
    EXPECT_EQ(400, other.chart.budget);
    // Three budgets of 400 are 1200 ms. The recording ends shortly after a punishment at three
    // budgets of 250, about 750 ms, so the replay cannot gain enough for the same punishment.
    EXPECT_TRUE(other.chart.slots[0].punishments.empty());
    EXPECT_LT(other.chart.slots[0].warnings.size(), 5u);
    // In the recorded run a lead past 250 brought a warning. A higher point here shows that this
    // line is the replayed plugin's own and not a copy of the recorded one.
    double highest = 0.0;
    for (const sim::TraceChartPoint &point : other.chart.slots[0].lead)
        highest = std::max(highest, point.value);
    EXPECT_GT(highest, 250.0) << "the replayed plugin's own lead, past the recorded budget";
}

class TraceCommand : public ::testing::Test {
  protected:
    void Start(const std::string &config) {
        sim::ServerOptions options = WithConfig(config);
        options.recordHookCalls = false;
        options.recordSounds = false;
        // Held by pointer so that a test can destroy the server in its middle, as is needed before
        // a replay.
        server = std::make_unique<sim::Server>(options);
        ASSERT_TRUE(server->Load()) << server->LastError();
        server->StartMap("de_dust2", 32);
        StartHonestAndFast(*server, 1.0);
    }
    std::string Type(const std::string &line) {
        server->ClearConsole();
        server->Console(line);
        return server->ConsoleText();
    }
    // Frames until the console says the file is written: what it said since it was cleared.
    std::string WaitForWritten(const std::string &name) {
        // The console is read before the frame is run, so a file that is already finished is found
        // at once. The text must not have been cleared since the command was typed, or the message
        // could be missed. After 2000 frames the empty result tells the caller that nothing was
        // written.
        for (int frame = 0; frame < 2000; ++frame) {
            const std::string text = server->ConsoleText();
            if (text.find("pcw_trace: " + name + " written (") != std::string::npos)
                return text;
            server->Frames(1);
        }
        return "";
    }
    std::unique_ptr<sim::Server> server;
};

const char *const kTraceUsage =
    "\nusage: pcw_trace <#userid|all> <seconds|now>\n\n"
    "\t#userid   the player of that user id (pcw_status shows them)\n"
    "\tall       every player in the game\n"
    "\tseconds   record from now on, 1 to 60 seconds, then write the trace\n"
    "\tnow       write the last 60 seconds at once\n"
    "\tthe trace goes into the log folder: traces/CL_<day>_<month>_<year>_<time>_<userid|all>.trace\n";

TEST_F(TraceCommand, WrongArgumentsPrintTheUsage) {
    Start(kClockOn);
    server->Wait(1.0);
    // Each line breaks one rule: a part is missing, the user id lacks its # or is no usable
    // number, the seconds are 0, 61, negative or followed by a letter, or there is a word too
    // many. The limits of 1 and 60 themselves are valid.
    for (const char *line :
         {"pcw_trace", "pcw_trace all", "pcw_trace #1", "pcw_trace all soon", "pcw_trace 1 now", "pcw_trace #x now",
          "pcw_trace # now", "pcw_trace #0 now", "pcw_trace #1234567890 now", "pcw_trace all 0", "pcw_trace all 61",
          "pcw_trace all -5", "pcw_trace all 5s", "pcw_trace all now extra", "pcw_trace everyone now"})
        EXPECT_EQ(kTraceUsage, Type(line)) << line;
    // These lines are well formed, so the answer names the missing player and does not print the
    // usage. No file may come of either.
    EXPECT_EQ("pcw_trace: #999 is not in the game\n", Type("pcw_trace #999 now"));
    EXPECT_EQ("pcw_trace: #999 is not in the game\n", Type("pcw_trace #999 10"));
    EXPECT_TRUE(server->TraceFiles().empty());
}

TEST_F(TraceCommand, NowWritesThePlayersLastMinute) {
    Start(kClockOn);
    // Longer than the minute that is kept, so the span below is cut by the limit and not by the
    // start of the map.
    server->Wait(70.0);
    const int id = server->UserId(2);
    const std::string answer = Type("pcw_trace #" + std::to_string(id) + " now");
    ASSERT_TRUE(StartsWith(answer, "pcw_trace: writing traces/CL_")) << answer;
    // "pcw_trace: writing " has 19 characters and the answer ends with a line end, so the name is
    // what remains of the size after taking off 20.
    const std::string name = answer.substr(19, answer.size() - 20);
    EXPECT_TRUE(IsTraceName(name, std::to_string(id))) << name;
    const std::string done = WaitForWritten(name);
    ASSERT_FALSE(done.empty());
    const std::vector<std::string> lines = Lines(sim::ReadWholeFile(LogsFolder(*server) + "/" + name));
    // The console counts the lines before the closing one, the same number that the closing line
    // itself gives, hence size - 1.
    EXPECT_NE(std::string::npos, done.find(" written (" + std::to_string(lines.size() - 1) + " lines)\n")) << done;
    EXPECT_EQ(1u, Matching(lines, "# reason pcw_trace #" + std::to_string(id) + " now").size());
    EXPECT_EQ(std::vector<std::string>{"N 2 " + std::to_string(id) + " Fast"}, Matching(lines, "N "));
    // The span: the last 60 s before the command, every frame of it.
    const std::vector<std::string> frames = Matching(lines, "F ");
    ASSERT_GT(frames.size(), 5000u);
    const double first = std::stod(frames.front().substr(2));
    const double last = std::stod(frames.back().substr(2));
    EXPECT_NEAR(60.0, last - first, kFrame);
    // Frames of about 10.7 ms make some 5600 in 60 s. The tolerance of 60 allows for the average
    // not being exactly that, while a recorder that skipped frames regularly would fall outside.
    EXPECT_NEAR(frames.size(), (last - first) / 0.0107, 60.0);
    // A player standing at real time: one 10 msec command or two a frame, about 6000 in all.
    long msec = 0;
    // The first four characters are "C 2 ", and stol reads the number after them and stops where
    // it ends. At real time these durations add up to the 60000 ms of the span.
    for (const std::string &line : Matching(lines, "C 2 "))
        msec += std::stol(line.substr(4));
    EXPECT_NEAR(60000.0, static_cast<double>(msec), 100.0);
    EXPECT_TRUE(Matching(lines, "C 1 ").empty());
}

TEST_F(TraceCommand, AllWritesEveryPlayerAndSecondsRecordFromNowOn) {
    Start(kClockOn);
    server->Wait(5.0);
    // Taken before the command, because the recording has to begin at this moment and not at some
    // point before it.
    const double asked = server->Time();
    EXPECT_EQ("pcw_trace: recording all players for 5 seconds\n", Type("pcw_trace ALL 5"));
    server->Connect(3, "Late");
    server->Enter(3);
    // 4.9 s and then 0.2 s put the end of the five seconds between the two waits. Nothing may be
    // written before it, and the message must be there after it.
    server->Wait(4.9);
    EXPECT_TRUE(server->TraceFiles().empty()) << "not before the seconds are over";
    server->ClearConsole();
    server->Wait(0.2);
    const std::string answer = server->ConsoleText();
    ASSERT_TRUE(StartsWith(answer, "pcw_trace: writing traces/CL_")) << answer;
    // Here the plugin speaks of its own accord, and more may have been printed within the same
    // wait, so the name ends at the first line end and not at the end of the text.
    const std::string name = answer.substr(19, answer.find('\n') - 19);
    EXPECT_TRUE(IsTraceName(name, "all")) << name;
    ASSERT_FALSE(WaitForWritten(name).empty());
    const std::vector<std::string> lines = Lines(sim::ReadWholeFile(LogsFolder(*server) + "/" + name));
    EXPECT_EQ((std::vector<std::string>{"N 1 " + std::to_string(server->UserId(1)) + " Honest",
                                        "N 2 " + std::to_string(server->UserId(2)) + " Fast",
                                        "N 3 " + std::to_string(server->UserId(3)) + " Late"}),
              Matching(lines, "N "));
    const std::vector<std::string> frames = Matching(lines, "F ");
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(asked, std::stod(frames.front().substr(2)), kFrame);
    EXPECT_NEAR(asked + 5.0, std::stod(frames.back().substr(2)), kFrame);
    // The late player's part begins at his entry, with the time he entered.
    const auto late = std::find(lines.begin(), lines.end(), "N 3 " + std::to_string(server->UserId(3)) + " Late");
    ASSERT_NE(lines.end(), late);
    // A player's part opens with three lines in this order: the comment on where it starts, the J
    // line and the N line. The assertion above makes sure that the N line was found before the
    // steps back from it.
    EXPECT_TRUE(StartsWith(*(late - 1), "J 3 ")) << *(late - 1);
    EXPECT_NE(std::string::npos, (late - 2)->find("from the entry into the game")) << *(late - 2);
    // Every player's verdict replays: none is punished.
    const std::string text = sim::ReadWholeFile(LogsFolder(*server) + "/" + name);
    // The text has been read and the folder's path is no longer needed, so the server can go
    // before the replay sets up another.
    server.reset();
    const sim::TraceReplay replay = Replay(text, "");
    ASSERT_EQ(3u, replay.slots.size());
    for (const sim::TraceSlotResult &slot : replay.slots)
        EXPECT_FALSE(slot.punished) << slot.name;
}

TEST_F(TraceCommand, RecordingsWaitInTurnAndTheCheckOffRecordsNothing) {
    Start(kClockOn);
    server->Wait(1.0);
    // Four recordings may wait at a time. Each is accepted with the same answer, and it is the
    // fifth that is refused.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ("pcw_trace: recording all players for 30 seconds\n", Type("pcw_trace all 30"));
    EXPECT_EQ("pcw_trace: 4 recordings are waiting already\n", Type("pcw_trace all 30"));
    EXPECT_EQ("", Type("pcw_clock clock_enable 0"));
    // Gives the plugin frames in which to notice that the check is off. The waiting recordings
    // must then come to nothing, which the empty list of files at the end shows.
    server->Wait(1.0);
    EXPECT_EQ("pcw_trace: the clock check is off, so nothing is recorded\n", Type("pcw_trace all now"));
    EXPECT_TRUE(server->TraceFiles().empty());
}

// A player's name never reaches a file name, and cannot break a line of the file.
TEST_F(TraceCommand, APlayersNameStaysInsideItsLine) {
    Start(kClockOn);
    // The name holds a path that climbs out of the folder, and a line end followed by what looks
    // like another player's N line. In the file the line end has become a blank, so there is still
    // one N line, and the file is named by the user id alone.
    server->Connect(4, "../../config.ini\nN 9 9 Forged");
    server->Enter(4);
    server->Wait(4.0);
    const int id = server->UserId(4);
    const std::string answer = Type("pcw_trace #" + std::to_string(id) + " now");
    const std::string name = answer.substr(19, answer.size() - 20);
    EXPECT_TRUE(IsTraceName(name, std::to_string(id))) << name;
    ASSERT_FALSE(WaitForWritten(name).empty());
    const std::vector<std::string> lines = Lines(sim::ReadWholeFile(LogsFolder(*server) + "/" + name));
    EXPECT_EQ(std::vector<std::string>{"N 4 " + std::to_string(id) + " ../../config.ini N 9 9 Forged"},
              Matching(lines, "N "));
}

// A frame writes a slice of the file, never the whole of a big one.
TEST_F(TraceCommand, EachFrameWritesASliceAtMost) {
    Start(kClockOn);
    // Slots 3 to 32 join the two from Start, which makes 32 players, the full server.
    for (int slot = 3; slot <= 32; ++slot) {
        server->Connect(slot, "Player" + std::to_string(slot));
        server->Enter(slot);
    }
    server->Wait(30.0);
    const std::string answer = Type("pcw_trace all now");
    const std::string path = LogsFolder(*server) + "/" + answer.substr(19, answer.size() - 20);
    size_t lines = Lines(sim::ReadWholeFile(path)).size();
    // What is in the file right after the command, before a frame has run. It has to be the short
    // header alone, because the bulk is left to the frames that follow.
    const size_t header = lines;
    EXPECT_LT(header, 30u);
    int frames = 0;
    // The test for zero lines comes first because back() on an empty list is undefined. The limit
    // of 1000 frames ends the loop if the closing line does not come.
    for (; frames < 1000 && (lines == 0 || !StartsWith(Lines(sim::ReadWholeFile(path)).back(), "# end")); ++frames) {
        server->Frames(1);
        const size_t now = Lines(sim::ReadWholeFile(path)).size();
        // 1024 lines of the slice, and the few that finish a frame (five events at most a player).
        EXPECT_LE(now - lines, 1024u + 32u * 5u + 1u) << frames;
        lines = now;
    }
    EXPECT_GT(lines, 32u * 2800u) << "every player's 30 s";
    // A frame may add at most 1024 + 160 + 1 = 1185 lines. The 89600 lines demanded above
    // therefore need 75 frames or more, so the work really was spread out.
    EXPECT_GE(frames, static_cast<int>((lines - header) / (1024 + 161)));
}

TEST(ClockTraceBounds, TheFolderHoldsAHundredTracesAtMost) {
    // The two sides of the limit: with 99 files there is room for one more, with 100 there is
    // none.
    for (int kept : {99, 100}) {
        SCOPED_TRACE(kept);
        sim::Server server(WithConfig(kClockOn));
        ASSERT_TRUE(server.Load()) << server.LastError();
        const fs::path folder = fs::path(LogsFolder(server)) / "traces";
        fs::create_directories(folder);
        for (int i = 0; i < kept; ++i)
            WriteText(folder / ("CL_01_01_2026_000000_" + std::to_string(i) + ".trace"), "old\n");
        // Neither file counts towards the hundred: one lacks the beginning of a trace's name, the
        // other its extension. If they were counted, the case with 99 would be refused too.
        WriteText(folder / "notes.txt", "not a trace\n");
        WriteText(folder / "CL_01_01_2026.log", "not a trace\n");
        server.StartMap("de_dust2", 32);
        StartHonestAndFast(server, 2.0);
        ASSERT_GT(RunUntilPunished(server, 30.0), 0.0);
        server.Wait(1.0);
        const std::vector<std::string> log = LogMessages(server);
        const std::vector<std::string> ban = Matching(log, "CL [BAN]: Name[Fast]");
        ASSERT_EQ(1u, ban.size());
        if (kept == 99) {
            EXPECT_EQ(std::string::npos, ban[0].find("Trace[-]")) << ban[0];
            // 99 old traces, the two other files and the new trace make 102. In the other case it
            // is 100 and the two others, so the number is the same and the ban line has to tell
            // the cases apart.
            EXPECT_EQ(102u, server.TraceFiles().size()); // with the two that are no traces
            EXPECT_TRUE(Matching(log, "CL [Trace]").empty());
        } else {
            EXPECT_TRUE(EndsWith(ban[0], " | Trace[-]")) << ban[0];
            EXPECT_EQ(std::vector<std::string>{"CL [Trace]: no trace of Name[Fast]: the folder traces holds 100 "
                                               "traces already"},
                      Matching(log, "CL [Trace]"));
            EXPECT_EQ(102u, server.TraceFiles().size());
        }
        EXPECT_EQ("old\n", sim::ReadWholeFile((folder / "CL_01_01_2026_000000_0.trace").string()));
        EXPECT_EQ(1u, server.ServerCommands().size()) << "the punishment stands";
    }
}

// Nothing is ever overwritten: a name that is taken is passed over for the next.
TEST(ClockTraceBounds, ANameTakenIsPassedOver) {
    sim::Server server(WithConfig(kClockOn));
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    StartHonestAndFast(server, 1.0);
    server.Wait(4.0);
    const int id = server.UserId(2);
    // Every name the next seconds can give, as files (a folder for the second try).
    const fs::path folder = fs::path(LogsFolder(server)) / "traces";
    fs::create_directories(folder);
    const std::time_t now = std::time(nullptr);
    // The stamp in a name comes from the wall clock, which goes on while the test prepares its
    // files. Taking one second back and ten ahead covers whichever second the command falls into.
    for (std::time_t second = now - 1; second <= now + 10; ++second) {
        // localtime returns a pointer to storage shared between calls, so the result is copied at
        // once.
        const std::tm local = *std::localtime(&second);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%d_%m_%Y_%H%M%S", &local);
        const std::string base = std::string("CL_") + stamp + "_" + std::to_string(id);
        WriteText(folder / (base + ".trace"), "old\n");
        // The second name is taken by a folder, which must count as taken just like a file. The
        // third try then ends in _3.
        fs::create_directory(folder / (base + "_2.trace"));
    }
    server.ClearConsole();
    server.Console("pcw_trace #" + std::to_string(id) + " now");
    const std::string answer = server.ConsoleText();
    ASSERT_TRUE(EndsWith(answer, "_" + std::to_string(id) + "_3.trace\n")) << answer;
    for (const std::string &file : server.TraceFiles()) {
        if (EndsWith(file, "_" + std::to_string(id) + ".trace")) {
            // The files that held the first name must still have their old text, so they were not
            // even emptied while a free name was sought.
            EXPECT_EQ("old\n", sim::ReadWholeFile(file)) << file;
        }
    }
}

// A write that cannot be made says so, and takes nothing else with it.
TEST(ClockTraceBounds, AFolderThatCannotBeMadeIsReportedAndThePunishmentStands) {
    struct Case {
        const char *inTheWay; // a file where a folder should be
        bool logged;          // the log itself can still be written
    } cases[] = {{"traces", true}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inTheWay);
        sim::Server server(WithConfig(kClockOn));
        ASSERT_TRUE(server.Load()) << server.LastError();
        const fs::path logs = LogsFolder(server);
        // Loading may have made the log folder already. It is removed so that a file can be put in
        // the way, in place of the traces folder inside it or of the log folder itself.
        fs::remove_all(logs);
        if (c.logged) {
            fs::create_directories(logs);
            WriteText(logs / c.inTheWay, "in the way\n");
        } else {
            WriteText(logs, "in the way\n");
        }
        server.StartMap("de_dust2", 32);
        StartHonestAndFast(server, 2.0);
        server.ClearConsole();
        const int fastId = server.UserId(2);
        ASSERT_GT(RunUntilPunished(server, 30.0), 0.0);
        // The kick is the same as with a working folder: the failed file neither delays nor
        // cancels it.
        EXPECT_EQ(std::vector<std::string>{"kick #" + std::to_string(fastId) + "\n"}, server.ServerCommands());
        const std::string line = "CL [Trace]: no trace of Name[Fast]: the folder traces cannot be made";
        if (c.logged) {
            const std::vector<std::string> log = LogMessages(server);
            EXPECT_EQ(std::vector<std::string>{line}, Matching(log, "CL [Trace]"));
            const std::vector<std::string> ban = Matching(log, "CL [BAN]: Name[Fast]");
            ASSERT_EQ(1u, ban.size());
            EXPECT_TRUE(EndsWith(ban[0], "] | Trace[-]")) << ban[0];
            // The failure is told in one place. With a working log the console says nothing of it,
            // and when the log cannot be written either, the line goes to the console, with [PCW]
            // before it.
            EXPECT_EQ(std::string::npos, server.ConsoleText().find("CL [Trace]"));
        } else {
            EXPECT_NE(std::string::npos, server.ConsoleText().find("[PCW] " + line + "\n")) << server.ConsoleText();
        }
        // The on-demand command says the same on the console.
        server.Connect(3, "Other");
        server.Enter(3);
        server.Wait(1.0);
        server.ClearConsole();
        server.Console("pcw_trace all now");
        EXPECT_NE(std::string::npos,
                  server.ConsoleText().find("pcw_trace: no trace of all players: the folder traces cannot be made\n"))
            << server.ConsoleText();
        EXPECT_TRUE(server.TraceFiles().empty());
        EXPECT_TRUE(server.HostErrors().empty());
    }
}

// The span is the last minute, or less where the rings' bounds come first: a client that sends
// more than they hold, a server that runs more frames a second.
TEST(ClockTraceBounds, TheSpanIsAMinuteOrWhatTheMemoryHolds) {
    // The spans follow from the rings: 61440 frames of 0.0005 s are 30.72 s, and 61440 commands at
    // 1500 a second are 40.96 s. The frame counts include both ends, so 60 s of 0.01 s frames give
    // 6001 and 40.96 s give 4097. The first two cases stay below 61440 and reach the full minute.
    struct Case {
        const char *name;
        double serverFrame; // seconds a frame
        double clientFps;
        double seconds;
        double span;       // expected, seconds
        size_t mostFrames; // the F lines at most
    } cases[] = {
        {"100 frames a second, a client at 1000 fps for 150 s", 0.01, 1000.0, 150.0, 60.0, 6001},
        {"1000 frames a second, a client at 1000 fps for 70 s", 0.001, 1000.0, 70.0, 60.0, 60001},
        {"2000 frames a second for 40 s: the frame ring's 61440 frames", 0.0005, 100.0, 40.0, 30.72, 61440},
        {"100 frames a second, a client at 1500 fps for 70 s: the command ring's 61440 commands", 0.01, 1500.0, 70.0,
         40.96, 4097},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::ServerOptions options = WithConfig(kClockOn);
        options.frameTime = c.serverFrame;
        options.skipMovement = true;
        options.recordHookCalls = false;
        options.recordSounds = false;
        sim::Server server(options);
        ASSERT_TRUE(server.Load()) << server.LastError();
        server.StartMap("de_dust2", 32);
        server.Connect(1, "Client");
        server.Enter(1);
        sim::ConnectionProfile connection = sim::FindNamedConnection("lan")->profile;
        connection.fps = c.clientFps;
        connection.cmdRate = 100.0;
        server.SetConnection(1, connection);
        server.Wait(c.seconds);
        server.ClearConsole();
        server.Console("pcw_trace #" + std::to_string(server.UserId(1)) + " now");
        const std::string answer = server.ConsoleText();
        ASSERT_TRUE(StartsWith(answer, "pcw_trace: writing ")) << answer;
        const std::string path = LogsFolder(server) + "/" + answer.substr(19, answer.size() - 20);
        // The header is in the file as soon as the command has answered, so there is a last line
        // to look at before the first frame.
        for (int frame = 0; frame < 5000 && !StartsWith(Lines(sim::ReadWholeFile(path)).back(), "# end"); ++frame)
            server.Frames(1);
        const std::vector<std::string> lines = Lines(sim::ReadWholeFile(path));
        ASSERT_TRUE(StartsWith(lines.back(), "# end")) << lines.back();
        const std::vector<std::string> frames = Matching(lines, "F ");
        ASSERT_FALSE(frames.empty());
        const double span = std::stod(frames.back().substr(2)) - std::stod(frames.front().substr(2));
        EXPECT_NEAR(c.span, span, 0.1);
        EXPECT_LE(frames.size(), c.mostFrames);
        // Every command of the span is there: the client's msec add up to the time it covers.
        long msec = 0;
        for (const std::string &line : Matching(lines, "C 1 "))
            msec += std::stol(line.substr(4));
        // Links the two rings: when one of them runs short, the file must begin where both still
        // reach back. Otherwise the commands would cover less time than the frames do, or more.
        EXPECT_NEAR(span * 1000.0, static_cast<double>(msec), 40.0);
        EXPECT_LE(Matching(lines, "C 1 ").size(), 61440u);
    }
}

TEST(ClockTraceOff, NothingIsRecordedRegisteredOrWritten) {
    {
        sim::Server server(WithConfig("[General Options]\ndebug = 2\n"));
        ASSERT_TRUE(server.Load()) << server.LastError();
        EXPECT_FALSE(server.CommandExists("pcw_trace"));
        server.StartMap("de_dust2", 32);
        server.Connect(1, "Runner");
        server.Enter(1);
        // A punishment by another check, so the test also shows that a kick alone does not make a
        // traces folder while the clock check is off.
        server.Move(1, sim::MoveStyle::Run, 3.0); // punished by the footstep checks
        server.Wait(15.0);
        EXPECT_EQ(1u, server.ServerCommands().size());
        EXPECT_FALSE(server.CommandExists("pcw_trace"));
        EXPECT_FALSE(fs::exists(fs::path(LogsFolder(server)) / "traces"));
        // Switched on, the command comes with the check's first frame.
        server.Console("pcw_clock clock_enable 1");
        // The setting changes at once, but the command is registered in the next frame, so it must
        // still be missing here and present one frame later.
        EXPECT_FALSE(server.CommandExists("pcw_trace"));
        server.Frames(1);
        EXPECT_TRUE(server.CommandExists("pcw_trace"));
    }
    // On at start-up: at once, before any map.
    sim::Server started(WithConfig(kClockOn));
    ASSERT_TRUE(started.Load()) << started.LastError();
    EXPECT_TRUE(started.CommandExists("pcw_trace"));
}

// Unloaded while a file is being written: the file ends where it stands, and says so.
TEST(ClockTraceOff, AnUnloadClosesTheFilesBeingWritten) {
    sim::Server server(WithConfig(kClockOn));
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    StartHonestAndFast(server, 1.0);
    // Thirty seconds give about 2800 frame lines besides the commands. That is more than one frame
    // may write, so the file is surely unfinished after the single frame below.
    server.Wait(30.0);
    server.ClearConsole();
    server.Console("pcw_trace all now");
    const std::string answer = server.ConsoleText();
    const std::string path = LogsFolder(server) + "/" + answer.substr(19, answer.size() - 20);
    server.Frames(1);
    server.EndMap();
    ASSERT_EQ(1, server.Detach());
    const std::vector<std::string> lines = Lines(sim::ReadWholeFile(path));
    ASSERT_FALSE(lines.empty());
    // This line stands in place of the usual "# end", so a reader can tell a file cut short from a
    // complete one.
    EXPECT_EQ("# cut here: the plugin was unloaded", lines.back());
    EXPECT_TRUE(server.HostErrors().empty());
}

} // namespace
