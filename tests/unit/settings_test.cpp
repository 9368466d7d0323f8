// The settings table: load values, name matching, parsing and clamps, templates, and the
// name = value splitting shared by config.ini and pcw_cvar.
#include "detect_fake_host.h"
#include "operator_test_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using operator_test::kLoadSettings;
using operator_test::OperatorTest;

// Where a setting's value lives. A row of the table below has one of the three pointers set, and
// that one tells the type.
struct Field {
    const char *name;
    int32_t *integer;
    float *real;
    char *text;
};

// Looks a setting up without the plugin's own name matching, so a mistake there cannot hide
// itself. The name is taken by value because it is lowered in place.
Field FieldOf(std::string name) {
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The pointers lead into the global settings, so a Field reads the present value, even after
    // the whole struct has been assigned anew.
    const Field fields[] = {
        {"debug", &settings.debug, nullptr, nullptr},
        {"pcw_enable", &settings.pcw_enable, nullptr, nullptr},
        {"pcw_warn", &settings.pcw_warn, nullptr, nullptr},
        {"pcw_update", nullptr, &settings.pcw_update, nullptr},
        {"pcw_reset", nullptr, &settings.pcw_reset, nullptr},
        {"pcw_debug", &settings.pcw_debug, nullptr, nullptr},
        {"pcw_ban", nullptr, nullptr, settings.pcw_ban},
        {"pcw_new_enable", &settings.pcw_new_enable, nullptr, nullptr},
        {"pcw_new_value", &settings.pcw_new_value, nullptr, nullptr},
        {"pcw_new_warn", &settings.pcw_new_warn, nullptr, nullptr},
        {"pcw_new_wait", nullptr, &settings.pcw_new_wait, nullptr},
        {"pcw_new_reset", nullptr, &settings.pcw_new_reset, nullptr},
        {"pcw_new_debug", &settings.pcw_new_debug, nullptr, nullptr},
        {"pcw_new_ban", nullptr, nullptr, settings.pcw_new_ban},
        {"ns_enable", &settings.ns_enable, nullptr, nullptr},
        {"ns_type", &settings.ns_type, nullptr, nullptr},
        {"ns_warn", &settings.ns_warn, nullptr, nullptr},
        {"ns_wait", nullptr, &settings.ns_wait, nullptr},
        {"ns_debug", &settings.ns_debug, nullptr, nullptr},
        {"ns_ban", nullptr, nullptr, settings.ns_ban},
    };
    for (const Field &field : fields)
        if (name == field.name)
            return field;
    // The failure is recorded but the test goes on, so the caller gets places it can read instead
    // of null pointers.
    ADD_FAILURE() << "no setting " << name;
    static int32_t unusedNumber = 0;
    static float unusedReal = 0.0f;
    static char unusedText[1] = "";
    return {"", &unusedNumber, &unusedReal, unusedText};
}

// A numeric setting's value, widened exactly, so int and float cases share one table.
double NumberOf(const std::string &name) {
    const Field field = FieldOf(name);
    // For numeric settings only: a text setting has neither pointer, and the float one would be
    // read through null.
    return field.integer != nullptr ? *field.integer : static_cast<double>(*field.real);
}

// Compares bytes, so the unused rest of a text buffer counts as well. It suits a copy held against
// its source.
bool SameSettings(const Settings &a, const Settings &b) { return std::memcmp(&a, &b, sizeof(Settings)) == 0; }

using SettingsTest = OperatorTest;

TEST_F(SettingsTest, HoldTheirLoadValuesUntilTheFirstChange) {
    struct Case {
        const char *name;
        // The float cases carry an f, because 0.003f widened to double is not the double 0.003.
        // pcw_new_wait loads as 0.5, below the 1.0 it is later clamped to: load values do not pass
        // through the clamp.
        double value;
    } cases[] = {
        {"debug", 0},           {"pcw_enable", 1},    {"pcw_warn", 4},        {"pcw_debug", 1},
        {"pcw_update", 0.003f}, {"pcw_reset", 5.0f},  {"pcw_new_enable", 1},  {"pcw_new_value", 240},
        {"pcw_new_warn", 8},    {"pcw_new_debug", 1}, {"pcw_new_wait", 0.5f}, {"pcw_new_reset", 90.0f},
        {"ns_enable", 1},       {"ns_debug", 1},      {"ns_type", 0},         {"ns_warn", 5},
        {"ns_wait", 10.0f},
    };
    settings = kLoadSettings;
    for (const Case &c : cases)
        EXPECT_EQ(c.value, NumberOf(c.name)) << c.name;
    EXPECT_STREQ("", kLoadSettings.pcw_ban);
    EXPECT_STREQ("", kLoadSettings.pcw_new_ban);
    EXPECT_STREQ("", kLoadSettings.ns_ban);
}

TEST_F(SettingsTest, StartUpSetsTheThreeTemplates) {
    // The templates are empty in the load values and get their text from ResetPunishTemplates
    // alone.
    settings = kLoadSettings;
    ResetPunishTemplates();
    EXPECT_STREQ("kick [userid]", settings.pcw_ban);
    EXPECT_STREQ("kick [userid]", settings.pcw_new_ban);
    EXPECT_STREQ("kick [userid]", settings.ns_ban);
}

// Every numeric setting parses its text and clamps it to its range.
TEST_F(SettingsTest, NumbersAreParsedAndClamped) {
    // Four hundred digits are beyond the range of a double, so this must end at the upper bound
    // and not at an error.
    const std::string nines(400, '9');
    // Text that holds no number counts as 0 and is then clamped: "abc" gives 1 for pcw_warn, whose
    // lowest value is 1. Large numbers must stop at the bound and not wrap: 18446744073709551617
    // is 2^64 + 1 and would wrap to a harmless-looking 1, but 100 is expected.
    struct Case {
        const char *name;
        const char *value;
        double stored;
    } cases[] = {
        // Names match whatever the case of their letters.
        {"PCW_WARN", "9", 9},
        {"Pcw_Warn", "10", 10},
        {"pcw_warn", "11", 11},
        // Integers: no digits give 0, then the clamp.
        {"pcw_warn", "abc", 1},
        {"ns_warn", "1", 2},
        {"pcw_new_value", "50", 90},
        {"pcw_new_value", "5000", 1000},
        {"debug", "-5", 0},
        {"debug", "10", 3},
        {"pcw_enable", "7", 1},
        {"pcw_warn", "7.9", 7},
        {"pcw_warn", "12abc", 12},
        {"pcw_warn", "99999999999", 100},
        {"pcw_warn", "-99999999999", 1},
        {"pcw_warn", "2147483648", 100},
        {"pcw_warn", "9223372036854775808", 100}, // past the 64-bit range too
        {"pcw_warn", "18446744073709551617", 100},
        {"pcw_warn", " \t+42", 42},
        {"pcw_warn", "", 1},
        {"pcw_warn", "- 5", 1},
        {"ns_type", "0x1", 0},
        // Floats: decimal only, bounds are single-precision constants.
        {"pcw_update", "0.0005", 0.001f},
        {"pcw_update", "0.5", 0.04f},
        {"pcw_update", "0.01", 0.01f},
        {"pcw_update", "0.005", 0.005f},
        {"pcw_update", "0.04", 0.04f},
        {"pcw_update", "0.001", 0.001f},
        {"pcw_new_wait", "0.5", 1.0f},
        {"pcw_new_reset", "1e9", 1000.0f},
        {"pcw_new_reset", "1e999", 1000.0f},
        {"pcw_new_reset", "-1e999", 1.0f},
        {"pcw_new_reset", "1e-999", 1.0f},
        {"pcw_reset", "  12.5xyz", 12.5f},
        {"pcw_reset", ".5e1", 5.0f},
        {"pcw_reset", "7.", 7.0f},
        {"pcw_reset", "8e", 8.0f},
        {"pcw_reset", "+3.25E+1", 32.5f},
        {"pcw_reset", "abc", 1.0f},
        {"pcw_reset", ".", 1.0f},
        // Hexadecimal, infinity and NaN are not decimal numbers.
        {"pcw_reset", "0x10", 1.0f},
        {"pcw_reset", "0X10", 1.0f},
        {"pcw_update", "0x10", 0.001f},
        {"pcw_update", "abc", 0.001f},
        {"pcw_reset", "16", 16.0f},
        {"pcw_reset", "inf", 1.0f},
        {"pcw_reset", "nan", 1.0f},
        {"pcw_reset", "-nan", 1.0f},
        {"ns_wait", nines.c_str(), 100.0f},
    };
    for (const Case &c : cases) {
        // True means that the name was known. A value that is no number or had to be clamped is
        // still applied.
        EXPECT_TRUE(ApplySetting(c.name, c.value)) << c.name << " '" << c.value << "'";
        // An exact comparison is right here, since both sides are single-precision values or
        // integers widened to double.
        EXPECT_EQ(c.stored, NumberOf(c.name)) << c.name << " '" << c.value << "'";
    }
}

// Every numeric setting at both ends of its range, and just inside and outside them.
TEST_F(SettingsTest, EverySettingClampsToItsOwnRange) {
    // The bounds of one setting; `integer` chooses the step and how the expected value is worked
    // out.
    struct Range {
        const char *name;
        double min;
        double max;
        bool integer;
    };
    const Range ranges[] = {
        {"debug", 0, 3, true},
        {"pcw_enable", 0, 1, true},
        {"pcw_warn", 1, 100, true},
        {"pcw_update", 0.001f, 0.04f, false},
        {"pcw_reset", 1.0f, 100.0f, false},
        {"pcw_debug", 0, 1, true},
        {"pcw_new_enable", 0, 1, true},
        {"pcw_new_value", 90, 1000, true},
        {"pcw_new_warn", 1, 100, true},
        {"pcw_new_wait", 1.0f, 100.0f, false},
        {"pcw_new_reset", 1.0f, 1000.0f, false},
        {"pcw_new_debug", 0, 1, true},
        {"ns_enable", 0, 1, true},
        {"ns_type", 0, 1, true},
        {"ns_warn", 2, 100, true},
        {"ns_wait", 1.0f, 100.0f, false},
        {"ns_debug", 0, 1, true},
    };
    for (const Range &range : ranges) {
        // A whole step for the integers; within the float ranges (the smallest is 0.001) a part.
        const double step = range.integer ? 1.0 : (range.min < 1.0 ? range.min / 2 : 0.5);
        // AsGiven expects the number itself, the other two expect the bound it was pushed to.
        enum class Stored { AsGiven, Min, Max };
        // For pcw_warn, with bounds 1 and 100, this tries 0, 1, 2, 99, 100 and 101, and expects 1,
        // 1, 2, 99, 100 and 100. For a range of 0 to 1 the inner values fall on the opposite bound
        // and are still accepted.
        const std::pair<double, Stored> cases[] = {
            {range.min - step, Stored::Min},     {range.min, Stored::AsGiven}, {range.min + step, Stored::AsGiven},
            {range.max - step, Stored::AsGiven}, {range.max, Stored::AsGiven}, {range.max + step, Stored::Max},
        };
        for (const auto &[value, stored] : cases) {
            char text[32];
            // Nine significant digits are enough to bring a float back unchanged, and they write
            // whole numbers such as 1001 without point or exponent.
            snprintf(text, sizeof(text), "%.9g", value);
            ASSERT_TRUE(ApplySetting(range.name, text));
            // The float setting keeps single precision, so the expected number is rounded the same
            // way; the double 0.0015 would not compare equal.
            const double given = range.integer ? value : static_cast<double>(static_cast<float>(strtod(text, nullptr)));
            const double bound = stored == Stored::Min ? range.min : range.max;
            EXPECT_EQ(stored == Stored::AsGiven ? given : bound, NumberOf(range.name))
                << range.name << " '" << text << "'";
        }
    }
}

TEST_F(SettingsTest, IntegerSettingsNeverTakeAFraction) {
    ApplySetting("pcw_new_value", "300.99");
    // The fraction is cut off, not rounded: 300.99 gives 300 and not 301.
    EXPECT_EQ(300, settings.pcw_new_value);
}

TEST_F(SettingsTest, TemplatesAreStoredUnchangedAndCutAt63Characters) {
    // Longer than a template can hold: of the 70 characters 63 are stored.
    const std::string seventy(70, 'k');
    struct Case {
        const char *name;
        std::string value;
        std::string stored;
    } cases[] = {
        {"pcw_ban", "banid 5 [userid]; kick [userid]", "banid 5 [userid]; kick [userid]"},
        {"PCW_NEW_BAN", seventy, seventy.substr(0, 63)},
        {"ns_ban", std::string(63, 'n'), std::string(63, 'n')},
        {"ns_ban", "%s %n %x", "%s %n %x"},
    };
    for (const Case &c : cases) {
        // A text that had to be cut still counts as applied. The percent signs in one case must
        // come through as plain characters, not as a format.
        EXPECT_TRUE(ApplySetting(c.name, c.value.c_str()));
        EXPECT_EQ(c.stored, FieldOf(c.name).text) << c.name;
    }
}

TEST_F(SettingsTest, AnUnknownNameChangesNothing) {
    // Near misses: a beginning of a name, a name with more letters, a trailing blank. The whole
    // name has to match, and ApplySetting does not trim it.
    const char *names[] = {"pcw_speed", "", "debug ", "pcw", "pcw_warning", "ns_warning", "debugx"};
    for (const char *name : names) {
        // Taken afresh for each name, so a failure is reported with the name that caused it.
        const Settings before = settings;
        EXPECT_FALSE(ApplySetting(name, "3")) << name;
        EXPECT_TRUE(SameSettings(before, settings)) << name;
    }
}

TEST_F(SettingsTest, TrimTakesQuotesAndBlanksAndTrailingSemicolons) {
    // Quotes and blanks go from both ends, semicolons from the end alone: \";x;\" keeps its first
    // one. Characters inside the text stay, and the control character 1 is no blank. A text made
    // up of quotes, blanks and semicolons ends up empty.
    struct Case {
        const char *text;
        const char *trimmed;
    } cases[] = {
        {"  \"x\" ; ", "x"},
        {";x;", ";x"},
        {"\t\r\n\"a b\"\r\n", "a b"},
        {"a\"b;c", "a\"b;c"},
        {"x;;;", "x"},
        {"\"\" ;", ""},
        {"", ""},
        {"   ", ""},
        {"\x01x\x01", "\x01x\x01"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        // Trimming writes into the text, so it needs a copy instead of the literal.
        std::snprintf(buffer, sizeof(buffer), "%s", c.text);
        TrimInPlace(buffer);
        EXPECT_STREQ(c.trimmed, buffer) << "'" << c.text << "'";
        // The same text as the last bytes before unreadable memory: nothing past it is touched.
        const size_t size = strlen(c.text) + 1;
        // The length includes the terminator, so the last byte in front of the unreadable page is
        // the 0. Reading one byte further would crash the test instead of passing unnoticed, which
        // matters most for the empty text.
        char *edge = reinterpret_cast<char *>(BytesBeforeAnUnreadablePage(size));
        ASSERT_NE(edge, nullptr);
        memcpy(edge, c.text, size);
        TrimInPlace(edge);
        EXPECT_STREQ(c.trimmed, edge) << "'" << c.text << "' at the end of the memory";
    }
}

TEST_F(SettingsTest, APairIsSplitAtTheFirstEqualsSignAndTrimmed) {
    // Only the first equals sign splits: \"pcw_ban=b=c\" stores \"b=c\". A semicolon within the
    // value stays, so two commands can share a template. An empty name or value is refused, unlike
    // in ApplySetting, where an empty number gives the lowest value.
    struct Case {
        const char *text;
        bool applied;
        const char *name; // the setting that changes, when applied
        const char *stored;
    } cases[] = {
        {"pcw_ban = \"kick [userid]\";", true, "pcw_ban", "kick [userid]"},
        {"pcw_ban = banid 5 [userid]; kick [userid]", true, "pcw_ban", "banid 5 [userid]; kick [userid]"},
        {"pcw_ban=b=c", true, "pcw_ban", "b=c"},
        {"\"ns_ban\"=\"say =\"", true, "ns_ban", "say ="},
        {"a=b=c", false, nullptr, nullptr},
        {"pcw_warn =", false, nullptr, nullptr},
        {"= 4", false, nullptr, nullptr},
        {"pcw_warn 4", false, nullptr, nullptr},
        {"pcw_warn = \"\"", false, nullptr, nullptr},
        {"pcw_speed = 3", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
        {"=", false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Serves twice: to show that a refused pair changed nothing, and to put the settings back
        // after the case.
        const Settings before = settings;
        char buffer[128];
        std::snprintf(buffer, sizeof(buffer), "%s", c.text);
        EXPECT_EQ(c.applied, ApplySettingPair(buffer)) << "'" << c.text << "'";
        if (c.applied) {
            // The applied cases all name templates, so the text pointer is set.
            EXPECT_STREQ(c.stored, FieldOf(c.name).text) << "'" << c.text << "'";
        } else {
            EXPECT_TRUE(SameSettings(before, settings)) << "'" << c.text << "'";
        }
        // Without this a later case could find the value it expects left over from an earlier one.
        settings = before;
    }
}

TEST_F(SettingsTest, APairSetsNumbersWithTheSameClamps) {
    // Passes through all the steps at once: blanks, quotes and the semicolon are trimmed, the
    // capital letters still match, and 5000 is clamped to 1000.
    char text[] = "  \"PCW_NEW_VALUE\" = \"5000\" ;";
    EXPECT_TRUE(ApplySettingPair(text));
    EXPECT_EQ(1000, settings.pcw_new_value);
}

} // namespace
