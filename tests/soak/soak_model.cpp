/*
 * Models, without the plugin's help, what it should hold and write: a table of settings drives
 * parsing, clamping and random values, and the resulting Settings give the exact summary, usage
 * and command texts to compare against. Text flows one way, from a "name = value" pair through
 * trimming and lookup to a clamped field, and the printing functions then read those fields.
 * Random values are handed out as text, so they take the same parsing path as typed ones. In the
 * other direction, two regular expressions take log lines apart. Apart from the generator's state
 * and the constant tables, nothing is kept between calls.
 */
#include "soak_model.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "host/abi.h"

namespace soak {

// The state moves by a fixed odd step on each call and is mixed only into the result, so the
// sequence depends on the seed and on how many draws came before. One draw added or removed
// anywhere shifts every later choice of a run with that seed.
uint64_t Random::Next() {
    // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A count of 1 or less gives 0 without drawing, so a choice among one candidate does not move the
// sequence on.
int Random::Below(int count) { return count <= 1 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(count)); }
// Both ends are included: Between(1, 3) adds Below(3), which is 0 to 2, to 1. When high is not
// above low the result is low.
int Random::Between(int low, int high) { return low + Below(high - low + 1); }
// Below(100) gives 0 to 99, so 0 per cent is never true and 100 always is.
bool Random::Chance(int percent) { return Below(100) < percent; }
// The upper 53 bits are divided by 2^53. That is what a double holds exactly, so the largest
// result is (2^53 - 1) / 2^53 and 1.0 cannot come out.
double Random::Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

namespace {

// Folds ASCII letters only and by hand, so the result does not depend on the process locale. The
// length test comes first, which keeps b[i] inside its string.
bool SameIgnoringCase(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Reads leading digits and ignores what follows, so "12abc" is 12 and text without a number is 0.
// strtoll saturates on overflow and the two limits below narrow that again, so "99999999999"
// becomes INT32_MAX and is then clamped by the setting's range instead of wrapping to a negative
// number.
int32_t ParseInteger(const std::string &text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

template <typename T> T Clamp(T value, T low, T high) { return value < low ? low : (value > high ? high : value); }

// Maps a setting name to its member in the given Settings; the pointer is valid as long as that
// object. The comparison is exact, so callers pass the table's own spelling. ApplySetting
// dereferences the result unchecked: each Integer row of SettingTable needs an entry here, and the
// same holds for FloatField and TextField with their kinds.
int32_t *IntegerField(Settings &s, const std::string &name) {
    struct Entry {
        const char *name;
        int32_t Settings::*field;
    };
    static const Entry entries[] = {
        {"debug", &Settings::debug},
        {"pcw_enable", &Settings::pcw_enable},
        {"pcw_warn", &Settings::pcw_warn},
        {"pcw_debug", &Settings::pcw_debug},
        {"pcw_new_enable", &Settings::pcw_new_enable},
        {"pcw_new_value", &Settings::pcw_new_value},
        {"pcw_new_warn", &Settings::pcw_new_warn},
        {"pcw_new_debug", &Settings::pcw_new_debug},
        {"ns_enable", &Settings::ns_enable},
        {"ns_type", &Settings::ns_type},
        {"ns_warn", &Settings::ns_warn},
        {"ns_debug", &Settings::ns_debug},
    };
    for (const Entry &entry : entries)
        if (name == entry.name)
            return &(s.*entry.field);
    return nullptr;
}

float *FloatField(Settings &s, const std::string &name) {
    struct Entry {
        const char *name;
        float Settings::*field;
    };
    static const Entry entries[] = {
        {"pcw_update", &Settings::pcw_update},     {"pcw_reset", &Settings::pcw_reset},
        {"pcw_new_wait", &Settings::pcw_new_wait}, {"pcw_new_reset", &Settings::pcw_new_reset},
        {"ns_wait", &Settings::ns_wait},
    };
    for (const Entry &entry : entries)
        if (name == entry.name)
            return &(s.*entry.field);
    return nullptr;
}

std::string *TextField(Settings &s, const std::string &name) {
    if (name == "pcw_ban")
        return &s.pcw_ban;
    if (name == "pcw_new_ban")
        return &s.pcw_new_ban;
    if (name == "ns_ban")
        return &s.ns_ban;
    return nullptr;
}

// Quotes count as blanks here, so a value written as "5" in quotes loses them at both ends.
bool IsTrimmedAtStart(char c) { return c == ' ' || c == '"' || c == '\t' || c == '\r' || c == '\n'; }

std::string Format(const char *format, ...) PRINTF_FORMAT(1, 2);
std::string Format(const char *format, ...) {
    // Longer output is cut at 511 characters, still terminated; the texts built here are far
    // shorter.
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

} // namespace

const std::vector<SettingInfo> &SettingTable() {
    // Ranges are inclusive. The bounds of pcw_update are float constants widened to double, so a
    // clamped value converts back to exactly that float. The bounds of Text rows are not read by
    // ApplySetting, which cuts text at its own 63.
    static const std::vector<SettingInfo> table = {
        {"debug", SettingKind::Integer, 0, 3},
        {"pcw_enable", SettingKind::Integer, 0, 1},
        {"pcw_warn", SettingKind::Integer, 1, 100},
        {"pcw_update", SettingKind::Float, static_cast<double>(0.001f), static_cast<double>(0.04f)},
        {"pcw_reset", SettingKind::Float, 1.0, 100.0},
        {"pcw_debug", SettingKind::Integer, 0, 1},
        {"pcw_ban", SettingKind::Text, 0, 63},
        {"pcw_new_enable", SettingKind::Integer, 0, 1},
        {"pcw_new_value", SettingKind::Integer, 90, 1000},
        {"pcw_new_warn", SettingKind::Integer, 1, 100},
        {"pcw_new_wait", SettingKind::Float, 1.0, 100.0},
        {"pcw_new_reset", SettingKind::Float, 1.0, 1000.0},
        {"pcw_new_debug", SettingKind::Integer, 0, 1},
        {"pcw_new_ban", SettingKind::Text, 0, 63},
        {"ns_enable", SettingKind::Integer, 0, 1},
        {"ns_type", SettingKind::Integer, 0, 1},
        {"ns_warn", SettingKind::Integer, 2, 100},
        {"ns_wait", SettingKind::Float, 1.0, 100.0},
        {"ns_debug", SettingKind::Integer, 0, 1},
        {"ns_ban", SettingKind::Text, 0, 63},
    };
    return table;
}

bool ApplySetting(Settings &settings, const std::string &name, const std::string &value) {
    for (const SettingInfo &info : SettingTable()) {
        if (!SameIgnoringCase(name, info.name))
            continue;
        // An out-of-range number is moved to the nearest bound, not refused: pcw_warn given "0" is
        // stored as 1 and given "150" as 100. Only an unknown name makes the call return false.
        switch (info.kind) {
        case SettingKind::Integer:
            *IntegerField(settings, info.name) =
                Clamp(ParseInteger(value), static_cast<int32_t>(info.min), static_cast<int32_t>(info.max));
            break;
        case SettingKind::Float:
            *FloatField(settings, info.name) =
                static_cast<float>(Clamp(std::strtod(value.c_str(), nullptr), info.min, info.max));
            break;
        case SettingKind::Text:
            *TextField(settings, info.name) = value.substr(0, 63);
            break;
        }
        return true;
    }
    return false;
}

std::string Trimmed(const std::string &text) {
    size_t start = 0;
    while (start < text.size() && IsTrimmedAtStart(text[start]))
        ++start;
    std::string rest = text.substr(start);
    // A semicolon is dropped at the end but not at the start, and one inside the text stays, so
    // "banid 1 [userid]; kick [userid]" passes unchanged.
    while (!rest.empty() && (IsTrimmedAtStart(rest.back()) || rest.back() == ';'))
        rest.pop_back();
    return rest;
}

bool ApplySettingPair(Settings &settings, const std::string &text) {
    // Later equals signs belong to the value. An empty name or value refuses the pair and leaves
    // the settings as they were; that is how a console change to "" ends in the usage table.
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string name = Trimmed(text.substr(0, equals));
    const std::string value = Trimmed(text.substr(equals + 1));
    if (name.empty() || value.empty())
        return false;
    return ApplySetting(settings, name, value);
}

bool ApplyCvarCommand(Settings &settings, const std::string &name, const std::string &value) {
    // The cut applies to the whole pair, so the room for the value depends on the length of the
    // name. The 61-character template of seven placeholders keeps six under pcw_ban (63 - 10 = 53
    // characters), but under pcw_new_ban it has 49 characters and ends in a broken "[use".
    return ApplySettingPair(settings, (name + " = " + value).substr(0, 63));
}

std::string RandomValue(Random &random, const SettingInfo &info) {
    switch (info.kind) {
    case SettingKind::Integer: {
        const int low = static_cast<int>(info.min), high = static_cast<int>(info.max);
        // One value in ten lies outside the range, to exercise the clamp: for pcw_warn (1 to 100)
        // that is -4 to 0 or 101 to 150.
        if (random.Chance(10))
            return std::to_string(random.Chance(50) ? low - random.Between(1, 5) : high + random.Between(1, 50));
        // Low values of the thresholds make the checks act often; keep them likely.
        if (high >= 100 && random.Chance(70))
            return std::to_string(random.Between(low, low + 10));
        return std::to_string(random.Between(low, high));
    }
    case SettingKind::Float: {
        // Six times in ten the spread is cut to a tenth, so pcw_reset (1 to 100) mostly falls
        // between 1 and 10.9.
        double value = info.min + (info.max - info.min) * random.Unit() * (random.Chance(60) ? 0.1 : 1.0);
        if (random.Chance(10))
            value = random.Chance(50) ? info.min * 0.5 : info.max * 1.5;
        // Rounding to three decimals happens before anyone parses the value, so the model and the
        // plugin start from the same text.
        return Format("%.3f", value);
    }
    case SettingKind::Text:
        return RandomTemplate(random, true);
    }
    return "0";
}

std::string RandomTemplate(Random &random, bool forConsole) {
    // Kicks keep the population moving; the others leave the player in and show the
    // substitution (two placeholders, other letter case, an unclosed one, per cent signs).
    static const char *const kConsole[] = {
        "kick [userid]",
        "kick [userid]",
        "echo punished [userid]",
        "echo [userid] [userid] [UserID] [userid",
        "echo 100% [userid] %s %n %x",
        "banid 0.5 [userid]",
        "echo [userid][userid][userid][userid][userid][userid][userid]",
    };
    static const char *const kFileOnly[] = {
        "banid 1 [userid]; kick [userid]",
        "echo none",
    };
    const int consoleCount = static_cast<int>(sizeof kConsole / sizeof kConsole[0]);
    const int fileCount = static_cast<int>(sizeof kFileOnly / sizeof kFileOnly[0]);
    // The file-only templates are reachable only for a config file. Values for the console come
    // from the first list alone, which is why RandomValue passes true.
    if (!forConsole && random.Chance(20))
        return kFileOnly[random.Below(fileCount)];
    return kConsole[random.Below(consoleCount)];
}

std::vector<std::string> SummaryLines(const Settings &s) {
    auto d = [](float value) { return static_cast<double>(value); };
    // The order and the labels are compared literally with the log. Two labels differ from the
    // setting names (pcw_warning, ns_warning), and some settings, such as pcw_new_enable and the
    // templates, have no line.
    return {
        Format("debug  \"%d\"", s.debug),
        Format("pcw_enable  \"%d\"", s.pcw_enable),
        Format("pcw_warning  \"%d\"", s.pcw_warn),
        Format("pcw_debug  \"%d\"", s.pcw_debug),
        Format("pcw_update  \"%0.4f\"", d(s.pcw_update)),
        Format("pcw_reset  \"%0.4f\"", d(s.pcw_reset)),
        Format("pcw_new_value  \"%d\"", s.pcw_new_value),
        Format("pcw_new_warn  \"%d\"", s.pcw_new_warn),
        Format("pcw_new_debug  \"%d\"", s.pcw_new_debug),
        Format("pcw_new_wait  \"%0.4f\"", d(s.pcw_new_wait)),
        Format("pcw_new_reset  \"%0.4f\"", d(s.pcw_new_reset)),
        Format("ns_enable  \"%d\"", s.ns_enable),
        Format("ns_type  \"%d\"", s.ns_type),
        Format("ns_warning  \"%d\"", s.ns_warn),
        Format("ns_wait  \"%0.4f\"", d(s.ns_wait)),
    };
}

std::vector<std::string> UsagePrints(const Settings &s) {
    const char *none = "description not available";
    auto i = [&](const char *name, int32_t value, const char *text) {
        return Format("\t%-13s %4d - %2s\n", name, value, text);
    };
    auto f = [&](const char *name, float value) {
        return Format("\t%-13s %4f - %2s\n", name, static_cast<double>(value), none);
    };
    // One entry is one console print, so the result has a heading and fifteen rows. The float rows
    // use a width of 4 with the default six decimals: 5.0 is shown as 5.000000.
    return {
        Format("\nusage: pcw_cvar\n\n\t%-10s %5s %-5s\n\n", "[command]", "[value]", "[description]"),
        i("debug", s.debug, "debug level (the higher level the more messages you get)"),
        i("pcw_enable", s.pcw_enable, none),
        i("pcw_warn", s.pcw_warn, none),
        i("pcw_debug", s.pcw_debug, none),
        f("pcw_update", s.pcw_update),
        f("pcw_reset", s.pcw_reset),
        i("pcw_new_value", s.pcw_new_value, none),
        i("pcw_new_warn", s.pcw_new_warn, none),
        i("pcw_new_debug", s.pcw_new_debug, none),
        f("pcw_new_wait", s.pcw_new_wait),
        f("pcw_new_reset", s.pcw_new_reset),
        i("ns_enable", s.ns_enable, none),
        i("ns_type", s.ns_type, none),
        i("ns_warn", s.ns_warn, none),
        f("ns_wait", s.ns_wait),
    };
}

std::string ExpectedCommand(const std::string &commandTemplate, uint32_t userId) {
    const std::string placeholder = "[userid]";
    const std::string id = "#" + std::to_string(userId);
    std::string text = commandTemplate;
    size_t from = 0;
    for (;;) {
        // The search respects case and goes on behind the inserted id. For user 7, "echo [userid]
        // [UserID] [userid" becomes "echo #7 [UserID] [userid".
        const size_t found = text.find(placeholder, from);
        if (found == std::string::npos)
            break;
        text.replace(found, placeholder.size(), id);
        from = found + id.size();
    }
    return text + "\n";
}

std::optional<VerdictLine> ParseVerdictLine(const std::string &message) {
    // The name is free text: the greedy group leaves the fixed tail to the anchored rest.
    static const std::regex pattern(
        R"re(^(SH|SH New|NS) \[(Debug|BAN)\]: Name\[(.*)\] \| Warn\[(-?[0-9]+)\] \| (WaitStep|WaitName)\[(-?[0-9]+\.[0-9])\] )re"
        R"re(\| Ping\[(-?[0-9]+)\] \| Loss\[(-?[0-9]+)\] \| Time\[(-?[0-9]+\.[0-9]{2})\]$)re");
    std::smatch match;
    // The whole message has to match, so text before or after the known shape gives nothing. A
    // player called "Warn[9] | Ping[1]" still parses, as the last complete tail is taken for the
    // numbers.
    if (!std::regex_match(message, match, pattern))
        return std::nullopt;
    VerdictLine line;
    line.kind = match[1];
    line.ban = match[2] == "BAN";
    line.name = match[3];
    line.warn = std::atoi(match[4].str().c_str());
    const bool nameKind = line.kind == "NS";
    // The pattern lets either wait label follow either kind; this ties WaitName to NS and WaitStep
    // to the two SH kinds.
    if ((match[5] == "WaitName") != nameKind)
        return std::nullopt;
    line.wait = std::atof(match[6].str().c_str());
    line.ping = std::atoi(match[7].str().c_str());
    line.loss = std::atoi(match[8].str().c_str());
    line.time = std::atof(match[9].str().c_str());
    return line;
}

std::optional<std::string> LogMessage(const std::string &line) {
    static const std::regex prefix(
        R"re(^L (0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01])/[0-9]{4} - ([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9]: )re");
    std::smatch match;
    if (!std::regex_search(line, match, prefix))
        return std::nullopt;
    // The pattern is anchored at the start, so the match length is the length of the prefix. Each
    // date and time field is checked by its own range, not against the calendar.
    return line.substr(static_cast<size_t>(match.length(0)));
}

} // namespace soak
