// The plugin as Metamod loads it: the copy into the game folder, the library, Meta_Query,
// GiveFnptrsToDll, Meta_Attach, the table getters, Meta_Detach and the unload; and the raw
// dispatch of single game-library events through Metamod.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/platform/platform.h"
#include "sim/server/internal.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// As with any std::filesystem join, an absolute name replaces the folder instead of being appended
// to it.
std::string JoinPath(const std::string &folder, const std::string &name) { return (fs::path(folder) / name).string(); }

// The error_code overload does not throw: a missing path, a directory or a path that cannot be
// examined all give false.
bool FileExists(const std::string &path) {
    std::error_code error;
    return fs::is_regular_file(fs::path(path), error);
}

// Replaces what the file held before. Binary mode keeps the text's line endings byte for byte on
// every platform.
void WriteWholeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Reads one half of a "major:minor" version: for "5:13", which == 0 gives 5, because atoi stops at
// the colon, and any other value gives 13. A null text gives -1 for both halves, and a text
// without a colon has minor 0.
int ParseVersionPart(const char *text, int which) {
    if (text == nullptr)
        return -1;
    const char *colon = std::strchr(text, ':');
    if (which == 0)
        return std::atoi(text);
    return colon != nullptr ? std::atoi(colon + 1) : 0;
}

} // namespace

// The check at the plugin's unload (after the library is gone, when the next footstep would
// jump into freed code): a locked page is unlocked first, so that the bytes can be put back.
void RestorePlaySound(ServerState &s) {
    // The unlock comes before the comparison, so it happens even when the bytes turn out to be the
    // original ones.
    UnlockPlaySoundPage(s);
    std::array<uint8_t, 5> original = OriginalPlaySoundBytes();
    if (CurrentPlaySoundBytes() == original)
        return;
    // The error is reported only when the bytes still differ, so a plugin that put them back in
    // its own unload code passes silently.
    HostError(s, "PM_PlaySound still patched while the plugin is unloaded; original bytes restored");
    platform::WriteCode(reinterpret_cast<void *>(EnginePlaySoundEntry()), original.data(), original.size());
}

// ---- Loading ----

bool Server::Load(PLUG_LOADTIME now) {
    // The order matters: each step uses what the one before left in the plugin record, and the
    // first failure stops the chain with its reason in lastError. A failure after OpenPlugin does
    // not close the library here; unless Attach did so, Unload has to run before Load can succeed
    // again.
    if (!OpenPlugin() || !GiveFnptrs())
        return false;
    if (Query() != 1)
        return false;
    if (Attach(now) != 1)
        return false;
    return CallGetters();
}

bool Server::OpenPlugin() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    if (plugin.loaded) {
        s.lastError = "the plugin is already loaded";
        return false;
    }
    // With no plugin directory there is nowhere to copy to. The error recorded earlier is kept,
    // since it tells the real cause.
    if (!s.lastError.empty() && s.pluginDirectory.empty())
        return false;
    std::string source =
        platform::NativePath(s.options.pluginPath.empty() ? DefaultPluginPath() : s.options.pluginPath);
    if (!FileExists(source)) {
        s.lastError = "plugin binary not found: " + source;
        return false;
    }
    try {
        // The copy keeps the source's file name, and an older copy of that name is overwritten. A
        // failing copy throws, which the catch below turns into lastError.
        plugin.copyPath = JoinPath(s.pluginDirectory, fs::path(source).filename().string());
        fs::copy_file(source, plugin.copyPath, fs::copy_options::overwrite_existing);
        if (s.options.configText)
            WriteWholeFile(JoinPath(s.pluginDirectory, "config.ini"), *s.options.configText);
    } catch (const std::exception &error) {
        s.lastError = std::string("cannot copy the plugin: ") + error.what();
        return false;
    }
    // Derived from the copy's path, not from the path the caller gave.
    s.reportedPath = platform::MetamodPath(plugin.copyPath);

    // The engine is there before any plugin: load the fake engine module of the variant.
    if (s.engineModule == nullptr) {
        // The module is opened once per server: a second plugin load finds engineModule set and
        // skips this whole block.
        std::string modulePath = s.options.engineModulePath;
        if (modulePath.empty())
            modulePath =
                JoinPath(JoinPath(JoinPath(platform::ExecutableDirectory(), "engines"), s.options.engineVariant),
                         platform::EngineModuleFileName());
        modulePath = platform::NativePath(modulePath);
        // A missing module file is no error: the alert function and the sv_version text already in
        // the state stay in use. Only a file that exists but cannot be opened fails the load.
        if (FileExists(modulePath)) {
            std::string error;
            s.engineModule = platform::OpenLibrary(modulePath, &error);
            if (s.engineModule == nullptr) {
                s.lastError = "cannot load the engine module " + modulePath + ": " + error;
                return false;
            }
            s.engineModulePath = modulePath;
            // The module's own alert function takes the table's place before BuildMetamodTables
            // runs below; a module without one leaves the present entry alone.
            void *alert = platform::FindSymbol(s.engineModule, "EngineAlertMessage");
            if (alert != nullptr)
                s.engineTable.pfnAlertMessage = reinterpret_cast<decltype(s.engineTable.pfnAlertMessage)>(alert);
            else
                MetaLog(s, "engine module without EngineAlertMessage: " + modulePath);
            auto version = reinterpret_cast<const char *(*)()>(platform::FindSymbol(s.engineModule, "EngineSvVersion"));
            if (version != nullptr && version() != nullptr)
                s.svVersion = version();
        }
    }
    // Added only when absent, so that loading a plugin again on the same server does not register
    // the variable twice.
    if (FindEngineCvar(s, "sv_version") == nullptr) {
        s.engineCvars.push_back(cvar_t{"sv_version", "", FCVAR_SERVER, 0.0f, nullptr});
        RegisterEngineCvarRecord(s, &s.engineCvars.back());
        SetCvarString(s, &s.engineCvars.back(), s.svVersion.c_str());
    }
    BuildMetamodTables(s);

    std::string error;
    // The copy is opened, not the source, so the source file can be rebuilt or replaced while the
    // plugin is loaded.
    plugin.library = platform::OpenLibrary(plugin.copyPath, &error);
    if (plugin.library == nullptr) {
        s.lastError = "cannot load the plugin " + plugin.copyPath + ": " + error;
        return false;
    }
    // Set before the exports are checked, because Unload returns at once when loaded is false and
    // the failure paths below would then leave the library open.
    plugin.loaded = true;
    // Metamod looks the entry points up by name: Meta_Query first (no plugin without it),
    // then the optional Meta_Init, which it calls at once, then GiveFnptrsToDll.
    if (platform::FindSymbol(plugin.library, "Meta_Query") == nullptr) {
        s.lastError = "not a Metamod plugin (no export Meta_Query): " + plugin.copyPath;
        Unload();
        return false;
    }
    // Runs before GiveFnptrs, so Meta_Init has no engine table or globals from us yet.
    if (auto init = reinterpret_cast<void (*)()>(platform::FindSymbol(plugin.library, "Meta_Init")))
        init();
    if (platform::FindSymbol(plugin.library, "GiveFnptrsToDll") == nullptr) {
        s.lastError = "the plugin has no export GiveFnptrsToDll: " + plugin.copyPath;
        Unload();
        return false;
    }
    return true;
}

bool Server::GiveFnptrs() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    auto give = reinterpret_cast<GiveFnptrsToDllFunction>(platform::FindSymbol(plugin.library, "GiveFnptrsToDll"));
    if (!plugin.loaded || give == nullptr) {
        s.lastError = "GiveFnptrsToDll: no plugin loaded";
        return false;
    }
    // The caller's last chance to change or blank entries: the plugin receives this very table on
    // the next call.
    if (s.options.adjustEngineTable)
        s.options.adjustEngineTable(plugin.engineTable);
    // Both arguments are addresses of live objects, not copies. The frame loop writes the same
    // globals, so a plugin that keeps the pointer sees the time and frametime of each frame.
    give(&plugin.engineTable, &s.globals);
    return true;
}

// Returns 1 only for an accepted plugin. Two refusals made here, no information and a wrong
// interface version, overwrite the plugin's own 1 in queryResult with 0, so that the stored result
// and the returned one agree.
int Server::Query() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    auto query = reinterpret_cast<MetaQueryFunction>(platform::FindSymbol(plugin.library, "Meta_Query"));
    if (!plugin.loaded || query == nullptr) {
        s.lastError = "Meta_Query: no plugin loaded";
        return 0;
    }
    // Cleared first, so that a plugin that answers 1 without setting the pointer is caught below
    // and not taken for one that left its information in an earlier query.
    plugin.info = nullptr;
    plugin.queryResult = query(kMetaInterfaceVersion, &plugin.info, &plugin.utilities);
    if (plugin.queryResult != 1) {
        s.lastError = "Meta_Query returned " + std::to_string(plugin.queryResult);
        MetaLog(s, s.lastError);
        return plugin.queryResult;
    }
    if (plugin.info == nullptr) {
        s.lastError = "Meta_Query gave no plugin information";
        MetaLog(s, s.lastError);
        return plugin.queryResult = 0;
    }
    const plugin_info_t &info = *plugin.info;
    // The fields point into the plugin's library, which may be closed later. They are copied into
    // strings, with null as empty text, so infoText can still be read after Unload has dropped the
    // info pointer.
    auto text = [](const char *value) { return std::string(value != nullptr ? value : ""); };
    plugin.infoText = PluginInfoText{text(info.ifvers),
                                     text(info.name),
                                     text(info.version),
                                     text(info.date),
                                     text(info.author),
                                     text(info.url),
                                     text(info.logtag),
                                     static_cast<int>(info.loadable),
                                     static_cast<int>(info.unloadable)};
    // A newer interface or an older major version is refused; an older minor is fine.
    int major = ParseVersionPart(info.ifvers, 0);
    int minor = ParseVersionPart(info.ifvers, 1);
    int ourMajor = ParseVersionPart(kMetaInterfaceVersion, 0);
    int ourMinor = ParseVersionPart(kMetaInterfaceVersion, 1);
    // If ours were 5:13, then 5:14, 6:0 and 4:20 would be refused and 5:12 accepted. A null
    // version has major -1 and falls under the older majors.
    if (major > ourMajor || (major == ourMajor && minor > ourMinor) || major < ourMajor) {
        s.lastError = "interface version " + plugin.infoText.ifvers + " refused";
        MetaLog(s, s.lastError);
        return plugin.queryResult = 0;
    }
    return plugin.queryResult;
}

// Returns the plugin's own result, or 0 when there was nothing to call. The args value can
// withhold the getter table, the globals or both, to see how the plugin copes with null pointers.
int Server::Attach(PLUG_LOADTIME now, AttachArgs args) {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    auto attach = reinterpret_cast<MetaAttachFunction>(platform::FindSymbol(plugin.library, "Meta_Attach"));
    if (!plugin.loaded || attach == nullptr) {
        s.lastError = plugin.loaded ? "the plugin has no export Meta_Attach" : "Meta_Attach: no plugin loaded";
        return 0;
    }
    // Start from zero on each attach, so that no getter from an earlier attach survives. When the
    // getter table is withheld it stays zeroed, and CallGetters then finds nothing to call and
    // succeeds.
    plugin.getters = META_FUNCTIONS{};
    plugin.globals = meta_globals_t{};
    // The plugin gets pointers to copies of the game's tables, so what it writes there does not
    // alter the tables in the server state.
    plugin.gameTableCopy = s.gameTable;
    plugin.gameNewTableCopy = s.gameNewTable;
    plugin.gameFunctions = gamedll_funcs_t{&plugin.gameTableCopy, &plugin.gameNewTableCopy};
    bool nullGlobals = args == AttachArgs::NullGlobals || args == AttachArgs::NullBoth;
    bool nullGetters = args == AttachArgs::NullGetters || args == AttachArgs::NullBoth;
    plugin.attachResult = attach(now, nullGetters ? nullptr : &plugin.getters, nullGlobals ? nullptr : &plugin.globals,
                                 &plugin.gameFunctions);
    // Exactly 1 means success; any other value, even a nonzero one, leaves the plugin unattached.
    if (plugin.attachResult == 1) {
        plugin.attached = true;
        return 1;
    }
    s.lastError = "Meta_Attach returned " + std::to_string(plugin.attachResult);
    // Logged before the optional unload, which may report an error of its own.
    MetaLog(s, "Failed attach: " + s.lastError);
    if (s.options.unloadOnFailedAttach)
        Unload();
    return plugin.attachResult;
}

// Asks the attached plugin for its hook tables, each with a flag that tells whether it may be
// used. A getter that fails does not stop the others, but the whole call then returns false.
bool Server::CallGetters() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    if (!sim::PluginRunning(s)) {
        s.lastError = "the getters need an attached plugin";
        return false;
    }
    const META_FUNCTIONS &g = plugin.getters;
    bool ok = true;
    // A null getter means the plugin does not hook that table, which is no failure: table and flag
    // are left as they were. The flags are not cleared here but in Unload.
    auto call = [&](auto getter, auto *table, int version, const char *name, bool *have) {
        if (getter == nullptr)
            return;
        // Zeroed first, so that entries the plugin does not fill read as null.
        std::memset(static_cast<void *>(table), 0, sizeof(*table));
        // The getter receives the version by pointer and may write back the one it wanted. The
        // changed value is how the log can tell a version mismatch from another failure.
        int asked = version;
        int result = getter(table, &asked);
        if (result == 0) {
            ok = false;
            MetaLog(s, std::string(name) + " failed" +
                           (asked != version ? "; interface version didn't match: expected " + std::to_string(version) +
                                                   ", found " + std::to_string(asked)
                                             : std::string()));
            return;
        }
        *have = true;
    };
    call(g.pfnGetNewDLLFunctions, &plugin.newPreTable, 1, "GetNewDLLFunctions", &plugin.haveNewPre);
    call(g.pfnGetNewDLLFunctions_Post, &plugin.newPostTable, 1, "GetNewDLLFunctions_Post", &plugin.haveNewPost);
    call(g.pfnGetEntityAPI2, &plugin.preTable, kGameInterfaceVersion, "GetEntityAPI2", &plugin.havePre);
    call(g.pfnGetEntityAPI2_Post, &plugin.postTable, kGameInterfaceVersion, "GetEntityAPI2_Post", &plugin.havePost);
    // Reached when both newer getters are absent or failed; one success is enough to skip it. A
    // failure of the old getters does not change ok, and their success does not undo a failure
    // already noted.
    if (!plugin.havePre && !plugin.havePost) {
        // The old getters take the version by value.
        if (g.pfnGetEntityAPI != nullptr) {
            std::memset(static_cast<void *>(&plugin.preTable), 0, sizeof(plugin.preTable));
            plugin.havePre = g.pfnGetEntityAPI(&plugin.preTable, kGameInterfaceVersion) != 0;
        }
        if (g.pfnGetEntityAPI_Post != nullptr) {
            std::memset(static_cast<void *>(&plugin.postTable), 0, sizeof(plugin.postTable));
            plugin.havePost = g.pfnGetEntityAPI_Post(&plugin.postTable, kGameInterfaceVersion) != 0;
        }
    }
    call(g.pfnGetEngineFunctions, &plugin.enginePreTable, kEngineInterfaceVersion, "GetEngineFunctions",
         &plugin.haveEnginePre);
    call(g.pfnGetEngineFunctions_Post, &plugin.enginePostTable, kEngineInterfaceVersion, "GetEngineFunctions_Post",
         &plugin.haveEnginePost);
    if (!ok)
        s.lastError = "a table getter failed";
    return ok;
}

// The plugin may refuse: any result but 1 leaves it loaded and attached, with the tables still in
// use. Only an agreed detach goes on to Unload.
int Server::Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    if (!plugin.loaded) {
        s.lastError = "Meta_Detach: no plugin loaded";
        return 0;
    }
    auto detach = reinterpret_cast<MetaDetachFunction>(platform::FindSymbol(plugin.library, "Meta_Detach"));
    if (detach == nullptr) {
        s.lastError = "the plugin has no export Meta_Detach";
        return 0;
    }
    plugin.detachResult = detach(now, reason);
    if (plugin.detachResult != 1) {
        s.lastError = "Meta_Detach returned " + std::to_string(plugin.detachResult);
        MetaLog(s, "Failed detach: " + s.lastError);
        return plugin.detachResult;
    }
    plugin.attached = false;
    Unload();
    return 1;
}

// Closes the library without asking the plugin, so Meta_Detach is not called here. It does nothing
// when no plugin is loaded, and the engine module stays open for the next load.
void Server::Unload() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    if (!plugin.loaded)
        return;
    // Metamod keeps the plugin's commands registered with the engine but stops calling them.
    for (MetaCommand &command : s.metaCommands)
        command.pluginLoaded = false;
    // The running state and all table flags are cleared before the library closes, so that its
    // unload code already finds the plugin marked as detached and its tables as unusable.
    plugin.attached = false;
    plugin.havePre = plugin.havePost = plugin.haveNewPre = plugin.haveNewPost = false;
    plugin.haveEnginePre = plugin.haveEnginePost = false;
    platform::CloseLibrary(plugin.library); // the library's own unload code runs here
    // Must follow the close: the library's unload code gets the first chance to take its patch
    // away, and only what it leaves behind is reported and repaired.
    RestorePlaySound(s);
    plugin.library = nullptr;
    plugin.loaded = false;
    // The information lived in the library's memory, so the pointer is dead now.
    plugin.info = nullptr;
}

bool Server::PluginLoaded() const { return state_->plugin.loaded; }
// The qualifier is needed: a plain PluginRunning would find this member and not the free function.
bool Server::PluginRunning() const { return sim::PluginRunning(*state_); }
const std::string &Server::LastError() const { return state_->lastError; }

// Null both for an unknown name and when no plugin is loaded. The pointer must not be used after
// Unload, which takes the code away.
void *Server::Export(const char *name) const {
    return state_->plugin.loaded ? platform::FindSymbol(state_->plugin.library, name) : nullptr;
}

// ---- Raw dispatch ----

int Server::DispatchSpawn(edict_t *entity) {
    // Like the other raw dispatches, this only passes its arguments on; no client slot or server
    // state is prepared or updated here.
    return DispatchGameEvent(*state_, "Spawn", &DLL_FUNCTIONS::pfnSpawn, entity);
}

// rejectReason is the caller's buffer and is handed on as it is, so it must have room for whatever
// a hook or the game writes.
int Server::DispatchClientConnect(edict_t *entity, const char *name, const char *address, char *rejectReason) {
    return DispatchGameEvent(*state_, "ClientConnect", &DLL_FUNCTIONS::pfnClientConnect, entity, name, address,
                             rejectReason);
}

void Server::DispatchClientPutInServer(edict_t *entity) {
    DispatchGameEvent(*state_, "ClientPutInServer", &DLL_FUNCTIONS::pfnClientPutInServer, entity);
}

void Server::DispatchClientDisconnect(edict_t *entity) {
    DispatchGameEvent(*state_, "ClientDisconnect", &DLL_FUNCTIONS::pfnClientDisconnect, entity);
}

void Server::DispatchClientUserInfoChanged(edict_t *entity, char *infoBuffer) {
    DispatchGameEvent(*state_, "ClientUserInfoChanged", &DLL_FUNCTIONS::pfnClientUserInfoChanged, entity, infoBuffer);
}

void Server::DispatchServerActivate(edict_t *edictList, int edictCount, int clientMax) {
    DispatchGameEvent(*state_, "ServerActivate", &DLL_FUNCTIONS::pfnServerActivate, edictList, edictCount, clientMax);
}

void Server::DispatchServerDeactivate() {
    DispatchGameEvent(*state_, "ServerDeactivate", &DLL_FUNCTIONS::pfnServerDeactivate);
}

// Just the event: unlike a frame of the loop, it moves no clock and reads no commands.
void Server::DispatchStartFrame() { DispatchGameEvent(*state_, "StartFrame", &DLL_FUNCTIONS::pfnStartFrame); }

// Sends CmdStart alone, with neither the time base step nor the movement call that RunCommand
// adds. The slot is also the edict's index, and the valid range starts at 1.
void Server::DispatchCmdStart(int slot, int msec) {
    ServerState &s = *state_;
    if (slot < 1 || slot > s.maxClients || s.edicts == nullptr)
        return;
    usercmd_t command = {};
    // The field is one byte: without the clamp 300 would wrap to 44, while here it becomes 255,
    // and a negative value becomes 0.
    command.msec = static_cast<uint8_t>(std::clamp(msec, 0, 255));
    DispatchGameEvent(s, "CmdStart", &DLL_FUNCTIONS::pfnCmdStart, static_cast<const edict_t *>(&s.edicts[slot]),
                      static_cast<const usercmd_t *>(&command), 0u);
}

// The caller fills the whole record. Unlike RunCommandPart, this sets neither moveSide nor
// inPlayerMove around the call.
void Server::DispatchPlayerMove(playermove_t *move, int server) {
    DispatchGameEvent(*state_, "PM_Move", &DLL_FUNCTIONS::pfnPM_Move, move, server);
}

// The environment variable wins over the plugin beside the executable; one that is set but empty
// counts as not set. OpenPlugin asks for this path only when the options name none.
std::string DefaultPluginPath() {
    if (const char *path = std::getenv("PCW_PLUGIN"); path != nullptr && path[0] != '\0')
        return platform::NativePath(path);
    return JoinPath(platform::ExecutableDirectory(), platform::PluginFileName());
}

} // namespace sim
