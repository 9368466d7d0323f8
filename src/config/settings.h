// The twenty settings, their defaults and clamps.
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

bool ApplySetting(const char *name, const char *valueText);
bool ApplySettingPair(char *text);
void TrimInPlace(char *text);
// Setting names and the config.ini section header match whatever the case of ASCII letters.
bool EqualsIgnoringCase(const char *text, const char *word);
void ResetPunishTemplates();
void LogSettingsSummary();
