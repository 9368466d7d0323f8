// config.ini: what the reader takes from a file, what it skips, how it survives bad input,
// the start-up report of the result, and the sample file that ships with the plugin.
#include "config/config_file.h"

#include "../common/operator_texts.h"
#include "operator_test_support.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using operator_test::consoleText;
using operator_test::MaskTimestamps;
using operator_test::OpenDescriptors;
using operator_test::OperatorTest;
using operator_test::ReadBytes;
using operator_test::ScratchFolder;
using operator_test::WithLineEnds;
using operator_test::WriteBytes;

// Compares the raw bytes, so padding and what lies behind a template's terminator count as well.
// The two sides match only when one began as a copy of the other and both were changed alike.
bool SameSettings(const Settings &a, const Settings &b) { return std::memcmp(&a, &b, sizeof(Settings)) == 0; }

class ConfigFileTest : public OperatorTest {
  protected:
    void SetUp() override {
        // The base set-up runs first: the copy of settings taken after it is the baseline that the
        // cases start from and are compared with.
        OperatorTest::SetUp();
        startUpSettings = settings;
        // Folder returns its path with a trailing separator, so the file name is simply appended.
        path = scratch.Folder("cstrike/addons/pcw") + "config.ini";
    }

    // Reads `content` as config.ini and tells whether exactly the expected changes were made.
    ::testing::AssertionResult ReadsAs(const std::string &content, void (*change)(Settings &)) {
        // Going back to the baseline here lets the tables run many files in one test without one
        // case's values reaching the next.
        settings = startUpSettings;
        WriteBytes(path, content);
        // The expected state is the whole baseline plus the change, so a case also fails when the
        // reader touches a setting that the case does not name.
        Settings expected = startUpSettings;
        change(expected);
        // Success has to show twice, in the return value and in the global flag configRead.
        if (!ReadConfigFile(path.c_str()) || !configRead)
            return ::testing::AssertionFailure() << "the file was not read";
        if (!SameSettings(expected, settings))
            return ::testing::AssertionFailure() << "other settings than expected";
        return ::testing::AssertionSuccess();
    }

    ScratchFolder scratch;
    std::string path;
    Settings startUpSettings;
};

void NoChange(Settings &) {}

TEST_F(ConfigFileTest, DocumentedExample) {
    const std::string file = kDocumentedConfigExample;
    // The comparison is by bytes, so the number read for pcw_update must be the very float that
    // 0.005f is, not one close to it.
    EXPECT_TRUE(ReadsAs(file, [](Settings &s) {
        s.debug = 2;
        s.pcw_update = 0.005f;
        s.pcw_new_value = 1000;
    }));
}

// Each row is read on its own from the baseline. In the row of lines that do not apply, the first
// has no equals sign, the second no name, the third no value, the fourth an unknown name, and the
// last neither name nor value.
TEST_F(ConfigFileTest, SectionAndLineRules) {
    struct Case {
        const char *what;
        std::string file;
        // A plain function pointer is enough because the lambdas in the table capture nothing; a
        // row that needs a local variable would not convert to it.
        void (*change)(Settings &);
    } cases[] = {
        {"empty file", "", NoChange},
        {"no section", "debug = 2\npcw_warn = 9\n", NoChange},
        {"header with blanks and another case", "  [GENERAL OPTIONS]  \ndebug = 2\n", [](Settings &s) { s.debug = 2; }},
        {"header with trailing text", "[General Options] ; main\ndebug = 2\n", NoChange},
        {"header quoted and with a trailing semicolon", "\"[General Options]\";\ndebug = 2\n",
         [](Settings &s) { s.debug = 2; }},
        {"second header keeps the section open", "[General Options]\ndebug = 1\n[General Options]\npcw_warn = 9\n",
         [](Settings &s) {
             s.debug = 1;
             s.pcw_warn = 9;
         }},
        {"another section ends the reading", "[General Options]\ndebug = 1\n[Other]\n[General Options]\npcw_warn = 9\n",
         [](Settings &s) { s.debug = 1; }},
        {"a section named with a comment mark ends the reading too",
         "[General Options]\ndebug = 1\n[;x]\npcw_warn = 9\n", [](Settings &s) { s.debug = 1; }},
        {"a lone bracket ends the reading", "[General Options]\ndebug = 1\n[\npcw_warn = 9\n",
         [](Settings &s) { s.debug = 1; }},
        {"another section before the header is ignored", "[Other]\n[General Options]\ndebug = 3\n",
         [](Settings &s) { s.debug = 3; }},
        {"indented comments", "  ; a\n\t# b\n[General Options]\n   // debug = 2\n \\ debug = 2\n  ;debug = 2\n",
         NoChange},
        {"no blanks and any case", "[General Options]\ndebug=2\nPCW_WARN = 9\n",
         [](Settings &s) {
             s.debug = 2;
             s.pcw_warn = 9;
         }},
        {"Windows line ends", "[General Options]\r\ndebug = 2\r\npcw_ban = ban [userid]\r\n",
         [](Settings &s) {
             s.debug = 2;
             // A carriage return left at the end of the template would differ from this text and
             // fail the case.
             std::snprintf(s.pcw_ban, sizeof(s.pcw_ban), "%s", "ban [userid]");
         }},
        {"no final line feed", "[General Options]\ndebug = 2", [](Settings &s) { s.debug = 2; }},
        {"trailing semicolon of a template", "[General Options]\npcw_ban = banid 0 [userid];\n",
         [](Settings &s) { std::snprintf(s.pcw_ban, sizeof(s.pcw_ban), "%s", "banid 0 [userid]"); }},
        {"the last of several lines wins", "[General Options]\npcw_warn = 9\npcw_warn = 12\n",
         [](Settings &s) { s.pcw_warn = 12; }},
        {"lines that do not apply", "[General Options]\nns_wait 5\n= 4\npcw_warn =\npcw_speed = 3\n=\n", NoChange},
        {"format directives are plain text", "[General Options]\nns_ban = say %s%n%x [userid]\n",
         [](Settings &s) { std::snprintf(s.ns_ban, sizeof(s.ns_ban), "%s", "say %s%n%x [userid]"); }},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide those after it; the row's
    // description tells which one failed.
    for (const Case &c : cases)
        EXPECT_TRUE(ReadsAs(c.file, c.change)) << c.what;
}

// Pieces are 4094 characters long. With 4094 x before it, "debug = 3" begins the second piece and
// is applied; with 4093, the first piece takes the d and the second begins with "ebug = 3", which
// names no setting. The line of 10,000 brackets changes nothing because its first piece already
// begins with a bracket, which closes the section before "debug = 1" is reached.
TEST_F(ConfigFileTest, BadBytesAndLongLinesAreReadPieceByPiece) {
    // Texts with a NUL inside are built with an explicit length (28 and 11 bytes), as a string
    // made from the bare literal would stop at the NUL.
    const std::string header = "[General Options]\n";
    struct Case {
        const char *what;
        std::string file;
        void (*change)(Settings &);
    } cases[] = {
        {"a NUL ends the line's text", header + std::string("debug = 2\0 = 3\npcw_warn = 9\n", 28),
         [](Settings &s) {
             // The " = 3" behind the NUL is dropped with the rest of its line; reading goes on
             // after the line feed, so pcw_warn still applies.
             s.debug = 2;
             s.pcw_warn = 9;
         }},
        {"a line that begins with NUL is empty", header + std::string("\0debug = 2\n", 11), NoChange},
        {"binary bytes in the name", header + "\xff\xfe\x01 = 3\n\x80\x81\n", NoChange},
        {"binary bytes after a number", header + "pcw_warn = 7\x01\x02\x7f\n", [](Settings &s) { s.pcw_warn = 7; }},
        {"a 10,000-character template is cut, the next line still read",
         header + "pcw_ban = " + std::string(10000, 'x') + "\ndebug = 1\n",
         [](Settings &s) {
             // 63 characters and the terminator are kept. The later pieces of the long line hold
             // only x, without an equals sign, and so change nothing.
             std::snprintf(s.pcw_ban, sizeof(s.pcw_ban), "%s", std::string(63, 'x').c_str());
             s.debug = 1;
         }},
        {"a 10,000-character line of noise", header + std::string(10000, '[') + "\ndebug = 1\n", NoChange},
        // Reads take 4094 characters: what follows is a line of its own.
        {"an entry starting at character 4095", header + std::string(4094, 'x') + "debug = 3\n",
         [](Settings &s) { s.debug = 3; }},
        {"an entry split by the piece boundary", header + std::string(4093, 'x') + "debug = 3\n", NoChange},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(ReadsAs(c.file, c.change)) << c.what;
}

// Text-mode reading on Windows ends a file at a Ctrl-Z byte; elsewhere it is one more byte.
TEST_F(ConfigFileTest, ACtrlZByteEndsTheFileOnlyOnWindows) {
    void (*beforeCtrlZ)(Settings &) = [](Settings &s) { s.pcw_warn = 9; };
    // Where the byte does not end the file, it is a line of its own that sets nothing, and the
    // section stays open for the debug line after it.
    void (*wholeFile)(Settings &) = [](Settings &s) {
        s.pcw_warn = 9;
        s.debug = 2;
    };
    const bool windows = std::strcmp(os::PlatformName(), "Windows") == 0;
    // The line feed after \x1a also ends the hex escape: the d, e and b of "debug" are hex digits
    // and would otherwise be taken into it.
    EXPECT_TRUE(ReadsAs("[General Options]\npcw_warn = 9\n\x1a\ndebug = 2\n", windows ? beforeCtrlZ : wholeFile));
}

TEST_F(ConfigFileTest, TheFileIsClosedAfterReading) {
    WriteBytes(path, "[General Options]\ndebug = 2\n");
    // Counted after the file is written, so that a difference can come only from the read.
    const long before = OpenDescriptors();
    ASSERT_TRUE(ReadConfigFile(path.c_str()));
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(std::remove(path.c_str()), 0); // Windows removes no file that is still open
}

TEST_F(ConfigFileTest, AFileThatCannotBeOpenedChangesNothing) {
    // A folder named config.ini: on Linux it opens for reading, and its first read fails.
    std::string folderNamed = scratch.Folder("cstrike/addons/folder/config.ini");
    // Drops the trailing separator, so that the path ends in the name config.ini like that of a
    // file.
    folderNamed.pop_back();
    const std::string missing[] = {
        path + ".missing",    scratch.Folder("cstrike/addons/pcw") + "no/such/folder/config.ini", "",
        path + "/config.ini", // below a file, as if it were a folder
        folderNamed,
    };
    // Written before the loop because the candidate below path needs a real file there. Its debug
    // line would also show up as a changed setting if a candidate led to this file after all.
    WriteBytes(path, "[General Options]\ndebug = 2\n");
    for (const std::string &candidate : missing) {
        // Set to true before each read, so that false afterwards proves that the failed read
        // cleared it.
        configRead = true;
        const Settings before = settings;
        EXPECT_FALSE(ReadConfigFile(candidate.c_str())) << candidate;
        EXPECT_FALSE(configRead) << candidate;
        EXPECT_TRUE(SameSettings(before, settings)) << candidate;
    }
}

// By bytes, as SameSettings does; the gate settings are compared field by field instead.
bool SameClockSettings(const ClockSettings &a, const ClockSettings &b) {
    return std::memcmp(&a, &b, sizeof(ClockSettings)) == 0;
}

// A file whose reading fails after some lines is no configuration: none of its lines holds,
// in any section, and what held before the read (here not the load values) still does. The
// reads give the whole text and then fail, as on a failing disk.
TEST_F(ConfigFileTest, AReadThatFailsPartWayAppliesNoLine) {
    // Only the third function, the check for a read error, is replaced. Every line is delivered
    // before the failure shows, so a reader that applied lines as they came would already have
    // changed the settings.
    const LineSource failingAfterTheText = {kConfigFileLines.open, kConfigFileLines.readLine,
                                            [](FILE *) { return true; }, kConfigFileLines.close};
    const ClockSettings clockBefore = clockSettings;
    const GateSettings gateBefore = gateSettings;
    const char *const texts[] = {
        "[General Options]\npcw_warn = 50\n",
        "[General Options]\npcw_warn = 50\n[Clock Check]\nclock_budget = 5000\n",
        "[Clock Check]\nclock_budget = 5000\n[General Options]\ndebug = 2\npcw_warn = 50\n",
        "[Clock Check]\nclock_enable = 1\nclock_ban = banid 0 [userid]\n[General Options]\ndebug = 2\n"
        "pcw_ban = banid 0 [userid]\n",
        "[Connection Gate]\ngate_min_ping = 0\ngate_max_loss = 5\n",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        WriteBytes(path, text);
        settings = startUpSettings;
        // This value, clock_warn 9 and gate_max_loss 3 differ from the load values, so a reader
        // that fell back to those after a failure would be caught as well.
        settings.ns_warn = 7;
        clockSettings = clockBefore;
        clockSettings.clock_warn = 9;
        gateSettings = kDefaultGateSettings;
        gateSettings.gate_max_loss = 3;
        const Settings generalHeld = settings;
        const ClockSettings clockHeld = clockSettings;
        const GateSettings gateHeld = gateSettings;
        // Read whole, the text changes something.
        ASSERT_TRUE(ReadConfigFile(path.c_str()));
        // Without this check a text that sets nothing would pass the failing read below for the
        // wrong reason. A text may change just one of the three groups, so it is enough that not
        // all of them are still equal.
        EXPECT_FALSE(SameSettings(generalHeld, settings) && SameClockSettings(clockHeld, clockSettings) &&
                     gateHeld.gate_min_ping == gateSettings.gate_min_ping &&
                     gateHeld.gate_max_loss == gateSettings.gate_max_loss);

        // The successful read has changed the globals, so the held values go back before the same
        // text is read again with the failure.
        settings = generalHeld;
        clockSettings = clockHeld;
        gateSettings = gateHeld;
        configRead = true;
        EXPECT_FALSE(ReadConfigFile(path.c_str(), failingAfterTheText));
        EXPECT_FALSE(configRead);
        EXPECT_TRUE(SameSettings(generalHeld, settings));
        EXPECT_TRUE(SameClockSettings(clockHeld, clockSettings));
        // The last text would have made these 0 and 5; 1 is the default, and 3 was set above.
        EXPECT_EQ(1, gateSettings.gate_min_ping);
        EXPECT_EQ(3, gateSettings.gate_max_loss);
    }
    // Both are globals that the loop overwrites, so the values from before the test are put back.
    clockSettings = clockBefore;
    gateSettings = gateBefore;
}

TEST_F(ConfigFileTest, TheResultGoesToTheLogAndAlwaysToTheConsole) {
    struct Case {
        bool read;
        int32_t debug;
        const char *text;
    } cases[] = {
        {true, 0, "Loaded: Config Read."},
        {false, 0, "Error: Config Fail."},
        {true, 1, "Loaded: Config Read."},
        {false, 2, "Error: Config Fail."},
    };
    std::snprintf(serverIdentity.gameDirectory, sizeof(serverIdentity.gameDirectory), "%s", "cstrike");
    SetUpLogDirectory(scratch.Folder("cstrike/addons/pcw").c_str());
    NameLogFile();
    // The log folder has to exist before the loop writes the empty log file into it.
    std::filesystem::create_directories(logTarget.logDirectory);
    for (const Case &c : cases) {
        // Emptied for each case, so that the comparison sees this report's line alone.
        WriteBytes(logTarget.logFilePath, "");
        consoleText.clear();
        configRead = c.read;
        settings.debug = c.debug;
        ReportConfigResult();
        EXPECT_EQ(std::string("[PCW] ") + c.text + "\n", consoleText);
        // At debug 2 a failed read logs "L <time>: Error: Config Fail."; at debug 0 the file must
        // stay empty although the console got its line.
        EXPECT_EQ(c.debug != 0 ? WithLineEnds(std::string("L <time>: ") + c.text + "\n") : "",
                  MaskTimestamps(ReadBytes(logTarget.logFilePath)));
    }
}

// The file the release ships: loading it logs punishments (debug 1) and leaves every other
// setting at its load value.
TEST_F(ConfigFileTest, TheShippedFileLogsAndKeepsEveryOtherDefault) {
    // Three steps up from this source file, through unit and tests, reach the project's root.
    // Moving the test to another depth changes the number of steps, and the path the compiler is
    // given must include the root.
    std::string sample = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().generic_string() +
                         "/package/config.ini";
    settings = startUpSettings;
    ASSERT_TRUE(ReadConfigFile(sample.c_str())) << sample;
    // The load value is 0, so the 1 after reading can only come from the file.
    EXPECT_EQ(0, startUpSettings.debug);
    EXPECT_EQ(1, settings.debug);
    Settings expected = startUpSettings;
    expected.debug = 1;
    EXPECT_TRUE(SameSettings(expected, settings));
    // The comparison above is relative to the start-up values and would still hold if a load value
    // changed; these two lines pin the values themselves.
    EXPECT_EQ(0.5f, settings.pcw_new_wait);
    EXPECT_STREQ("kick [userid]", settings.pcw_ban);

    // Every setting is named in it; pcw_new_wait only in a comment, since any value
    // applied to it is at least 1.0 and its load value is 0.5.
    const std::string text = ReadBytes(sample);
    // Kept by hand: a setting added to Settings is not looked for in the sample until its name is
    // added here.
    const char *names[] = {"debug",         "pcw_enable",    "pcw_warn",       "pcw_update",    "pcw_reset",
                           "pcw_debug",     "pcw_ban",       "pcw_new_enable", "pcw_new_value", "pcw_new_warn",
                           "pcw_new_reset", "pcw_new_debug", "pcw_new_ban",    "ns_enable",     "ns_type",
                           "ns_warn",       "ns_wait",       "ns_debug",       "ns_ban"};
    // The line feed in front rules out commented lines and longer names: "debug" is not found
    // inside "pcw_debug". The entry therefore has to start its line and be written with one blank
    // on each side of the equals sign.
    for (const char *name : names)
        EXPECT_NE(std::string::npos, text.find(std::string("\n") + name + " = ")) << name;
    EXPECT_EQ(std::string::npos, text.find("\npcw_new_wait"));
    EXPECT_NE(std::string::npos, text.find("\n; pcw_new_wait = "));
}

} // namespace
