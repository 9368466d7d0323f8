// The connection gate's settings: their own section of config.ini and their ranges, and the
// gate they set; the defaults are the original rule (ping 1 to 499, no loss).
#include "config/config_file.h"
#include "config/settings.h"
#include "detect/verdicts.h"

#include "operator_test_support.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using operator_test::OperatorTest;
using operator_test::ScratchFolder;
using operator_test::WriteBytes;

// The settings under test are globals that outlive a test, so the fixture sets the gate to its
// defaults before and after, and keeps copies of the other two groups for tests that read several
// files.
class GateSettingsTest : public OperatorTest {
  protected:
    void SetUp() override {
        OperatorTest::SetUp();
        gateSettings = kDefaultGateSettings;
        // Copied after the base class has set up, so that the copies hold the state a test really
        // starts from.
        startUpSettings = settings;
        startUpClock = clockSettings;
        path = scratch.Folder("cstrike/addons/pcw") + "config.ini";
    }
    // Other tests call IsBadConnection with no fixture and count on the default gate, so a changed
    // limit mustn't stay behind.
    void TearDown() override {
        gateSettings = kDefaultGateSettings;
        OperatorTest::TearDown();
    }

    // Starts from the defaults, so a name the text leaves out shows its default and not the value
    // of the case before. A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
    void Read(const std::string &content) {
        gateSettings = kDefaultGateSettings;
        WriteBytes(path, content);
        ASSERT_TRUE(ReadConfigFile(path.c_str()));
    }

    ScratchFolder scratch;
    std::string path;
    Settings startUpSettings;
    ClockSettings startUpClock;
};

TEST_F(GateSettingsTest, TheSectionKnowsOnlyItsOwnNamesAndClamps) {
    const struct {
        const char *text;
        int32_t minPing;
        int32_t maxLoss;
    } cases[] = {
        {"[Connection Gate]\ngate_min_ping = 0\ngate_max_loss = 3\n", 0, 3},
        {"[connection gate]\nGATE_MIN_PING = 5\n", 5, 0},
        {"[Connection Gate]\ngate_min_ping = -4\ngate_max_loss = 1000\n", 0, 127},
        {"[Connection Gate]\ngate_max_loss = 127\n", 1, 127}, // the most loss the engine reports
        {"[Connection Gate]\ngate_max_loss = 128\n", 1, 127},
        {"[Connection Gate]\ngate_min_ping = 800\ngate_max_loss = -1\n", 499, 0},
        // names of the other sections are not read here, nor the gate's there
        {"[General Options]\ngate_min_ping = 0\n[Clock Check]\ngate_max_loss = 4\n", 1, 0},
        {"[Connection Gate]\ndebug = 2\nclock_warn = 9\n[General Options]\ndebug = 3\n", 1, 0},
        // the section may stand before, between or after the others, and ends at any other header
        {"[Connection Gate]\ngate_min_ping = 0\n[Other]\ngate_max_loss = 8\n", 0, 0},
        {"[General Options]\ndebug = 1\n[Connection Gate]\ngate_max_loss = 2\n[Clock Check]\nclock_warn = 9\n", 1, 2},
        {"[Connection Gate ]\ngate_min_ping = 0\n", 1, 0},
    };
    for (const auto &c : cases) {
        settings = startUpSettings;
        clockSettings = startUpClock;
        Read(c.text);
        EXPECT_EQ(c.minPing, gateSettings.gate_min_ping) << c.text;
        EXPECT_EQ(c.maxLoss, gateSettings.gate_max_loss) << c.text;
    }
    EXPECT_FALSE(ApplyGateSetting("pcw_warn", "3"));
    EXPECT_FALSE(ApplySetting("gate_min_ping", "0"));
    EXPECT_FALSE(ApplyClockSetting("gate_max_loss", "2"));
}

TEST_F(GateSettingsTest, TheShippedSampleKeepsTheOriginalRule) {
    // Three steps up from this source file, through unit and tests, lead to the folder that holds
    // package.
    const std::string sample =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().generic_string() +
        "/package/config.ini";
    // Neither value is a default, so the test passes only if the read sets both.
    gateSettings = GateSettings{7, 7};
    ASSERT_TRUE(ReadConfigFile(sample.c_str())) << sample;
    EXPECT_EQ(kDefaultGateSettings.gate_min_ping, gateSettings.gate_min_ping);
    EXPECT_EQ(kDefaultGateSettings.gate_max_loss, gateSettings.gate_max_loss);
}

TEST_F(GateSettingsTest, TheLimitsMoveTheGate) {
    const struct {
        int32_t minPing;
        int32_t maxLoss;
        int32_t ping;
        int32_t loss;
        bool bad;
    } cases[] = {
        // the original rule
        {1, 0, 0, 0, true},
        {1, 0, 1, 0, false},
        {1, 0, 499, 0, false},
        {1, 0, 500, 0, true},
        {1, 0, 30, 1, true},
        {1, 0, 30, -1, false},
        {1, 0, INT32_MIN, 0, true},
        // a near player counts as measured; the upper end stays
        {0, 0, 0, 0, false},
        {0, 0, -1, 0, true},
        {0, 0, 499, 0, false},
        {0, 0, 500, 0, true},
        {0, 0, INT32_MAX, 0, true},
        {20, 0, 19, 0, true},
        {20, 0, 20, 0, false},
        {499, 0, 498, 0, true},
        {499, 0, 499, 0, false},
        // loss up to the limit is good
        {1, 5, 30, 5, false},
        {1, 5, 30, 6, true},
        {0, 100, 0, 100, false},
        {0, 100, 0, 127, true},
        {0, 127, 0, 127, false}, // at the top limit every loss the engine reports is good
        {0, 3, 0, INT32_MAX, true},
    };
    for (const auto &c : cases) {
        gateSettings = GateSettings{c.minPing, c.maxLoss};
        EXPECT_EQ(c.bad, IsBadConnection(c.ping, c.loss))
            << "gate " << c.minPing << "/" << c.maxLoss << ", ping " << c.ping << " loss " << c.loss;
    }
}

} // namespace
