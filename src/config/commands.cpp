// The console variable pcw_version and the server commands pcw_cvar, pcw_info, pcw_clock and pcw_gate.
// The settings commands are one routine, each with its own table.
#include "config/commands.h"

#include "config/settings.h"
#include "host/host_state.h"
#include "log/log.h"

#include <cstdio>
#include <iterator>

namespace {

constexpr size_t kPairSize = 64; // the formed "name = value", at most 63 characters

// The engine may keep the registered record itself, so it lives as long as the library.
cvar_t versionVariable = {"pcw_version", "", FCVAR_SERVER, 0.0f, nullptr};

// pcw_new_enable, ns_debug and the templates have no row, though pcw_cvar sets them too.
const UsageRow kUsageRows[] = {
    IntegerRow("debug", &settings.debug, "debug level (the higher level the more messages you get)"),
    IntegerRow("pcw_enable", &settings.pcw_enable),
    IntegerRow("pcw_warn", &settings.pcw_warn),
    IntegerRow("pcw_debug", &settings.pcw_debug),
    FloatRow("pcw_update", &settings.pcw_update),
    FloatRow("pcw_reset", &settings.pcw_reset),
    IntegerRow("pcw_new_value", &settings.pcw_new_value),
    IntegerRow("pcw_new_warn", &settings.pcw_new_warn),
    IntegerRow("pcw_new_debug", &settings.pcw_new_debug),
    FloatRow("pcw_new_wait", &settings.pcw_new_wait),
    FloatRow("pcw_new_reset", &settings.pcw_new_reset),
    IntegerRow("ns_enable", &settings.ns_enable),
    IntegerRow("ns_type", &settings.ns_type),
    IntegerRow("ns_warn", &settings.ns_warn),
    FloatRow("ns_wait", &settings.ns_wait),
};
// The rows serve only the printed table. Names and ranges are checked by applyPair against the
// table in settings.cpp, so a row added here does not make a setting changeable.
const SettingsCommand kCvarCommand = {"pcw_cvar", ApplySettingPair, kUsageRows, std::size(kUsageRows)};

// Rows point at the live settings, so the table shows the values in force when it is printed, not
// the defaults.
const UsageRow kClockUsageRows[] = {
    IntegerRow("clock_enable", &clockSettings.clock_enable, "the command clock check (1 on, 0 off)"),
    IntegerRow("clock_budget", &clockSettings.clock_budget, "milliseconds a clock may run ahead before a warning"),
    IntegerRow("clock_warn", &clockSettings.clock_warn, "warnings before the punishment"),
    FloatRow("clock_decay", &clockSettings.clock_decay, "seconds without a warning that take one away"),
    IntegerRow("clock_debug", &clockSettings.clock_debug, "report and ban lines in the log (1 on, 0 off)"),
    TemplateRow("clock_ban", clockSettings.clock_ban, "the punishment, [userid] names the player"),
};
const SettingsCommand kClockCommand = {"pcw_clock", ApplyClockSettingPair, kClockUsageRows, std::size(kClockUsageRows)};

// The connection gate's settings.
const UsageRow kGateUsageRows[] = {
    IntegerRow("gate_min_ping", &gateSettings.gate_min_ping, "the lowest ping that still counts as measured"),
    IntegerRow("gate_max_loss", &gateSettings.gate_max_loss, "the highest loss that still counts as good"),
};
const SettingsCommand kGateCommand = {"pcw_gate", ApplyGateSettingPair, kGateUsageRows, std::size(kGateUsageRows)};

// Only the pointer that belongs to the row's kind may be read; the other two are null. The widths
// are minimums and cut nothing: a float of 0.003 prints as 0.003000.
void PrintUsageRow(const UsageRow &row) {
    switch (row.kind) {
    case UsageRow::Kind::Integer:
        ConsolePrint("\t%-13s %4d - %2s", row.name, *row.integerValue, row.description);
        break;
    case UsageRow::Kind::Float:
        ConsolePrint("\t%-13s %4f - %2s", row.name, static_cast<double>(*row.floatValue), row.description);
        break;
    case UsageRow::Kind::Template:
        ConsolePrint("\t%-13s \"%s\" - %2s", row.name, row.templateValue, row.description);
        break;
    }
}

// The engine answers "" past the last argument; null is read the same way.
const char *Argument(int index) {
    // An empty name or value makes the formed pair fail in SplitPair, so the command answers with
    // its usage table.
    const char *text = engineFuncs.pfnCmd_Argv(index);
    return text != nullptr ? text : "";
}

} // namespace

// The version text is put in place before the variable is registered, so the engine never sees the
// empty initial string. pcw_clock and pcw_gate are not added here.
void RegisterConsoleCommands() {
    versionVariable.string = pluginInfo.version;
    engineFuncs.pfnCVarRegister(&versionVariable);
    engineFuncs.pfnAddServerCommand("pcw_cvar", HandleCvarCommand);
    engineFuncs.pfnAddServerCommand("pcw_info", HandleInfoCommand);
}

// The argument count includes the command's own name, so 3 means a name and a value; further
// arguments are ignored. A value out of range is clamped, not refused: "pcw_cvar pcw_warn 500"
// stores 100 and prints nothing.
void RunSettingsCommand(const SettingsCommand &command) {
    if (engineFuncs.pfnCmd_Argc() < 3) {
        PrintUsage(command);
        return;
    }
    // Typed text is only ever an argument: the pair is formed, then cut at 63 characters.
    char pair[kPairSize];
    // applyPair splits the text in place, writing a terminator over the '=', so it needs this
    // writable copy. The cut falls on the value's end: "pcw_ban = " takes 10 characters and leaves
    // 53 for the template.
    snprintf(pair, sizeof(pair), "%s = %s", Argument(1), Argument(2));
    if (!command.applyPair(pair))
        PrintUsage(command);
}

// Prints the heading and then the rows in table order. It reads no command arguments, so it can
// also be called outside a console command.
void PrintUsage(const SettingsCommand &command) {
    ConsolePrint("\nusage: %s\n\n\t%-10s %5s %-5s\n", command.name, "[command]", "[value]", "[description]");
    for (size_t row = 0; row < command.rowCount; ++row)
        PrintUsageRow(command.rows[row]);
}

// The engine's callback takes no parameters, so each settings command needs a function of its own
// to pick its table.
HOST_CALL void HandleCvarCommand() { RunSettingsCommand(kCvarCommand); }

// Gives other code the pcw_cvar table without exposing kCvarCommand, which is local to these
// definitions.
void PrintSettingsUsage() { PrintUsage(kCvarCommand); }

HOST_CALL void HandleClockCommand() { RunSettingsCommand(kClockCommand); }

HOST_CALL void HandleGateCommand() { RunSettingsCommand(kGateCommand); }

// Registered apart from the other commands: pcw_gate does not exist on the console until this has
// been called.
void RegisterGateCommand() { engineFuncs.pfnAddServerCommand("pcw_gate", HandleGateCommand); }

// Reads no arguments and changes no setting. The version comes from the same pluginInfo field as
// pcw_version, so the two agree.
HOST_CALL void HandleInfoCommand() {
    ConsolePrint("\n%25s\n", "[Info]");
    ConsolePrint("%20s: %s", "Author", pluginInfo.author);
    ConsolePrint("%20s: %s", "Name", pluginInfo.name);
    ConsolePrint("%20s: %s", "Version", pluginInfo.version);
    ConsolePrint("%20s: %s", "Date", pluginInfo.date);
    ConsolePrint("%20s: %s", "Website", pluginInfo.url);
    ConsolePrint("%20s: the Pacewarden contributors", "Constant support");
    ConsolePrint("%45s\n\n", "Pacewarden, by the Pacewarden contributors");
}
