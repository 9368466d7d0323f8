// The text splitting and trimming that config.ini and pcw_cvar share, and ApplySetting's
// parsing and clamping, on arbitrary text. Each routine gets its text in a block of exactly
// its size. Trimming is compared with what the settings table's rules say it must leave; the
// integer parse with the C library's own reading of a decimal number.
#include "fake_host.h"

#include "config/settings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Leading blanks, double quotes, tabs, carriage returns and line feeds go; at the end ';' too.
std::string ExpectedTrim(const std::string &text) {
    const size_t start = text.find_first_not_of(" \"\t\r\n");
    if (start == std::string::npos)
        return std::string();
    const std::string rest = text.substr(start);
    const size_t last = rest.find_last_not_of(" \"\t\r\n;");
    return last == std::string::npos ? std::string() : rest.substr(0, last + 1);
}

struct IntegerSetting {
    const char *name;
    const int32_t *value;
    int32_t min;
    int32_t max;
};

const IntegerSetting kIntegerSettings[] = {
    {"debug", &settings.debug, 0, 3},
    {"pcw_warn", &settings.pcw_warn, 1, 100},
    {"pcw_new_value", &settings.pcw_new_value, 90, 1000},
    {"ns_warn", &settings.ns_warn, 2, 100},
};

// Decimal with saturation at the 32-bit limits, as strtoll reads it (long long is wider).
int32_t ExpectedInteger(const char *text) {
    errno = 0;
    const long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool EqualsIgnoringAsciiCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::Start();
    fuzzhost::ResetSettings();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string text = input.substr(0, input.find('\0'));

    char *trimmed = fuzzhost::HoldText(text);
    TrimInPlace(trimmed);
    if (trimmed != ExpectedTrim(text))
        fuzzhost::Fail("TrimInPlace left other text than its rules", text);

    char *pair = fuzzhost::HoldText(text);
    const bool applied = ApplySettingPair(pair);
    if (applied && text.find('=') == std::string::npos)
        fuzzhost::Fail("ApplySettingPair applied a text without '='", text);
    fuzzhost::CheckSettings();

    // Name and value apart, split at the first line feed; the value goes to every setting kind.
    const size_t split = text.find('\n');
    const std::string name = text.substr(0, split);
    const std::string value = split == std::string::npos ? std::string() : text.substr(split + 1);
    char *heldName = fuzzhost::HoldText(name);
    char *heldValue = fuzzhost::HoldText(value);
    fuzzhost::ResetSettings();
    ApplySetting(heldName, heldValue);
    fuzzhost::CheckSettings();

    for (const IntegerSetting &setting : kIntegerSettings) {
        if (!ApplySetting(setting.name, heldValue))
            fuzzhost::Fail("a setting name was refused", setting.name);
        int32_t expected = ExpectedInteger(heldValue);
        expected = expected < setting.min ? setting.min : expected > setting.max ? setting.max : expected;
        if (*setting.value != expected)
            fuzzhost::Fail("integer setting parsed other than a decimal number", value);
    }
    for (const char *floatName : {"pcw_update", "pcw_new_wait", "pcw_new_reset", "ns_wait"})
        ApplySetting(floatName, heldValue);
    if (!ApplySetting("Ns_Ban", heldValue))
        fuzzhost::Fail("a template name in other letter case was refused");
    if (std::string(settings.ns_ban) != value.substr(0, kTemplateSize - 1))
        fuzzhost::Fail("template stored other than its first 63 characters", value);
    fuzzhost::CheckSettings();

    // A name that is no setting changes nothing.
    static const char *const kNames[] = {"debug",         "pcw_enable",   "pcw_warn",     "pcw_update",
                                         "pcw_reset",     "pcw_debug",    "pcw_ban",      "pcw_new_enable",
                                         "pcw_new_value", "pcw_new_warn", "pcw_new_wait", "pcw_new_reset",
                                         "pcw_new_debug", "pcw_new_ban",  "ns_enable",    "ns_type",
                                         "ns_warn",       "ns_wait",      "ns_debug",     "ns_ban"};
    bool known = false;
    for (const char *knownName : kNames)
        known = known || EqualsIgnoringAsciiCase(heldName, knownName);
    if (!known) {
        const Settings before = settings;
        if (ApplySetting(heldName, heldValue) || !fuzzhost::SameSettings(before, settings))
            fuzzhost::Fail("a name that is no setting was applied", name);
    }

    fuzzhost::ReleaseTexts();
    return 0;
}
