// The operator's view of the built plugin on a simulated server: the start-up report on the
// console and in the log, config.ini, the log file and its folder, and the console commands.
#include "sim/server/server.h"

#include "../common/log_timestamps.h"
#include "../common/operator_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

#if defined(_WIN32)
constexpr const char *kPlatform = "Windows";
// The engine variant on which the plugin finds no build number. Its name depends on the platform,
// so the failure table below can use one constant on both systems.
constexpr const char *kNoBuildEngine = "stock-nopattern";
#else
constexpr const char *kPlatform = "Linux";
constexpr const char *kNoBuildEngine = "stock-nobuild";
#endif

// Every "L <timestamp>: " prefix becomes "L <time>: ", after checking the timestamp's shape.
std::vector<std::string> MaskTimestamps(std::vector<std::string> lines) {
    for (std::string &line : lines)
        line = MaskTimestampPrefixes(line);
    return lines;
}

// Builds the name from the local date with two-digit day and month: 5 March 2024 gives
// "L_05_03_2024.log". That is 16 characters for a four-digit year, a length the path tests further
// down count on.
std::string TodaysLogName() {
    const std::time_t now = std::time(nullptr);
    char name[64];
    std::strftime(name, sizeof(name), "L_%d_%m_%Y.log", std::localtime(&now));
    return name;
}

// The file part of the header: the log's path from the game directory on, as the plugin
// sees its own path.
std::string HeaderFile(const sim::Server &server, const std::string &fileName) {
    std::string path = server.ReportedPluginPath();
    // Cutting behind the last slash drops the library's file name and keeps the folder. The result
    // starts at the first "cstrike", so "/tmp/x/cstrike/addons/pacewarden/p.so" becomes
    // "cstrike/addons/pacewarden/logs/<fileName>". The server's root must not contain that word
    // itself, and a path without it makes substr throw.
    path = path.substr(0, path.rfind('/') + 1) + "logs/" + fileName;
    return path.substr(path.find("cstrike"));
}

std::string Header(const sim::Server &server, const std::string &fileName) {
    return "L <time>: Log file started (file \"" + HeaderFile(server, fileName) +
           "\") (dir \"cstrike\") (mod \"Counter-Strike 1.6\") (version \"1.0\")";
}

// The expected text is for masked log lines. On Linux, LoadedLine("HLDS", 8684) ends in: Build
// HLDS version defined Linux "8684" (cstrike).
std::string LoadedLine(const char *engine, int build) {
    return std::string("L <time>: Loaded: Version 1.0 Build ") + engine + " version defined " + kPlatform + " \"" +
           std::to_string(build) + "\" (cstrike)";
}

// One entry per log line, in the order in which the plugin writes them; the first alone carries a
// timestamp. Tests address entries by position: 3 is pcw_warning, 5 is pcw_update and 7 is
// pcw_new_value, so inserting or moving an entry means adjusting those indexes too.
const std::vector<std::string> kSummaryWithDebug2 = {
    "L <time>: Settings: -> ", "debug  \"2\"",           "pcw_enable  \"1\"",        "pcw_warning  \"4\"",
    "pcw_debug  \"1\"",        "pcw_update  \"0.0030\"", "pcw_reset  \"5.0000\"",    "pcw_new_value  \"240\"",
    "pcw_new_warn  \"8\"",     "pcw_new_debug  \"1\"",   "pcw_new_wait  \"0.5000\"", "pcw_new_reset  \"90.0000\"",
    "ns_enable  \"1\"",        "ns_type  \"0\"",         "ns_warning  \"5\"",        "ns_wait  \"10.0000\"",
};

// The usage table with the load values but `debug`.
std::string UsageWithDebug(int debug) {
    std::string usage = kDefaultUsage;
    // The leading tab keeps the search from stopping at a name that merely ends in "debug", such
    // as pcw_debug. If the usage text no longer holds this row, find returns npos and replace
    // throws, so a changed table cannot go unnoticed.
    const std::string row = "\tdebug            0 - ";
    usage.replace(usage.find(row), row.size(), "\tdebug            " + std::to_string(debug) + " - ");
    return usage;
}

// Options not set here keep their defaults. Callers that need more change the returned copy before
// they construct the server from it.
sim::ServerOptions WithConfig(const std::string &text) {
    sim::ServerOptions options;
    options.configText = text;
    return options;
}

// The index of the first console line equal to `line`, or -1.
int ConsoleLineIndex(const sim::Server &server, const std::string &line) {
    const std::vector<std::string> lines = server.ConsoleLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return static_cast<int>(i);
    return -1;
}

int FirstConsoleLineStartingWith(const sim::Server &server, const std::string &start) {
    const std::vector<std::string> lines = server.ConsoleLines();
    // A console line shorter than `start` compares as different, so neither empty nor short lines
    // need a check of their own.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, start.size(), start) == 0)
            return static_cast<int>(i);
    return -1;
}

bool HasConsoleLineStartingWith(const sim::Server &server, const std::string &start) {
    // Index 0 is a valid hit; only -1 means that no line matched.
    return FirstConsoleLineStartingWith(server, start) >= 0;
}

TEST(OperatorStartUp, WithLoggingOnTheLogTellsTheWholeStartUp) {
    sim::Server server(WithConfig("[General Options]\ndebug = 2\n"));
    ASSERT_TRUE(server.Load()) << server.LastError();

    // The configuration result follows the console's own "Loaded" line.
    const int loaded = FirstConsoleLineStartingWith(server, "[PCW] Loaded: Version 1.0 Build HLDS ");
    const int config = ConsoleLineIndex(server, "[PCW] Loaded: Config Read.");
    EXPECT_GE(loaded, 0) << server.ConsoleText();
    // A missing config line is caught here as well: its index is -1, which cannot be greater than
    // a found `loaded`.
    EXPECT_LT(loaded, config) << server.ConsoleText();

    // This has to be a fatal check, because the next line takes the first element.
    ASSERT_EQ(1u, server.LogFiles().size());
    const std::string fileName = std::filesystem::path(server.LogFiles()[0]).filename().string();
    EXPECT_EQ(TodaysLogName(), fileName);

    // The log has the two "Loaded" lines in the opposite order to the console: the configuration
    // result comes first, then the version line. Level 2 adds the settings summary behind them.
    std::vector<std::string> expected = {Header(server, fileName), "L <time>: Loaded: Config Read.",
                                         LoadedLine("HLDS", 8684)};
    expected.insert(expected.end(), kSummaryWithDebug2.begin(), kSummaryWithDebug2.end());
    EXPECT_EQ(expected, MaskTimestamps(server.LogLines()));
    EXPECT_TRUE(server.HostErrors().empty());
}

TEST(OperatorStartUp, TheLogStoresPlatformLineEnds) {
    sim::Server server(WithConfig("[General Options]\ndebug = 1\n"));
    ASSERT_TRUE(server.Load()) << server.LastError();
    const std::string text = server.LogText();
    size_t lineFeeds = 0;
    size_t carriageReturns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lineFeeds;
            // Only a carriage return directly before a line feed counts as part of a line end. The
            // index check keeps the first character from looking at a position before the text.
            if (i > 0 && text[i - 1] == '\r')
                ++carriageReturns;
        }
    }
    // At debug 1 the start-up writes three lines: the header, the configuration result and the
    // version line. On Windows each must end in a carriage return and a line feed, on Linux in a
    // line feed alone.
    EXPECT_EQ(3u, lineFeeds);
    EXPECT_EQ(std::string(kPlatform) == "Windows" ? 3u : 0u, carriageReturns);
}

TEST(OperatorStartUp, OnReHldsTheLogNamesIt) {
    sim::ServerOptions options = WithConfig("[General Options]\ndebug = 1\n");
    options.engineVariant = "rehlds";
    sim::Server server(options);
    ASSERT_TRUE(server.Load()) << server.LastError();
    const std::vector<std::string> lines = MaskTimestamps(server.LogLines());
    ASSERT_EQ(3u, lines.size());
    // Index 2 is the version line, behind the header and the configuration result. Both the
    // engine's name and its build number differ from the stock variant's.
    EXPECT_EQ(LoadedLine("ReHLDS", 3000), lines[2]);
}

TEST(OperatorStartUp, WithoutConfigFileTheConsoleSaysSoAndNoLogIsMade) {
    sim::Server server;
    // A missing config.ini does not stop the start-up: Load succeeds, and `debug` stays at 0, so
    // not even the log folder is made.
    ASSERT_TRUE(server.Load()) << server.LastError();
    EXPECT_GE(ConsoleLineIndex(server, "[PCW] Error: Config Fail."), 0) << server.ConsoleText();
    EXPECT_TRUE(server.LogFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(server.PluginDirectory()) / "logs"));
}

TEST(OperatorStartUp, DebugOneWritesNoSummaryButMapChanges) {
    // The section name in lower case and the Windows line ends are part of the test: the exact log
    // below appears only if the section is still recognised and the value is still read as 1.
    sim::Server server(WithConfig("[general options]\r\ndebug = 1\r\n"));
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    server.StartMap("cs_office", 20);
    const std::string fileName = std::filesystem::path(server.LogFiles().at(0)).filename().string();
    EXPECT_EQ((std::vector<std::string>{
                  Header(server, fileName),
                  "L <time>: Loaded: Config Read.",
                  LoadedLine("HLDS", 8684),
                  "L <time>: Changelevel Server (map \"de_dust2\") (maxplayers \"32\")",
                  "L <time>: Changelevel Server (map \"cs_office\") (maxplayers \"20\")",
              }),
              MaskTimestamps(server.LogLines()));
}

TEST(OperatorStartUp, TheDocumentedConfigExampleApplies) {
    sim::Server server(WithConfig(kDocumentedConfigExample));
    ASSERT_TRUE(server.Load()) << server.LastError();
    // The example differs from the load values in debug and in the two settings replaced here. All
    // other summary entries must come out unchanged, which shows that the example sets nothing
    // else by accident.
    std::vector<std::string> summary = kSummaryWithDebug2;
    summary[5] = "pcw_update  \"0.0050\"";
    summary[7] = "pcw_new_value  \"1000\"";
    const std::vector<std::string> lines = MaskTimestamps(server.LogLines());
    ASSERT_EQ(3u + summary.size(), lines.size());
    // The three start-up lines are skipped, so the comparison begins at the "Settings" line.
    EXPECT_EQ(summary, std::vector<std::string>(lines.begin() + 3, lines.end()));
}

TEST(OperatorStartUp, BadConfigBytesNeitherCrashNorStopTheStartUp) {
    std::string text = "[General Options]\n" + std::string(10000, 'x') + "\n";
    // The explicit length keeps the zero byte inside the string: 12 characters of "pcw_warn = 9",
    // the zero, 7 of "garbage" and the line feed make 21. Without it the string would end at the
    // 9.
    text += std::string("pcw_warn = 9\0garbage\n", 21);
    // The last line has no line feed, and its setting starts behind 4094 blanks, so the line is
    // 4103 characters long and "debug" lies across its 4096th character. The setting must still
    // apply: the summary counted below appears only if debug became 2.
    text += "\xff\xfe\x80 = 1\n" + std::string(4094, ' ') + "debug = 2";
    sim::Server server(WithConfig(text));
    ASSERT_TRUE(server.Load()) << server.LastError();
    EXPECT_GE(ConsoleLineIndex(server, "[PCW] Loaded: Config Read."), 0);
    const std::vector<std::string> lines = MaskTimestamps(server.LogLines());
    ASSERT_EQ(3u + kSummaryWithDebug2.size(), lines.size());
    // Index 6 is three start-up lines plus entry 3 of the summary. The key pcw_warn is shown there
    // as pcw_warning, and its value ends at the zero byte.
    EXPECT_EQ("pcw_warning  \"9\"", lines[6]);
}

TEST(OperatorStartUp, ALaterLoadOnTheSameDayAppendsWithoutANewHeader) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("pcw_operator_e2e_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(root);
    std::string fileName;
    std::vector<std::string> firstLines;
    {
        sim::ServerOptions options = WithConfig("[General Options]\ndebug = 1\n");
        options.root = root.string();
        // Both servers work in the same root. The first must leave its files behind when it is
        // destroyed, or the second would start with an empty folder and write a header again.
        options.keepFiles = true;
        sim::Server server(options);
        ASSERT_TRUE(server.Load()) << server.LastError();
        fileName = std::filesystem::path(server.LogFiles().at(0)).filename().string();
        // The lines are copied out while the first server still exists; the end of this block
        // destroys it before the second one loads.
        firstLines = MaskTimestamps(server.LogLines());
    }
    sim::ServerOptions options = WithConfig("[General Options]\ndebug = 1\n");
    options.root = root.string();
    options.keepFiles = true;
    {
        sim::Server server(options);
        ASSERT_TRUE(server.Load()) << server.LastError();
        ASSERT_EQ(1u, server.LogFiles().size());
        // The second start adds its two lines to the first three. A repeated header or an
        // overwritten file would both change this list of five.
        std::vector<std::string> expected = firstLines;
        expected.push_back("L <time>: Loaded: Config Read.");
        expected.push_back(LoadedLine("HLDS", 8684));
        EXPECT_EQ(expected, MaskTimestamps(server.LogLines()));
        EXPECT_EQ(3u, firstLines.size());
    }
    std::error_code ignored;
    // The second server is gone by now, so nothing of it holds files below the root. With the
    // error code, a failed removal does not throw and leaves the test result alone.
    std::filesystem::remove_all(root, ignored);
}

const std::string kNoPluginDirectoryLine = "[PCW] Error: can't find the path to a running metamod-plugin.";

// Before config.ini is read `debug` holds its load value 0: a failure then leaves no log, and
// its error line on the console is the operator's only trace, after the console's "Loaded" line.
TEST(OperatorStartUp, FailuresBeforeTheConfigIsReadAreSaidOnTheConsoleOnly) {
    struct Case {
        const char *what;
        sim::PathAnswer pathAnswer;
        const char *engineVariant;
        std::string consoleLine;
        bool afterLoadedLine; // a build number that cannot be found comes before it
    } cases[] = {
        {"no plugin path", sim::PathAnswer::Null, "stock", kNoPluginDirectoryLine, true},
        {"a path with backslashes", sim::PathAnswer::Backslashes, "stock", kNoPluginDirectoryLine, true},
        {"no build number", sim::PathAnswer::Normal, kNoBuildEngine, "[PCW] Error: HLDS version \"undefined\"", false},
    };
    for (const Case &c : cases) {
        sim::ServerOptions options = WithConfig("[General Options]\ndebug = 2\n");
        options.pluginPathAnswer = c.pathAnswer;
        options.engineVariant = c.engineVariant;
        sim::Server server(options);
        EXPECT_FALSE(server.Load()) << c.what;
        // Zero tells that the library was loaded and refused to attach. A library that could not
        // be loaded at all gives another value, a difference the plugin path test below relies on.
        EXPECT_EQ(0, server.AttachResult()) << c.what;
        const std::vector<std::string> lines = server.ConsoleLines();
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), c.consoleLine)) << c.what << "\n" << server.ConsoleText();
        const int loaded = FirstConsoleLineStartingWith(server, "[PCW] Loaded: Version 1.0 Build HLDS ");
        if (c.afterLoadedLine) {
            EXPECT_GE(loaded, 0) << c.what;
            // The error must be the very next line, so nothing may be printed between the version
            // line and the failure.
            EXPECT_EQ(loaded + 1, ConsoleLineIndex(server, c.consoleLine)) << c.what << "\n" << server.ConsoleText();
        } else {
            EXPECT_LT(loaded, 0) << c.what;
            // Without a build number the start-up ends before the plugin folder matters: there is
            // no version line and no complaint about the path.
            EXPECT_FALSE(HasConsoleLineStartingWith(server, "[PCW] Error: can't find")) << c.what;
        }
        // Neither result may appear, since a "Config Fail" would also mean that the start-up had
        // gone on to config.ini.
        EXPECT_FALSE(HasConsoleLineStartingWith(server, "[PCW] Loaded: Config")) << c.what;
        EXPECT_FALSE(HasConsoleLineStartingWith(server, "[PCW] Error: Config")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(server.PluginDirectory()) / "logs")) << c.what;
        EXPECT_TRUE(server.HostErrors().empty()) << c.what;
    }
}

// Each test gets its own loaded server with a running map, so settings changed by one test do not
// reach the next. Logging is at level 1, which is why an unchanged usage table shows debug as 1.
class OperatorCommands : public ::testing::Test {
  protected:
    OperatorCommands() : server(WithConfig("[General Options]\ndebug = 1\n")) {}
    // Loading happens here and not in the constructor because a fatal assertion needs a function
    // that can return early.
    void SetUp() override {
        ASSERT_TRUE(server.Load()) << server.LastError();
        server.StartMap("de_dust2", 32);
    }
    std::string Type(const std::string &line) {
        // Clearing first makes the returned text the output of this one command; an empty result
        // then means the command was silent.
        server.ClearConsole();
        server.Console(line);
        return server.ConsoleText();
    }
    sim::Server server;
};

TEST_F(OperatorCommands, VersionVariableAndCommandsAreRegistered) {
    ASSERT_NE(nullptr, server.CvarString("pcw_version"));
    EXPECT_STREQ("1.0", server.CvarString("pcw_version"));
    EXPECT_TRUE(server.CommandExists("pcw_cvar"));
    EXPECT_TRUE(server.CommandExists("pcw_info"));
}

TEST_F(OperatorCommands, CvarChangesSilentlyOrPrintsTheUsage) {
    const std::string longWord(1000, 'w');
    // The rows share one server, so their order matters. The rows that expect the usage come first
    // and must change nothing, because each compares the whole table with the load values. The
    // accepted changes follow and print nothing. They also show that names match in any case, that
    // further words are ignored, and that long values and percent signs pass without output.
    struct Case {
        std::string line;
        bool usage;
    } cases[] = {
        {"pcw_cvar", true},
        {"pcw_cvar debug", true},
        {"pcw_cvar pcw_speed 3", true},
        {"pcw_cvar pcw_warn \"\"", true},
        {"pcw_cvar \"\" \"\"", true},
        {"pcw_cvar " + longWord + " " + longWord, true},
        {"pcw_cvar ns_ban \"" + longWord + "\"", false},
        {"pcw_cvar pcw_ban \"say %s%n%x [userid]\"", false},
        {"pcw_cvar Pcw_Warn 4 extra", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.usage ? UsageWithDebug(1) : "", Type(c.line)) << c.line.substr(0, 40);
    EXPECT_TRUE(server.HostErrors().empty());
}

TEST_F(OperatorCommands, ChangedValuesShowAndTakeEffect) {
    // Values out of range are moved to a limit without a message: 9 becomes 3, and a typed 0.5 for
    // pcw_new_wait becomes 1.0, although 0.5 is its load value.
    EXPECT_EQ("", Type("pcw_cvar DEBUG 9"));
    EXPECT_EQ("", Type("pcw_cvar pcw_new_wait 0.5"));
    std::string expected = UsageWithDebug(3);
    // The replaced text has 22 characters: 12 for the name, 2 blanks and 8 for the number.
    expected.replace(expected.find("pcw_new_wait  0.500000"), 22, "pcw_new_wait  1.000000");
    EXPECT_EQ(expected, Type("pcw_cvar"));

    // The new debug level holds at the next line: the map change is written, then logging stops.
    server.StartMap("de_inferno", 16);
    EXPECT_EQ("", Type("pcw_cvar debug 0"));
    server.StartMap("de_nuke", 16);
    const std::vector<std::string> lines = MaskTimestamps(server.LogLines());
    ASSERT_FALSE(lines.empty());
    // With de_inferno still in the last line, the change to de_nuke was not logged.
    EXPECT_EQ("L <time>: Changelevel Server (map \"de_inferno\") (maxplayers \"16\")", lines.back());
}

TEST_F(OperatorCommands, InfoPrintsThePluginRecord) {
    // Author and website are taken from the plugin's own record, so the test checks that the
    // command prints them in the right rows, whatever they are. The other rows are fixed text.
    const sim::PluginInfoText &info = server.PluginInfo();
    EXPECT_EQ("\n"
              "                   [Info]\n"
              "\n"
              "              Author: " +
                  info.author +
                  "\n"
                  "                Name: Pacewarden\n"
                  "             Version: 1.0\n"
                  "                Date: 2015-12-25\n"
                  "             Website: " +
                  info.url +
                  "\n"
                  "    Constant support: the Pacewarden contributors\n"
                  "   Pacewarden, by the Pacewarden contributors\n"
                  "\n"
                  "\n",
              Type("pcw_info ignored words"));
}

} // namespace

namespace {

// A fresh folder for one test below the temporary folder, removed at the end.
class TemporaryBase {
  public:
    // This only chooses the path; the folders are made by the test or the server. The random
    // number keeps repeated or parallel runs apart.
    explicit TemporaryBase(const char *prefix)
        : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()))) {}
    // The error code matters here, since an exception leaving a destructor ends the program. Tests
    // declare this object before the server, so the server is destroyed first and the folder is
    // removed after it.
    ~TemporaryBase() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // needs it.
    TemporaryBase(const TemporaryBase &) = delete;
    TemporaryBase &operator=(const TemporaryBase &) = delete;
    const std::filesystem::path &Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Both outer slashes belong to the 27 characters, as the length calculations below expect.
const std::string kPluginFolder = "/cstrike/addons/pacewarden/";

std::string PluginFileName() { return std::filesystem::path(sim::DefaultPluginPath()).filename().string(); }

// A plugin folder of exactly 250 characters: "config.ini" does not fit behind it in a path of
// 255, and a path cut there would name the file "confi". The library has a short name so that
// its own path fits.
TEST(OperatorStartUp, AConfigPathThatDoesNotFitIsNotCutIntoAnotherFile) {
    // The folder and "config.ini" take 255 characters at most: a folder of 245 still reads its
    // file, one of 246 and more fails, and the cut name ("...config.in", "...confi") is never opened.
    struct Case {
        size_t folderLength;
        const char *consoleLine;
    } cases[] = {
        {245, "[PCW] Loaded: Config Read."},
        {246, "[PCW] Error: Config Fail."},
        {250, "[PCW] Error: Config Fail."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("plugin folder of " + std::to_string(c.folderLength) + " characters");
        TemporaryBase base("pcw-long-");
        const std::filesystem::path shortBinary =
            base.Path() / ("p" + std::filesystem::path(sim::DefaultPluginPath()).extension().string());
        // The padding fills the folder up to the wanted length; the 1 is the slash behind the
        // base. With a base of 24 characters and a target of 245 it is 245 - 27 - 24 - 1 = 193.
        // The base must be short enough for this, as the unsigned result cannot become negative.
        const size_t padding = c.folderLength - kPluginFolder.size() - base.Path().generic_string().size() - 1;
        const std::filesystem::path root = base.Path() / std::string(padding, 'x');
        const std::string pluginDirectory = root.generic_string() + kPluginFolder;
        ASSERT_EQ(c.folderLength, pluginDirectory.size());
        std::filesystem::create_directories(pluginDirectory);
        std::filesystem::copy_file(sim::DefaultPluginPath(), shortBinary);
        // What a path cut at 255 characters would name, as a file of its own.
        const std::string configName = "config.ini";
        if (c.folderLength + configName.size() > 255) {
            // The planted file is a valid configuration, so opening the cut name would show up as
            // "Config Read". For 246 the name keeps 9 characters, "config.in"; for 250 it keeps 5,
            // "confi". The stream closes at the end of the block, before the plugin starts.
            std::ofstream cut(pluginDirectory + configName.substr(0, 255 - c.folderLength));
            cut << "[General Options]\ndebug = 2\n";
        }

        sim::ServerOptions options;
        options.pluginPath = shortBinary.string();
        options.root = root.string();
        options.configText = "[General Options]\ndebug = 2\n";
        sim::Server server(options);
        ASSERT_TRUE(server.Load()) << server.LastError();
        EXPECT_GE(ConsoleLineIndex(server, c.consoleLine), 0) << server.ConsoleText();
        // Either way no log file: the log file's path (folder, "logs/", the file name) does not fit.
        EXPECT_TRUE(server.LogFiles().empty());
    }
}

// A plugin path over 255 characters is not cut: the start-up fails as for a missing path, so
// nothing is read and no log is made, neither beside the plugin nor in the folder that the
// first 255 characters would name. Windows loads no library from a path past 259 characters;
// the deep case, whose plugin folder alone is longer than 255, runs on Linux only.
TEST(OperatorStartUp, APluginPathThatDoesNotFitFindsNoPluginDirectory) {
    struct Case {
        const char *what;
        size_t pathLength; // 0: the deep case
        bool attaches;
    } cases[] = {
        {"255 characters", 255, true},
        {"256 characters", 256, false},
        {"259 characters", 259, false},
        {"a folder past 255 characters", 0, false},
    };
    const std::string fileName = PluginFileName();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryBase base("pcw-plugin-path-");
        const size_t baseLength = base.Path().generic_string().size() + 1;
        std::filesystem::path root;
        std::filesystem::path cutFolder; // where the first 255 characters end
        if (c.pathLength != 0) {
            // Here the length counts the whole plugin path including the library's name, so that
            // is subtracted too. `baseLength` already contains the slash.
            const size_t padding = c.pathLength - baseLength - kPluginFolder.size() - fileName.size();
            root = base.Path() / std::string(padding, 'x');
            cutFolder = root / "cstrike" / "addons" / "pacewarden";
        } else {
            cutFolder = base.Path() / std::string(40, 'd');
            // Together with its slash this makes the root 256 characters long. The first 255 end
            // inside the name of 'e's, so the last slash among them is the one behind `cutFolder`,
            // and a cut path would lead there.
            root = cutFolder / std::string(255 - cutFolder.generic_string().size(), 'e');
        }
        std::filesystem::create_directories(cutFolder);
        {
            std::ofstream config(cutFolder / "config.ini");
            // A valid configuration that turns logging on is the bait: using the folder of a cut
            // path would print "Config Read".
            config << "[General Options]\ndebug = 2\n";
        }
        sim::ServerOptions options = WithConfig("[General Options]\ndebug = 2\n");
        options.root = root.string();
        sim::Server server(options);
        const bool loaded = server.Load();
        if (c.pathLength != 0) {
            // The length is compared with the path the plugin was really given, so a mistake in
            // the padding cannot turn this into a test of another length.
            ASSERT_EQ(c.pathLength, server.ReportedPluginPath().size());
        } else {
            ASSERT_GT(server.PluginDirectory().size(), 255u);
        }
        // A refused attach gives zero and goes on to the checks below. Any other value means the
        // plugin's code had no say, so the remaining checks would prove nothing.
        if (!loaded && server.AttachResult() != 0) {
            // The library itself did not load: a path too long for Windows.
            EXPECT_EQ(std::string("Windows"), kPlatform) << server.LastError();
            EXPECT_TRUE(server.LastError().find("cannot load the plugin") != std::string::npos) << server.LastError();
            continue;
        }
        EXPECT_EQ(c.attaches, loaded) << server.LastError();
        if (c.attaches) {
            EXPECT_GE(ConsoleLineIndex(server, "[PCW] Loaded: Config Read."), 0) << server.ConsoleText();
            continue;
        }
        EXPECT_GE(ConsoleLineIndex(server, kNoPluginDirectoryLine), 0) << server.ConsoleText();
        EXPECT_FALSE(HasConsoleLineStartingWith(server, "[PCW] Loaded: Config")) << server.ConsoleText();
        EXPECT_FALSE(HasConsoleLineStartingWith(server, "[PCW] Error: Config")) << server.ConsoleText();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(server.PluginDirectory()) / "logs"));
        // In the cases with a fixed length this is the plugin's own folder again; in the deep case
        // it is a different one.
        EXPECT_FALSE(std::filesystem::exists(cutFolder / "logs"));
        EXPECT_TRUE(server.HostErrors().empty());
    }
}

// A plugin folder of 236 characters: the plugin path, config.ini and the log folder fit, the
// log file's path (21 characters more) does not. Only the log file is missing.
TEST(OperatorStartUp, ALogFilePathThatDoesNotFitWritesNoLogFile) {
    TemporaryBase base("pcw-log-path-");
    // The folder's 236 characters include its last slash. With "config.ini" that makes 246 and
    // with "logs/" 241, both within 255; the log file's path comes to 257.
    const size_t padding = 236 - base.Path().generic_string().size() - 1 - kPluginFolder.size();
    sim::ServerOptions options = WithConfig("[General Options]\ndebug = 2\n");
    options.root = (base.Path() / std::string(padding, 'x')).string();
    sim::Server server(options);
    ASSERT_TRUE(server.Load()) << server.LastError();
    const std::string reported = server.ReportedPluginPath();
    ASSERT_EQ(236u, reported.rfind('/') + 1);
    // The map change is a further occasion to write to the log, so the missing file is tested
    // beyond the start-up.
    server.StartMap("de_dust2", 32);
    EXPECT_GE(ConsoleLineIndex(server, "[PCW] Loaded: Config Read."), 0) << server.ConsoleText();
    server.ClearConsole();
    server.Console("pcw_cvar");
    // The table shows debug as 2, so logging was on and the missing log file cannot come from a
    // setting that was not read.
    EXPECT_EQ(UsageWithDebug(2), server.ConsoleText()) << "config.ini was read";
    const std::filesystem::path pluginDirectory = server.PluginDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(pluginDirectory / "logs")) << "the folder is made as always";
    EXPECT_TRUE(server.LogFiles().empty()) << "no file of a cut name either";
    std::vector<std::string> entries;
    for (const auto &entry : std::filesystem::directory_iterator(pluginDirectory))
        entries.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. The expected list is sorted as well, which requires
    // the library's name to come after "logs".
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ((std::vector<std::string>{"config.ini", "logs", PluginFileName()}), entries);
    EXPECT_TRUE(server.HostErrors().empty());
}

// A folder named config.ini opens for reading on Linux; it is no configuration on either system.
TEST(OperatorStartUp, AFolderNamedConfigIniIsAConfigFailure) {
    sim::Server server;
    // The folder has to exist before Load, because the start-up is when config.ini is opened. The
    // server got no configuration text, so no file of that name is in the way.
    std::filesystem::create_directories(std::filesystem::path(server.PluginDirectory()) / "config.ini");
    ASSERT_TRUE(server.Load()) << server.LastError();
    EXPECT_GE(ConsoleLineIndex(server, "[PCW] Error: Config Fail."), 0) << server.ConsoleText();
    EXPECT_FALSE(HasConsoleLineStartingWith(server, "[PCW] Loaded: Config")) << server.ConsoleText();
    EXPECT_TRUE(server.LogFiles().empty());
}

} // namespace
