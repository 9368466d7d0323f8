// The console variable and the two server commands: registration, pcw_cvar's changes and
// its usage table, and the pcw_info block, compared as whole console output.
#include "config/commands.h"

#include "../common/operator_texts.h"
#include "operator_test_support.h"

#include <string>
#include <vector>

namespace {

using operator_test::consoleText;
using operator_test::OperatorTest;

// The words of the typed line, with the command's name at index 0. The code under test reads them
// only through FakeArgc and FakeArgv, so a test sets this list first and then runs the handler.
std::vector<std::string> commandLine;

int FakeArgc() { return static_cast<int>(commandLine.size()); }
// An index outside the line gives an empty string, so a handler may ask for a word that was not
// typed. The pointer belongs to commandLine and goes stale once that list is replaced.
const char *FakeArgv(int index) {
    return index >= 0 && index < FakeArgc() ? commandLine[static_cast<size_t>(index)].c_str() : "";
}

// Variables and commands share one list, so a single comparison proves the order across both
// kinds.
std::vector<std::string> registrations;
cvar_t *registeredVariable = nullptr;
// The two handlers are kept by name, to be compared with the real functions later. SetUp does not
// clear them, so a test that looks at them has to register first.
void (*cvarHandler)() = nullptr;
void (*infoHandler)() = nullptr;

void FakeCVarRegister(cvar_t *variable) {
    registeredVariable = variable;
    registrations.push_back(std::string("cvar ") + variable->name);
}

void FakeAddServerCommand(const char *name, void (*handler)()) {
    registrations.push_back(std::string("command ") + name);
    if (std::string(name) == "pcw_cvar")
        cvarHandler = handler;
    if (std::string(name) == "pcw_info")
        infoHandler = handler;
}

// Compares the whole structs byte by byte, so a change to a setting that a case does not mention
// fails too. Bytes behind a template's terminator count as well, which is why expected values
// start as a copy of the live settings.
bool SameSettings(const Settings &a, const Settings &b) { return std::memcmp(&a, &b, sizeof(Settings)) == 0; }

class CommandsTest : public OperatorTest {
  protected:
    // The base SetUp runs first, so the fakes set here stand whatever it puts into the engine
    // table.
    void SetUp() override {
        OperatorTest::SetUp();
        engineFuncs.pfnCmd_Argc = FakeArgc;
        engineFuncs.pfnCmd_Argv = FakeArgv;
        engineFuncs.pfnCVarRegister = FakeCVarRegister;
        engineFuncs.pfnAddServerCommand = FakeAddServerCommand;
        registrations.clear();
        commandLine.clear();
    }

    // Calls the handler directly, without registration. The console text is cleared just before,
    // so afterwards it holds this one command's answer and nothing older.
    void Type(std::vector<std::string> line) {
        commandLine = std::move(line);
        consoleText.clear();
        HandleCvarCommand();
    }
};

TEST_F(CommandsTest, RegistersTheVariableAndBothCommandsInOrder) {
    RegisterConsoleCommands();
    EXPECT_EQ((std::vector<std::string>{"cvar pcw_version", "command pcw_cvar", "command pcw_info"}), registrations);
    ASSERT_NE(nullptr, registeredVariable);
    EXPECT_STREQ("pcw_version", registeredVariable->name);
    EXPECT_STREQ("1.0", registeredVariable->string);
    // Both sides are pointers, so this compares addresses: the variable has to use the plugin
    // info's own version string, not an equal copy.
    EXPECT_EQ(pluginInfo.version, registeredVariable->string);
    EXPECT_EQ(4, registeredVariable->flags); // FCVAR_SERVER as the engine numbers it
    EXPECT_EQ(0.0f, registeredVariable->value);
    EXPECT_EQ(nullptr, registeredVariable->next);
    EXPECT_EQ(&HandleCvarCommand, cvarHandler);
    EXPECT_EQ(&HandleInfoCommand, infoHandler);
}

TEST_F(CommandsTest, UsageTableShowsTheCurrentValues) {
    PrintSettingsUsage();
    EXPECT_EQ(kDefaultUsage, consoleText);
}

TEST_F(CommandsTest, ChangesASettingSilentlyOrAnswersWithTheUsageTable) {
    // Used as a value and as a name. "pcw_new_ban = " takes 14 of the 63 characters kept, which
    // leaves 49 for the template. As a name it fills all 63, so no "=" is left to split at and the
    // usage table is the answer.
    const std::string longText(1000, 'q');
    struct Case {
        std::vector<std::string> line;
        // True expects the full table, false expects a silent console.
        bool usage;
        // Makes the expected change on a copy. The values are those after clamping, so "DEBUG"
        // with 9 expects 3. For "debug=2" with "x" the first "=" splits the text, and the number
        // read is 2.
        void (*change)(Settings &);
    } cases[] = {
        {{"pcw_cvar"}, true, [](Settings &) {}},
        {{"pcw_cvar", "debug"}, true, [](Settings &) {}},
        {{"pcw_cvar", "debug=2"}, true, [](Settings &) {}}, // one argument is no change, even with "=" in it
        {{"pcw_cvar", "debug", "2"}, false, [](Settings &s) { s.debug = 2; }},
        {{"pcw_cvar", "DEBUG", "9"}, false, [](Settings &s) { s.debug = 3; }},
        {{"pcw_cvar", "Pcw_New_Value", "95"}, false, [](Settings &s) { s.pcw_new_value = 95; }},
        {{"pcw_cvar", "pcw_speed", "3"}, true, [](Settings &) {}},
        {{"pcw_cvar", "pcw_warn", ""}, true, [](Settings &) {}},
        {{"pcw_cvar", "", "3"}, true, [](Settings &) {}},
        {{"pcw_cvar", "", ""}, true, [](Settings &) {}},
        {{"pcw_cvar", "pcw_warn", "7", "extra"}, false, [](Settings &s) { s.pcw_warn = 7; }},
        {{"pcw_cvar", "debug=2", "x"}, false, [](Settings &s) { s.debug = 2; }},
        {{"pcw_cvar", "pcw_ban", "kick [userid]"},
         false,
         [](Settings &s) { std::snprintf(s.pcw_ban, sizeof(s.pcw_ban), "%s", "kick [userid]"); }},
        {{"pcw_cvar", "ns_ban", "say %s%n [userid]"},
         false,
         [](Settings &s) { std::snprintf(s.ns_ban, sizeof(s.ns_ban), "%s", "say %s%n [userid]"); }},
        {{"pcw_cvar", "pcw_new_ban", longText},
         false,
         [](Settings &s) { std::snprintf(s.pcw_new_ban, sizeof(s.pcw_new_ban), "%s", std::string(49, 'q').c_str()); }},
        // The formed text is cut at 63 characters before it is split.
        {{"pcw_cvar", longText, longText}, true, [](Settings &) {}},
        {{"pcw_cvar", "ns_wait", std::string(1000, '9')}, false, [](Settings &s) { s.ns_wait = 100.0f; }},
        {{"pcw_cvar", "\"pcw_warn\"", "\"9\";"}, false, [](Settings &s) { s.pcw_warn = 9; }},
    };
    for (const Case &c : cases) {
        settings = operator_test::kLoadSettings;
        // Has to follow the line above, because assigning the whole struct overwrites the
        // templates too.
        ResetPunishTemplates();
        Settings expected = settings;
        c.change(expected);
        Type(c.line);
        // Labels a failure with the typed name, cut to 20 characters so that the 1000-character
        // name does not flood the message.
        const std::string typed = c.line.size() > 1 ? c.line[1].substr(0, 20) : c.line[0];
        EXPECT_EQ(c.usage ? kDefaultUsage : "", consoleText) << typed;
        EXPECT_TRUE(SameSettings(expected, settings)) << typed;
    }
}

TEST_F(CommandsTest, UsageAfterAChangeShowsTheNewValue) {
    // 0.5 is already the load value, but a typed value is raised to the minimum of 1.0, so even
    // this entry changes the setting.
    Type({"pcw_cvar", "pcw_new_wait", "0.5"});
    EXPECT_EQ("", consoleText);
    Type({"pcw_cvar"});
    std::string expected = kDefaultUsage;
    const std::string before = "\tpcw_new_wait  0.500000 - ";
    // If the old row were missing from the table, find would give npos and replace would throw, so
    // the test cannot pass on an unchanged text.
    expected.replace(expected.find(before), before.size(), "\tpcw_new_wait  1.000000 - ");
    EXPECT_EQ(expected, consoleText);
}

// Any settings table makes a command of the same shape: its own name in the usage, its rows
// (integers, decimals, templates) with the values as they stand, and the typed pair formed and
// handed to its own routine.
int32_t sampleLevel = 3;
float sampleDelay = 0.25f;
char sampleTemplate[64] = "kick [userid]";
std::vector<std::string> samplePairs;
// Records each pair as a copy, then accepts only text that begins with "level". A refusal is what
// makes the command print its usage.
bool ApplySamplePair(char *text) {
    samplePairs.push_back(text);
    return std::string(text).compare(0, 5, "level") == 0;
}
// The number rows take addresses, so the table follows the variables. The delay row has no
// description, which brings out the fallback text.
const UsageRow kSampleRows[] = {
    IntegerRow("level", &sampleLevel, "how much"),
    FloatRow("delay", &sampleDelay),
    TemplateRow("sample_ban", sampleTemplate, "what is run"),
};
// The last field is the number of rows in kSampleRows and has to change with the table.
const SettingsCommand kSampleCommand = {"pcw_sample", ApplySamplePair, kSampleRows, 3};

TEST_F(CommandsTest, ASettingsCommandFollowsItsOwnTable) {
    const std::string usage = "\nusage: pcw_sample\n\n\t[command]  [value] [description]\n\n"
                              "\tlevel            3 - how much\n"
                              "\tdelay         0.250000 - description not available\n"
                              "\tsample_ban    \"kick [userid]\" - what is run\n";
    struct Case {
        std::vector<std::string> line;
        // Null means the routine must not be called at all, as with fewer than two arguments. The
        // "delay" case is handed over and refused, so it expects both a pair and the usage table.
        const char *pair; // handed to the table's routine, or null
        bool usage;
    } cases[] = {
        {{"pcw_sample"}, nullptr, true},
        {{"pcw_sample", "level"}, nullptr, true},
        {{"pcw_sample", "level", "5"}, "level = 5", false},
        {{"pcw_sample", "delay", "1", "extra"}, "delay = 1", true},
    };
    for (const Case &c : cases) {
        // The cases have one, two, three and four words, so the word count is enough to tell which
        // one failed.
        SCOPED_TRACE(c.line.size());
        commandLine = c.line;
        consoleText.clear();
        samplePairs.clear();
        RunSettingsCommand(kSampleCommand);
        // Comparing whole lists also catches a second call for the same line.
        EXPECT_EQ(c.pair != nullptr ? std::vector<std::string>{c.pair} : std::vector<std::string>{}, samplePairs);
        EXPECT_EQ(c.usage ? usage : "", consoleText);
    }
}

TEST_F(CommandsTest, InfoBlockLayout) {
    // The extra words must leave no trace in the block.
    commandLine = {"pcw_info", "ignored", "arguments"};
    HandleInfoCommand();
    EXPECT_EQ(std::string("\n"
                          "                   [Info]\n"
                          "\n"
                          "              Author: ") +
                  pluginInfo.author +
                  "\n"
                  "                Name: Pacewarden\n"
                  "             Version: 1.0\n"
                  "                Date: 2015-12-25\n"
                  "             Website: " +
                  pluginInfo.url +
                  "\n"
                  "    Constant support: the Pacewarden contributors\n"
                  "   Pacewarden, by the Pacewarden contributors\n"
                  "\n"
                  "\n",
              consoleText);
}

} // namespace
