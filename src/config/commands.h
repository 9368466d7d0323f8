// The console variable pcw_version and the commands pcw_cvar and pcw_info; pcw_clock for the
// clock check's settings, pcw_gate for the connection gate's. Every command answers on the server
// console only.
#pragma once

#include "host/abi.h"

// One row of a settings command's usage table: the setting's name, where its value lives and
// what it does.
struct UsageRow {
    enum class Kind { Integer, Float, Template };
    const char *name;
    Kind kind;
    const int32_t *integerValue;
    const float *floatValue;
    const char *templateValue;
    const char *description;
};

constexpr const char *kNoDescription = "description not available";

constexpr UsageRow IntegerRow(const char *name, const int32_t *value, const char *description = kNoDescription) {
    return {name, UsageRow::Kind::Integer, value, nullptr, nullptr, description};
}
constexpr UsageRow FloatRow(const char *name, const float *value, const char *description = kNoDescription) {
    return {name, UsageRow::Kind::Float, nullptr, value, nullptr, description};
}
constexpr UsageRow TemplateRow(const char *name, const char *value, const char *description) {
    return {name, UsageRow::Kind::Template, nullptr, nullptr, value, description};
}

// A command that sets one setting of its own table: "<command> <name> <value>" hands the pair
// to applyPair; fewer arguments, or a pair that applyPair refuses, print the usage table.
struct SettingsCommand {
    const char *name;
    bool (*applyPair)(char *text);
    const UsageRow *rows;
    size_t rowCount;
};
void RunSettingsCommand(const SettingsCommand &command);
void PrintUsage(const SettingsCommand &command);

void RegisterConsoleCommands();
HOST_CALL void HandleCvarCommand();
HOST_CALL void HandleInfoCommand();
void PrintSettingsUsage();
HOST_CALL void HandleClockCommand();
HOST_CALL void HandleGateCommand();
void RegisterGateCommand();
