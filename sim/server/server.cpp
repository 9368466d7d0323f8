// The simulated server's life: its construction (the engine's tables and cvars, the game
// folder) and destruction, and the life of a map (SV_SpawnServer, SV_ActivateServer,
// pfnServerDeactivate). The other parts are in server_load.cpp (the plugin as Metamod loads
// it), server_frames.cpp (the frame loop), server_clients.cpp (clients) and server_console.cpp
// (the console and what tests observe).
//
// The order of events a real server follows, and this file reproduces:
//   start-up   the engine loads Metamod, which loads each plugin and attaches it, all before
//              the first map exists (so there are no edicts yet);
//   map start  a fresh edict array; pfnSpawn for the world (edict 0) and each map entity;
//              pfnServerActivate with the edict list; clients that stayed from the previous
//              map connect and enter again;
//   a client   pfnClientUserInfoChanged (its info buffer), pfnClientConnect, later
//              pfnClientPutInServer; from then on it sends movement commands;
//   a frame    queued console commands; pfnStartFrame; each client's commands through
//              pfnPM_Move (its footsteps go through PM_PlaySound); the clock advances;
//              deferred info-buffer changes are reported;
//   map end    pfnServerDeactivate; connected clients stay for the next map;
//   shutdown   Meta_Detach, then Metamod unloads the library.
// Every game-library call goes through Metamod: plugin pre hook, game, plugin post hook.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sim/platform/platform.h"
#include "sim/server/internal.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

std::vector<ServerState *> &CurrentStack() {
    static std::vector<ServerState *> stack;
    return stack;
}

} // namespace

// The routine's bytes as compiled, read before any plugin could have touched them.
std::array<uint8_t, 5> OriginalPlaySoundBytes() {
    static const std::array<uint8_t, 5> bytes = [] {
        std::array<uint8_t, 5> b{};
        std::memcpy(b.data(), reinterpret_cast<const void *>(EnginePlaySoundEntry()), b.size());
        return b;
    }();
    return bytes;
}

std::array<uint8_t, 5> CurrentPlaySoundBytes() {
    std::array<uint8_t, 5> b{};
    std::memcpy(b.data(), reinterpret_cast<const void *>(EnginePlaySoundEntry()), b.size());
    return b;
}

ServerState *Current() {
    std::vector<ServerState *> &stack = CurrentStack();
    return stack.empty() ? nullptr : stack.back();
}

void PushCurrent(ServerState *state) { CurrentStack().push_back(state); }

void PopCurrent(ServerState *state) {
    std::vector<ServerState *> &stack = CurrentStack();
    stack.erase(std::remove(stack.begin(), stack.end(), state), stack.end());
}

void ResetEdict(ServerState &s, int index) {
    edict_t &e = s.edicts[index];
    std::memset(static_cast<void *>(&e), 0, sizeof(e));
    e.serialnumber = index;
    e.v.pContainingEntity = &e;
}

// ---------------------------------------------------------------------------------------

Server::Server(ServerOptions options) : state_(std::make_unique<ServerState>()) {
    ServerState &s = *state_;
    s.options = std::move(options);
    OriginalPlaySoundBytes();
    PushCurrent(&s);

    s.stringPool.assign(256 * 1024, '\0');
    s.stringPoolUsed = 1; // offset 0 is the empty string
    s.globals.pStringBase = s.stringPool.data();
    s.move = std::make_unique<playermove_t>();
    std::memset(static_cast<void *>(s.move.get()), 0, sizeof(playermove_t));
    std::snprintf(s.serverInfo, sizeof(s.serverInfo), "\\hostname\\Simulated Server\\maxplayers\\32");

    BuildEngineTable(s);
    BuildGameTable(s);
    // The engine's own cvars behind the rules the server plays by.
    char number[32];
    std::snprintf(number, sizeof number, "%g", s.options.clockWindow);
    RegisterEngineCvar(s, "clockwindow", number);
    std::snprintf(number, sizeof number, "%g", s.options.sysTicrate);
    RegisterEngineCvar(s, "sys_ticrate", number);
    RegisterEngineCvar(s, "sv_maxspeed", "320");
    RegisterEngineCvar(s, "sv_unlagsamples", "1");
    RegisterEngineCvar(s, "sv_maxupdaterate", "30.0");
    RegisterEngineCvar(s, "sv_minupdaterate", "10.0");
    // Counter-Strike's own (the game library registers them on a real server).
    RegisterEngineCvar(s, "sv_restart", "0");
    RegisterEngineCvar(s, "sv_restartround", "0");
    s.restartCvar = FindEngineCvar(s, "sv_restart");
    s.restartRoundCvar = FindEngineCvar(s, "sv_restartround");
    s.clockWindow = FindEngineCvar(s, "clockwindow");
    s.sysTicrate = FindEngineCvar(s, "sys_ticrate");
    s.maxSpeed = FindEngineCvar(s, "sv_maxspeed");
    s.engineKind = s.options.engineKind.value_or(EngineKindOfVariant(s.options.engineVariant));
    if (s.engineKind == EngineKind::ReHlds)
        RegisterEngineLimitCvars(s);
    s.frameTime = NextFrameTime(s);
    SetLoadedFrames(s.options.loadedFrameMs[0], s.options.loadedFrameMs[1]);
    for (const ServerBusy &busy : s.options.busy)
        AddBusy(busy);

    try {
        if (s.options.root.empty()) {
            static int counter = 0;
            fs::path root = fs::temp_directory_path() /
                            ("pcw-sim-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(++counter));
            fs::remove_all(root);
            fs::create_directories(root);
            s.root = root.string();
            s.ownRoot = true;
        } else {
            s.root = platform::NativePath(s.options.root);
            fs::create_directories(s.root);
        }
        fs::path dir = fs::path(s.root) / s.options.gameDirectory / "addons" / "pacewarden";
        fs::create_directories(dir);
        s.pluginDirectory = dir.string() + static_cast<char>(fs::path::preferred_separator);
    } catch (const std::exception &error) {
        s.lastError = std::string("cannot prepare the game folder: ") + error.what();
    }
}

Server::~Server() {
    ServerState &s = *state_;
    if (s.plugin.loaded) {
        if (s.plugin.attached) {
            auto detach = reinterpret_cast<MetaDetachFunction>(platform::FindSymbol(s.plugin.library, "Meta_Detach"));
            if (detach != nullptr)
                detach(PT_ANYTIME, PNL_CMD_FORCED);
        }
        Unload();
    }
    RestorePlaySound(s);
    if (s.engineModule != nullptr)
        platform::ReleaseLibrary(s.engineModulePath, s.engineModule);
    PopCurrent(&s);
    bool keep = s.options.keepFiles || std::getenv("PCW_SIM_KEEP") != nullptr;
    if (s.ownRoot && !keep) {
        std::error_code ignored;
        fs::remove_all(s.root, ignored);
    }
}

ServerState &Server::State() { return *state_; }

// ---- Map life ----

// SV_SpawnServer and SV_ActivateServer: a fresh edict array, the world spawned first, then
// the map's entities, then the activation with the edict list.
void Server::StartMap(const std::string &map, int maxPlayers) {
    ServerState &s = *state_;
    if (s.serverActive)
        EndMap();
    int clients = std::clamp(maxPlayers, 1, kMaxClients);
    s.maxClients = clients;
    s.maxEntities = clients + 1 + kExtraEntities;
    // The new array is allocated while the old one still exists, so its address differs.
    // Older arrays are freed: hours of map changes would otherwise fill the memory.
    s.edictArrays.emplace_back(new edict_t[static_cast<size_t>(s.maxEntities)]);
    s.edicts = s.edictArrays.back().get();
    if (s.edictArrays.size() > 2)
        s.edictArrays.erase(s.edictArrays.begin(), s.edictArrays.end() - 2);
    for (int i = 0; i < s.maxEntities; ++i) {
        ResetEdict(s, i);
        s.edicts[i].free = i > clients ? 1 : 0;
    }
    s.mapName = map;
    s.mapLoaded = true;
    s.serverActive = false;
    s.serverTime = 1.0;
    s.restartRoundAt = 0.0; // the game's rules start again with the map
    s.globals.time = 1.0f;
    s.timedFrames = 0; // the sequence of 10 and 11 ms frames starts again with the map
    s.globals.frametime = static_cast<float>(sim::AverageFrameTime(s));
    ResetStringPool(s);
    s.globals.mapname = AllocPoolString(s, map.c_str());
    s.globals.maxClients = clients;
    s.globals.maxEntities = s.maxEntities;

    static const char *const kMapEntities[] = {"worldspawn", "info_player_start", "info_player_deathmatch",
                                               "func_buyzone"};
    s.edictCount = 1 + clients;
    for (int i = 0; i < 4; ++i) {
        int index = i == 0 ? 0 : s.edictCount++;
        edict_t &e = s.edicts[index];
        e.free = 0;
        e.v.classname = AllocPoolString(s, kMapEntities[i]);
        DispatchGameEvent(s, "Spawn", &DLL_FUNCTIONS::pfnSpawn, &e);
    }
    DispatchGameEvent(s, "ServerActivate", &DLL_FUNCTIONS::pfnServerActivate, s.edicts, s.edictCount, clients);
    s.serverActive = true;

    // Clients that stayed through the map change connect and enter again.
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        if (!client.connected)
            continue;
        if (slot > clients) {
            client = ClientSlot{};
            continue;
        }
        bool wasInGame = client.carriedInGame;
        client.connected = false;
        if (ConnectClient(s, slot, client.name, ClientSetup{}, true) && wasInGame)
            EnterClient(s, slot);
        if (client.net)
            NetClientMapLoad(s, client);
    }
}

void Server::EndMap() {
    ServerState &s = *state_;
    if (!s.serverActive)
        return;
    s.globals.time = static_cast<float>(s.serverTime);
    DispatchGameEvent(s, "ServerDeactivate", &DLL_FUNCTIONS::pfnServerDeactivate);
    s.serverActive = false;
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        client.carriedInGame = client.inGame;
        client.inGame = false;
    }
}

bool Server::MapActive() const { return state_->serverActive; }

EngineKind EngineKindOfVariant(const std::string &variant) {
    return variant.compare(0, 6, "rehlds") == 0 ? EngineKind::ReHlds : EngineKind::Stock;
}

const char *EngineKindName(EngineKind kind) { return kind == EngineKind::ReHlds ? "rehlds" : "stock"; }

} // namespace sim
