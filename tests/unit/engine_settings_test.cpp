// The "[Engine]" section of config.ini: read alone and silently for the ReHLDS probe, and again by
// the full read. Both readers must agree on every file, and whatever keeps the file from being
// read whole must leave the setting off.
#include "config/config_file.h"
#include "config/settings.h"

#include "operator_test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using operator_test::consoleText;
using operator_test::OpenDescriptors;
using operator_test::OperatorTest;
using operator_test::ScratchFolder;
using operator_test::WriteBytes;

bool SameBytes(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }

std::vector<std::string> FolderEntries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().generic_string());
    return names;
}

class EngineSettingsTest : public OperatorTest {
  protected:
    void SetUp() override {
        OperatorTest::SetUp();
        startUpSettings = settings;
        startUpClock = clockSettings;
        engineSettings = kDefaultEngineSettings;
        folder = scratch.Folder("cstrike/addons/pcw");
        path = folder + "config.ini";
    }
    void TearDown() override {
        engineSettings = kDefaultEngineSettings;
        gateSettings = kDefaultGateSettings;
        clockSettings = startUpClock;
        OperatorTest::TearDown();
    }

    ScratchFolder scratch;
    std::string folder;
    std::string path;
    Settings startUpSettings;
    ClockSettings startUpClock;
};

TEST_F(EngineSettingsTest, BothReadersTakeTheSameValueFromEveryFile) {
    const std::string longNoise(4094, 'x');
    const struct {
        const char *what;
        std::string text;
        int32_t expected;
    } cases[] = {
        {"empty file", "", 0},
        {"the section", "[Engine]\nengine_rehlds_api3 = 1\n", 1},
        {"any case, no blanks, no final line feed", "[engine]\nENGINE_REHLDS_API3=1", 1},
        {"blanks, quotes, Windows line ends, a trailing semicolon",
         "  [ENGINE]  \r\n \"engine_rehlds_api3\" = \"1\";\r\n", 1},
        {"clamped from above", "[Engine]\nengine_rehlds_api3 = 7\n", 1},
        {"clamped from below", "[Engine]\nengine_rehlds_api3 = -1\n", 0},
        {"a word is no number", "[Engine]\nengine_rehlds_api3 = yes\n", 0},
        {"the last line wins", "[Engine]\nengine_rehlds_api3 = 1\nengine_rehlds_api3 = 0\n", 0},
        {"commented out", "[Engine]\n; engine_rehlds_api3 = 1\n  # engine_rehlds_api3 = 1\n// x\n", 0},
        {"outside any section", "engine_rehlds_api3 = 1\n[Engine]\n", 0},
        {"in another section", "[General Options]\nengine_rehlds_api3 = 1\n[Clock Check]\nengine_rehlds_api3 = 1\n", 0},
        {"another header ends the section", "[Engine]\n[Other]\nengine_rehlds_api3 = 1\n", 0},
        {"a lone bracket ends it too", "[Engine]\n[\nengine_rehlds_api3 = 1\n", 0},
        {"and a header named with a comment mark", "[Engine]\n[;x]\nengine_rehlds_api3 = 1\n", 0},
        {"after the general section",
         "[General Options]\ndebug = 1\n[Engine]\nengine_rehlds_api3 = 1\n[Clock Check]\nclock_warn = 9\n", 1},
        {"before the general section", "[Engine]\nengine_rehlds_api3 = 1\n[General Options]\ndebug = 1\n", 1},
        {"a second header of its own", "[Engine]\n[Other]\n[Engine]\nengine_rehlds_api3 = 1\n", 1},
        {"a header with a blank inside", "[Engine ]\nengine_rehlds_api3 = 1\n", 0},
        {"the general section's names are not its", "[Engine]\ndebug = 1\nengine_rehlds_api3\n", 0},
        // Reads take 4094 characters: what follows is a line of its own.
        {"an entry starting at character 4095", "[Engine]\n" + longNoise + "engine_rehlds_api3 = 1\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(path, c.text);
        engineSettings = kDefaultEngineSettings;
        EXPECT_TRUE(ReadEngineSettings(path.c_str()));
        EXPECT_EQ(c.expected, engineSettings.engine_rehlds_api3);

        engineSettings = kDefaultEngineSettings;
        settings = startUpSettings;
        ASSERT_TRUE(ReadConfigFile(path.c_str()));
        EXPECT_EQ(c.expected, engineSettings.engine_rehlds_api3);
    }
    EXPECT_FALSE(ApplySetting("engine_rehlds_api3", "1"));
    EXPECT_FALSE(ApplyClockSetting("engine_rehlds_api3", "1"));
    EXPECT_FALSE(ApplyGateSetting("engine_rehlds_api3", "1"));
    EXPECT_FALSE(ApplyEngineSetting("debug", "1"));
}

// The read before the probe happens before anything of the start-up: it must change nothing but
// the engine settings, print nothing, write nothing and keep nothing open.
TEST_F(EngineSettingsTest, TheReadForTheProbeLeavesNoTrace) {
    WriteBytes(path, "[General Options]\ndebug = 3\npcw_warn = 9\n[Clock Check]\nclock_enable = 1\n"
                     "[Connection Gate]\ngate_min_ping = 0\n[Engine]\nengine_rehlds_api3 = 1\n");
    for (bool readBefore : {false, true}) {
        SCOPED_TRACE(readBefore ? "configRead set" : "configRead clear");
        configRead = readBefore;
        const Settings general = settings;
        const ClockSettings clock = clockSettings;
        const GateSettings gate = gateSettings;
        const std::vector<std::string> entries = FolderEntries(folder);
        const long descriptors = OpenDescriptors();
        EXPECT_TRUE(ReadEngineSettings(path.c_str()));
        EXPECT_EQ(1, engineSettings.engine_rehlds_api3);
        EXPECT_EQ(readBefore, configRead);
        EXPECT_TRUE(SameBytes(&general, &settings, sizeof(Settings)));
        EXPECT_TRUE(SameBytes(&clock, &clockSettings, sizeof(ClockSettings)));
        EXPECT_TRUE(SameBytes(&gate, &gateSettings, sizeof(GateSettings)));
        EXPECT_EQ("", consoleText);
        EXPECT_EQ(entries, FolderEntries(folder));
        EXPECT_EQ(descriptors, OpenDescriptors());
    }
    EXPECT_EQ(0, std::remove(path.c_str())); // Windows removes no file that is still open
}

// A setting that held before (a read of another file) never survives a file that cannot be read.
TEST_F(EngineSettingsTest, AFileThatCannotBeOpenedMeansOff) {
    std::string folderNamed = scratch.Folder("cstrike/addons/folder/config.ini");
    folderNamed.pop_back();
    WriteBytes(path, "[Engine]\nengine_rehlds_api3 = 1\n");
    const std::string unreadable[] = {
        path + ".missing",    folder + "no/such/folder/config.ini", "",
        path + "/config.ini", // below a file, as if it were a folder
        folderNamed,
    };
    for (const std::string &candidate : unreadable) {
        SCOPED_TRACE(candidate);
        engineSettings.engine_rehlds_api3 = 1;
        configRead = true;
        EXPECT_FALSE(ReadEngineSettings(candidate.c_str()));
        EXPECT_EQ(0, engineSettings.engine_rehlds_api3);
        EXPECT_TRUE(configRead);
        EXPECT_EQ("", consoleText);
    }
}

// The sample that ships with the plugin never lets it start on an engine it would refuse.
TEST_F(EngineSettingsTest, TheShippedSampleKeepsItOff) {
    const std::string sample =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().generic_string() +
        "/package/config.ini";
    engineSettings.engine_rehlds_api3 = 1;
    ASSERT_TRUE(ReadEngineSettings(sample.c_str())) << sample;
    EXPECT_EQ(0, engineSettings.engine_rehlds_api3);
}

// A read that fails after the section was read whole (the file's text, then a failing disk): the
// setting is off for the probe, and the full read, failing the same way, puts back what the
// setting held before it.
TEST_F(EngineSettingsTest, AReadThatFailsPartWayMeansOff) {
    const LineSource failingAfterTheText = {kConfigFileLines.open, kConfigFileLines.readLine,
                                            [](FILE *) { return true; }, kConfigFileLines.close};
    const char *const texts[] = {
        "[Engine]\nengine_rehlds_api3 = 1\n",
        "[Engine]\nengine_rehlds_api3 = 1\n[General Options]\ndebug = 2\n",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        WriteBytes(path, text);
        engineSettings.engine_rehlds_api3 = 1;
        EXPECT_FALSE(ReadEngineSettings(path.c_str(), failingAfterTheText));
        EXPECT_EQ(0, engineSettings.engine_rehlds_api3);
        engineSettings.engine_rehlds_api3 = 0;
        EXPECT_FALSE(ReadConfigFile(path.c_str(), failingAfterTheText));
        EXPECT_EQ(0, engineSettings.engine_rehlds_api3);
    }
}

} // namespace
