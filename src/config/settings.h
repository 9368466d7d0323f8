// The twenty settings, their defaults and clamps, and the own settings of the command clock check,
// the connection gate and the engines the plugin starts on.
#pragma once

#include "host/abi.h"

constexpr size_t kTemplateSize = 64;

// Field names are the settings' own names: the keys of config.ini and pcw_cvar.
struct Settings {
    char pcw_ban[kTemplateSize];
    char pcw_new_ban[kTemplateSize];
    char ns_ban[kTemplateSize];
    int32_t debug;
    int32_t pcw_enable;
    int32_t pcw_warn;
    int32_t pcw_debug;
    float pcw_update;
    float pcw_reset;
    int32_t pcw_new_enable;
    int32_t pcw_new_value;
    int32_t pcw_new_warn;
    int32_t pcw_new_debug;
    float pcw_new_wait;
    float pcw_new_reset;
    int32_t ns_enable;
    int32_t ns_debug;
    int32_t ns_type;
    int32_t ns_warn;
    float ns_wait;
};
extern Settings settings;

// The command clock check, off unless asked for: its own section of config.ini ("[Clock Check]")
// and its own command (pcw_clock), so the twenty settings and their texts stay as they are.
struct ClockSettings {
    char clock_ban[kTemplateSize];
    int32_t clock_enable;
    int32_t clock_budget; // milliseconds a clock may run ahead of the server's before a warning
    int32_t clock_warn;
    float clock_decay; // seconds without a warning that take one warning away
    int32_t clock_debug;
};
extern ClockSettings clockSettings;

// The connection gate of the step-rate, displacement and name checks: a verdict is only reached
// for a player whose ping lies between gate_min_ping and kGateHighestPing and whose loss is at
// most gate_max_loss. Its own section ("[Connection Gate]") and command (pcw_gate); the defaults
// are the original rule.
struct GateSettings {
    int32_t gate_min_ping; // the lowest ping that counts as measured
    int32_t gate_max_loss; // the highest loss that counts as good
};
extern GateSettings gateSettings;
constexpr int32_t kGateHighestPing = 499;
// The engine keeps the low seven bits of the loss byte a client writes: 127 is the most it reports.
constexpr int32_t kGateHighestLoss = 127;
constexpr GateSettings kDefaultGateSettings = {1, 0};

// Which engines the plugin starts on beyond the ones it always knew, off unless asked for: its own
// section ("[Engine]"), read alone when the ReHLDS probe needs it and again by the full read. No
// command: the probe runs only at attach, so a change at run time could do nothing.
struct EngineSettings {
    int32_t engine_rehlds_api3; // 1: a ReHLDS API of major version 3 is taken as major version 2 is
};
extern EngineSettings engineSettings;
constexpr EngineSettings kDefaultEngineSettings = {0};

bool ApplySetting(const char *name, const char *valueText);
bool ApplySettingPair(char *text);
bool ApplyClockSetting(const char *name, const char *valueText);
bool ApplyClockSettingPair(char *text);
bool ApplyGateSetting(const char *name, const char *valueText);
bool ApplyGateSettingPair(char *text);
bool ApplyEngineSetting(const char *name, const char *valueText);
bool ApplyEngineSettingPair(char *text);
void TrimInPlace(char *text);
// Every setting of the clock check's and the connection gate's tables, in table order, as its
// name and its value's text (a float with all its digits): what a trace file records of them.
void ListClockAndGateSettings(void (*visit)(const char *name, const char *value, void *context), void *context);
// Setting names and the config.ini section header match whatever the case of ASCII letters.
bool EqualsIgnoringCase(const char *text, const char *word);
void ResetPunishTemplates();
void LogSettingsSummary();
void LogClockSettingsSummary(); // written only while the clock check is on
void LogGateSettingsSummary();  // written only while a gate setting differs from its default
// Written only while an engine setting differs from its default.
void LogEngineSettingsSummary();
