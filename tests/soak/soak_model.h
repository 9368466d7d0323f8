// What the soak run expects of the plugin, worked out from outside: the settings as the
// operator set them (config.ini and pcw_cvar, with the plugin's parsing and clamps), the
// command a template gives, and the shapes of the plugin's log and console lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace soak {

// A small generator of our own, so that one seed gives the same run on both targets
// (the standard distributions differ between libraries).
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    int Below(int count);           // 0..count-1
    int Between(int low, int high); // low..high
    bool Chance(int percent);
    double Unit(); // [0, 1)

  private:
    uint64_t state_;
};

enum class SettingKind { Integer, Float, Text };

struct Settings {
    int32_t debug = 0;
    int32_t pcw_enable = 1;
    int32_t pcw_warn = 4;
    int32_t pcw_debug = 1;
    float pcw_update = 0.003f;
    float pcw_reset = 5.0f;
    int32_t pcw_new_enable = 1;
    int32_t pcw_new_value = 240;
    int32_t pcw_new_warn = 8;
    int32_t pcw_new_debug = 1;
    float pcw_new_wait = 0.5f;
    float pcw_new_reset = 90.0f;
    int32_t ns_enable = 1;
    int32_t ns_type = 0;
    int32_t ns_warn = 5;
    float ns_wait = 10.0f;
    int32_t ns_debug = 1;
    std::string pcw_ban = "kick [userid]";
    std::string pcw_new_ban = "kick [userid]";
    std::string ns_ban = "kick [userid]";
};

struct SettingInfo {
    const char *name;
    SettingKind kind;
    double min;
    double max;
};
const std::vector<SettingInfo> &SettingTable();

// The plugin's rules for a setting: name without regard to case, value parsed and clamped.
bool ApplySetting(Settings &settings, const std::string &name, const std::string &value);
// "name = value" as config.ini lines and pcw_cvar form it: split at the first '=', trimmed.
bool ApplySettingPair(Settings &settings, const std::string &text);
std::string Trimmed(const std::string &text);
// What `pcw_cvar <name> <value>` does: the pair is formed and cut at 63 characters.
bool ApplyCvarCommand(Settings &settings, const std::string &name, const std::string &value);

// A random value text for a setting, sometimes outside its range.
std::string RandomValue(Random &random, const SettingInfo &info);
std::string RandomTemplate(Random &random, bool forConsole);

// The settings summary's fifteen continuation lines, and the usage table's prints.
std::vector<std::string> SummaryLines(const Settings &settings);
std::vector<std::string> UsagePrints(const Settings &settings);

// The template with every "[userid]" replaced by "#<id>", and the newline.
std::string ExpectedCommand(const std::string &commandTemplate, uint32_t userId);

// A report or ban line of the verdicts, taken apart.
struct VerdictLine {
    std::string kind; // "SH", "SH New", "NS"
    bool ban = false;
    std::string name;
    int warn = 0;
    double wait = 0.0;
    int ping = 0;
    int loss = 0;
    double time = 0.0;
};
std::optional<VerdictLine> ParseVerdictLine(const std::string &message);

// "L <mm/dd/yyyy - hh:mm:ss>: <message>": the message, or nothing when the prefix is malformed.
std::optional<std::string> LogMessage(const std::string &line);

} // namespace soak
