// The twenty settings: one table gives each its name, kind and range, and every change,
// from config.ini or pcw_cvar, goes through ApplySetting. The clock check's settings have a
// table of their own, changed only through ApplyClockSetting (its section and pcw_clock), and so
// have the connection gate's (ApplyGateSetting: its section and pcw_gate) and the engine
// settings (ApplyEngineSetting: only from their section).
#include "config/settings.h"

#include "log/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The numeric values hold from library load; the templates are filled at every start-up.
Settings settings = {
    "",     // pcw_ban
    "",     // pcw_new_ban
    "",     // ns_ban
    0,      // debug
    1,      // pcw_enable
    4,      // pcw_warn
    1,      // pcw_debug
    0.003f, // pcw_update
    5.0f,   // pcw_reset
    1,      // pcw_new_enable
    240,    // pcw_new_value
    8,      // pcw_new_warn
    1,      // pcw_new_debug
    0.5f,   // pcw_new_wait: below its settable minimum until a value is applied
    90.0f,  // pcw_new_reset
    1,      // ns_enable
    1,      // ns_debug
    0,      // ns_type
    5,      // ns_warn
    10.0f,  // ns_wait
};

// The values fill the members in declaration order, so reordering the struct shifts them silently.
// The check starts switched off, and clock_ban stays empty until ResetPunishTemplates or an
// applied pair fills it.
ClockSettings clockSettings = {
    "",    // clock_ban
    0,     // clock_enable
    250,   // clock_budget
    4,     // clock_warn
    10.0f, // clock_decay
    1,     // clock_debug
};

// A copy of the defaults, which stay unchanged so that LogGateSettingsSummary can compare against
// them.
GateSettings gateSettings = kDefaultGateSettings;

// Points at the live field, so a reader sees a new debug value as soon as ApplyEntry stores it.
const int32_t *const logLevel = &settings.debug;
EngineSettings engineSettings = kDefaultEngineSettings;

namespace {

constexpr const char *kDefaultTemplate = "kick [userid]";

enum class SettingKind { Integer, Float, Template };

// One settable name bound to the global field that it changes. The rows hold addresses inside the
// settings objects, so assigning a whole saved struct back to such an object keeps every row
// valid.
struct SettingEntry {
    const char *name;
    SettingKind kind;
    // Only the pointer that matches kind is set; the other two are null, so kind must be checked
    // before one is followed.
    int32_t *integerField;
    float *floatField;
    char *templateField;
    // Both bounds are inclusive. The integer pair counts for Integer rows and the float pair for
    // Float rows; a template has no range.
    int32_t integerMin;
    int32_t integerMax;
    float floatMin;
    float floatMax;
};

constexpr SettingEntry IntegerSetting(const char *name, int32_t *field, int32_t min, int32_t max) {
    return {name, SettingKind::Integer, field, nullptr, nullptr, min, max, 0.0f, 0.0f};
}

constexpr SettingEntry FloatSetting(const char *name, float *field, float min, float max) {
    return {name, SettingKind::Float, nullptr, field, nullptr, 0, 0, min, max};
}

// The field must have room for kTemplateSize bytes, because ApplyEntry writes up to that many
// whatever the array's real size.
constexpr SettingEntry TemplateSetting(const char *name, char *field) {
    return {name, SettingKind::Template, nullptr, nullptr, field, 0, 0, 0.0f, 0.0f};
}

// In the order in which names are compared.
const SettingEntry kSettingTable[] = {
    IntegerSetting("debug", &settings.debug, 0, 3),
    IntegerSetting("pcw_enable", &settings.pcw_enable, 0, 1),
    IntegerSetting("pcw_warn", &settings.pcw_warn, 1, 100),
    FloatSetting("pcw_update", &settings.pcw_update, 0.001f, 0.04f),
    FloatSetting("pcw_reset", &settings.pcw_reset, 1.0f, 100.0f),
    IntegerSetting("pcw_debug", &settings.pcw_debug, 0, 1),
    TemplateSetting("pcw_ban", settings.pcw_ban),
    IntegerSetting("pcw_new_enable", &settings.pcw_new_enable, 0, 1),
    IntegerSetting("pcw_new_value", &settings.pcw_new_value, 90, 1000),
    IntegerSetting("pcw_new_warn", &settings.pcw_new_warn, 1, 100),
    FloatSetting("pcw_new_wait", &settings.pcw_new_wait, 1.0f, 100.0f),
    FloatSetting("pcw_new_reset", &settings.pcw_new_reset, 1.0f, 1000.0f),
    IntegerSetting("pcw_new_debug", &settings.pcw_new_debug, 0, 1),
    TemplateSetting("pcw_new_ban", settings.pcw_new_ban),
    IntegerSetting("ns_enable", &settings.ns_enable, 0, 1),
    IntegerSetting("ns_type", &settings.ns_type, 0, 1),
    IntegerSetting("ns_warn", &settings.ns_warn, 2, 100),
    FloatSetting("ns_wait", &settings.ns_wait, 1.0f, 100.0f),
    IntegerSetting("ns_debug", &settings.ns_debug, 0, 1),
    TemplateSetting("ns_ban", settings.ns_ban),
};
// Adding or removing a row stops the build until this number is changed too. Only the count is
// checked, not whether a row names the right field.
static_assert(sizeof(kSettingTable) / sizeof(kSettingTable[0]) == 20, "twenty settings");

// Kept apart from kSettingTable, so a clock name under "[General Options]" is not found and
// changes nothing. ListClockAndGateSettings reports the rows in this order.
const SettingEntry kClockSettingTable[] = {
    IntegerSetting("clock_enable", &clockSettings.clock_enable, 0, 1),
    IntegerSetting("clock_budget", &clockSettings.clock_budget, 50, 5000),
    IntegerSetting("clock_warn", &clockSettings.clock_warn, 1, 100),
    FloatSetting("clock_decay", &clockSettings.clock_decay, 1.0f, 1000.0f),
    IntegerSetting("clock_debug", &clockSettings.clock_debug, 0, 1),
    TemplateSetting("clock_ban", clockSettings.clock_ban),
};

// The lower bound of 0 turns a negative entry such as "-5" into 0.
const SettingEntry kGateSettingTable[] = {
    IntegerSetting("gate_min_ping", &gateSettings.gate_min_ping, 0, kGateHighestPing),
    IntegerSetting("gate_max_loss", &gateSettings.gate_max_loss, 0, kGateHighestLoss),
};

// With the range 0 to 1, "7" is stored as 1, and a word such as "yes" parses as 0 and is stored as
// 0.
const SettingEntry kEngineSettingTable[] = {
    IntegerSetting("engine_rehlds_api3", &engineSettings.engine_rehlds_api3, 0, 1),
};

// Takes the array by reference so that its length comes from the type. The first row whose whole
// name matches wins; null means an unknown name, which ApplyEntry turns into false.
template <size_t count> const SettingEntry *FindSetting(const SettingEntry (&table)[count], const char *name) {
    for (const SettingEntry &entry : table)
        if (EqualsIgnoringCase(name, entry.name))
            return &entry;
    return nullptr;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The white space that the C library's number parsers skip in the "C" locale.
bool IsNumberSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Accepts any char value, unlike the C library's isdigit, which is undefined for negative ones.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal, saturating at the 32-bit limits; no digits give 0.
int32_t ParseInteger(const char *text) {
    while (IsNumberSpace(*text))
        ++text;
    bool negative = false;
    // One sign at most: in "--5" the second sign is no digit, so the result is 0.
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // One more than INT32_MAX, because that is the magnitude of INT32_MIN; a negative number can
    // then reach the lower limit exactly.
    constexpr int64_t kSaturation = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    // Stops at the first character that is no digit, so "12abc" gives 12 and "3.9" gives 3.
    for (; IsDigit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Capping after every digit keeps the next multiplication well inside 64 bits, however
        // long the text is.
        if (magnitude > kSaturation)
            magnitude = kSaturation;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // Only a positive number can be too large here: "2147483648" becomes 2147483647, while
    // "-2147483648" fits as it is.
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

// Decimal only: sign, digits, point, exponent. The C library would also read "0x..",
// "inf" and "nan"; here they read as the leading "0" or as no number at all, so both
// targets agree and no NaN can slip past the clamp.
double ParseDecimal(const char *text) {
    while (IsNumberSpace(*text))
        ++text;
    // Remembered before the sign is skipped, since the checks below look past the sign but strtod
    // still has to see it.
    const char *number = text;
    if (*text == '+' || *text == '-')
        ++text;
    // A point counts only with a digit after it: ".5" passes, while "." and "-inf" give 0.
    if (!IsDigit(text[0]) && !(text[0] == '.' && IsDigit(text[1])))
        return 0.0;
    // Tested after the sign, so "-0x1F" is caught as well as "0x1F".
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return 0.0;
    return strtod(number, nullptr); // overflow gives infinity, which the clamp turns into the maximum
}

bool IsTrimmedAtStart(char c) { return c == ' ' || c == '"' || c == '\t' || c == '\r' || c == '\n'; }

// A semicolon is removed only at the end. At the start it has to survive, because the config
// reader recognises a comment line by it after trimming.
bool IsTrimmedAtEnd(char c) { return IsTrimmedAtStart(c) || c == ';'; }

// Stores a value through its row. Only an unknown name gives false: for pcw_new_value, "5000" is
// stored as 1000 and "abc", read as 0, as 90, both with true.
bool ApplyEntry(const SettingEntry *entry, const char *valueText) {
    if (entry == nullptr)
        return false;

    switch (entry->kind) {
    case SettingKind::Integer: {
        int32_t value = ParseInteger(valueText);
        if (value < entry->integerMin)
            value = entry->integerMin;
        else if (value > entry->integerMax)
            value = entry->integerMax;
        *entry->integerField = value;
        break;
    }
    case SettingKind::Float: {
        // The bounds are single-precision constants, compared after widening.
        const double min = static_cast<double>(entry->floatMin);
        const double max = static_cast<double>(entry->floatMax);
        // Clamped as a double and narrowed afterwards, because converting a double beyond the
        // float range is undefined. For pcw_update, "1e999" is infinity here and ends as 0.04.
        double value = ParseDecimal(valueText);
        if (value < min)
            value = min;
        else if (value > max)
            value = max;
        *entry->floatField = static_cast<float>(value);
        break;
    }
    case SettingKind::Template:
        // Text longer than kTemplateSize - 1 characters is cut there and still terminated.
        snprintf(entry->templateField, kTemplateSize, "%s", valueText);
        break;
    }
    return true;
}

// "name = value", trimmed on both sides; false when either side is empty or there is no '='.
bool SplitPair(char *text, char **name, char **value) {
    // Splits at the first '=', so a value may contain more of them: "ns_ban = kick a=b" gives the
    // value "kick a=b".
    char *equals = strchr(text, '=');
    if (equals == nullptr)
        return false;
    *equals = '\0';
    *name = text;
    *value = equals + 1;
    // The terminator written over the '=' confines this trim to the name; name and value both stay
    // inside the caller's buffer.
    TrimInPlace(*name);
    TrimInPlace(*value);
    // Tested after trimming, so a value of only quotes, spaces or semicolons counts as empty and
    // leaves the setting as it was.
    return (*name)[0] != '\0' && (*value)[0] != '\0';
}

} // namespace

bool ApplySetting(const char *name, const char *valueText) {
    return ApplyEntry(FindSetting(kSettingTable, name), valueText);
}

// A name from another table gives false here, even though that table's own function would accept
// it.
bool ApplyClockSetting(const char *name, const char *valueText) {
    return ApplyEntry(FindSetting(kClockSettingTable, name), valueText);
}

bool ApplyGateSetting(const char *name, const char *valueText) {
    return ApplyEntry(FindSetting(kGateSettingTable, name), valueText);
}

bool ApplyEngineSetting(const char *name, const char *valueText) {
    return ApplyEntry(FindSetting(kEngineSettingTable, name), valueText);
}

namespace {

// Changes the text it is given. The short circuit matters: without an '=' both pointers are still
// null and must not reach ApplyEntry.
template <size_t count> bool ApplyPair(const SettingEntry (&table)[count], char *text) {
    char *name = nullptr;
    char *value = nullptr;
    return SplitPair(text, &name, &value) && ApplyEntry(FindSetting(table, name), value);
}

} // namespace

// The config reader ignores the result, so a malformed line or unknown name there is passed over,
// whereas a settings command answers a refused pair with its usage table.
bool ApplySettingPair(char *text) { return ApplyPair(kSettingTable, text); }

bool ApplyClockSettingPair(char *text) { return ApplyPair(kClockSettingTable, text); }

bool ApplyGateSettingPair(char *text) { return ApplyPair(kGateSettingTable, text); }

bool ApplyEngineSettingPair(char *text) { return ApplyPair(kEngineSettingTable, text); }

namespace {

template <size_t count>
void ListTable(const SettingEntry (&table)[count], void (*visit)(const char *, const char *, void *), void *context) {
    // Shared by all rows: the text passed to visit is overwritten by the next row, so a visitor
    // that keeps it must copy it.
    char value[kTemplateSize];
    for (const SettingEntry &entry : table) {
        switch (entry.kind) {
        case SettingKind::Integer:
            snprintf(value, sizeof(value), "%d", *entry.integerField);
            break;
        case SettingKind::Float:
            // Nine significant digits are enough to read back the same float; the price is that
            // 0.003 shows as 0.00300000003.
            snprintf(value, sizeof(value), "%.9g", static_cast<double>(*entry.floatField));
            break;
        case SettingKind::Template:
            snprintf(value, sizeof(value), "%s", entry.templateField);
            break;
        }
        visit(entry.name, value, context);
    }
}

} // namespace

// Visits the clock rows first and then the gate rows, handing context through untouched.
void ListClockAndGateSettings(void (*visit)(const char *name, const char *value, void *context), void *context) {
    ListTable(kClockSettingTable, visit, context);
    ListTable(kGateSettingTable, visit, context);
}

// ASCII letters only, whatever the C library's locale says.
bool EqualsIgnoringCase(const char *text, const char *word) {
    for (;; ++text, ++word) {
        if (LowerAscii(*text) != LowerAscii(*word))
            return false;
        // Both characters are equal at this point, so the two strings end together. A mere prefix
        // fails above: "pcw_new" against "pcw_new_ban" compares the terminator with '_'.
        if (*text == '\0')
            return true;
    }
}

// Shortens the text within its own buffer: a line reading "kick [userid]"; with its quotes and
// semicolon becomes kick [userid]. Marks inside the text stay.
void TrimInPlace(char *text) {
    size_t start = 0;
    // The terminator is not a trimmed character, so blank text stops the loop at its end and
    // leaves length 0.
    while (IsTrimmedAtStart(text[start]))
        ++start;
    size_t length = strlen(text + start);
    // The source and target overlap, which memmove allows and memcpy does not; the extra byte
    // carries the terminator along.
    if (start > 0)
        memmove(text, text + start, length + 1);
    // The length test comes first, so that empty text never reads the byte before the buffer.
    while (length > 0 && IsTrimmedAtEnd(text[length - 1]))
        text[--length] = '\0';
}

// Overwrites all four templates and leaves the numbers alone. It has to run before the config file
// is read, or it would wipe out the templates set there.
void ResetPunishTemplates() {
    snprintf(settings.pcw_ban, sizeof(settings.pcw_ban), "%s", kDefaultTemplate);
    snprintf(settings.pcw_new_ban, sizeof(settings.pcw_new_ban), "%s", kDefaultTemplate);
    snprintf(settings.ns_ban, sizeof(settings.ns_ban), "%s", kDefaultTemplate);
    snprintf(clockSettings.clock_ban, sizeof(clockSettings.clock_ban), "%s", kDefaultTemplate);
}

// The arguments must follow the order of the format's lines. The labels pcw_warning and ns_warning
// are log text only; the names that can be set are pcw_warn and ns_warn.
void LogSettingsSummary() {
    LogWrite(2, false,
             "Settings: -> \n"
             "debug  \"%d\"\n"
             "pcw_enable  \"%d\"\n"
             "pcw_warning  \"%d\"\n"
             "pcw_debug  \"%d\"\n"
             "pcw_update  \"%0.4f\"\n"
             "pcw_reset  \"%0.4f\"\n"
             "pcw_new_value  \"%d\"\n"
             "pcw_new_warn  \"%d\"\n"
             "pcw_new_debug  \"%d\"\n"
             "pcw_new_wait  \"%0.4f\"\n"
             "pcw_new_reset  \"%0.4f\"\n"
             "ns_enable  \"%d\"\n"
             "ns_type  \"%d\"\n"
             "ns_warning  \"%d\"\n"
             "ns_wait  \"%0.4f\"",
             settings.debug, settings.pcw_enable, settings.pcw_warn, settings.pcw_debug,
             static_cast<double>(settings.pcw_update), static_cast<double>(settings.pcw_reset), settings.pcw_new_value,
             settings.pcw_new_warn, settings.pcw_new_debug, static_cast<double>(settings.pcw_new_wait),
             static_cast<double>(settings.pcw_new_reset), settings.ns_enable, settings.ns_type, settings.ns_warn,
             static_cast<double>(settings.ns_wait));
    // Each of these three decides for itself whether it has anything to log.
    LogClockSettingsSummary();
    LogGateSettingsSummary();
    LogEngineSettingsSummary();
}

// Depends on the switch alone: changed clock values go unlogged while clock_enable is 0.
void LogClockSettingsSummary() {
    if (clockSettings.clock_enable == 0)
        return;
    LogWrite(2, false,
             "Clock Check: -> \n"
             "clock_enable  \"%d\"\n"
             "clock_budget  \"%d\"\n"
             "clock_warn  \"%d\"\n"
             "clock_decay  \"%0.4f\"\n"
             "clock_debug  \"%d\"\n"
             "clock_ban  \"%s\"",
             clockSettings.clock_enable, clockSettings.clock_budget, clockSettings.clock_warn,
             static_cast<double>(clockSettings.clock_decay), clockSettings.clock_debug, clockSettings.clock_ban);
}

void LogGateSettingsSummary() {
    // Silent only while both values equal their defaults; changing one of them logs both.
    if (gateSettings.gate_min_ping == kDefaultGateSettings.gate_min_ping &&
        gateSettings.gate_max_loss == kDefaultGateSettings.gate_max_loss)
        return;
    LogWrite(2, false,
             "Connection Gate: -> \n"
             "gate_min_ping  \"%d\"\n"
             "gate_max_loss  \"%d\"",
             gateSettings.gate_min_ping, gateSettings.gate_max_loss);
}

void LogEngineSettingsSummary() {
    // Compared with the default rather than with 0, so the test still holds if the default
    // changes.
    if (engineSettings.engine_rehlds_api3 == kDefaultEngineSettings.engine_rehlds_api3)
        return;
    LogWrite(2, false,
             "Engine: -> \n"
             "engine_rehlds_api3  \"%d\"",
             engineSettings.engine_rehlds_api3);
}
