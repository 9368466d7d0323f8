// The clock check's settings: their own section of config.ini, their own table and ranges,
// and the general section read exactly as without them.
#include "config/config_file.h"
#include "config/settings.h"

#include "operator_test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using operator_test::OperatorTest;
using operator_test::ScratchFolder;
using operator_test::WriteBytes;

const ClockSettings kLoadClockSettings = clockSettings;

class ClockSettingsTest : public OperatorTest {
  protected:
    void SetUp() override {
        OperatorTest::SetUp();
        clockSettings = kLoadClockSettings;
        ResetPunishTemplates();
        startUpSettings = settings;
        startUpClock = clockSettings;
        path = scratch.Folder("cstrike/addons/pcw") + "config.ini";
    }
    void TearDown() override {
        clockSettings = kLoadClockSettings;
        OperatorTest::TearDown();
    }

    void Read(const std::string &content) {
        settings = startUpSettings;
        clockSettings = startUpClock;
        WriteBytes(path, content);
        ASSERT_TRUE(ReadConfigFile(path.c_str()));
    }

    ScratchFolder scratch;
    std::string path;
    Settings startUpSettings;
    ClockSettings startUpClock;
};

struct SectionCase {
    const char *text;
    int32_t debug;       // what the general section left
    int32_t clockWarn;   // what the clock section left
    int32_t clockEnable; // ditto
};

TEST_F(ClockSettingsTest, EachSectionKnowsOnlyItsOwnNames) {
    const SectionCase cases[] = {
        {"[General Options]\ndebug = 2\n[Clock Check]\nclock_warn = 7\n", 2, 7, 0},
        {"[clock check]\nclock_warn = 7\nclock_enable = 1\n[General Options]\ndebug = 2\n", 2, 7, 1},
        // names of the other section are not read
        {"[General Options]\nclock_warn = 7\n[Clock Check]\ndebug = 2\n", 0, 4, 0},
        // the general section ends for good at the next header, as it always did
        {"[General Options]\ndebug = 1\n[Other]\n[General Options]\ndebug = 3\n", 1, 4, 0},
        {"[General Options]\ndebug = 1\n[Clock Check]\n[General Options]\ndebug = 3\nclock_warn = 9\n", 1, 4, 0},
        // a clock section opens again at each of its headers and ends at any other
        {"[Clock Check]\nclock_warn = 7\n[Other]\nclock_warn = 8\n[Clock Check]\nclock_enable = 1\n", 0, 7, 1},
        {"clock_warn = 7\n[Clock Check ]\nclock_warn = 8\n", 0, 4, 0},
    };
    for (const SectionCase &c : cases) {
        Read(c.text);
        EXPECT_EQ(c.debug, settings.debug) << c.text;
        EXPECT_EQ(c.clockWarn, clockSettings.clock_warn) << c.text;
        EXPECT_EQ(c.clockEnable, clockSettings.clock_enable) << c.text;
    }
}

// The value each setting of the clock and gate tables holds, as their listing (the trace
// files' "# setting" lines) gives it.
std::string ListedValue(const std::string &name) {
    struct Found {
        std::string name;
        std::string value;
    } found = {name, "(not listed)"};
    ListClockAndGateSettings(
        [](const char *listed, const char *value, void *context) {
            Found *f = static_cast<Found *>(context);
            if (f->name == listed)
                f->value = value;
        },
        &found);
    return found.value;
}

// Every setting of the clock and gate sections holds its range at both ends, through the same
// table that config.ini, pcw_clock and pcw_gate use.
TEST_F(ClockSettingsTest, EveryClockAndGateSettingHoldsItsRangeAtBothEnds) {
    struct Case {
        const char *name;
        const char *given;
        const char *held;
    };
    const Case cases[] = {
        {"clock_enable", "-1", "0"},      {"clock_enable", "0", "0"},
        {"clock_enable", "1", "1"},       {"clock_enable", "2", "1"},
        {"clock_budget", "49", "50"},     {"clock_budget", "50", "50"},
        {"clock_budget", "5000", "5000"}, {"clock_budget", "5001", "5000"},
        {"clock_warn", "0", "1"},         {"clock_warn", "1", "1"},
        {"clock_warn", "100", "100"},     {"clock_warn", "101", "100"},
        {"clock_decay", "0.5", "1"},      {"clock_decay", "1", "1"},
        {"clock_decay", "1000", "1000"},  {"clock_decay", "1001", "1000"},
        {"clock_debug", "-1", "0"},       {"clock_debug", "1", "1"},
        {"clock_debug", "2", "1"},        {"gate_min_ping", "-1", "0"},
        {"gate_min_ping", "499", "499"},  {"gate_min_ping", "500", "499"},
        {"gate_max_loss", "-1", "0"},     {"gate_max_loss", "127", "127"},
        {"gate_max_loss", "128", "127"},  {"clock_ban", "banid 5 [userid]", "banid 5 [userid]"},
    };
    for (const Case &c : cases) {
        const bool clock = std::strncmp(c.name, "clock_", 6) == 0;
        EXPECT_TRUE(clock ? ApplyClockSetting(c.name, c.given) : ApplyGateSetting(c.name, c.given)) << c.name;
        EXPECT_EQ(c.held, ListedValue(c.name)) << c.name << " " << c.given;
    }
    gateSettings = kDefaultGateSettings;
}

// A line of a section is "name = value": without the '=', or with either side empty, it sets
// nothing.
TEST_F(ClockSettingsTest, ALineWithoutANameAValueOrTheEqualsSignSetsNothing) {
    for (const char *line : {"clock_warn 7", "clock_warn =", "= 7", "  =  ", ""}) {
        char text[32];
        std::snprintf(text, sizeof(text), "%s", line);
        EXPECT_FALSE(ApplyClockSettingPair(text)) << line;
        EXPECT_EQ("4", ListedValue("clock_warn")) << line;
    }
}

TEST_F(ClockSettingsTest, ValuesAreClampedAndTemplatesTakenAsTheyAre) {
    Read("[Clock Check]\nclock_budget = 10\nclock_warn = 500\nclock_decay = 0\nclock_debug = -3\n"
         "clock_enable = 2\nClock_Ban = \"banid 5 [userid]; kick [userid]\";\n");
    EXPECT_EQ(50, clockSettings.clock_budget);
    EXPECT_EQ(100, clockSettings.clock_warn);
    EXPECT_EQ(1.0f, clockSettings.clock_decay);
    EXPECT_EQ(0, clockSettings.clock_debug);
    EXPECT_EQ(1, clockSettings.clock_enable);
    EXPECT_STREQ("banid 5 [userid]; kick [userid]", clockSettings.clock_ban);
    EXPECT_EQ(0, std::memcmp(&startUpSettings, &settings, sizeof(Settings)));

    EXPECT_TRUE(ApplyClockSetting("clock_budget", "99999"));
    EXPECT_EQ(5000, clockSettings.clock_budget);
    EXPECT_FALSE(ApplyClockSetting("debug", "2"));
    EXPECT_FALSE(ApplySetting("clock_enable", "1"));
}

TEST_F(ClockSettingsTest, TheShippedSampleKeepsTheClockCheckOff) {
    const std::string sample =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().generic_string() +
        "/package/config.ini";
    clockSettings = startUpClock;
    ASSERT_TRUE(ReadConfigFile(sample.c_str())) << sample;
    EXPECT_EQ(0, std::memcmp(&startUpClock, &clockSettings, sizeof(ClockSettings)));
    EXPECT_EQ(0, clockSettings.clock_enable);
    EXPECT_STREQ("kick [userid]", clockSettings.clock_ban);
}

} // namespace
