// Console lines and the plugin's log file: cuts, levels, the folder, the header of a new
// file, the start-up steps and the lines the log writer owns.
#include "operator_test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using operator_test::consoleText;
using operator_test::MaskTimestamps;
using operator_test::OperatorTest;
using operator_test::ReadBytes;
using operator_test::ScratchFolder;
using operator_test::WithLineEnds;
using operator_test::WriteBytes;

using ConsolePrintTest = OperatorTest;

// The cut has a step in it: lengths 1045 and 1046 both print 1045 characters, while 1047 and the
// longer lengths print 1046. The line feed follows in each case, also after an empty or a cut
// message, so the next console line starts on its own row.
TEST_F(ConsolePrintTest, AddsALineFeedAndCutsLongLines) {
    struct Case {
        size_t length;
        std::string printed;
    } cases[] = {
        {0, "\n"},
        {1, "a\n"},
        {1045, std::string(1045, 'a') + "\n"},
        {1046, std::string(1045, 'a') + "\n"},
        {1047, std::string(1046, 'a') + "\n"},
        {1048, std::string(1046, 'a') + "\n"},
        {5000, std::string(1046, 'a') + "\n"},
    };
    for (const Case &c : cases) {
        // CaptureServerPrint appends, so the text of the case before must go first.
        consoleText.clear();
        ConsolePrint("%s", std::string(c.length, 'a').c_str());
        EXPECT_EQ(c.printed, consoleText) << c.length;
    }
}

TEST_F(ConsolePrintTest, AFormatEndingInALineFeedGivesAnEmptyLine) {
    ConsolePrint("can't query %s module\n", "engine");
    EXPECT_EQ("can't query engine module\n\n", consoleText);
}

TEST_F(ConsolePrintTest, OutsideTextIsPrintedAsItIs) {
    // The last argument goes through %s, so its own conversions stay plain characters. That "%%"
    // still has both its signs shows that the finished line is not used as a format a second time.
    ConsolePrint("[%s] %s", "PCW", "%s%n%x%%");
    EXPECT_EQ("[PCW] %s%n%x%%\n", consoleText);
}

TEST_F(ConsolePrintTest, WithoutAnEnginePrintNothingHappens) {
    // SetUp put CaptureServerPrint here. With null in its place the test gets through only if
    // ConsolePrint looks at the pointer before it calls it.
    engineFuncs.pfnServerPrint = nullptr;
    ConsolePrint("%s", "lost");
    EXPECT_EQ("", consoleText);
}

// The plugin sits in <scratch>/cstrike/addons/pcw/ of a Counter-Strike server.
class LogTest : public OperatorTest {
  protected:
    // The base SetUp comes first because it empties logTarget, which the last two calls fill. The
    // directory is set before the file is named, as the file's path lies below it. serverIdentity
    // is not reset by OperatorTest, so it is filled anew here for tests that change it.
    void SetUp() override {
        OperatorTest::SetUp();
        std::snprintf(serverIdentity.gameDirectory, sizeof(serverIdentity.gameDirectory), "%s", "cstrike");
        serverIdentity.gameKind = GameCstrike;
        serverIdentity.isReHLDS = false;
        serverIdentity.buildNumber = 6153;
        pluginDirectory = scratch.Folder("cstrike/addons/pcw");
        SetUpLogDirectory(pluginDirectory.c_str());
        NameLogFile();
    }

    // A file that cannot be opened reads as an empty string, so "" stands for a missing file as
    // well as for an empty one. The path is taken at the time of the call and follows a test that
    // moves the log.
    std::string LogFile() const { return ReadBytes(logTarget.logFilePath); }
    bool LogFolderExists() const { return std::filesystem::is_directory(logTarget.logDirectory); }
    // With an empty path rfind gives npos, and npos + 1 wraps to 0, so the result is an empty name
    // and not an exception.
    std::string FileName() const {
        const std::string path = logTarget.logFilePath;
        return path.substr(path.rfind('/') + 1);
    }
    // The file name is attached directly, so fromGameDirectory must end in '/'. The game directory
    // is read from serverIdentity at the time of the call; a test that changes it must do so
    // first. The line ends in a bare line feed and has a masked time, so it is compared after
    // WithLineEnds and MaskTimestamps.
    std::string Header(const char *fromGameDirectory, const char *mod = "Counter-Strike 1.6") const {
        return std::string("L <time>: Log file started (file \"") + fromGameDirectory + FileName() + "\") (dir \"" +
               serverIdentity.gameDirectory + "\") (mod \"" + mod + "\") (version \"1.0\")\n";
    }

    // GoogleTest builds a new fixture object for each test, so each has its own folder. It is
    // deleted with the object, after TearDown has cleared the log paths that point into it.
    ScratchFolder scratch;
    // Ends in '/', as ScratchFolder::Folder returns it; the tests attach names to it without a
    // separator.
    std::string pluginDirectory;
};

// The stored folder has no '/' at its end, though the plugin directory it is made from has one.
// The '/' before the file name belongs to the file path only.
TEST_F(LogTest, LogPathsFollowThePluginDirectory) {
    EXPECT_EQ(pluginDirectory + "logs", logTarget.logDirectory);
    EXPECT_EQ(pluginDirectory + "logs/" + FileName(), logTarget.logFilePath);
}

TEST_F(LogTest, TheFileIsNamedByTheLocalDateAtStartUp) {
    const auto nameOf = [](const std::tm &time) {
        char name[64];
        std::strftime(name, sizeof(name), "L_%d_%m_%Y.log", &time);
        return std::string(name);
    };
    // Midnight may fall between two readings of the clock. The file is named again between two
    // readings of the date, so its name must match at least one of them.
    const std::string before = nameOf(os::LocalTime());
    NameLogFile();
    const std::string after = nameOf(os::LocalTime());
    EXPECT_TRUE(FileName() == before || FileName() == after) << FileName();
    // "L_" is 2 characters, the date with its two underscores 10 and ".log" 4.
    EXPECT_EQ(16u, FileName().size()) << "two-digit day and month, four-digit year";
    // A text such as "12/18/2026 - 21:00:00" has 10 + 3 + 8 = 21 characters. It is already filled
    // here, although no line has been written yet.
    EXPECT_EQ(21u, std::string(logTarget.timestampText).size()) << logTarget.timestampText;
}

// With debug at 0 no level is written, not even 0. At 1 the levels 0 and 1 go through, at 2 level
// 2 as well, and 3 adds nothing to that for these three levels.
TEST_F(LogTest, DebugDecidesWhichLevelsAreWritten) {
    struct Case {
        int32_t debug;
        int32_t level;
        bool written;
    } cases[] = {
        {0, 0, false}, {0, 1, false}, {0, 2, false}, {1, 0, true}, {1, 1, true}, {1, 2, false},
        {2, 0, true},  {2, 1, true},  {2, 2, true},  {3, 0, true}, {3, 1, true}, {3, 2, true},
    };
    for (const Case &c : cases) {
        // Without its folder each case starts with a new file, so a written line is expected with
        // its header again, and a folder found afterwards was made by this case.
        std::filesystem::remove_all(logTarget.logDirectory);
        settings.debug = c.debug;
        EXPECT_EQ(c.written, LogWrite(c.level, false, "%s", "line")) << c.debug << "/" << c.level;
        EXPECT_EQ(c.written ? WithLineEnds(Header("cstrike/addons/pcw/logs/") + "L <time>: line\n") : "",
                  MaskTimestamps(LogFile()))
            << c.debug << "/" << c.level;
        // With logging on, even a filtered line makes the folder; with it off, nothing does.
        EXPECT_EQ(c.debug != 0, LogFolderExists()) << c.debug << "/" << c.level;
    }
}

// The folder is made open to read for everyone and writable by the owner only (what the
// umask leaves of rwxr-xr-x), and writing lines leaves no descriptor open.
TEST_F(LogTest, TheFolderIsMadeRwxrXrXAndLinesLeaveNothingOpen) {
    settings.debug = 1;
    // Taken before the first line, so the making of the folder and the new file with its header is
    // covered too. Where descriptors cannot be listed both readings are -1 and the comparison
    // holds by itself.
    const long before = operator_test::OpenDescriptors();
    for (int line = 0; line < 3; ++line)
        ASSERT_TRUE(LogWrite(1, false, "%s", "line"));
    EXPECT_EQ(operator_test::OpenDescriptors(), before);
#if !defined(_WIN32)
    // umask can only be read by setting it, so it is set to 0 and put back at once; it belongs to
    // the whole process.
    const mode_t mask = umask(0);
    umask(mask);
    const auto permissions = std::filesystem::status(logTarget.logDirectory).permissions();
    // With a umask of 022 this expects 0755, with 027 it expects 0750.
    EXPECT_EQ(static_cast<unsigned>(permissions), 0755u & ~static_cast<unsigned>(mask));
#endif
}

// A new file starts with one header line naming its path from the game directory on (its first
// match in the plugin's path) and the game's mod; a file that existed, or a path without the game
// directory, gets none.
TEST_F(LogTest, TheHeaderLineOfANewFile) {
    struct Case {
        const char *what;
        const char *pluginFolder; // inside the scratch folder
        const char *gameDirectory;
        int32_t gameKind;
        bool fileExisted;
        // The match need not be a whole folder name: in "cstrike_server/cstrike/addons/pcw" the
        // text "cstrike" is first found in "cstrike_server", so the header's path begins there and
        // not at the real game folder.
        const char *headerFrom; // the file's path as the header gives it; null: no header
        const char *mod;
    } cases[] = {
        {"a new file", "cstrike/addons/pcw", "cstrike", GameCstrike, false, "cstrike/addons/pcw/logs/",
         "Counter-Strike 1.6"},
        {"a file that existed", "cstrike/addons/pcw", "cstrike", GameCstrike, true, nullptr, ""},
        {"another game", "cstrike/addons/pcw", "cstrike", GameOther, false, "cstrike/addons/pcw/logs/", "Unknown"},
        {"Condition Zero", "cstrike/addons/pcw", "cstrike", GameCzero, false, "cstrike/addons/pcw/logs/",
         "Counter-Strike Condition Zero"},
        {"the first match of the game directory", "cstrike_server/cstrike/addons/pcw", "cstrike", GameCstrike, false,
         "cstrike_server/cstrike/addons/pcw/logs/", "Counter-Strike 1.6"},
        {"the game directory not in the path", "cstrike/addons/pcw", "czero", GameCzero, false, nullptr, ""},
    };
    settings.debug = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pluginDirectory = scratch.Folder(c.pluginFolder);
        std::snprintf(serverIdentity.gameDirectory, sizeof(serverIdentity.gameDirectory), "%s", c.gameDirectory);
        serverIdentity.gameKind = c.gameKind;
        SetUpLogDirectory(pluginDirectory.c_str());
        NameLogFile();
        // Most cases share one plugin folder, so the file of the case before must go or it would
        // count as one that existed. The paths are set by now, so this removes the folder the case
        // will use.
        std::filesystem::remove_all(logTarget.logDirectory);
        if (c.fileExisted) {
            std::filesystem::create_directories(logTarget.logDirectory);
            // The file is there but has no bytes: that it exists keeps the header out, whatever
            // its size.
            WriteBytes(logTarget.logFilePath, "");
        }
        EXPECT_TRUE(LogWrite(0, false, "%s", "Loaded: Config Read."));
        // The second line shows that the header stands once, before the first line, and is not
        // repeated when the file is opened again.
        EXPECT_TRUE(LogWrite(1, false, "Changelevel Server (map \"%s\") (maxplayers \"%d\")", "de_dust2", 32));
        EXPECT_EQ(WithLineEnds((c.headerFrom != nullptr ? Header(c.headerFrom, c.mod) : std::string()) +
                               "L <time>: Loaded: Config Read.\n" +
                               "L <time>: Changelevel Server (map \"de_dust2\") (maxplayers \"32\")\n"),
                  MaskTimestamps(LogFile()));
    }
}

// A message goes into the file as it is, cut at 2047 characters; a line feed in it starts a line
// without the prefix.
TEST_F(LogTest, AMessageIsWrittenAsItIsUpTo2047Characters) {
    struct Case {
        const char *what;
        int32_t debug;
        int32_t level;
        // The limit counts the message alone: the prefix and the line feed come on top of the 2047
        // characters, and the other 953 of the 3000 are lost.
        std::string message;
        std::string written;
    } cases[] = {
        {"a long message", 1, 1, std::string(3000, 'm'), "L <time>: " + std::string(2047, 'm') + "\n"},
        {"a message with a line feed", 2, 2, "one\ntwo", "L <time>: one\ntwo\n"},
    };
    // WriteBytes does not make folders, so this one must exist before the loop writes into it.
    std::filesystem::create_directories(logTarget.logDirectory);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An existing empty file gets no header, which leaves only the message to compare, and it
        // clears away the line of the case before.
        WriteBytes(logTarget.logFilePath, "");
        settings.debug = c.debug;
        LogWrite(c.level, false, "%s", c.message.c_str());
        EXPECT_EQ(WithLineEnds(c.written), MaskTimestamps(LogFile()));
    }
}

TEST_F(LogTest, EchoPrintsTheMessageAfterTheTagOnlyWhenTheFileOpens) {
    settings.debug = 1;
    EXPECT_TRUE(LogWrite(1, true, "%s", "Error: can't find the path to a running metamod-plugin."));
    EXPECT_EQ("[PCW] Error: can't find the path to a running metamod-plugin.\n", consoleText);

    consoleText.clear();
    // The first write has made the log folder, so the path now names something that exists but
    // cannot be opened for writing.
    std::snprintf(logTarget.logFilePath, sizeof(logTarget.logFilePath), "%s", logTarget.logDirectory);
    EXPECT_FALSE(LogWrite(1, true, "%s", "lost")) << "a folder cannot be opened as the file";
    EXPECT_EQ("", consoleText);

    // With logging off the echo is silent too: it is part of a successful write, not a separate
    // way to the console.
    settings.debug = 0;
    EXPECT_FALSE(LogWrite(1, true, "%s", "lost"));
    EXPECT_EQ("", consoleText);
}

// A start-up failure is said on the console once, whatever `debug` holds; the log has it too
// when a log can be written.
TEST_F(LogTest, AStartUpFailureIsAlwaysOnTheConsoleAndInTheLogWhenThereIsOne) {
    const std::string text = "Error: can't find the path to a running metamod-plugin.";
    const std::string consoleLine = "[PCW] " + text + "\n";
    struct Case {
        const char *what;
        int32_t debug;
        bool logOpens;
    } cases[] = {
        {"debug 0, as before config.ini is read", 0, true},
        {"debug 1 with a log", 1, true},
        {"debug 3 with a log", 3, true},
        {"debug 1 with a log that cannot be opened", 1, false},
    };
    std::filesystem::create_directories(logTarget.logDirectory);
    // Kept because logTarget.logFilePath is overwritten in the loop. The file is read back through
    // this copy, also when the log was pointed at the folder.
    const std::string filePath = logTarget.logFilePath;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new file, as the expected text has the header in it.
        std::filesystem::remove(filePath);
        std::snprintf(logTarget.logFilePath, sizeof(logTarget.logFilePath), "%s",
                      c.logOpens ? filePath.c_str() : logTarget.logDirectory);
        consoleText.clear();
        settings.debug = c.debug;
        ReportStartupFailure(text.c_str());
        // The whole console text is compared, so a second copy, such as an echo from the log on
        // top of the direct print, would fail the cases where the log opens.
        EXPECT_EQ(consoleLine, consoleText);
        EXPECT_EQ(c.debug != 0 && c.logOpens
                      ? WithLineEnds(Header("cstrike/addons/pcw/logs/") + "L <time>: " + text + "\n")
                      : "",
                  MaskTimestamps(ReadBytes(filePath)));
    }
}

TEST_F(LogTest, AFolderThatCannotBeMadeLosesTheLineAndIsTriedAgain) {
    // The parent folder is not created yet. LogWrite makes the "logs" folder only and not the
    // folders above it, so the first line has nowhere to go.
    const std::string parent = pluginDirectory + "missing/";
    SetUpLogDirectory(parent.c_str());
    NameLogFile();
    settings.debug = 1;
    EXPECT_FALSE(LogWrite(1, true, "%s", "lost"));
    EXPECT_EQ("", consoleText);
    EXPECT_FALSE(LogFolderExists());

    // Once the parent exists the next line makes the folder and the file: the failure before is
    // not remembered. The lost line is not made up for either, as the file holds only the header
    // and "kept".
    std::filesystem::create_directories(parent);
    EXPECT_TRUE(LogWrite(1, false, "%s", "kept"));
    EXPECT_EQ(WithLineEnds(Header("cstrike/addons/pcw/missing/logs/") + "L <time>: kept\n"), MaskTimestamps(LogFile()));
}

// A plugin folder of 240 characters: its log folder fits, the file path behind it does not.
// The folder is still made; no file is written, not even one of a cut name.
TEST_F(LogTest, ALogFilePathThatDoesNotFitWritesNoFile) {
    // The 1 is the '/' that Folder adds at the end. The scratch path must be shorter than 240
    // characters, or this unsigned subtraction wraps round.
    const size_t padding = 240 - pluginDirectory.size() - 1;
    pluginDirectory = scratch.Folder("cstrike/addons/pcw/" + std::string(padding, 'f'));
    // "logs" brings the path to 244 characters, which fits; '/' and the 16 characters of the file
    // name bring it to 261, past the limit of 255.
    ASSERT_EQ(240u, pluginDirectory.size());
    SetUpLogDirectory(pluginDirectory.c_str());
    NameLogFile();
    settings.debug = 1;
    EXPECT_FALSE(LogWrite(1, true, "%s", "lost"));
    EXPECT_EQ("", consoleText) << "no echo without the file";
    ASSERT_TRUE(LogFolderExists());
    EXPECT_TRUE(std::filesystem::is_empty(logTarget.logDirectory));
    // Counts what lies beside "logs" in the plugin folder. Together with the empty log folder this
    // shows that no file of a shortened name was left in either place.
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(pluginDirectory))
        entries += entry.path().filename() == "logs" ? 0 : 1;
    EXPECT_EQ(0u, entries);
}

TEST_F(LogTest, BeforeTheLogIsSetUpNothingIsWritten) {
    // Undoes what SetUp prepared, so both paths are empty. Logging is on, so the missing path is
    // what stops the line and its echo.
    logTarget = LogTarget{};
    settings.debug = 1;
    EXPECT_FALSE(LogWrite(1, true, "%s", "lost"));
    EXPECT_EQ("", consoleText);
}

TEST_F(LogTest, StartUpLineNamesVersionEngineAndPlatform) {
    struct Case {
        bool isReHLDS;
        // Printed with its sign: -12 appears as "-12".
        int32_t build;
        std::string line;
    } cases[] = {
        {false, 6153,
         std::string("Loaded: Version 1.0 Build HLDS version defined ") + os::PlatformName() + " \"6153\" (cstrike)"},
        {true, -12,
         std::string("Loaded: Version 1.0 Build ReHLDS version defined ") + os::PlatformName() + " \"-12\" (cstrike)"},
    };
    settings.debug = 1;
    std::filesystem::create_directories(logTarget.logDirectory);
    for (const Case &c : cases) {
        // Emptying the file rather than removing it keeps the header out of the comparison.
        WriteBytes(logTarget.logFilePath, "");
        serverIdentity.isReHLDS = c.isReHLDS;
        serverIdentity.buildNumber = c.build;
        ReportStartup();
        EXPECT_EQ(WithLineEnds("L <time>: " + c.line + "\n"), MaskTimestamps(LogFile()));
    }
}

TEST_F(LogTest, MapChangeLineReadsTheEngineGlobals) {
    // mapname is an offset from pStringBase, not a pointer. Offset 0 is the empty string made by
    // the leading zero byte, so the map's name begins at offset 1.
    const char strings[] = "\0de_dust2";
    globalvars_t globals{};
    globals.pStringBase = strings;
    globals.mapname = 1;
    globals.maxClients = 32;
    engineGlobals = &globals;
    settings.debug = 1;
    std::filesystem::create_directories(logTarget.logDirectory);
    WriteBytes(logTarget.logFilePath, "");
    LogChangelevel();
    EXPECT_EQ(WithLineEnds("L <time>: Changelevel Server (map \"de_dust2\") (maxplayers \"32\")\n"),
              MaskTimestamps(LogFile()));
    EXPECT_EQ(consoleText, ""); // the log only
    // globals lives on this test's stack, so the pointer must not outlast it. The checks above are
    // EXPECT and not ASSERT, so a failed one still gets here.
    engineGlobals = nullptr;
}

TEST_F(LogTest, SettingsSummaryShowsFifteenValues) {
    // The other fourteen values are those the settings hold at load, restored by SetUp, so a
    // changed default has to be changed in the text below too. Numbers with a fraction are shown
    // with four decimals, 0.003 as "0.0030".
    settings.debug = 2;
    std::filesystem::create_directories(logTarget.logDirectory);
    WriteBytes(logTarget.logFilePath, "");
    LogSettingsSummary();
    // The summary is one message with line feeds in it, so only its first line has the time
    // prefix.
    EXPECT_EQ(WithLineEnds("L <time>: Settings: -> \n"
                           "debug  \"2\"\n"
                           "pcw_enable  \"1\"\n"
                           "pcw_warning  \"4\"\n"
                           "pcw_debug  \"1\"\n"
                           "pcw_update  \"0.0030\"\n"
                           "pcw_reset  \"5.0000\"\n"
                           "pcw_new_value  \"240\"\n"
                           "pcw_new_warn  \"8\"\n"
                           "pcw_new_debug  \"1\"\n"
                           "pcw_new_wait  \"0.5000\"\n"
                           "pcw_new_reset  \"90.0000\"\n"
                           "ns_enable  \"1\"\n"
                           "ns_type  \"0\"\n"
                           "ns_warning  \"5\"\n"
                           "ns_wait  \"10.0000\"\n"),
              MaskTimestamps(LogFile()));

    settings.debug = 1;
    // The file is emptied so that the summary written at debug 2 cannot be taken for a new one.
    WriteBytes(logTarget.logFilePath, "");
    LogSettingsSummary();
    EXPECT_EQ("", LogFile()) << "the summary is a level 2 line";
}

// Metamod's answer to pfnGetPluginPath, for the plugin directory lookup.
const char *pluginPath = nullptr;
// Answers only for the plugin's own pluginInfo. A lookup with another id gets null, and the cases
// that expect a directory would fail.
const char *FakeGetPluginPath(plid_t plugin) { return plugin == &pluginInfo ? pluginPath : nullptr; }

TEST_F(OperatorTest, PluginDirectoryIsThePathUpToItsLastSlash) {
    // Paths of 255 and 256 characters; and one whose first 255 characters end in a parent
    // folder, "/srv/ddd.../", which a cut path would name.
    const std::string fits = "/srv/" + std::string(235, 'd') + "/pacewarden.dll";
    const std::string tooLong = "/srv/" + std::string(236, 'd') + "/pacewarden.dll";
    const std::string deep = "/srv/" + std::string(40, 'd') + "/" + std::string(300, 'e') + "/pacewarden_i386.so";
    struct Case {
        const char *path;
        // Only '/' separates folders: a path with backslashes alone counts as one without a
        // directory and is not found. A path that already ends in '/' is its own directory.
        bool found;
        std::string directory;
    } cases[] = {
        {"C:/hlds/cstrike/addons/pcw/pacewarden.dll", true, "C:/hlds/cstrike/addons/pcw/"},
        {"/srv/hlds/cstrike/addons/pcw/pacewarden_i386.so", true, "/srv/hlds/cstrike/addons/pcw/"},
        {"/pacewarden.dll", true, "/"},
        {"addons/pcw/", true, "addons/pcw/"},
        {"C:\\hlds\\cstrike\\addons\\pcw\\pacewarden.dll", false, ""},
        {"pacewarden.dll", false, ""},
        {"", false, ""},
        {nullptr, false, ""},
        {fits.c_str(), true, fits.substr(0, fits.size() - 14)},
        {tooLong.c_str(), false, ""},
        {deep.c_str(), false, ""},
    };
    // 5 + 235 + 15 characters. This holds the case to the longest path that is taken; tooLong has
    // one more and is refused, although its directory alone would fit the buffer.
    ASSERT_EQ(255u, fits.size());
    mutil_funcs_t utilities{};
    utilities.pfnGetPluginPath = FakeGetPluginPath;
    metaUtil = &utilities;
    for (const Case &c : cases) {
        pluginPath = c.path;
        char directory[256] = "unchanged";
        EXPECT_EQ(c.found, FindPluginDirectory(directory, sizeof(directory))) << (c.path ? c.path : "null");
        if (c.found) {
            EXPECT_EQ(c.directory, directory) << (c.path ? c.path : "null");
        }
    }
    // A directory that does not fit the caller's buffer is not cut either.
    pluginPath = "/srv/hlds/pacewarden.dll";
    // "/srv/hlds/" has 10 characters and needs 11 bytes with its terminator, so this buffer is one
    // byte short and the next one just large enough.
    char small[10] = "unchanged";
    EXPECT_FALSE(FindPluginDirectory(small, sizeof(small)));
    char exact[11];
    EXPECT_TRUE(FindPluginDirectory(exact, sizeof(exact)));
    EXPECT_STREQ("/srv/hlds/", exact);
    // utilities is local to this test, so the global pointer is cleared before it goes.
    metaUtil = nullptr;
}

TEST_F(OperatorTest, LogPathsOfTheDocumentedExample) {
    SetUpLogDirectory("C:/hlds/cstrike/addons/pcw/");
    NameLogFile();
    EXPECT_STREQ("C:/hlds/cstrike/addons/pcw/logs", logTarget.logDirectory);
    const std::string path = logTarget.logFilePath;
    // The plugin directory has 27 characters and "logs/L_" has 7, which makes 34. The date after
    // it changes from day to day and is left out.
    EXPECT_EQ("C:/hlds/cstrike/addons/pcw/logs/L_", path.substr(0, 34));
    EXPECT_EQ(".log", path.substr(path.size() - 4));
}

// A path over 255 characters stays empty: cut, "<directory>lo" would be another folder and
// "<directory>logs/L_18_12_20" a file that several days share.
TEST_F(OperatorTest, LogPathsThatDoNotFitStayEmpty) {
    struct Case {
        // The cases stand on both sides of each limit: 234 + 21 = 255 fits and 235 + 21 = 256 does
        // not; 251 + 4 = 255 fits and 252 + 4 = 256 does not.
        size_t directoryLength; // of the plugin directory, with its final '/'
        bool folderFits;        // "<directory>logs": 4 more characters
        bool fileFits;          // "<directory>logs/L_dd_mm_yyyy.log": 21 more
    } cases[] = {
        {234, true, true}, {235, true, false}, {251, true, false}, {252, false, false}, {300, false, false},
    };
    for (const Case &c : cases) {
        // The two slashes count towards the length, hence the 2 taken off.
        const std::string directory = "/" + std::string(c.directoryLength - 2, 'p') + "/";
        // Old text in both paths shows that one that does not fit is emptied, not just left as it
        // was.
        std::snprintf(logTarget.logDirectory, sizeof(logTarget.logDirectory), "%s", "stale");
        std::snprintf(logTarget.logFilePath, sizeof(logTarget.logFilePath), "%s", "stale");
        SetUpLogDirectory(directory.c_str());
        NameLogFile();
        EXPECT_EQ(c.folderFits ? directory + "logs" : "", logTarget.logDirectory) << c.directoryLength;
        const std::string file = logTarget.logFilePath;
        if (c.fileFits) {
            EXPECT_EQ(255u, file.size());
            EXPECT_EQ(directory + "logs/L_", file.substr(0, c.directoryLength + 7));
            EXPECT_EQ(".log", file.substr(file.size() - 4));
        } else {
            EXPECT_EQ("", file) << c.directoryLength;
        }
    }
}

TEST(PlayerText, ControlCharactersBecomeBlanks) {
    // A line feed in a player's name would start a new line in the log that could look like a real
    // entry; as a blank it stays within its own line. Bytes from 0x80 up are kept, so UTF-8 names
    // survive, and percent signs are plain text.
    struct Case {
        std::string text;
        std::string copied;
    } cases[] = {
        {"Runner", "Runner"},
        {"", ""},
        {"\nL 12/18/2026 - 21:00:00: [BAN]", " L 12/18/2026 - 21:00:00: [BAN]"},
        {"a\r\nb", "a  b"},
        {"\t\x1b[31mred", "  [31mred"},
        {"J\xc3\xbcrgen \xe2\x98\x85 \x80\xff", "J\xc3\xbcrgen \xe2\x98\x85 \x80\xff"},
        {"% %s %n", "% %s %n"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        // Filled so that a missing terminator shows up as trailing 'x' characters in the
        // comparison.
        std::memset(buffer, 'x', sizeof(buffer));
        CopyPlayerText(buffer, sizeof(buffer), c.text.c_str());
        EXPECT_EQ(c.copied, buffer) << c.text;
    }
    // Every byte from 1 to 255 on its own: only the control characters change.
    for (int byte = 1; byte < 256; ++byte) {
        const char text[2] = {static_cast<char>(byte), '\0'};
        char buffer[2];
        CopyPlayerText(buffer, sizeof(buffer), text);
        // The bytes 0x80 to 0x9F are not treated as control characters, as they also occur inside
        // UTF-8 characters.
        const bool control = byte < 0x20 || byte == 0x7F;
        EXPECT_EQ(control ? ' ' : text[0], buffer[0]) << byte;
    }
}

TEST(PlayerText, StaysInsideItsBuffer) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // The size counts the terminator: 4 leaves room for "abc" and its zero byte in buffer[3], so
    // buffer[4] must keep its fill.
    CopyPlayerText(buffer, 4, "abc\ndef");
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ('x', buffer[4]);
    CopyPlayerText(buffer, 1, "abc");
    EXPECT_STREQ("", buffer);
    buffer[0] = 'x';
    // With a size of 0 there is no room even for the terminator, so nothing may be written.
    CopyPlayerText(buffer, 0, "abc");
    EXPECT_EQ('x', buffer[0]);
}

// A column of characters: whole UTF-8 characters only, counted as the terminal shows them.
TEST(PlayerText, ColumnsAreCutAndCountedByCharacters) {
    // Sixteen characters of two bytes each, 32 bytes in all: one more than a 32-byte buffer holds
    // beside its terminator.
    const std::string cyrillic16 = "\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98"
                                   "\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98\xd0\x98";
    struct Case {
        const char *what;
        std::string text;
        // There is room for 31 bytes. Fifteen two-byte characters take 30, and the sixteenth would
        // need two more, so it is dropped whole. With an "a" in front the same fifteen end exactly
        // at byte 31 and make 16 characters.
        std::string copied; // in a buffer of 32 bytes, as pcw_status has
        size_t characters;
    } cases[] = {
        {"ASCII", "Alpha", "Alpha", 5},
        {"empty", "", "", 0},
        {"two-byte characters", "\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba", "\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba",
         5},
        {"three and four bytes", "\xe2\x98\x85-\xf0\x9f\x98\x80", "\xe2\x98\x85-\xf0\x9f\x98\x80", 3},
        {"31 ASCII bytes fill the column", std::string(31, 'a'), std::string(31, 'a'), 31},
        {"32 ASCII bytes are cut at 31", std::string(32, 'a'), std::string(31, 'a'), 31},
        {"a character across the cut is left out", cyrillic16, cyrillic16.substr(0, 30), 15},
        {"one more byte before it: the cut falls behind it", "a" + cyrillic16, "a" + cyrillic16.substr(0, 30), 16},
        {"control characters become blanks", "a\nb\x7f", "a b ", 4},
        {"a lone continuation byte and a bad lead are one each", "\x80x\xff\xc0\x80", "\x80x\xff\xc0\x80", 5},
        {"a lead without its continuation bytes", "ab\xe2\x98", "ab\xe2\x98", 4},
        {"a lead before a control character", "\xd0\n", "\xd0 ", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than the 32 bytes the function is told of, so a write past that size would change
        // buffer[32].
        char buffer[40];
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(c.characters, CopyPlayerCharacters(buffer, 32, c.text.c_str()));
        EXPECT_EQ(c.copied, buffer);
        EXPECT_EQ('x', buffer[32]);
    }
    // Each lead byte before three continuation bytes: the character it begins takes as many of
    // them as UTF-8 gives it, each byte left over is one more.
    struct LeadCase {
        unsigned char lead;
        // Four less the continuation bytes the lead takes: 0xC2 to 0xDF take one and leave 3, 0xE0
        // to 0xEF take two and leave 2, 0xF0 to 0xF4 take three and leave 1. The other leads here
        // take none, so all four bytes count on their own.
        size_t characters;
    } leads[] = {
        {0x80, 4}, {0xBF, 4}, {0xC0, 4}, {0xC1, 4}, {0xC2, 3}, {0xDF, 3}, {0xE0, 2},
        {0xEF, 2}, {0xF0, 1}, {0xF4, 1}, {0xF5, 4}, {0xFF, 4}, {'a', 4},
    };
    for (const LeadCase &c : leads) {
        const char text[] = {static_cast<char>(c.lead), '\x80', '\x80', '\x80', '\0'};
        char copy[32];
        EXPECT_EQ(c.characters, CopyPlayerCharacters(copy, sizeof(copy), text)) << static_cast<int>(c.lead);
        // Counting does not repair anything: bytes that form no proper character are copied as
        // they are.
        EXPECT_STREQ(text, copy);
    }
    // A continuation byte is 10xxxxxx: anything else after a lead leaves every byte on its own.
    struct BrokenCase {
        const char *text;
        // An incomplete character is not counted as one: "\xe2\x98x" gives 3, although its second
        // byte is a proper continuation.
        size_t characters;
    } broken[] = {{"\xd0\xc0", 2}, {"\xd0x", 2}, {"\xe2\x98x", 3}, {"\xf0\x9f\x98x", 4}};
    for (const BrokenCase &c : broken) {
        char copy[32];
        EXPECT_EQ(c.characters, CopyPlayerCharacters(copy, sizeof(copy), c.text)) << c.text;
        EXPECT_STREQ(c.text, copy);
    }
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // Size 0 writes nothing and size 1 only the terminator; both return 0.
    EXPECT_EQ(0u, CopyPlayerCharacters(buffer, 0, "abc"));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(0u, CopyPlayerCharacters(buffer, 1, "abc"));
    EXPECT_STREQ("", buffer);
    // Two bytes of room hold the first two-byte character, and the second is left out.
    EXPECT_EQ(1u, CopyPlayerCharacters(buffer, 3, "\xd0\x98\xd0\x98"));
    EXPECT_STREQ("\xd0\x98", buffer);
}

} // namespace
