// The Metamod part of the simulated server: the utility functions a plugin calls, the
// plugin's engine table with Metamod's own command and cvar registration, and the record
// of every hook call. Loading lives in server_load.cpp, the dispatch order in internal.h.
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim/platform/platform.h"
#include "sim/server/internal.h"

namespace sim {

namespace {

const char *const kUtilityNames[18] = {
    "pfnLogConsole",           "pfnLogMessage",       "pfnLogError",       "pfnLogDeveloper", "pfnCenterSay",
    "pfnCenterSayParms",       "pfnCenterSayVarargs", "pfnCallGameEntity", "pfnGetUserMsgID", "pfnGetUserMsgName",
    "pfnGetPluginPath",        "pfnGetGameInfo",      "pfnLoadPlugin",     "pfnUnloadPlugin", "pfnUnloadPluginByHandle",
    "pfnIsQueryingClientCvar", "pfnMakeRequestID",    "pfnGetHookTables",
};

template <int Index> int UnprovidedUtility() {
    if (ServerState *s = Current())
        HostError(*s,
                  std::string("Metamod utility ") + kUtilityNames[Index] + " is not provided by the simulated server");
    return 0;
}

template <size_t... Index> void FillUnprovided(void **slots, std::index_sequence<Index...>) {
    ((slots[Index] = reinterpret_cast<void *>(&UnprovidedUtility<static_cast<int>(Index)>)), ...);
}

bool KnownPlugin(ServerState &s, plid_t plugin, const char *caller) {
    if (plugin != nullptr && plugin == s.plugin.info)
        return true;
    MetaLog(s, std::string(caller) + ": unknown plugin id");
    return false;
}

PRINTF_FORMAT(2, 3) void MetaLogError(plid_t plugin, const char *format, ...) {
    ServerState &s = *Current();
    char text[2048] = {};
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof(text), format, arguments);
        va_end(arguments);
    }
    KnownPlugin(s, plugin, "pfnLogError");
    s.logErrors.push_back(MetaLogEntry{plugin, text});
}

// Metamod answers from one static buffer that the next call overwrites.
const char *MetaGetPluginPath(plid_t plugin) {
    ServerState &s = *Current();
    if (!KnownPlugin(s, plugin, "pfnGetPluginPath"))
        return nullptr;
    switch (s.options.pluginPathAnswer) {
    case PathAnswer::Null:
        return nullptr;
    case PathAnswer::Backslashes: {
        s.reportedBuffer = s.reportedPath;
        for (char &c : s.reportedBuffer)
            if (c == '/')
                c = '\\';
        return s.reportedBuffer.c_str();
    }
    case PathAnswer::Normal:
        break;
    }
    s.reportedBuffer = s.reportedPath;
    return s.reportedBuffer.c_str();
}

const char *MetaGetGameInfo(plid_t plugin, ginfo_t what) {
    ServerState &s = *Current();
    if (!KnownPlugin(s, plugin, "pfnGetGameInfo"))
        return nullptr;
    std::string gameDir = platform::MetamodPath(s.root) + "/" + s.options.gameDirectory;
    std::string library = platform::IsWindows() ? "mp.dll" : "cs.so";
    switch (what) {
    case GINFO_NAME:
        if (s.options.gameInfoNameNull)
            return nullptr;
        s.gameInfoBuffer = s.options.gameInfoName.empty() ? s.options.gameDirectory : s.options.gameInfoName;
        break;
    case GINFO_DESC:
        s.gameInfoBuffer = "Counter-Strike";
        break;
    case GINFO_GAMEDIR:
        s.gameInfoBuffer = gameDir;
        break;
    case GINFO_DLL_FULLPATH:
    case GINFO_REALDLL_FULLPATH:
        s.gameInfoBuffer = gameDir + "/dlls/" + library;
        break;
    case GINFO_DLL_FILENAME:
        s.gameInfoBuffer = library;
        break;
    default:
        return nullptr;
    }
    return s.gameInfoBuffer.c_str();
}

// Every plugin command reaches the engine as this one handler: Metamod looks the command
// up by name and calls the plugin only while the plugin is loaded.
void MetaCommandDispatch() {
    ServerState &s = *Current();
    const std::string name = s.arguments.empty() ? std::string() : s.arguments[0];
    for (MetaCommand &command : s.metaCommands) {
        if (!EqualNoCase(command.name, name))
            continue;
        if (command.pluginLoaded && s.plugin.loaded && command.handler != nullptr)
            command.handler();
        else
            ConsoleWrite(s, "[metamod: command '" + command.name + "' unavailable; plugin unloaded]\n");
        return;
    }
    ConsoleWrite(s, "[metamod: unknown command '" + name + "']\n");
}

void MetaAddServerCommand(const char *name, void (*handler)()) {
    ServerState &s = *Current();
    if (name == nullptr)
        return;
    for (MetaCommand &command : s.metaCommands) {
        if (EqualNoCase(command.name, name)) {
            command.handler = handler;
            command.pluginLoaded = true;
            return;
        }
    }
    s.metaCommands.push_back(MetaCommand{name, handler, true});
    RegisterEngineCommand(s, s.metaCommands.back().name.c_str(), &MetaCommandDispatch);
}

// Metamod registers a copy (name and text duplicated), so the engine never reads the
// plugin's own record again; the plugin reads the value back through pfnCVarGetString.
void MetaCVarRegister(cvar_t *cvar) {
    ServerState &s = *Current();
    if (cvar == nullptr || cvar->name == nullptr)
        return;
    if (FindEngineCvar(s, cvar->name) != nullptr) {
        RegisterEngineCvarRecord(s, cvar); // the engine reports the duplicate
        return;
    }
    s.metaCvars.emplace_back();
    MetaCvar &copy = s.metaCvars.back();
    copy.name = cvar->name;
    copy.initial = cvar->string != nullptr ? cvar->string : "";
    copy.record = std::make_unique<cvar_t>();
    copy.record->name = copy.name.c_str();
    copy.record->string = copy.initial.c_str();
    copy.record->flags = cvar->flags | 8; // FCVAR_EXTDLL, as Metamod marks plugin cvars
    copy.record->value = cvar->value;
    copy.record->next = nullptr;
    RegisterEngineCvarRecord(s, copy.record.get());
}

} // namespace

void MetaLog(ServerState &s, const std::string &text) { s.metamodLog.push_back(text); }

bool PluginRunning(const ServerState &s) { return s.plugin.loaded && s.plugin.attached; }

void RecordHook(ServerState &s, const char *event, HookPhase phase, META_RES mres) {
    if (s.options.recordHookCalls)
        s.hookCalls.push_back(HookCall{event, phase, mres});
}

void BuildMetamodTables(ServerState &s) {
    MetaPlugin &plugin = s.plugin;
    FillUnprovided(reinterpret_cast<void **>(&plugin.utilities), std::make_index_sequence<18>());
    plugin.utilities.pfnLogError = &MetaLogError;
    plugin.utilities.pfnGetPluginPath = &MetaGetPluginPath;
    plugin.utilities.pfnGetGameInfo = &MetaGetGameInfo;

    // The plugin's engine table: the engine's own entries, except the registrations that
    // Metamod keeps in its own hands.
    plugin.engineTable = s.engineTable;
    plugin.engineTable.pfnAddServerCommand = &MetaAddServerCommand;
    plugin.engineTable.pfnCVarRegister = &MetaCVarRegister;
    plugin.engineTable.pfnCvar_RegisterVariable = reinterpret_cast<void *>(&MetaCVarRegister);
}

} // namespace sim
